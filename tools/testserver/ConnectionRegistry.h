#pragma once

#include "tools/testserver/ServerState.h"

#include <QHash>
#include <QList>
#include <QString>

class RequestContext;

// Which user and device each connection speaks for, and what it told the server about
// itself. The log-in handlers bind a connection; later requests on it read the binding.
// Entries of ended connections stay (a push to them goes nowhere).
// Server thread only (a ServerState part).
class ConnectionRegistry : public ServerState::Part
{
public:
    struct Entry {
        quint32 userId = 0;     // 0: no one signed in on this connection
        quint32 deviceId = 0;   // 0: not bound to a device
        QString locale;         // the last "set_device_locale" on this connection
    };

    // Binds the request's connection to a user's device; TestServer::pushToUser then
    // reaches it too.
    void bind(RequestContext &context, quint32 userId, quint32 deviceId);
    // An empty entry for a connection never seen.
    Entry entry(quint64 connectionId) const;
    void setLocale(quint64 connectionId, const QString &locale);
    // Connections bound to the user, oldest first.
    QList<quint64> connectionsOfUser(quint32 userId) const;
    void forget(quint64 connectionId);

private:
    QHash<quint64, Entry> m_entries;
};
