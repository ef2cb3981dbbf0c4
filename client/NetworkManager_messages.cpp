// Receiving messages: the pushed "message_sent", its decoding through the key
// cache, and the delivery report.

#include "client/NetworkManager.h"

#include "client/CachedKey.h"
#include "client/Chat.h"
#include "client/MessageCodec.h"
#include "client/ProtocolFields.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/SecretBytes.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QJsonArray>
#include <QThread>

#include <openssl/err.h>

using namespace ProtocolFields;

namespace {

// The members of a pushed message that the decoding needs besides its texts.
struct MessageHeader
{
    quint32 chatId = 0;
    quint32 fromId = 0;
    quint64 serverId = 0;
    qint64 time = 0;
    quint32 lifetime = 0;
    bool edited = false;
    Message::Status status = Message::Sent;
};

// False (logged) when a number of the message cannot be read.
bool readHeader(const QJsonObject &message, uint chatId, MessageHeader *header)
{
    // A chat id given by the caller wins; 0 means the message object names its chat itself.
    header->chatId = chatId != 0 ? chatId : idOf(message.value(QStringLiteral("chat_id")));
    header->fromId = idOf(message.value(QStringLiteral("from_id")));
    header->edited = message.value(QStringLiteral("edited")).toBool(false);
    // Messages in the user's own chat start as read, since there is no other reader to wait for.
    header->status = header->chatId == User::getMyChatId() ? Message::Read : Message::Sent;
    // The chain stops at the first unreadable number and leaves the later fields at 0, so a header
    // is usable only when true is returned.
    return integerOf(message.value(QStringLiteral("id")), &header->serverId, "id")
        && integerOf(message.value(QStringLiteral("time")), &header->time, "time")
        && integerOf(message.value(QStringLiteral("lifetime")), &header->lifetime, "lifetime");
}

// Stands in for a message that cannot be decrypted; never stored. Its id is recorded as
// a gap, so the next history fill fetches it with the page's keys.
QSharedPointer<Message> decryptionErrorMessage(const MessageHeader &header)
{
    QSharedPointer<Message> message(new Message(0), Utils::deleteLaterDeleter);
    message->setStatus(header.status);
    message->setFromId(header.fromId);
    message->setServerId(header.serverId);
    // The time is in milliseconds: 1500 means one and a half seconds after the epoch.
    message->setDate(QDateTime::fromMSecsSinceEpoch(header.time, Qt::UTC));
    message->setText(QStringLiteral("[Decryption error. Msg id: %0]").arg(header.serverId).toUtf8());
    message->setChatId(header.chatId);
    message->setEdited(header.edited);
    // The gap runs from the id to itself: message 812 is recorded as 812 to 812. An id of 0
    // records nothing.
    if (header.serverId != 0) {
        if (SQLiteManager *store = SQLiteManager::instance())
            store->addGaps(header.chatId, qint64(header.serverId), qint64(header.serverId));
    }
    return message;
}

} // namespace

// keys is a reference to the map's slot, so assigning to it stores the new object for later calls.
// The returned reference is to the heap object, not the slot, and stays good when other chats are
// added. New messages and edits of one chat share this cache.
CachedKey &NetworkManager::messageKeysOf(quint32 chatId)
{
    CachedKey *&keys = messageKeyCache[chatId];
    if (!keys)
        keys = new CachedKey;
    return *keys;
}

