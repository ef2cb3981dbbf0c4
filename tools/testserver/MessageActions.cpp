/*
 * Carries out what signed-in clients ask to do with messages: send, edit, mark as delivered or
 * read, query, delete, and set a chat's lifetime. A handler checks the request, changes the parts
 * of ServerState it needs, pushes the news to other connections and returns the reply for the
 * asking one. HistoryStore has the content and the key wraps, MessageRegistry the status, the
 * hidden marks and each device's current key; both know a message by the id that HistoryStore
 * gives out. Order matters for keys: a request's new key must become current before the message is
 * stored or the edit recorded, because the current key is looked up at that point.
 */
#include "tools/testserver/MessageActions.h"

#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageEventLog.h"
#include "tools/testserver/MessageRegistry.h"
#include "tools/testserver/ServerClock.h"
#include "tools/testserver/ServiceAccount.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/WireNumber.h"

#include <QJsonArray>
#include <QMap>

#include <algorithm>

namespace {

// One answer for an unreadable chat id, an unknown chat, a chat the user is not in or has not
// accepted, and the service account's chat; the client is not told which it was.
const QString badChat = QStringLiteral("invalid_request.chat_id.invalid");

// Taken from the asking connection's registry entry. The actions here are registered with
// Access::SignedIn, so the handlers use the result without testing it for 0.
quint32 signedInUser(RequestContext &context)
{
    return context.state().part<ConnectionRegistry>().entry(context.connectionId()).userId;
}

// The device a connection speaks for; 0 for none (the server's own messages).
quint32 deviceOf(RequestContext &context, quint64 connection)
{
    // Connection 0 stands for the server itself and is never looked up.
    return connection ? context.state().part<ConnectionRegistry>().entry(connection).deviceId : 0;
}

// The ids of "ids"; false when it is not an array of ids.
bool readIds(const QJsonObject &request, QList<quint64> *ids)
{
    const QJsonValue value = request.value(QStringLiteral("ids"));
    if (!value.isArray())
        return false;
    for (const QJsonValue &element : value.toArray()) {
        quint64 id = 0;
        // One bad element refuses the whole list. The ids before it are already in the output by
        // then, so a caller must not use the list after false. Duplicates are kept: [7, 7] gives
        // two entries.
        if (!WireNumber::read(element, &id))
            return false;
        ids->append(id);
    }
    return true;
}

// QJsonValue has no constructor for quint64, so each id is cast to qint64 first. An empty list
// gives an empty array, not a missing member.
QJsonArray jsonIds(const QList<quint64> &ids)
{
    QJsonArray array;
    for (const quint64 id : ids)
        array.append(qint64(id));
    return array;
}

// The chat of "chat_id" when the user may write in it: a member of a group or of an accepted
// one-to-one chat. Nobody writes to the service account.
ContactRegistry::Chat *writableChat(RequestContext &context, const QJsonObject &request, quint32 user)
{
    quint64 chatId = 0;
    if (!WireNumber::read(request.value(QStringLiteral("chat_id")), &chatId))
        return nullptr;
    // The pointer is not const because setMessagesLifetime writes through it; the other callers
    // take it as const.
    ContactRegistry::Chat *chat = context.state().part<ContactRegistry>().find(quint32(chatId));
    // For a group, membership is enough; a one-to-one chat must also be accepted. The last
    // condition looks at the participants, so any chat that includes the service account is closed
    // to everybody but that account.
    if (!chat || !chat->participants.contains(user) || (!chat->group && !chat->accepted)
        || (chat->participants.contains(ServiceAccount::userId) && user != ServiceAccount::userId))
        return nullptr;
    return chat;
}

// Every connection of the users but skipped (the asking one unless told), with its device.
template <class Send>
void forEachOtherDevice(RequestContext &context, const QList<quint32> &users, Send send, quint64 skipped)
{
    // For example, with users {5, 9}, where 5 has connections 11 and 12 and 9 has 20, skipping 11
    // calls send for 12 and 20. A user's own other connections are reached when that user is in
    // the list, so callers pass all participants, the acting user included.
    ConnectionRegistry &connections = context.state().part<ConnectionRegistry>();
    for (const quint32 user : users) {
        for (const quint64 connection : connections.connectionsOfUser(user)) {
            if (connection != skipped)
                send(connection, connections.entry(connection).deviceId);
        }
    }
}

// The asking connection learns the outcome from the reply, so it is left out here.
template <class Send>
void forEachOtherDevice(RequestContext &context, const QList<quint32> &users, Send send)
{
    forEachOtherDevice(context, users, send, context.connectionId());
}

// For events that read the same on every device. An event with a per-device "key" goes through
// forEachOtherDevice directly, with a copy for each connection.
void pushToOthers(RequestContext &context, const QList<quint32> &users, const QJsonObject &event)
{
    forEachOtherDevice(context, users, [&](quint64 connection, quint32) { context.server().push(connection, event); });
}

// "keys": device id in decimal to base64 wrap. A new history key when present (keyId set),
// false when malformed.
bool readKeys(RequestContext &context, const QJsonObject &request, quint32 *keyId)
{
    *keyId = 0;
    // Absent "keys" is a success with keyId 0, which the callers take as "keep the device's
    // current key".
    if (!request.contains(QStringLiteral("keys")))
        return true;
    const QJsonValue value = request.value(QStringLiteral("keys"));
    if (!value.isObject())
        return false;
    const QJsonObject keys = value.toObject();
    QHash<quint32, QString> wraps;
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
        bool ok = false;
        // The wraps are gathered and checked in full before addKey runs, so a malformed entry
        // leaves no half-made key in the history. For example, {"12": "a", "15": "b"} becomes the
        // wraps 12 to "a" and 15 to "b", while a name such as "x" refuses the request.
        const quint32 deviceId = it.key().toUInt(&ok);
        if (!ok || !it.value().isString())
            return false;
        wraps.insert(deviceId, it.value().toString());
    }
    *keyId = context.state().part<HistoryStore>().addKey(context.state(), wraps);
    return true;
}

