/*
 * Lets a client bring its stored history in line with the server's: it pages through a chat's
 * message events, clears the history of its own account and counts what lies in given ranges of
 * ids. Numbers are read with readOrText, so they may arrive as numbers or as text. Access to a
 * chat is settled by historyAccessError, where an empty object means allowed and anything else is
 * a ready reply. A clearing goes through the same MessageEventLog that the pages are read from,
 * and its event id is sent to the account's connections.
 */
#include "tools/testserver/MessageEventActions.h"

#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/HistoryActions.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageEventLog.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/WireNumber.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace {

// Most events a page holds, whatever the amount asks.
constexpr quint64 maxEventsPage = 1000;

// Checks the whole request, then access, then reads one page. As events come oldest first, a
// client goes on by passing the last event id it received as relative_to.
QJsonObject getMessageEvents(RequestContext &context, const QJsonObject &request)
{
    quint64 chatId = 0;
    quint64 relativeTo = 0;
    quint64 amount = 0;
    if (!WireNumber::readOrText(request.value(QStringLiteral("chat_id")), &chatId))
        return TestServer::errorReply(QStringLiteral("malformed_request.chat_id"));
    if (!WireNumber::readOrText(request.value(QStringLiteral("relative_to")), &relativeTo))
        return TestServer::errorReply(QStringLiteral("malformed_request.relative_to"));
    if (!WireNumber::readOrText(request.value(QStringLiteral("amount")), &amount))
        return TestServer::errorReply(QStringLiteral("malformed_request.amount"));
    // Only the form the client asks in: the events after relative_to, oldest first.
    if (request.value(QStringLiteral("position")).toString() != QLatin1String("below"))
        return TestServer::errorReply(QStringLiteral("malformed_request.position"));
    // A missing order counts as "older_first", whereas a missing position reads as an empty string
    // and is refused above.
    if (request.value(QStringLiteral("order")).toString(QStringLiteral("older_first")) != QLatin1String("older_first"))
        return TestServer::errorReply(QStringLiteral("malformed_request.order"));
    const QJsonObject refused = historyAccessError(context, quint32(chatId));
    if (!refused.isEmpty())
        return refused;
    ServerState &state = context.state();
    // Both the user and the device go to page, since the events are fetched for this one reader.
    const ConnectionRegistry::Entry reader = state.part<ConnectionRegistry>().entry(context.connectionId());
    // The limit is applied in 64 bits before the cast: an amount of 4294967297 gives 1000, where
    // casting first would give 1. An amount of 5 stays 5.
    const QJsonArray events = state.part<MessageEventLog>().page(quint32(chatId), reader.userId, reader.deviceId,
                                                                 relativeTo, quint32(std::min(amount, maxEventsPage)));
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("message_events_got")},
                       {QStringLiteral("events"), events}};
}

// The history goes for the asking account alone, as the client tells its user: the reply
// goes to the asking connection, the event to the account's other connections, so their
// stored history follows. The other members keep theirs and hear nothing.
QJsonObject clearHistory(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = context.userId();
    quint64 chatId = 0;
    quint64 upToId = 0;
    if (!WireNumber::readOrText(request.value(QStringLiteral("chat_id")), &chatId))
        return TestServer::errorReply(QStringLiteral("malformed_request.chat_id"));
    if (!WireNumber::readOrText(request.value(QStringLiteral("up_to_id")), &upToId))
        return TestServer::errorReply(QStringLiteral("malformed_request.up_to_id"));
    const QJsonObject refused = historyAccessError(context, quint32(chatId));
    if (!refused.isEmpty())
        return refused;
    ServerState &state = context.state();
    // Runs before the event is built because it returns the event id that the reply and the pushes
    // carry.
    const quint64 eventId = state.part<MessageEventLog>().clear(state, quint32(chatId), upToId, me);
    const QJsonObject cleared{{QStringLiteral("event"), QStringLiteral("history_cleared")},
                              {QStringLiteral("chat_id"), qint64(chatId)},
                              {QStringLiteral("up_to_id"), qint64(upToId)},
                              {QStringLiteral("message_event_id"), qint64(eventId)}};
    // The asking connection is skipped because it gets the same object as its reply.
    for (const quint64 connection : state.part<ConnectionRegistry>().connectionsOfUser(me)) {
        if (connection != context.connectionId())
            context.server().push(connection, cleared);
    }
    return cleared;
}

// "total": every message and chat event of the chats the connection may read, but those
// gone from its user's history; per range sent, "messages": how many of them lie inside it.
QJsonObject getMessagesStats(RequestContext &context, const QJsonObject &request)
{
    const QJsonValue ranges = request.value(QStringLiteral("message_ranges"));
    if (!ranges.isObject())
        return TestServer::errorReply(QStringLiteral("malformed_request.message_ranges"));
    ServerState &state = context.state();
    const HistoryStore &history = state.part<HistoryStore>();
    // Fetched once and used for the total and for the ranges, so both leave out the same messages.
    const QSet<quint64> gone = goneFromHistory(context);
    quint64 total = 0;
    for (const quint32 chatId : history.chatIds()) {
        // Chats the connection may not read add nothing to the total. The bounds from 0 to the
        // largest quint64 take in every id of a chat.
        if (historyAccessError(context, chatId).isEmpty())
            total += history.count(chatId, 0, std::numeric_limits<quint64>::max(), gone);
    }
    QJsonObject counted;
    const QJsonObject asked = ranges.toObject();
    for (auto it = asked.constBegin(); it != asked.constEnd(); ++it) {
        quint64 chatId = 0;
        // The names of the object are chat ids in text form. One bad name or a value that is not
        // an array refuses the whole request, including the chats already counted.
        if (!WireNumber::readOrText(it.key(), &chatId) || !it.value().isArray())
            return TestServer::errorReply(QStringLiteral("malformed_request.message_ranges"));
        // Unlike in the other two handlers, a refused chat is no error here: its ranges come back
        // with a count of 0 and the remaining chats are still answered.
        const bool readable = historyAccessError(context, quint32(chatId)).isEmpty();
        QJsonArray chatRanges;
        for (const QJsonValue value : it.value().toArray()) {
            QJsonObject range = value.toObject();
            quint64 start = 0;
            quint64 end = 0;
            if (!WireNumber::readOrText(range.value(QStringLiteral("start_id")), &start)
                || !WireNumber::readOrText(range.value(QStringLiteral("end_id")), &end))
                return TestServer::errorReply(QStringLiteral("malformed_request.message_ranges"));
            // The range goes back as it was sent with the count added, so the client can match it
            // to its question: {"start_id": 10, "end_id": 20} holding four items returns with
            // "messages": 4 beside them.
            range.insert(QStringLiteral("messages"), qint64(readable ? history.count(quint32(chatId), start, end, gone) : 0));
            chatRanges.append(range);
        }
        counted.insert(it.key(), chatRanges);
    }
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("messages_stats_got")},
                       {QStringLiteral("total"), qint64(total)},
                       {QStringLiteral("message_ranges"), counted}};
}

} // namespace

// Only clear_history asks for SignedIn, as it acts on the user's own account; the two reading
// actions leave the decision to historyAccessError, chat by chat.
void registerMessageEventActions(TestServer &server)
{
    server.registerAction(QStringLiteral("get_message_events"), getMessageEvents);
    server.registerAction(QStringLiteral("clear_history"), TestServer::Access::SignedIn, clearHistory);
    server.registerAction(QStringLiteral("get_messages_stats"), getMessagesStats);
}
