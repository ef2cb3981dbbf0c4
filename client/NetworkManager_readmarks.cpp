// Read marks, status checks, deletion and lifetimes of sent messages.

#include "client/NetworkManager.h"

#include "client/Chat.h"
#include "client/ProtocolFields.h"
#include "core/Message.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QJsonArray>

using namespace ProtocolFields;

namespace {

// Sends read marks, status queries, deletions and lifetime changes, and applies the replies to the
// first two. Each public request method first checks that it runs on this object's thread. The
// chat id of a read mark or status query travels in the reply callback, so that the reply can be
// matched to its chat. The reply handlers write statuses to the database inside one transaction
// and gather them in a map, which the chat then gets in a single call.
QJsonArray jsonIds(const QList<quint64> &ids)
{
    QJsonArray array;
    // QJsonValue has no constructor for an unsigned 64-bit number, so each id goes in as qint64.
    // The order of the list is kept.
    for (const quint64 id : ids)
        array.append(qint64(id));
    return array;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Lookups are case-sensitive, and a text outside the table gives constEnd().
const QHash<QString, Message::Status> &statusNames()
{
    static const QHash<QString, Message::Status> names{{QStringLiteral("sent"), Message::Sent},
                                                        {QStringLiteral("delivered"), Message::Delivered},
                                                        {QStringLiteral("read"), Message::Read}};
    return names;
}

} // namespace

void NetworkManager::setMessagesRead(const QList<quint64> &ids, uint chatId)
{
    ZELVO_CHECK_THREAD(this);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_messages_read")},
                        {QStringLiteral("ids"), jsonIds(ids)}};
    // The callback holds its own copy of the ids, since the caller's list may be gone by the time
    // the reply arrives.
    sendRequest(request, [this, chatId, ids](const QJsonObject &reply) { onMessagesRead(reply, chatId, ids); });
}

// Passes chat 0 and no ids, so for a successful reply the other overload finds the chat and the
// messages from the JSON.
void NetworkManager::onMessagesRead(const QJsonObject &json)
{
    onMessagesRead(json, 0, QList<quint64>());
}

void NetworkManager::onMessagesRead(const QJsonObject &json, quint64 chatId, const QList<quint64> &ids)
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    store->beginTransaction();
    QMap<quint64, Message::Status> statuses;
    QSharedPointer<Chat> chat;
    if (isError(json)) {
        // The user has seen them: they count as read here even when the server refused.
        chat = chatById(uint(chatId));
        if (chat) {
            for (const quint64 id : ids) {
                store->updateMessageStatus(id, Message::Read);
                statuses.insert(id, Message::Read);
            }
        }
    } else {
        chat = chatById(idOf(json.value(QStringLiteral("chat_id"))));
        // The chat named in the reply comes first; the one remembered from the request serves when
        // the reply names none that is live.
        if (!chat)
            chat = chatById(uint(chatId));
        if (chat) {
            QList<quint64> read = ids;
            // Ids from the request win over those in the reply. With ids [4, 6] the reply's list
            // is not read; with an empty list and a reply holding [9], message 9 is marked.
            if (read.isEmpty()) {
                for (const QJsonValue &value : json.value(QStringLiteral("ids")).toArray())
                    read.append(serverIdOf(value));
            }
            for (const quint64 id : qAsConst(read)) {
                store->updateMessageStatus(id, Message::Read);
                statuses.insert(id, Message::Read);
            }
            // by_id names who did the reading. A mark from somebody else changes message statuses
            // but must not clear this user's unread count.
            if (idOf(json.value(QStringLiteral("by_id"))) == User::getMyId()) {
                // Read on this or another own device: the chat has nothing unread left unless a
                // newer message of someone else is still unread.
                const QSharedPointer<Message> last = store->getLastMessage(chat->getId());
                if (!last || last->IsFromMe() || last->getStatus() == Message::Read)
                    chat->clearUnreadMessages();
            }
        }
    }
    if (chat)
        chat->updateMessageStatus(statuses);
    // Each path after beginTransaction comes through here, also when no chat was found. A return
    // added in between would leave the transaction open.
    store->endTransaction();
}