// Nothing is stored until the checks are through, and the client's id is noted last. A send
// refused for its chat or its text can therefore be repeated with the same client_message_id,
// while a repeat of one that went through is refused.
QJsonObject sendMessage(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    ServerState &state = context.state();
    MessageRegistry &registry = state.part<MessageRegistry>();
    quint64 clientId = 0;
    if (!WireNumber::read(request.value(QStringLiteral("client_message_id")), &clientId))
        return TestServer::errorReply(QStringLiteral("malformed_request.client_message_id"));
    const quint32 device = deviceOf(context, context.connectionId());
    // Comes before the chat check, so a repeated send is reported as already sent even if the user
    // can no longer write in the chat. A sentId of 0 means the id is new.
    if (registry.sentId(me, device, clientId) != 0)
        return TestServer::errorReply(QStringLiteral("invalid_request.message_already_sent"));
    const ContactRegistry::Chat *chat = writableChat(context, request, me);
    if (!chat)
        return TestServer::errorReply(badChat);
    if (!request.value(QStringLiteral("text")).isString())
        return TestServer::errorReply(QStringLiteral("malformed_request.text"));
    quint32 keyId = 0;
    // The last check, because a success already adds a key to the history; a later refusal would
    // leave a key that no message uses.
    if (!readKeys(context, request, &keyId))
        return TestServer::errorReply(QStringLiteral("malformed_request.keys"));
    // Must precede postMessage, which looks up the current key itself. The key is kept per chat,
    // user and device, so this device's next message without "keys" uses it again.
    if (keyId != 0)
        registry.setCurrentKey(chat->id, me, device, keyId);

    // The keyId is not set here: postMessage fills it in from the sending device's current key.
    HistoryStore::Message message;
    message.fromId = me;
    message.text = request.value(QStringLiteral("text")).toString();
    // A missing signature reads as an empty string, and postMessage then leaves the member out of
    // the push.
    message.signature = request.value(QStringLiteral("signature")).toString();
    message.time = state.part<ServerClock>().nowMs();
    // Copied at the time of sending. setMessagesLifetime changes the chat alone, so messages
    // already sent keep the lifetime they were sent with.
    message.lifetime = chat->messagesLifetime;
    // The connection passed here has two uses: its device's current key is the one the message is
    // stored under, and it is skipped by the push since it gets the reply.
    const quint64 id = postMessage(context, *chat, message, context.connectionId());
    registry.noteSent(me, device, clientId, id);
    // The device numbers its messages above the highest id it sent.
    if (AccountRegistry::Account *account = state.part<AccountRegistry>().findByUserId(me)) {
        if (account->devices.contains(device)) {
            AccountRegistry::Device &sender = account->devices[device];
            // The maximum keeps a late, lower id from pulling the number back: after 9, a message
            // numbered 7 leaves it at 9.
            sender.clientMessageId = std::max(sender.clientMessageId, qint64(clientId));
        }
    }
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("message_sent")},
                       {QStringLiteral("id"), qint64(id)},
                       {QStringLiteral("chat_id"), qint64(chat->id)},
                       {QStringLiteral("time"), message.time},
                       {QStringLiteral("lifetime"), qint64(message.lifetime)}};
}

