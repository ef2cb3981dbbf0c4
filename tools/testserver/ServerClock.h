#pragma once

#include "tools/testserver/ServerState.h"

#include <QDateTime>

// The server's clock: the host's clock moved by a skew, so tests can run a server whose
// time differs from the clients'. Server thread only (a ServerState part).
class ServerClock : public ServerState::Part
{
public:
    qint64 nowMs() const { return QDateTime::currentMSecsSinceEpoch() + skewMs; }

    qint64 skewMs = 0;
};
