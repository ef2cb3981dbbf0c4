#pragma once

#include "tools/testserver/ServerState.h"

#include <QByteArray>
#include <QHash>
#include <QString>

class TestServer;

// The self-updater's endpoint under "/update/": a GET of "/update/<path>" answers the file
// published under <path> (the manifest is one of them), 404 when none is; a POST of
// "/update/installed" is an installation report, answered with the report status (200 unless
// set). The reports arrive in the frame log as "http" entries.
// Server thread only (a ServerState part); tests reach it through TestServer::runInServerThread.
class UpdateSite : public ServerState::Part
{
public:
    static QString prefix() { return QStringLiteral("/update/"); }

    void publish(const QString &path, const QByteArray &content);
    void unpublishAll();
    // Null when nothing is published under path.
    const QByteArray *file(const QString &path) const;

    int reportStatus() const { return m_reportStatus; }
    void setReportStatus(int status) { m_reportStatus = status; }

private:
    QHash<QString, QByteArray> m_files;
    int m_reportStatus = 200;
};

void registerUpdateSite(TestServer &server);