// The registry serves only to find the key here; the message's delivery status and read time are
// not touched, so an edit does not make a read message unread.
QJsonObject editMessage(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    ServerState &state = context.state();
    const ContactRegistry::Chat *chat = writableChat(context, request, me);
    if (!chat)
        return TestServer::errorReply(badChat);
    quint64 id = 0;
    HistoryStore &history = state.part<HistoryStore>();
    HistoryStore::Message *message = nullptr;
    // An unreadable id leaves the pointer null and so gets the same answer as an unknown or
    // foreign one. The search is within the named chat, so an id from another chat does not match.
    if (WireNumber::read(request.value(QStringLiteral("id")), &id))
        message = history.findMessage(chat->id, id);
    if (!message || message->fromId != me)
        return TestServer::errorReply(QStringLiteral("invalid_request.id.invalid"));
    if (!request.value(QStringLiteral("text")).isString())
        return TestServer::errorReply(QStringLiteral("malformed_request.text"));
    quint32 keyId = 0;
    if (!readKeys(context, request, &keyId))
        return TestServer::errorReply(QStringLiteral("malformed_request.keys"));
    // The edited text is under the key of its "keys", else under the device's current key,
    // as a message without "keys" is.
    MessageRegistry &registry = state.part<MessageRegistry>();
    const quint32 device = deviceOf(context, context.connectionId());
    if (keyId != 0)
        registry.setCurrentKey(chat->id, me, device, keyId);
    // Must follow setCurrentKey. If the device's key was 5 and the request brought key 8, reading
    // it earlier would record the edit under 5 and send out the wraps of 5 for a text under 8.
    const quint32 messageKey = registry.currentKey(chat->id, me, device);
    const QString text = request.value(QStringLiteral("text")).toString();
    const QString signature = request.value(QStringLiteral("signature")).toString();
    // Recorded in the chat's event log, so a device that was away applies the edit too.
    const qint64 eventId = qint64(state.part<MessageEventLog>().edit(state, chat->id, id, text, messageKey, signature));

    // Shared by all receivers, and therefore without "key", which is added to each copy below.
    const QJsonObject pushed{{QStringLiteral("event"), QStringLiteral("message_edited")},
                             {QStringLiteral("chat_id"), qint64(chat->id)},
                             {QStringLiteral("id"), qint64(id)},
                             {QStringLiteral("from_id"), qint64(me)},
                             {QStringLiteral("text"), text},
                             {QStringLiteral("signature"), signature},
                             {QStringLiteral("message_event_id"), eventId}};
    forEachOtherDevice(context, chat->participants, [&](quint64 connection, quint32 deviceId) {
        QJsonObject copy = pushed;
        // The member is present even when wrapOf gives an empty string, whereas postMessage leaves
        // it out in that case.
        copy.insert(QStringLiteral("key"), history.wrapOf(messageKey, deviceId));
        context.server().push(connection, copy);
    });
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("message_edited")},
                       {QStringLiteral("message_event_id"), eventId}};
}

// The known messages of ids that the user may see, grouped by chat in id order.
QMap<quint32, QList<MessageRegistry::Entry *>> visibleByChat(RequestContext &context, quint32 user,
                                                              const QList<quint64> &ids)
{
    ServerState &state = context.state();
    MessageRegistry &registry = state.part<MessageRegistry>();
    ContactRegistry &contacts = state.part<ContactRegistry>();
    // A QMap iterates in ascending key order, so callers that treat the first chat specially mean
    // the one with the lowest id, not the first one asked about. Within a chat the entries keep
    // the order of the request: ids 30 and 31 in chat 9 and 12 in chat 4, asked as 30, 12, 31,
    // give 4: [12] and 9: [30, 31].
    QMap<quint32, QList<MessageRegistry::Entry *>> byChat;
    for (const quint64 id : ids) {
        MessageRegistry::Entry *entry = registry.find(id);
        // Unknown, hidden and foreign ids are passed over without an error, so one stale id does
        // not stop the others. An id given twice is listed twice.
        if (!entry || registry.isHidden(user, id))
            continue;
        const ContactRegistry::Chat *chat = contacts.find(entry->chatId);
        if (chat && chat->participants.contains(user))
            byChat[entry->chatId].append(entry);
    }
    return byChat;
}

