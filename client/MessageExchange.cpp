#include "client/MessageExchange.h"

#include "client/CachedKey.h"
#include "client/Chat.h"
#include "client/ContactDirectory.h"
#include "client/HistorySync.h"
#include "client/JsonRequestWriter.h"
#include "client/MessageCodec.h"
#include "client/NetworkContext.h"
#include "client/NetworkManager.h"
#include "client/ProtocolFields.h"
#include "client/SentConfirmations.h"
#include "client/StickerSync.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/RunOnThread.h"
#include "core/SecretBytes.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>

#include <openssl/err.h>

#include <algorithm>
#include <functional>

// Receiving messages: the pushed "message_sent", its decoding through the key
// cache, and the delivery report.

MessageExchange::MessageExchange(NetworkContext &ctx)
    : confirmations(std::make_unique<SentConfirmations>(ctx))
    , ctx(ctx)
    , nm(ctx.front)
{
}

MessageExchange::~MessageExchange() = default;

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
    header->chatId = chatId != 0 ? chatId : idOf(message.value(QStringLiteral("chat_id")));
    header->fromId = idOf(message.value(QStringLiteral("from_id")));
    header->edited = message.value(QStringLiteral("edited")).toBool(false);
    header->status = header->chatId == User::getMyChatId() ? Message::Read : Message::Sent;
    return integerOf(message.value(QStringLiteral("id")), &header->serverId, "id")
        && integerOf(message.value(QStringLiteral("time")), &header->time, "time")
        && integerOf(message.value(QStringLiteral("lifetime")), &header->lifetime, "lifetime");
}

// A live message that is not stored: its id is recorded as a gap, so the next history fill
// fetches it with the page's keys.
void markMissed(const MessageHeader &header, const QSharedPointer<Chat> &chat)
{
    if (chat) {
        chat->liveMessageMissed(header.serverId);
    } else if (SQLiteManager *store = SQLiteManager::instance(); store && header.serverId != 0) {
        store->addGaps(header.chatId, qint64(header.serverId), qint64(header.serverId));
    }
}

// Stands in for a message that cannot be decrypted; never stored, its id a gap.
QSharedPointer<Message> decryptionErrorMessage(const MessageHeader &header, const QSharedPointer<Chat> &chat)
{
    QSharedPointer<Message> message(new Message(0), Utils::deleteLaterDeleter);
    message->setStatus(header.status);
    message->setFromId(header.fromId);
    message->setServerId(header.serverId);
    message->setDate(QDateTime::fromMSecsSinceEpoch(header.time, Qt::UTC));
    message->setText(QStringLiteral("[Decryption error. Msg id: %0]").arg(header.serverId).toUtf8());
    message->setChatId(header.chatId);
    message->setEdited(header.edited);
    markMissed(header, chat);
    return message;
}

} // namespace

bool MessageExchange::storeLive(const QSharedPointer<Chat> &chat, uint chatId, quint64 serverId,
                                const std::function<bool()> &write)
{
    if (chat)
        return chat->storeLiveMessage(serverId, write);
    SQLiteManager *store = SQLiteManager::instance();
    if (!store || !store->addGapBelow(chatId, serverId))
        return false;
    if (write())
        return true;
    store->addGaps(chatId, qint64(serverId), qint64(serverId));
    return false;
}

CachedKey &MessageExchange::messageKeysOf(quint32 chatId)
{
    CachedKey *&keys = messageKeyCache[chatId];
    if (!keys)
        keys = new CachedKey;
    return *keys;
}

