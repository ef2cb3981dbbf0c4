#pragma once

#include "tools/testserver/ServerState.h"

#include <QByteArray>
#include <QList>
#include <QString>

class TestServer;

// The problem-report endpoint: a POST to "/logs?login=..&platform=..&comment=.." is kept as
// it arrived and answered 200, unless told otherwise. Server thread only (a ServerState part).
class LogReports : public ServerState::Part
{
public:
    struct Report {
        QString query;           // as sent, still percent-encoded
        QByteArray contentType;
        QByteArray body;
    };

    // Answers with this status from now on (200 at first).
    int status = 200;
    // From now on a report is read whole, kept nowhere, and the connection ends in the
    // middle of the answer, as when it drops before the client hears back.
    bool drop = false;
    QList<Report> reports;
};

void registerLogReports(TestServer &server);