// An unknown chat gives an empty list, so a push reaches nobody and a membership test fails
// without a null check by the caller.
QList<quint32> participantsOf(RequestContext &context, quint32 chatId)
{
    const ContactRegistry::Chat *chat = context.state().part<ContactRegistry>().find(chatId);
    return chat ? chat->participants : QList<quint32>();
}

// "set_messages_delivered": {"ids": [server ids]}.
QJsonObject setMessagesDelivered(RequestContext &context, const QJsonObject &request)
{
    QList<quint64> ids;
    if (!readIds(request, &ids))
        return TestServer::errorReply(QStringLiteral("malformed_request.ids"));
    const quint32 me = signedInUser(context);
    const auto byChat = visibleByChat(context, me, ids);
    for (auto chat = byChat.constBegin(); chat != byChat.constEnd(); ++chat) {
        // Grouped by sender so that each one hears of their own messages alone: with 3 and 5 from
        // user 7 and 6 from user 8, user 7 gets [3, 5] and user 8 gets [6].
        QHash<quint32, QList<quint64>> bySender;
        for (MessageRegistry::Entry *entry : chat.value()) {
            // Only Sent moves on to Delivered, so a message already read is not set back. A
            // repeated id, in this request or a later one, finds the status changed and causes no
            // second push.
            if (entry->fromId == me || entry->status != MessageRegistry::Sent)
                continue;
            entry->status = MessageRegistry::Delivered;
            bySender[entry->fromId].append(entry->id);
        }
        for (auto sender = bySender.constBegin(); sender != bySender.constEnd(); ++sender) {
            pushToOthers(context, {sender.key()},
                         QJsonObject{{QStringLiteral("event"), QStringLiteral("messages_delivered")},
                                     {QStringLiteral("chat_id"), qint64(chat.key())},
                                     {QStringLiteral("ids"), jsonIds(sender.value())}});
        }
    }
    // The reply names no ids and is the same when nothing changed.
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("messages_delivered_set")}};
}

// Marks the visible messages as read and builds one event per chat, pushed to all its
// participants. The event of the chat with the lowest id is also the reply.
QJsonObject setMessagesRead(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    QList<quint64> ids;
    if (!readIds(request, &ids))
        return TestServer::errorReply(QStringLiteral("malformed_request.ids"));
    const qint64 now = context.state().part<ServerClock>().nowMs();
    const auto byChat = visibleByChat(context, me, ids);
    // Stands as the reply when none of the ids is visible to the user: an empty list and no
    // "chat_id".
    QJsonObject reply{{QStringLiteral("event"), QStringLiteral("messages_read")},
                      {QStringLiteral("ids"), QJsonArray()},
                      {QStringLiteral("by_id"), qint64(me)}};
    for (auto chat = byChat.constBegin(); chat != byChat.constEnd(); ++chat) {
        QList<quint64> read;
        for (MessageRegistry::Entry *entry : chat.value()) {
            // The first reading sets the time for good: read at 1000 ms and reported again at 5000
            // ms, the message keeps 1000, so its lifetime does not start over. A message can go
            // from Sent straight to Read, and the user's own messages are never marked by this
            // request.
            if (entry->fromId != me && entry->status != MessageRegistry::Read) {
                entry->status = MessageRegistry::Read;
                entry->readAtMs = now;
            }
            // Listed even when its status did not change, so a repeated request pushes the same
            // ids again.
            read.append(entry->id);
        }
        const QJsonObject event{{QStringLiteral("event"), QStringLiteral("messages_read")},
                                {QStringLiteral("chat_id"), qint64(chat.key())},
                                {QStringLiteral("ids"), jsonIds(read)},
                                {QStringLiteral("by_id"), qint64(me)}};
        pushToOthers(context, participantsOf(context, chat.key()), event);
        if (chat == byChat.constBegin())
            reply = event;
    }
    return reply;
}