QSharedPointer<Message> MessageExchange::parseMessage(const QJsonObject &message, uint chatId)
{
    ZELVO_CHECK_THREAD(&nm);
    MessageHeader header;
    if (!readHeader(message, chatId, &header))
        return QSharedPointer<Message>();
    const QSharedPointer<Chat> chat = ctx.knownChats.value(header.chatId).toStrongRef();
    if (!ctx.rsaKey) {
        // A sign-in on a session already open has let go of the device's key until it
        // completes: the pushes meanwhile are read later, with the history.
        qCInfo(lcProtocol) << "Message" << header.serverId << "came while the log-in loads the device's key; kept as a gap";
        markMissed(header, chat);
        return QSharedPointer<Message>();
    }

    const QByteArray text = QByteArray::fromBase64(message.value(QStringLiteral("text")).toString().toLatin1());
    const QByteArray signature =
        QByteArray::fromBase64(message.value(QStringLiteral("signature")).toString().toLatin1());
    QString signingKey;
    if (header.fromId == User::getMyId()) {
        signingKey = User::getMyPublicEddsaKey();
    } else if (const QSharedPointer<User> sender = ctx.knownUsers.value(header.fromId).toStrongRef()) {
        signingKey = sender->getSigningKey();
    }
    bool verified = false;
    if (signingKey.isEmpty() || signature.isEmpty()) {
        qCDebug(lcCrypto) << "empty signing key or signature" << header.serverId << signingKey.isEmpty()
                          << signature.isEmpty();
    } else {
        verified = MessageCodec::verify(text, signature, signingKey);
        if (!verified)
            qCDebug(lcCrypto) << "incorrect or empty signature";
    }

    const QByteArray wrap = QByteArray::fromBase64(message.value(QStringLiteral("key")).toString().toLatin1());
    SecretBytes key(MessageCodec::keyLength);
    const MessageCodec::KeySource source =
        MessageCodec::chatKey(messageKeysOf(header.chatId), header.fromId, wrap, ctx.rsaKey, key.udata());
    if (source == MessageCodec::KeySource::UnwrapFailed || source == MessageCodec::KeySource::Missing) {
        // Without a key nothing can be decrypted: the all-zero stand-in would now and then
        // pass the padding check and store garbage as a message.
        qCDebug(lcCrypto) << (source == MessageCodec::KeySource::Missing ? "No cached key for the message"
                                                                 : "Can not decrypt aes key")
                 << header.serverId;
        ERR_clear_error();
        return decryptionErrorMessage(header, chat);
    }

    QByteArray plain;
    const bool decrypted = MessageCodec::decryptText(text, key.uconstData(), &plain);
    key.clear();
    if (!decrypted) {
        qCDebug(lcCrypto) << "Can not decrypt message" << header.serverId;
        ERR_clear_error();
        return decryptionErrorMessage(header, chat);
    }

    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return QSharedPointer<Message>();
    Message *stored = nullptr;
    // Not stored, it is neither shown nor reported delivered: a gap brings it back.
    storeLive(chat, header.chatId, header.serverId, [&] {
        stored = store->createNewMessage(header.chatId, plain, header.time, header.status, header.serverId,
                                         header.lifetime, 0.0f, header.fromId, QString(), false, header.edited,
                                         verified, false);
        // A copy of a stored message (the history brought it first) is no loss.
        return stored || store->holdsMessage(header.serverId);
    });
    return QSharedPointer<Message>(stored, Utils::deleteLaterDeleter);
}

void MessageExchange::setMessagesDelivered(const uint &chatId, const QList<quint64> &ids)
{
    Q_UNUSED(chatId)
    QJsonArray list;
    for (const quint64 id : ids)
        list.append(qint64(id));
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_messages_delivered")},
                        {QStringLiteral("ids"), list}};
    ctx.sendRequest(request);
}

void MessageExchange::onMessageSent(const QJsonObject &event)
{
    const quint32 chatId = idOf(event.value(QStringLiteral("chat_id")));
    const QSharedPointer<Chat> chat = ctx.knownChats.value(chatId).toStrongRef();
    if (!chat)
        return;
    const QSharedPointer<Message> message = parseMessage(event, chatId);
    if (!message)
        return;
    chat->addReceivedMessage(message);
    if (!message->IsFromMe())
        setMessagesDelivered(chatId, {message->getServerId(true)});
}

// Sending and editing messages: "send_message" and "edit_message" with their replies.

using namespace ProtocolFields;

void MessageExchange::addSignatureAndKeys(JsonRequestWriter &request, const QString &text,
                                          const QMap<quint32, QString> &wraps) const
{
    request.add(QLatin1String("text"), text);
    if (!ctx.eddsaSecretKey.isNull()) {
        request.add(QLatin1String("signature"),
                    MessageCodec::sign(QByteArray::fromBase64(text.toLatin1()),
                                       reinterpret_cast<const unsigned char *>(ctx.eddsaSecretKey.constData())));
    }
    if (wraps.isEmpty())
        return;
    request.beginObject(QLatin1String("keys"));
    for (auto it = wraps.constBegin(); it != wraps.constEnd(); ++it)
        request.add(QString::number(it.key()), it.value());
    request.endObject();
}

quint64 MessageExchange::sendMessage(const QSharedPointer<Message> &m,
                                     std::function<void(const QJsonObject &reply)> answered)
{
    ZELVO_CHECK_THREAD(&nm);
    QElapsedTimer timer;
    timer.start();
    JsonRequestWriter request(QLatin1String("send_message"));
    request.add(QLatin1String("client_message_id"), qint64(m->getUniqueId()));
    request.add(QLatin1String("chat_id"), qint64(m->getContactId()));
    addSignatureAndKeys(request, m->getEncryptedText(), m->getEncryptedKeys());
    qCDebug(lcProtocol) << "Signing time" << timer.elapsed();
    timer.restart();
    const quint64 requestId = ctx.sendRequest(request, [this, m, answered](const QJsonObject &reply) {
        if (answered)
            answered(reply);
        else
            onMessageSent(reply, m);
    });
    qCDebug(lcProtocol) << "Sending time" << timer.elapsed();
    return requestId;
}

