// Sending and editing messages: "send_message" and "edit_message" with their replies.

#include "client/NetworkManager.h"

#include "client/Chat.h"
#include "client/JsonRequestWriter.h"
#include "client/MessageCodec.h"
#include "client/ProtocolFields.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/RunOnThread.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QElapsedTimer>

using namespace ProtocolFields;

void NetworkManager::addSignatureAndKeys(JsonRequestWriter &request, const QSharedPointer<Message> &m) const
{
    const QString text = m->getEncryptedText();
    request.add(QLatin1String("text"), text);
    if (!eddsaSecretKey.isNull()) {
        request.add(QLatin1String("signature"),
                    MessageCodec::sign(QByteArray::fromBase64(text.toLatin1()),
                                       reinterpret_cast<const unsigned char *>(eddsaSecretKey.constData())));
    }
    const QMap<quint32, QString> wraps = m->getEncryptedKeys();
    if (wraps.isEmpty())
        return;
    request.beginObject(QLatin1String("keys"));
    for (auto it = wraps.constBegin(); it != wraps.constEnd(); ++it)
        request.add(QString::number(it.key()), it.value());
    request.endObject();
}

void NetworkManager::sendMessage(const QSharedPointer<Message> &m)
{
    ZELVO_CHECK_THREAD(this);
    if (!m)
        return;
    QElapsedTimer timer;
    timer.start();
    JsonRequestWriter request(QLatin1String("send_message"));
    request.add(QLatin1String("client_message_id"), qint64(m->getUniqueId()));
    request.add(QLatin1String("chat_id"), qint64(m->getContactId()));
    addSignatureAndKeys(request, m);
    qCDebug(lcProtocol) << "Signing time" << timer.elapsed();
    timer.restart();
    sendRequest(request, [this, m](const QJsonObject &reply) { onMessageSent(reply, m); });
    qCDebug(lcProtocol) << "Sending time" << timer.elapsed();
}

void NetworkManager::onMessageSent(const QJsonObject &reply, const QSharedPointer<Message> &message)
{
    SQLiteManager *store = SQLiteManager::instance();
    const QSharedPointer<Chat> chat = chatById(message->getContactId());
    if (isError(reply)) {
        if (hasErrorCode(reply, "message_already_sent")) {
            // The server has it from an earlier connection: the copy that arrived then stays.
            // The server refused this copy with its wraps, so a chat key it introduced reached
            // nobody: kept, it would encrypt the next messages for a key no peer holds.
            if (chat && !message->getEncryptedKeys().isEmpty())
                chat->clearKey();
            if (store)
                store->removeMessageByLocalId(message->getUniqueId());
            QMetaObject::invokeMethod(message.data(), [m = message.data()] { emit m->deleteMe(); }, Qt::QueuedConnection);
            return;
        }
        if (!chat)
            return;
        if (!message->getEncryptedKeys().isEmpty())
            chat->clearKey();
        if (store)
            store->updateMessageStatusByLocalId(message->getUniqueId(), Message::Error);
        chat->setMessageErrorStatus(message->getUniqueId());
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
    if (store)
        store->setMessageServerId(message->getUniqueId(), serverId);
    if (!chat)
        return;
    chat->setServerMsgId(message->getUniqueId(), serverId);
    if (chat->getId() == User::getMyChatId() && store)
        store->updateMessageStatus(serverId, Message::Read);
    quint32 lifetime = 0;
    if (integerOf(reply.value(QStringLiteral("lifetime")), &lifetime, "lifetime") && lifetime != message->getDeathTime()) {
        // The timers belong to the message's thread; a later read status queues behind this.
        runOnThreadOf(message.data(), [message, lifetime] { message->setDeathTime(lifetime); });
        if (store)
            store->updateMessageLifetime(serverId, lifetime);
    }
}

void NetworkManager::editMessage(const QSharedPointer<Message> &m)
{
    ZELVO_CHECK_THREAD(this);
    if (!m)
        return;
    JsonRequestWriter request(QLatin1String("edit_message"));
    request.add(QLatin1String("chat_id"), qint64(m->getContactId()));
    request.add(QLatin1String("id"), qint64(m->getServerId(true)));
    addSignatureAndKeys(request, m);
    sendRequest(request, [this, m](const QJsonObject &reply) { onMessageEdited(reply, m); });
}

void NetworkManager::onMessageEdited(const QJsonObject &reply, const QSharedPointer<Message> &message)
{
    const QSharedPointer<Chat> chat = chatById(message->getContactId());
    if (isError(reply)) {
        if (chat && !message->getEncryptedKeys().isEmpty())
            chat->clearKey();
        return;
    }
    SQLiteManager *store = SQLiteManager::instance();
    const QByteArray text = message->getText();
    const quint64 serverId = message->getServerId(true);
    if (store)
        store->updateMessageText(serverId, text);
    if (!chat)
        return;
    chat->setMessageEdited(text, serverId);
    if (store)
        store->updateLastMessagesEventId(chat->getId(), serverIdOf(reply.value(QStringLiteral("message_event_id"))));
}

void NetworkManager::onMessagesDelivered(const QJsonObject &reply, const QList<QSharedPointer<Message>> &messages)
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