QJsonObject getMessagesStatuses(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    QList<quint64> ids;
    if (!readIds(request, &ids))
        return TestServer::errorReply(QStringLiteral("malformed_request.ids"));
    MessageRegistry &registry = context.state().part<MessageRegistry>();
    // Taken once, so all messages of the request are judged at the same moment.
    const qint64 now = context.state().part<ServerClock>().nowMs();
    QJsonObject statuses;
    QJsonObject lifetimes;
    for (const quint64 id : ids) {
        // JSON object names are strings, so the ids go out in decimal. An id asked twice
        // overwrites its own entry and appears once.
        const QString key = QString::number(id);
        MessageRegistry::Entry *entry = registry.find(id);
        // An unknown, hidden or foreign message gets the same answer as an expired one, a lifetime
        // of 0 and no status, so the client need not tell these cases apart.
        if (!entry || registry.isHidden(me, id)
            || !participantsOf(context, entry->chatId).contains(me)) {
            lifetimes.insert(key, 0);
            continue;
        }
        const qint64 left = MessageRegistry::secondsLeft(*entry, now);
        // With 30 seconds left the message gets lifetime 30 and its status; with 0 left it gets
        // lifetime 0 and no status; a negative value means no lifetime is counted, and it gets the
        // status alone.
        if (left >= 0) {
            lifetimes.insert(key, left);
            if (left == 0)
                continue;
        }
        statuses.insert(key, registry.statusText(id));
    }
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("messages_statuses")},
                       {QStringLiteral("statuses"), statuses},
                       {QStringLiteral("lifetimes"), lifetimes}};
}

QJsonObject deleteMessages(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    QList<quint64> ids;
    if (!readIds(request, &ids))
        return TestServer::errorReply(QStringLiteral("malformed_request.ids"));
    // Tested for its type because toBool turns a missing or mistyped member into false, which
    // would delete the messages for the user alone instead of refusing the request.
    if (!request.value(QStringLiteral("for_everyone")).isBool())
        return TestServer::errorReply(QStringLiteral("malformed_request.for_everyone"));
    const bool forEveryone = request.value(QStringLiteral("for_everyone")).toBool();
    ServerState &state = context.state();
    MessageRegistry &registry = state.part<MessageRegistry>();
    const auto byChat = visibleByChat(context, me, ids);
    QJsonObject reply{{QStringLiteral("event"), QStringLiteral("messages_deleted")},
                      {QStringLiteral("ids"), QJsonArray()}};
    for (auto chat = byChat.constBegin(); chat != byChat.constEnd(); ++chat) {
        QList<quint64> deleted;
        // Decided anew for each chat and for the chat as a whole. If for_everyone is asked for 4,
        // the user's own, and 5, somebody else's, in one chat, both are only hidden from the user;
        // another chat in the same request with nothing but own messages still loses them for
        // everyone.
        bool everyone = forEveryone;
        for (MessageRegistry::Entry *entry : chat.value()) {
            // Only the sender takes a message back from everyone.
            everyone = everyone && entry->fromId == me;
            // The ids are copied out first, so the loop below needs no entry after registry.remove
            // has taken it out.
            deleted.append(entry->id);
        }
        // A deletion for everyone goes into the chat's event log, so a device that was away
        // applies it too; one for the user alone is no change to the chat, so the event id
        // stays the chat's last.
        MessageEventLog &events = state.part<MessageEventLog>();
        for (const quint64 id : deleted) {
            if (everyone) {
                events.remove(state, chat.key(), id);
                registry.remove(id);
            } else {
                registry.hide(me, id);
            }
        }
        // Built after the loop, so the last event id already covers the removals recorded there.
        const QJsonObject event{{QStringLiteral("event"), QStringLiteral("messages_deleted")},
                                {QStringLiteral("chat_id"), qint64(chat.key())},
                                {QStringLiteral("ids"), jsonIds(deleted)},
                                {QStringLiteral("message_event_id"), qint64(events.lastEventIdFor(chat.key(), me))}};
        // A deletion for the user alone still goes to the user's other connections, which keep
        // their own view of the chat in step.
        pushToOthers(context, everyone ? participantsOf(context, chat.key()) : QList<quint32>{me}, event);
        if (chat == byChat.constBegin())
            reply = event;
    }
    return reply;
}

