// Pushed events about chats and their messages: names, mute, lifetimes, edits,
// deletions, delivery marks and cleared history.

#include "client/NetworkManager.h"

#include "client/Chat.h"
#include "client/MessageCodec.h"
#include "client/ProtocolFields.h"
#include "core/Logging.h"
#include "core/SecretBytes.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QJsonArray>
#include <QMap>

#include <openssl/err.h>

using namespace ProtocolFields;

namespace {

// Applies chat events pushed by the server to the live Chat objects and to the local database.
// Small helpers pull ids out of the event JSON; each handler then looks up the chat and updates
// the store, the chat or both. Names, mute, lifetimes and edits need a live chat, while deletions,
// delivery marks and cleared history reach the database without one. The store instance can be
// null as well, so it is tested before use.
quint32 chatIdOf(const QJsonObject &event)
{
    return idOf(event.value(QStringLiteral("chat_id")));
}

quint64 serverIdField(const QJsonObject &event, const QString &member)
{
    return serverIdOf(event.value(member));
}

// A missing or non-array "ids" gives an empty list, because toArray() then returns an empty array,
// and the callers simply loop over nothing. Order and duplicates stay as the event has them.
QList<quint64> idsOf(const QJsonObject &event)
{
    QList<quint64> ids;
    const QJsonArray list = event.value(QStringLiteral("ids")).toArray();
    for (const QJsonValue &id : list)
        ids.append(serverIdOf(id));
    return ids;
}

} // namespace

void NetworkManager::onContactNameSet(const QJsonObject &event)
{
    const quint32 chatId = chatIdOf(event);
    const QSharedPointer<Chat> chat = chatById(chatId);
    if (!chat) {
        // The lookup gave no chat, so an entry that may remain under this id is of no use.
        // Removing an absent id does nothing.
        knownChats.remove(chatId);
        return;
    }
    chat->setCustomName(event.value(QStringLiteral("name")).toString());
    chat->updateData();
}

void NetworkManager::onContactMuted(const QJsonObject &event, bool muted)
{
    if (const QSharedPointer<Chat> chat = chatById(chatIdOf(event)))
        chat->setMute(muted);
}

void NetworkManager::onMessagesLifetimeSet(const QJsonObject &event)
{
    const QSharedPointer<Chat> chat = chatById(chatIdOf(event));
    if (!chat)
        return;
    const QJsonValue lifetime = event.value(QStringLiteral("messages_lifetime"));
    // The chat gets a plain number, while getEventString below gets the raw JSON value as a
    // variant, in which a null still differs from a number.
    chat->setMessagesLifetime(idOf(lifetime));
    const QString text = getEventString(QStringLiteral("messages_lifetime_updated"), {}, lifetime.toVariant());
    chat->addSystemMessage(text.toUtf8(), serverIdField(event, QStringLiteral("chat_event_id")),
                           idOf(event.value(QStringLiteral("by_id"))));
    chat->updateData();
}

