#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>

class ServerConnection;
class ServerEngine;
class ServerState;
class TestServer;

// What an action handler knows of the request it handles and how it answers it.
// Made by the server for one request; server thread only.
class RequestContext
{
public:
    RequestContext(ServerEngine &engine, std::shared_ptr<ServerConnection> connection,
                   const QJsonValue &requestId);
    ~RequestContext();

    quint64 connectionId() const;
    // The user this connection is bound to, 0 when none.
    quint32 userId() const;
    // Binds the connection to a user, so that TestServer::pushToUser reaches it.
    void setUserId(quint32 userId);

    QJsonValue requestId() const;
    TestServer &server();
    ServerState &state();

    // Sends the reply now, stamped with the request's "request_id". A handler that replied
    // this way may still return an object: it is sent as well.
    void reply(QJsonObject reply);
    // Sends {"request_id":n,"event":"error","type":type}.
    void replyError(const QString &type);
    bool replied() const;

private:
    ServerEngine &m_engine;
    std::shared_ptr<ServerConnection> m_connection;
    QJsonValue m_requestId;
    bool m_replied = false;
};