QSharedPointer<Message> NetworkManager::parseMessage(const QJsonObject &message, uint chatId)
{
    ZELVO_CHECK_THREAD(this);
    if (!rsaKey)
        return QSharedPointer<Message>();
    MessageHeader header;
    if (!readHeader(message, chatId, &header))
        return QSharedPointer<Message>();

    // These are still the encrypted bytes. The signature is checked over them, so verification
    // needs no chat key and comes before decryption.
    const QByteArray text = QByteArray::fromBase64(message.value(QStringLiteral("text")).toString().toLatin1());
    const QByteArray signature =
        QByteArray::fromBase64(message.value(QStringLiteral("signature")).toString().toLatin1());
    QString signingKey;
    // The user's own key comes from User. Other senders are looked up through weak references: one
    // whose User object has gone counts as unknown, and the message stays unverified.
    if (header.fromId == User::getMyId()) {
        signingKey = User::getMyPublicEddsaKey();
    } else if (const QSharedPointer<User> sender = knownUsers.value(header.fromId).toStrongRef()) {
        signingKey = sender->getSigningKey();
    }
    bool verified = false;
    if (signingKey.isEmpty() || signature.isEmpty()) {
        qCDebug(lcCrypto) << "empty signing key or signature" << signingKey << signature.toHex();
    } else {
        verified = MessageCodec::verify(text, signature, signingKey);
        if (!verified)
            qCDebug(lcCrypto) << "incorrect or empty signature";
    }

    // A message without "key" gives an empty wrap. The chat's cache is passed along so that a key
    // already known there can serve.
    const QByteArray wrap = QByteArray::fromBase64(message.value(QStringLiteral("key")).toString().toLatin1());
    unsigned char key[MessageCodec::keyLength];
    const MessageCodec::KeySource source =
        MessageCodec::chatKey(messageKeysOf(header.chatId), header.fromId, wrap, rsaKey, key);
    if (source == MessageCodec::KeySource::UnwrapFailed || source == MessageCodec::KeySource::Missing) {
        // Without a key nothing can be decrypted: the all-zero stand-in would now and then
        // pass the padding check and store garbage as a message.
        qCDebug(lcCrypto) << (source == MessageCodec::KeySource::Missing ? "No cached key for the message"
                                                                 : "Can not decrypt aes key")
                 << header.serverId;
        // OpenSSL queues errors per thread; one left here could be taken for the failure of a
        // later, unrelated call.
        ERR_clear_error();
        return decryptionErrorMessage(header);
    }

    QByteArray plain;
    const bool decrypted = MessageCodec::decryptText(text, key, &plain);
    // Wiped before the result is looked at, so that the failure path leaves no key on the stack
    // either.
    wipe(key, sizeof key);
    if (!decrypted) {
        qCDebug(lcCrypto) << "Can not decrypt message" << text.toHex() << header.serverId;
        ERR_clear_error();
        return decryptionErrorMessage(header);
    }

    SQLiteManager *store = SQLiteManager::instance();
    Message *stored = store ? store->createNewMessage(header.chatId, plain, header.time, header.status,
                                                      header.serverId, header.lifetime, 0.0f, header.fromId,
                                                      QString(), false, header.edited, verified, false)
                            : nullptr;
    // Without a store the pointer is null, and onMessageSent then neither shows nor reports the
    // message.
    return QSharedPointer<Message>(stored, Utils::deleteLaterDeleter);
}

void NetworkManager::setMessagesDelivered(const uint &chatId, const QList<quint64> &ids)
{
    Q_UNUSED(chatId)
    QJsonArray list;
    // QJsonValue has no constructor for unsigned 64-bit numbers, hence the cast to qint64.
    for (const quint64 id : ids)
        list.append(qint64(id));
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_messages_delivered")},
                        {QStringLiteral("ids"), list}};
    // No reply handler is passed, so nothing here learns whether the report arrived.
    sendRequest(request);
}

void NetworkManager::onMessageSent(const QJsonObject &event)
{
    const quint32 chatId = idOf(event.value(QStringLiteral("chat_id")));
    // The map holds weak references. Without a live Chat the event is dropped before decoding, so
    // nothing is stored and no delivery is reported.
    const QSharedPointer<Chat> chat = knownChats.value(chatId).toStrongRef();
    if (!chat)
        return;
    const QSharedPointer<Message> message = parseMessage(event, chatId);
    if (!message)
        return;
    chat->addReceivedMessage(message);
    // The user's own messages come back as events as well; they are added to the chat but not
    // reported as delivered.
    if (!message->IsFromMe())
        setMessagesDelivered(chatId, {message->getServerId(true)});
}
