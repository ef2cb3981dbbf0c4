#include "tools/testserver/PushControl.h"

#include "tools/testserver/TestServer.h"

#include <QJsonValue>

namespace {

QJsonObject testPush(RequestContext &context, const QJsonObject &request)
{
    const QJsonValue event = request.value(QStringLiteral("event"));
    const QJsonValue userId = request.value(QStringLiteral("user_id"));
    const QJsonValue connectionId = request.value(QStringLiteral("connection_id"));
    if (!event.isObject() || (!userId.isDouble() && !connectionId.isDouble()))
        return TestServer::errorReply(QStringLiteral("invalid_request.test_push"));
    if (userId.isDouble())
        context.server().pushToUser(quint32(userId.toDouble()), event.toObject());
    else
        context.server().push(quint64(connectionId.toDouble()), event.toObject());
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("test_pushed")}};
}

} // namespace

void registerPushControl(TestServer &server)
{
    server.registerAction(QStringLiteral("test_push"), testPush);
}
