#include "tools/testserver/MessageActions.h"

#include "tools/testserver/TestServer.h"

#include <QJsonArray>

namespace {

// "set_messages_delivered": {"ids": [server ids]}. The log keeps what was reported.
QJsonObject setMessagesDelivered(RequestContext &, const QJsonObject &request)
{
    if (!request.value(QStringLiteral("ids")).isArray())
        return TestServer::errorReply(QStringLiteral("malformed_request.ids"));
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("messages_delivered_set")}};
}

} // namespace

void registerMessageActions(TestServer &server)
{
    server.registerAction(QStringLiteral("set_messages_delivered"), setMessagesDelivered);
}