void NetworkManager::getMessagesStatus(QList<quint64> ids, uint chatId)
{
    ZELVO_CHECK_THREAD(this);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_messages_statuses")},
                        {QStringLiteral("ids"), jsonIds(ids)}};
    // Only the chat id is carried along, because the reply brings the message ids itself, as the
    // keys of its "statuses" and "lifetimes" objects.
    sendRequest(request, [this, chatId](const QJsonObject &reply) { onMessagesStatusesGot(reply, chatId); });
}

void NetworkManager::onMessagesStatusesGot(const QJsonObject &reply, const unsigned int &chatId)
{
    if (isError(reply))
        return;
    const QSharedPointer<Chat> chat = chatById(chatId);
    SQLiteManager *store = SQLiteManager::instance();
    if (!chat || !store)
        return;
    store->beginTransaction();
    QMap<quint64, Message::Status> statuses;
    QMap<quint64, quint32> lifetimes;
    const QJsonObject statusObject = reply.value(QStringLiteral("statuses")).toObject();
    for (auto it = statusObject.constBegin(); it != statusObject.constEnd(); ++it) {
        bool ok = false;
        // JSON object keys are strings, so the id has to be parsed and can fail. From {"12":
        // "read", "x": "sent"} only message 12 is updated.
        const quint64 id = it.key().toULongLong(&ok);
        const auto status = statusNames().constFind(it.value().toString());
        // Other texts say nothing this client knows: the message keeps its status.
        if (!ok || status == statusNames().constEnd())
            continue;
        store->updateMessageStatus(id, status.value());
        statuses.insert(id, status.value());
    }
    const QJsonObject lifetimeObject = reply.value(QStringLiteral("lifetimes")).toObject();
    for (auto it = lifetimeObject.constBegin(); it != lifetimeObject.constEnd(); ++it) {
        bool ok = false;
        const quint64 id = it.key().toULongLong(&ok);
        quint32 seconds = 0;
        // A null lifetime is not a number and leaves the message alone: {"7": 60, "9": null}
        // records 60 seconds for 7 and nothing for 9.
        if (!ok || !it.value().isDouble() || !integerOf(it.value(), &seconds, "lifetimes"))
            continue;
        if (seconds == 0) {
            store->removeMessageByServerId(id);
            chat->removeMessages({id});
        }
        store->updateMessageLifetime(id, seconds);
        lifetimes.insert(id, seconds);
    }
    store->endTransaction();
    // Both notifications wait for the end of the transaction, so code that reacts to them finds
    // the database work finished.
    emit chat->messagesLifitimeUpdated(lifetimes);
    chat->updateMessageStatus(statuses);
}

// Only asks the server. No row and no shown message is removed here; onMessagesDeletedEvent does
// that when such an event arrives.
void NetworkManager::removeMessages(const QList<quint64> &ids, const bool &froEveryone)
{
    ZELVO_CHECK_THREAD(this);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("delete_messages")},
                        {QStringLiteral("for_everyone"), froEveryone},
                        {QStringLiteral("ids"), jsonIds(ids)}};
    sendRequest(request);
}

// A value of 0 turns the timer off and is sent as JSON null: 3600 goes out as 3600, 0 as null.
void NetworkManager::sendDeleteTimerValue(uint chatId, uint seconds)
{
    ZELVO_CHECK_THREAD(this);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_messages_lifetime")},
                        {QStringLiteral("chat_id"), qint64(chatId)},
                        {QStringLiteral("messages_lifetime"),
                         seconds ? QJsonValue(qint64(seconds)) : QJsonValue(QJsonValue::Null)}};
    sendRequest(request);
}
