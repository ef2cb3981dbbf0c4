// The pushed events that change sent messages: deliveries, reads, edits, deletions and
// chat lifetimes.

#include "client/NetworkManager.h"

#include "client/CachedKey.h"
#include "client/Chat.h"
#include "client/MessageCodec.h"
#include "client/ProtocolFields.h"
#include "core/Message.h"
#include "core/SecretBytes.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QJsonArray>

using namespace ProtocolFields;

namespace {

// Keeps the order and any duplicates of the event. A missing or non-array "ids" gives an empty
// list, and the callers' loops then do nothing.
QList<quint64> idsOf(const QJsonObject &event)
{
    QList<quint64> ids;
    for (const QJsonValue &value : event.value(QStringLiteral("ids")).toArray())
        ids.append(serverIdOf(value));
    return ids;
}

} // namespace

// Has to run before events are dispatched. The lambdas capture this, so the handlers must not be
// called after the object is gone. Registering a name again replaces its handler.
void NetworkManager::registerMessageStateEventHandlers()
{
    eventHandlers.insert(QStringLiteral("messages_delivered"),
                         [this](const QJsonObject &event) { onMessagesDeliveredEvent(event); });
    eventHandlers.insert(QStringLiteral("messages_read"), [this](const QJsonObject &event) { onMessagesRead(event); });
    eventHandlers.insert(QStringLiteral("message_edited"), [this](const QJsonObject &event) { onMessageEditedEvent(event); });
    eventHandlers.insert(QStringLiteral("messages_deleted"),
                         [this](const QJsonObject &event) { onMessagesDeletedEvent(event); });
    eventHandlers.insert(QStringLiteral("messages_lifetime_set"),
                         [this](const QJsonObject &event) { onMessagesLifetimeSetEvent(event); });
}

// Needs both the store and the chat; without either, nothing is changed, so the two cannot drift
// apart here.
void NetworkManager::onMessagesDeliveredEvent(const QJsonObject &event)
{
    SQLiteManager *store = SQLiteManager::instance();
    const QSharedPointer<Chat> chat = chatById(idOf(event.value(QStringLiteral("chat_id"))));
    if (!store || !chat)
        return;
    QMap<quint64, Message::Status> statuses;
    // One transaction around the loop saves a separate commit for each id.
    store->beginTransaction();
    for (const quint64 id : idsOf(event)) {
        store->updateMessageStatus(id, Message::Delivered);
        // The map drops duplicates: ids 7, 9, 7 make three store updates but two entries for the
        // chat.
        statuses.insert(id, Message::Delivered);
    }
    store->endTransaction();
    // Called once, after the transaction has ended, with all the changes together.
    chat->updateMessageStatus(statuses);
}

// Decrypts the new text with the chat's key and replaces the old text in the store and the chat.
// On a missing object, key or failed decryption it returns early, and the old text stays
// everywhere.
void NetworkManager::onMessageEditedEvent(const QJsonObject &event)
{
    SQLiteManager *store = SQLiteManager::instance();
    const quint32 chatId = idOf(event.value(QStringLiteral("chat_id")));
    const QSharedPointer<Chat> chat = chatById(chatId);
    if (!store || !chat || !rsaKey)
        return;
    const quint32 fromId = idOf(event.value(QStringLiteral("from_id")));
    const quint64 serverId = serverIdOf(event.value(QStringLiteral("id")));
    const QByteArray wrap = QByteArray::fromBase64(event.value(QStringLiteral("key")).toString().toLatin1());
    unsigned char key[MessageCodec::keyLength];
    // Uses the same per-chat cache as parseMessage, so an edit can be read with a key that is
    // already cached.
    const MessageCodec::KeySource source = MessageCodec::chatKey(messageKeysOf(chatId), fromId, wrap, rsaKey, key);
    if (source == MessageCodec::KeySource::UnwrapFailed || source == MessageCodec::KeySource::Missing) {
        qDebug() << "Can not decrypt the key of edited message" << serverId;
        return;
    }
    QByteArray plain;
    const bool decrypted = MessageCodec::decryptText(
        QByteArray::fromBase64(event.value(QStringLiteral("text")).toString().toLatin1()), key, &plain);
    // Must precede the check below, whose early return would otherwise skip the wipe.
    wipe(key, sizeof key);
    if (!decrypted) {
        qDebug() << "Can not decrypt edited message" << serverId;
        return;
    }
    store->updateMessageText(serverId, plain);
    chat->setMessageEdited(plain, serverId);
    // Comes last, so an edit that could not be decrypted does not move the chat's recorded event
    // id forward.
    store->updateLastMessagesEventId(chatId, serverIdOf(event.value(QStringLiteral("message_event_id"))));
}

// Only the store is required. Messages are removed from the database even when chatById finds no
// chat, and the chat is updated only if there is one.
void NetworkManager::onMessagesDeletedEvent(const QJsonObject &event)
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    // Read once, because the store loop and the chat both need the same list.
    const QList<quint64> ids = idsOf(event);
    store->beginTransaction();
    for (const quint64 id : ids)
        store->removeMessageByServerId(id);
    store->endTransaction();
    if (const QSharedPointer<Chat> chat = chatById(idOf(event.value(QStringLiteral("chat_id")))))
        chat->removeMessages(ids);
}

void NetworkManager::onMessagesLifetimeSetEvent(const QJsonObject &event)
{
    const QSharedPointer<Chat> chat = chatById(idOf(event.value(QStringLiteral("chat_id"))));
    if (!chat)
        return;
    quint32 seconds = 0;
    // An unreadable number ends the handler before the chat is touched; treating it as 0 would
    // switch the lifetime off.
    if (!integerOf(event.value(QStringLiteral("messages_lifetime")), &seconds, "messages_lifetime"))
        return;
    chat->setMessagesLifetime(seconds);
    // 3600 is passed on as a number, while 0 becomes an invalid QVariant, so the event text gets
    // no lifetime value at all.
    const QVariant lifetime = seconds ? QVariant(seconds) : QVariant();
    // The system message carries the event's own id and the id of the user who made the change.
    chat->addSystemMessage(getEventString(QStringLiteral("messages_lifetime_updated"), {}, lifetime).toUtf8(),
                           serverIdOf(event.value(QStringLiteral("chat_event_id"))),
                           idOf(event.value(QStringLiteral("changed_by_id"))));
}
