#pragma once

#include <QString>

// What the server saw of one client connection.
struct ConnectionInfo {
    quint64 id = 0;
    quint32 userId = 0;         // 0 until a handler binds the connection to a user
    bool open = false;          // WebSocket upgrade done and the connection not ended
    QString tlsVersion;         // e.g. "TLSv1.2"
    QString serverName;         // SNI the client sent; empty when none
    QString target;             // request target of the upgrade request
    QString host;               // its Host header
    QString extensions;         // its Sec-WebSocket-Extensions header (what the client offered)
    bool deflate = false;       // permessage-deflate agreed
    int pingsReceived = 0;
    int pongsReceived = 0;
    int messagesReceived = 0;
};
