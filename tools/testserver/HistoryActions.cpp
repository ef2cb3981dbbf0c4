/*
 * Answers "get_history" by turning the request into a HistoryStore::Query and sending back the
 * page the store builds from it. Fields are checked in turn, and the first bad one ends the
 * request with an error that names it. Only then come the access check and the set of ids gone for
 * the reader, both needed before the page is built. Delivery states are merged in last, from
 * MessageRegistry, since the page carries only a status stored on the message itself.
 */
#include "tools/testserver/HistoryActions.h"

#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageRegistry.h"
#include "tools/testserver/ServerClock.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/WireNumber.h"

#include <QJsonArray>

#include <algorithm>

QJsonObject historyAccessError(RequestContext &context, quint32 chatId)
{
    ServerState &state = context.state();
    const ContactRegistry::Chat *chat = state.part<ContactRegistry>().find(chatId);
    // Either part may know the chat. One that only the history store knows has no member list, so
    // the membership test below is skipped for it.
    if (!chat && !state.part<HistoryStore>().knowsChat(chatId))
        return TestServer::errorReply(QStringLiteral("chat_not_found"));
    // A signed-in user reads only the chats it is or was a member of.
    const quint32 userId = context.userId();
    if (chat && userId != 0 && !chat->participants.contains(userId) && !chat->former.contains(userId))
        return TestServer::errorReply(QStringLiteral("access_denied"));
    // An empty object means access is granted; callers test it with isEmpty().
    return QJsonObject();
}

QSet<quint64> goneFromHistory(RequestContext &context)
{
    ServerState &state = context.state();
    return state.part<MessageRegistry>().goneFor(context.userId(), state.part<ServerClock>().nowMs());
}

namespace {

QJsonObject getHistory(RequestContext &context, const QJsonObject &request)
{
    HistoryStore::Query query;
    quint64 chatId = 0;
    quint64 amount = 0;
    if (!WireNumber::readOrText(request.value(QStringLiteral("chat_id")), &chatId))
        return TestServer::errorReply(QStringLiteral("malformed_request.chat_id"));
    if (!WireNumber::readOrText(request.value(QStringLiteral("relative_to")), &query.relativeTo))
        return TestServer::errorReply(QStringLiteral("malformed_request.relative_to"));
    if (!WireNumber::readOrText(request.value(QStringLiteral("amount")), &amount))
        return TestServer::errorReply(QStringLiteral("malformed_request.amount"));
    // Clamped before narrowing: an amount of 4294967297 becomes maxAmount here, where a plain cast
    // to quint32 would turn it into 1.
    query.amount = quint32(std::min<quint64>(amount, HistoryStore::maxAmount));
    const QString position = request.value(QStringLiteral("position")).toString();
    if (position != QLatin1String("above") && position != QLatin1String("below"))
        return TestServer::errorReply(QStringLiteral("malformed_request.position"));
    query.above = position == QLatin1String("above");
    // A missing or non-string order falls back to "newer_first"; position has no such default and
    // has to be sent.
    const QString order = request.value(QStringLiteral("order")).toString(QStringLiteral("newer_first"));
    if (order != QLatin1String("newer_first") && order != QLatin1String("older_first"))
        return TestServer::errorReply(QStringLiteral("malformed_request.order"));
    query.newerFirst = order == QLatin1String("newer_first");
    query.inclusive = request.value(QStringLiteral("inclusive")).toBool(false);
    // Absent means false here, although Query itself starts with true.
    query.keysSeparately = request.value(QStringLiteral("put_keys_separately")).toBool(false);
    // When absent, boundedBy stays 0, which page() takes as no bound.
    if (request.contains(QStringLiteral("bounded_by"))
        && !WireNumber::readOrText(request.value(QStringLiteral("bounded_by")), &query.boundedBy))
        return TestServer::errorReply(QStringLiteral("malformed_request.bounded_by"));

    const QJsonObject refused = historyAccessError(context, quint32(chatId));
    if (!refused.isEmpty())
        return refused;
    query.leftOut = goneFromHistory(context);
    ServerState &state = context.state();
    HistoryStore &history = state.part<HistoryStore>();
    // The device decides which wrap of each chat key the page hands out.
    const quint32 deviceId = state.part<ConnectionRegistry>().entry(context.connectionId()).deviceId;
    QJsonObject reply = history.page(quint32(chatId), deviceId, query);
    // Each message with the delivery state it has now, as a device that reloads reads it.
    const MessageRegistry &registry = state.part<MessageRegistry>();
    QJsonArray messages = reply.value(QStringLiteral("messages")).toArray();
    for (int i = 0; i < messages.size(); ++i) {
        QJsonObject message = messages.at(i).toObject();
        const QString status = registry.statusText(WireNumber::orZero(message.value(QStringLiteral("id"))));
        // A status stored with the message wins; the registry only fills the gap.
        if (!status.isEmpty() && !message.contains(QStringLiteral("status"))) {
            // message and messages are both copies, so the change has to be put back into the
            // array here and the array back into the reply after the loop.
            message.insert(QStringLiteral("status"), status);
            messages.replace(i, message);
        }
    }
    reply.insert(QStringLiteral("messages"), messages);
    reply.insert(QStringLiteral("event"), QStringLiteral("history_got"));
    return reply;
}

} // namespace

void registerHistoryActions(TestServer &server)
{
    server.registerAction(QStringLiteral("get_history"), getHistory);
}
