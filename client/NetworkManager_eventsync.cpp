// Message events and the newest-message check: the edits, deletions and clearings of a
// chat's history that happened while this device was away, fetched page by page, and the
// chat's newest server id asked for again once its newest stored message is gone.

#include "client/NetworkManager.h"

#include "client/Chat.h"
#include "client/MessageCodec.h"
#include "client/ProtocolFields.h"
#include "core/Logging.h"
#include "core/SecretBytes.h"
#include "core/ThreadCheck.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>

#include <algorithm>

#include <openssl/err.h>

using namespace ProtocolFields;

namespace {

// Events asked for at a time.
constexpr int eventsPageAmount = 300;

} // namespace

void NetworkManager::getMessagesEvent(uint chatId, qulonglong const &eventId)
{
    ZELVO_CHECK_THREAD(this);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_message_events")},
                        {QStringLiteral("chat_id"), qint64(chatId)},
                        {QStringLiteral("relative_to"), qint64(eventId)},
                        {QStringLiteral("position"), QStringLiteral("below")},
                        {QStringLiteral("amount"), eventsPageAmount},
                        {QStringLiteral("order"), QStringLiteral("older_first")}};
    const qulonglong relativeTo = eventId;
    sendRequest(request, [this, relativeTo, chatId](const QJsonObject &reply) {
        onMessagesEventsGot(reply, relativeTo, chatId);
    });
}

void NetworkManager::onMessagesEventsGot(const QJsonObject &reply, const qulonglong &eventId, const uint &chatId)
{
    ZELVO_CHECK_THREAD(this);
    QElapsedTimer timer;
    timer.start();
    const QSharedPointer<Chat> chat = chatById(chatId);
    SQLiteManager *store = SQLiteManager::instance();
    const QJsonValue events = reply.value(QStringLiteral("events"));
    if (!chat || !store) {
        // Nothing to apply to.
    } else if (isError(reply) || !events.isArray()) {
        // Storing the newest id here would lose the missed events for good; the stored id
        // stays, so the next contact-list load asks again.
        qCWarning(lcProtocol) << "Message events of chat" << chatId << "were not received:"
                   << reply.value(QStringLiteral("type")).toString();
        chat->stopSyncMessageEvents();
    } else {
        store->beginTransaction();
        quint64 highest = 0;
        for (const QJsonValue value : events.toArray()) {
            const QJsonObject event = value.toObject();
            highest = std::max(highest, serverIdOf(event.value(QStringLiteral("id"))));
            const QString kind = event.value(QStringLiteral("event")).toString();
            const quint64 messageId = serverIdOf(event.value(QStringLiteral("message_id")));
            if (messageId == 0) {
                // Id 0 would match the unsent messages, or clear nothing but every gap.
                qCWarning(lcProtocol) << "Message event without a message id skipped in chat" << chatId;
            } else if (kind == QLatin1String("edited")) {
                applyEditEvent(chat, event);
            } else if (kind == QLatin1String("deleted")) {
                store->removeMessageByServerId(messageId);
                chat->removeMessages({messageId});
            } else if (kind == QLatin1String("history_cleared_up_to")) {
                chat->setHistoryClearedUpTo(messageId);
                store->deleteHistory(chatId, messageId);
                if (messageId >= chat->getNewestServerId())
                    chat->setNewestServerId(0);
            }
        }
        const quint64 newest = chat->getNewestMessageEventId();
        // A page whose events are not above the one asked from would be asked for forever.
        const bool progressed = highest > eventId;
        if (highest != 0 && !progressed)
            qCWarning(lcProtocol) << "Message events of chat" << chatId << "did not get past" << eventId;
        if (progressed && highest < newest)
            getMessagesEvent(chatId, highest);
        else
            chat->stopSyncMessageEvents();
        // The chat's copy follows, so a later write of the chat row keeps the applied id.
        const quint64 applied = highest == 0 ? newest : progressed ? highest : 0;
        if (applied != 0) {
            store->updateLastMessagesEventId(chatId, applied);
            chat->setCurrentMessageEventId(applied);
        }
        store->endTransaction();
    }
    qCDebug(lcProtocol) << "event parse time" << timer.elapsed();
}

void NetworkManager::applyEditEvent(const QSharedPointer<Chat> &chat, const QJsonObject &event)
{
    SQLiteManager *store = SQLiteManager::instance();
    const quint64 messageId = serverIdOf(event.value(QStringLiteral("message_id")));
    const quint32 sender = store->getFromIdByMessageId(messageId);
    if (sender == 0) {
        qCDebug(lcProtocol) << "Edited message" << messageId << "is not stored here";
        return;
    }
    const QByteArray text = QByteArray::fromBase64(event.value(QStringLiteral("text")).toString().toLatin1());
    const QByteArray wrap = QByteArray::fromBase64(event.value(QStringLiteral("key")).toString().toLatin1());
    unsigned char key[MessageCodec::keyLength];
    const MessageCodec::KeySource source = MessageCodec::chatKey(messageKeysOf(chat->getId()), sender, wrap, rsaKey, key);
    if (source == MessageCodec::KeySource::UnwrapFailed || source == MessageCodec::KeySource::Missing) {
        // Decrypting with the all-zero stand-in key could pass the padding check now and
        // then and store garbage in place of the text.
        qCDebug(lcCrypto) << "Can not decrypt aes key" << messageId;
        ERR_clear_error();
        wipe(key, sizeof key);
        return;
    }
    QByteArray plain;
    const bool decrypted = MessageCodec::decryptText(text, key, &plain);
    wipe(key, sizeof key);
    if (!decrypted) {
        qCDebug(lcCrypto) << "Can not decrypt edited message" << messageId;
        ERR_clear_error();
        return;
    }
    store->updateMessageText(messageId, plain);
    chat->setMessageEdited(plain, messageId);
}

void NetworkManager::updateLastMessage(uint cId, qulonglong oldNewestId)
{
    ZELVO_CHECK_THREAD(this);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_history")},
                        {QStringLiteral("chat_id"), qint64(cId)},
                        {QStringLiteral("relative_to"), qint64(oldNewestId)},
                        {QStringLiteral("position"), QStringLiteral("above")},
                        {QStringLiteral("amount"), 1},
                        {QStringLiteral("put_keys_separately"), true},
                        {QStringLiteral("inclusive"), true}};
    sendRequest(request, [this, cId](const QJsonObject &reply) { onLastMessageReceived(reply, cId); });
}

void NetworkManager::onLastMessageReceived(const QJsonObject &reply, uint cId)
{
    ZELVO_CHECK_THREAD(this);
    const QSharedPointer<Chat> chat = chatById(cId);
    if (!chat)
        return;
    const QJsonArray messages = reply.value(QStringLiteral("messages")).toArray();
    chat->setNewestServerId(messages.isEmpty() ? 0 : serverIdOf(messages.first().toObject().value(QStringLiteral("id"))));
}
