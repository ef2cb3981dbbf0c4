/*
 * Gives an action handler its view of one request by forwarding to the connection it came in on
 * and to the engine. Replies are serialised here and handed to the connection, which decides when
 * they go out.
 */
#include "tools/testserver/RequestContext.h"

#include "tools/testserver/ServerConnection.h"
#include "tools/testserver/ServerEngine.h"

#include <QJsonDocument>

RequestContext::RequestContext(ServerEngine &engine, std::shared_ptr<ServerConnection> connection,
                               const QJsonValue &requestId)
    : m_engine(engine)
    , m_connection(std::move(connection))
    , m_requestId(requestId)
{
}

RequestContext::~RequestContext() = default;

quint64 RequestContext::connectionId() const
{
    return m_connection->id();
}

quint32 RequestContext::userId() const
{
    return m_connection->info().userId;
}

void RequestContext::setUserId(quint32 userId)
{
    m_connection->setUserId(userId);
}

QJsonValue RequestContext::requestId() const
{
    return m_requestId;
}

TestServer &RequestContext::server()
{
    return m_engine.owner();
}

ServerState &RequestContext::state()
{
    return m_engine.state();
}

void RequestContext::reply(QJsonObject reply)
{
    // An absent request_id arrives as undefined and leaves the reply unstamped; a JSON null counts
    // as a value and is echoed.
    if (!m_requestId.isUndefined())
        reply.insert(QStringLiteral("request_id"), m_requestId);
    // Set even when the connection discards the message because it is no longer open.
    m_replied = true;
    m_connection->send(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString(), false);
}

void RequestContext::replyError(const QString &type)
{
    reply(TestServer::errorReply(type));
}

bool RequestContext::replied() const
{
    return m_replied;
}
