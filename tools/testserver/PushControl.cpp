/*
 * Relays the object a request carries as an event, to a user or to a single connection, and then
 * answers the sender.
 */
#include "tools/testserver/PushControl.h"

#include "tools/testserver/TestServer.h"
#include "tools/testserver/WireNumber.h"

#include <QJsonValue>

namespace {

QJsonObject testPush(RequestContext &context, const QJsonObject &request)
{
    const QJsonValue event = request.value(QStringLiteral("event"));
    const QJsonValue userId = request.value(QStringLiteral("user_id"));
    const QJsonValue connectionId = request.value(QStringLiteral("connection_id"));
    quint32 user = 0;
    quint64 connection = 0;
    const bool toUser = WireNumber::read(userId, &user);
    // A readable user_id wins and connection_id is then not parsed: with user_id 7 and
    // connection_id 3 the event goes to user 7.
    if (!event.isObject() || (!toUser && !WireNumber::read(connectionId, &connection)))
        return TestServer::errorReply(QStringLiteral("invalid_request.test_push"));
    if (toUser)
        context.server().pushToUser(user, event.toObject());
    else
        context.server().push(connection, event.toObject());
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("test_pushed")}};
}

} // namespace

void registerPushControl(TestServer &server)
{
    server.registerAction(QStringLiteral("test_push"), testPush);
}