void MessageExchange::onMessageSent(const QJsonObject &reply, const QSharedPointer<Message> &message)
{
    const QSharedPointer<Chat> chat = ctx.contacts->chatById(message->getContactId());
    if (isError(reply)) {
        // The server refused this copy with its wraps, so a chat key it introduced reached
        // nobody: kept, it would encrypt the next messages for a key no peer holds.
        if (chat && !message->getEncryptedKeys().isEmpty())
            chat->clearKey();
        // Refused as sent already, the row stays as it is: the outbox decides.
        if (!hasErrorCode(reply, "message_already_sent"))
            markNotSent(message);
        return;
    }
    const quint64 serverId = serverIdOf(reply.value(QStringLiteral("id")));
    if (serverId == 0) {
        // Marked sent without the server's id it would never go again, and the server's copy
        // would come back through the history as a second one. It stays at Sending: the next
        // log-in sends it again, and the server answers "message_already_sent" if it has it.
        qCWarning(lcProtocol) << "Malformed send_message reply: no message id for message" << message->getUniqueId();
        return;
    }
    // Stored with the other answers of its burst, on the next turn of the event loop.
    SentConfirmations::Confirmation confirmation{message, chat, serverId, false, 0};
    confirmation.lifetimeGiven = integerOf(reply.value(QStringLiteral("lifetime")), &confirmation.lifetime, "lifetime");
    // A copy found in the history may be delivered or read already.
    confirmation.status = messageStatusOf(reply);
    confirmations->add(std::move(confirmation));
}

void MessageExchange::markNotSent(const QSharedPointer<Message> &message)
{
    // Without the chat the row stays at Sending and goes again after the next log-in.
    const QSharedPointer<Chat> chat = ctx.contacts->chatById(message->getContactId());
    if (!chat)
        return;
    if (SQLiteManager *store = SQLiteManager::instance())
        store->updateMessageStatusByLocalId(message->getUniqueId(), Message::Error);
    chat->setMessageErrorStatus(message);
}

quint64 MessageExchange::onWithdrawnMessageSent(const QJsonObject &reply, const QSharedPointer<Message> &message)
{
    const QSharedPointer<Chat> chat = ctx.contacts->chatById(message->getContactId());
    const QMap<quint32, QString> wraps = message->getEncryptedKeys();
    if (isError(reply)) {
        // As for any refused copy: a key only it carried reached nobody.
        if (chat && !wraps.isEmpty())
            chat->clearKey();
        return 0;
    }
    // Taken: its readers hold the key it carried, though the copy is deleted.
    if (chat && !wraps.isEmpty())
        chat->keyWrapsTaken(wraps);
    return serverIdOf(reply.value(QStringLiteral("id")));
}

quint64 MessageExchange::editMessage(const QSharedPointer<Message> &m, const QByteArray &text,
                                     const QString &encrypted, const QMap<quint32, QString> &wraps,
                                     std::function<void()> done)
{
    ZELVO_CHECK_THREAD(&nm);
    JsonRequestWriter request(QLatin1String("edit_message"));
    request.add(QLatin1String("chat_id"), qint64(m->getContactId()));
    request.add(QLatin1String("id"), qint64(m->getServerId(true)));
    addSignatureAndKeys(request, encrypted, wraps);
    return ctx.sendRequest(request, [this, m, text, wraps, done](const QJsonObject &reply) {
        onMessageEdited(reply, m, text, wraps);
        if (done)
            done();
    });
}

void MessageExchange::onMessageEdited(const QJsonObject &reply, const QSharedPointer<Message> &message,
                                      const QByteArray &text, const QMap<quint32, QString> &wraps)
{
    const QSharedPointer<Chat> chat = ctx.contacts->chatById(message->getContactId());
    if (isError(reply)) {
        // The message keeps the text the store holds: the same edit can be made again.
        qCWarning(lcProtocol) << "The edit of message" << message->getUniqueId() << "was refused:"
                              << reply.value(QStringLiteral("type")).toString();
        if (chat && !wraps.isEmpty())
            chat->clearKey();
        return;
    }
    SQLiteManager *store = SQLiteManager::instance();
    const quint64 serverId = message->getServerId(true);
    message->setText(text);
    if (store)
        store->updateMessageText(serverId, text);
    if (!chat)
        return;
    if (!wraps.isEmpty())
        chat->keyWrapsTaken(wraps);
    chat->setMessageEdited(text, serverId);
    if (store)
        store->updateLastMessagesEventId(chat->getId(), serverIdOf(reply.value(QStringLiteral("message_event_id"))));
}

void MessageExchange::onMessagesDelivered(const QJsonObject &reply, const QList<QSharedPointer<Message>> &messages)
{
    if (isError(reply))
        return;
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    store->beginTransaction();
    for (const QSharedPointer<Message> &m : messages) {
        store->updateMessageStatus(m->getServerId(false), Message::Delivered);
        m->setStatus(Message::Delivered, false);
    }
    store->endTransaction();
}