QJsonObject setMessagesLifetime(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    ContactRegistry::Chat *chat = writableChat(context, request, me);
    if (!chat)
        return TestServer::errorReply(badChat);
    const QJsonValue value = request.value(QStringLiteral("messages_lifetime"));
    quint64 seconds = 0;
    // Null leaves seconds at 0, which is stored as "no lifetime". The upper bound keeps the cast
    // below exact: 4294967296 would otherwise turn into 0 and switch the lifetime off.
    if (!value.isNull() && (!WireNumber::read(value, &seconds) || seconds > 0xffffffffu))
        return TestServer::errorReply(QStringLiteral("malformed_request.messages_lifetime"));
    chat->messagesLifetime = quint32(seconds);
    ServerState &state = context.state();
    // A given 0 is announced as null too, so clients see a single form for "none".
    const QJsonValue lifetime = seconds ? QJsonValue(qint64(seconds)) : QJsonValue(QJsonValue::Null);
    // Added before the event is built because the reply and the pushes carry the id it returns.
    const quint64 eventId = state.part<HistoryStore>().addEvent(
        state, chat->id,
        QJsonObject{{QStringLiteral("type"), QStringLiteral("messages_lifetime_updated")},
                    {QStringLiteral("messages_lifetime"), lifetime},
                    {QStringLiteral("induced_by_id"), qint64(me)},
                    {QStringLiteral("time"), state.part<ServerClock>().nowMs()}});
    const QJsonObject event{{QStringLiteral("event"), QStringLiteral("messages_lifetime_set")},
                            {QStringLiteral("chat_id"), qint64(chat->id)},
                            {QStringLiteral("messages_lifetime"), lifetime},
                            {QStringLiteral("by_id"), qint64(me)},
                            {QStringLiteral("chat_event_id"), qint64(eventId)}};
    pushToOthers(context, chat->participants, event);
    return event;
}

} // namespace

// Does not check whether the sender may write or has sent this before; that is up to the caller.
// The message is taken by value because its keyId is overwritten here. With senderConnection 0 the
// key is looked up for device 0 and no connection is left out of the push.
quint64 postMessage(RequestContext &context, const ContactRegistry::Chat &chat, HistoryStore::Message message,
                    quint64 senderConnection)
{
    ServerState &state = context.state();
    MessageRegistry &registry = state.part<MessageRegistry>();
    HistoryStore &history = state.part<HistoryStore>();
    message.keyId = registry.currentKey(chat.id, message.fromId, deviceOf(context, senderConnection));
    // The history gives out the id, so it has to come before the registry entry, which is filed
    // under the same id.
    const quint64 id = history.addMessage(state, chat.id, message);
    MessageRegistry::Entry entry;
    entry.id = id;
    entry.chatId = chat.id;
    entry.fromId = message.fromId;
    entry.lifetime = message.lifetime;
    registry.add(entry);

    QJsonObject pushed{{QStringLiteral("event"), QStringLiteral("message_sent")},
                       {QStringLiteral("chat_id"), qint64(chat.id)},
                       {QStringLiteral("id"), qint64(id)},
                       {QStringLiteral("from_id"), qint64(message.fromId)},
                       {QStringLiteral("text"), message.text},
                       {QStringLiteral("time"), message.time},
                       {QStringLiteral("lifetime"), qint64(message.lifetime)},
                       {QStringLiteral("edited"), false}};
    if (!message.signature.isEmpty())
        pushed.insert(QStringLiteral("signature"), message.signature);
    forEachOtherDevice(context, chat.participants, [&](quint64 connection, quint32 deviceId) {
        QJsonObject copy = pushed;
        const QString wrap = history.wrapOf(message.keyId, deviceId);
        // A device that has no wrap of this key gets the message without a "key" member.
        if (!wrap.isEmpty())
            copy.insert(QStringLiteral("key"), wrap);
        context.server().push(connection, copy);
    }, senderConnection);
    return id;
}

// Access::SignedIn on all of these is what lets the handlers take the user from the connection
// without a check of their own.
void registerMessageActions(TestServer &server)
{
    server.registerAction(QStringLiteral("send_message"), TestServer::Access::SignedIn, sendMessage);
    server.registerAction(QStringLiteral("edit_message"), TestServer::Access::SignedIn, editMessage);
    server.registerAction(QStringLiteral("set_messages_delivered"), TestServer::Access::SignedIn, setMessagesDelivered);
    server.registerAction(QStringLiteral("set_messages_read"), TestServer::Access::SignedIn, setMessagesRead);
    server.registerAction(QStringLiteral("get_messages_statuses"), TestServer::Access::SignedIn, getMessagesStatuses);
    server.registerAction(QStringLiteral("delete_messages"), TestServer::Access::SignedIn, deleteMessages);
    server.registerAction(QStringLiteral("set_messages_lifetime"), TestServer::Access::SignedIn, setMessagesLifetime);
}