void NetworkManager::onMessageEditedEvent(const QJsonObject &event)
{
    const quint32 chatId = chatIdOf(event);
    const QSharedPointer<Chat> chat = chatById(chatId);
    // Without a live chat the edit stops before the database is touched, so the stored text and
    // the last event id stay as they were.
    if (!chat)
        return;
    const quint64 serverId = serverIdField(event, QStringLiteral("id"));
    // These are the still encrypted bytes. The signature is checked over them and not over the
    // plain text, which matches addSignatureAndKeys, where the decoded encrypted text is signed.
    const QByteArray text = QByteArray::fromBase64(event.value(QStringLiteral("text")).toString().toLatin1());
    SQLiteManager *store = SQLiteManager::instance();

    // An edit that carries a signature must be the message author's own.
    if (event.contains(QStringLiteral("signature"))) {
        const QByteArray signature =
            QByteArray::fromBase64(event.value(QStringLiteral("signature")).toString().toLatin1());
        // The sender comes from the stored message, not from the event, so the event cannot choose
        // whose key checks it. Without a store the id is 0.
        const uint senderId = store ? store->getFromIdByMessageId(serverId) : 0;
        QString signingKey;
        // Testing for 0 first keeps an unknown sender from matching an own id that is 0 too. If no
        // user object is found either, signingKey stays empty.
        if (senderId != 0 && senderId == User::getMyId()) {
            signingKey = User::getMyPublicEddsaKey();
        } else if (const QSharedPointer<User> sender = knownUsers.value(senderId).toStrongRef()) {
            signingKey = sender->getSigningKey();
        }
        if (!MessageCodec::verify(text, signature, signingKey)) {
            qCWarning(lcProtocol) << "Edit of message" << serverId << "in chat" << chatId
                       << "is not signed by its sender; the old text is kept";
            return;
        }
    }

    unsigned char key[MessageCodec::keyLength];
    const QByteArray wrap = QByteArray::fromBase64(event.value(QStringLiteral("key")).toString().toLatin1());
    // rsaKey is null between the start of a log-in and the arrival of a new key, so it is tested
    // before the unwrap uses it.
    if (!rsaKey || !MessageCodec::unwrapKey(rsaKey, wrap, key)) {
        qCDebug(lcCrypto) << "Can not decrypt aes key";
        // OpenSSL keeps failures in a per-thread queue. Left there, this one could be taken for
        // the error of a later, unrelated call.
        ERR_clear_error();
        return;
    }
    QByteArray plain;
    const bool decrypted = MessageCodec::decryptText(text, key, &plain);
    // Wiped before the result is looked at, so the failing path and the successful one both drop
    // the message key.
    wipe(key, sizeof key);
    if (!decrypted) {
        qCDebug(lcCrypto) << "Can not decrypt edited message";
        ERR_clear_error();
        return;
    }
    if (store)
        store->updateMessageText(serverId, plain);
    chat->setMessageEdited(plain, serverId);
    if (store)
        store->updateLastMessagesEventId(chatId, serverIdField(event, QStringLiteral("message_event_id")));
}

void NetworkManager::onMessagesDeletedEvent(const QJsonObject &event)
{
    // The rows go even without a live chat, as delivery marks and cleared history do.
    const quint32 chatId = chatIdOf(event);
    const QList<quint64> ids = idsOf(event);
    if (SQLiteManager *store = SQLiteManager::instance()) {
        // One transaction groups the row removals with the new event id, so the id does not move
        // ahead of the deletions it stands for.
        store->beginTransaction();
        for (const quint64 id : ids)
            store->removeMessageByServerId(id);
        store->updateLastMessagesEventId(chatId, serverIdField(event, QStringLiteral("message_event_id")));
        store->endTransaction();
    }
    if (const QSharedPointer<Chat> chat = chatById(chatId))
        chat->removeMessages(ids);
}

void NetworkManager::onMessagesDeliveredEvent(const QJsonObject &event)
{
    const QSharedPointer<Chat> chat = chatById(chatIdOf(event));
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    QMap<quint64, Message::Status> changed;
    store->beginTransaction();
    for (const quint64 id : idsOf(event)) {
        // The update stands left of && so that the row changes even without a chat. Only ids whose
        // update returned true reach the chat: for ids 7 and 8, where only 8 is updated, the map
        // holds just 8.
        if (store->updateMessageStatus(id, Message::Delivered) && chat)
            changed.insert(id, Message::Delivered);
    }
    store->endTransaction();
    if (chat)
        chat->updateMessageStatus(changed);
}

void NetworkManager::onHistoryClearedEvent(const QJsonObject &event)
{
    const quint32 chatId = chatIdOf(event);
    const quint64 upToId = serverIdField(event, QStringLiteral("up_to_id"));
    const QSharedPointer<Chat> chat = chatById(chatId);
    if (chat)
        chat->setHistoryClearedUpTo(upToId);
    if (SQLiteManager *store = SQLiteManager::instance()) {
        store->deleteHistory(chatId, upToId);
        store->updateLastMessagesEventId(chatId, serverIdField(event, QStringLiteral("message_event_id")));
    }
    // The newest id is reset only if the clearing covers it. With upToId 50, a newest id of 40
    // becomes 0, while 60 stays because that message is newer than the cleared part.
    if (chat && chat->getNewestServerId() <= upToId)
        chat->setNewestServerId(0);
}
