// History pages: "get_history" and its reply, whose keys are unwrapped and messages decoded
// on a short-lived pool, then stored in order in one transaction.

#include "client/NetworkManager.h"

#include "client/Chat.h"
#include "client/MessageCodec.h"
#include "client/ProtocolFields.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/SecretBytes.h"
#include "core/ThreadCheck.h"
#include "core/ThreadPool.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QElapsedTimer>
#include <QDebug>
#include <QJsonArray>


#include <future>
#include <vector>

namespace {

// Numbers of a page are read through their variant form: a JSON number or a decimal text.
quint64 unsignedOf(const QJsonValue &value)
{
    // A missing or non-numeric value gives 0. An id sent as text keeps all its 64 bits, while one
    // held as a double loses precision above 2^53.
    return value.toVariant().toULongLong();
}

qint64 signedOf(const QJsonValue &value)
{
    return value.toVariant().toLongLong();
}

int statusOf(const QJsonObject &message)
{
    // A message without a status counts as Sent, so onHistoryGot reports it as delivered once it
    // is stored. An unknown status text gives 0 instead.
    if (!message.contains(QStringLiteral("status")))
        return Message::Sent;
    const QString status = message.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("sent"))
        return Message::Sent;
    if (status == QLatin1String("delivered"))
        return Message::Delivered;
    if (status == QLatin1String("read"))
        return Message::Read;
    return 0;
}

// The unwrapped chat keys of one reply, each new[]-allocated or null; wiped and freed when
// the reply has been handled.
struct KeyTable
{
    // Slots start as null so that the destructor can skip those never filled. The vector must not
    // be resized later, since pool jobs hold pointers into it.
    explicit KeyTable(int size) : buffers(size_t(size), nullptr) {}
    ~KeyTable()
    {
        for (unsigned char *key : buffers) {
            if (!key)
                continue;
            SecretBytes::wipe(key, MessageCodec::keyLength);
            delete[] key;
        }
    }
    // A copy would hold the same pointers and free each key twice.
    KeyTable(const KeyTable &) = delete;
    KeyTable &operator=(const KeyTable &) = delete;

    std::vector<unsigned char *> buffers;
};

} // namespace

// The whole request is captured by value, so the reply handler still knows the range and direction
// asked for and can hand them back to the chat.
void NetworkManager::getHistory(HistoryRequest hr)
{
    ZELVO_CHECK_THREAD(this);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_history")},
                        {QStringLiteral("chat_id"), qint64(hr.chatId)},
                        {QStringLiteral("relative_to"), qint64(hr.relativeTo)},
                        {QStringLiteral("position"), hr.above ? QStringLiteral("above") : QStringLiteral("below")},
                        {QStringLiteral("amount"), qint64(hr.amount)},
                        {QStringLiteral("order"), hr.newerFirst ? QStringLiteral("newer_first")
                                                                : QStringLiteral("older_first")},
                        {QStringLiteral("put_keys_separately"), true},
                        {QStringLiteral("inclusive"), hr.inclusive}};
    // 0 means no bound, so the field is left out rather than sent as an id.
    if (hr.boundedBy != 0)
        request.insert(QStringLiteral("bounded_by"), qint64(hr.boundedBy));
    sendRequest(request, [this, hr](const QJsonObject &reply) { onHistoryGot(reply, hr); });
}

// Runs as a pool job and writes only its own slot, so the jobs need no lock. A null slot
// afterwards means the key could not be unwrapped; parseMessageFromHistory tests for that.
void NetworkManager::decryptAESKey(unsigned char **slot, const QByteArray &wrap, EVP_PKEY *deviceKey)
{
    *slot = new unsigned char[MessageCodec::keyLength];
    if (!MessageCodec::unwrapKey(deviceKey, wrap, *slot)) {
        delete[] *slot;
        *slot = nullptr;
    }
}

// Decodes one message on a pool thread. It is enqueued without an object, so it must stay static
// and take what it needs as arguments. The key table is shared between jobs and only read here.
// Without a usable key, or when decryption fails, the result is a default MessageData.
MessageData NetworkManager::parseMessageFromHistory(uint chatId, const QJsonObject &message,
                                                    const QHash<unsigned int, unsigned int> &keyIndex,
                                                    unsigned char *const *keyTable, int keyCount,
                                                    const QHash<unsigned int, QString> &signingKeys)
{
    MessageData data;
    const quint64 serverId = unsignedOf(message.value(QStringLiteral("id")));
    const quint32 fromId = quint32(unsignedOf(message.value(QStringLiteral("from_id"))));
    const QByteArray text = QByteArray::fromBase64(message.value(QStringLiteral("text")).toString().toLatin1());
    const QByteArray signature =
        QByteArray::fromBase64(message.value(QStringLiteral("signature")).toString().toLatin1());

    const QString signingKey = signingKeys.value(fromId);
    bool verified = false;
    if (!signingKey.isEmpty() && !signature.isEmpty()) {
        // The signature is checked over the still encrypted bytes, so this has to use text and not
        // plain. A failed check does not drop the message; it is kept with verified set to false.
        verified = MessageCodec::verify(text, signature, signingKey);
        if (!verified)
            qCDebug(lcCrypto) << "incorrect signature" << serverId;
    } else {
        qCDebug(lcCrypto) << "empty signing key or signature" << signingKey << signature.toHex();
    }

    // A key id the page does not list tries the first key.
    const unsigned int position =
        keyIndex.value(quint32(unsignedOf(message.value(QStringLiteral("key_id")))), 0);
    // The bounds check also covers a page without keys: position is then 0 and keyCount 0, which
    // gives null instead of a read past the table.
    const unsigned char *key = int(position) < keyCount ? keyTable[position] : nullptr;
    if (!key) {
        qCDebug(lcCrypto) << "Can not decrypt aes key" << serverId;
        // onHistoryGot still passes this default object to writeMessageData, and the result of
        // that call decides whether its id is recorded.
        return MessageData();
    }
    QByteArray plain;
    if (!MessageCodec::decryptText(text, key, &plain)) {
        qCDebug(lcCrypto) << "Can not decrypt message" << text.toHex() << serverId;
        return MessageData();
    }
    data.chatId = chatId;
    data.text = plain;
    data.date = signedOf(message.value(QStringLiteral("time")));
    data.status = statusOf(message);
    data.serverId = serverId;
    data.lifetime = uint(unsignedOf(message.value(QStringLiteral("lifetime"))));
    data.fromId = fromId;
    data.edited = message.value(QStringLiteral("edited")).toBool(false);
    data.verified = verified;
    return data;
}

// Builds a system message whose text is made on this device from the event's type, participants
// and lifetime. No key or signature is involved, so verified is set directly.
MessageData NetworkManager::parseChatEvent(const QJsonObject &event, uint chatId)
{
    const QString text = getEventString(event.value(QStringLiteral("type")).toString(),
                                        event.value(QStringLiteral("participant_ids")).toArray().toVariantList(),
                                        event.value(QStringLiteral("messages_lifetime")).toVariant());
    const quint32 inducedBy = quint32(unsignedOf(event.value(QStringLiteral("induced_by_id"))));
    MessageData data;
    data.chatId = chatId;
    data.text = text.toUtf8();
    data.date = signedOf(event.value(QStringLiteral("time")));
    // An event this user caused is already Read; one caused by somebody else is Delivered. Neither
    // is Sent, so events need no delivery report.
    data.status = inducedBy == User::getMyId() ? Message::Read : Message::Delivered;
    data.serverId = unsignedOf(event.value(QStringLiteral("id")));
    data.fromId = inducedBy;
    data.system = true;
    data.verified = true;
    return data;
}

// Takes a page through four steps: unwrap the keys on the pool, decode the messages on the pool,
// write the results from this thread, then tell the chat. If the chat is gone the page is still
// stored, but the chat step is skipped and only this user's own signing key is available.
void NetworkManager::onHistoryGot(const QJsonObject &reply, const HistoryRequest &hr)
{
    ZELVO_CHECK_THREAD(this);
    const QSharedPointer<Chat> chat = knownChats.value(hr.chatId).toStrongRef();
    // An error is no empty page: the hole it asked for must stay to be asked again.
    if (ProtocolFields::isError(reply)) {
        qCWarning(lcProtocol) << "get_history failed for chat" << hr.chatId << reply.value("type").toString();
        if (chat) {
            // The lambda runs in the chat's thread, at once if that is this thread and queued
            // otherwise. Its strong pointer keeps the chat alive until then.
            QMetaObject::invokeMethod(chat.data(), [chat, hr] { chat->failHistoryRequest(hr); });
        }
        return;
    }
    QElapsedTimer timer;
    timer.start();

    const QJsonObject keys = reply.value(QStringLiteral("keys")).toObject();
    // Declared outside the inner block so that the keys outlive the decoding jobs, which read them
    // through raw pointers.
    KeyTable keyTable(keys.size());
    QHash<unsigned int, unsigned int> keyIndex;
    QList<quint64> storedIds;
    QList<quint64> undelivered;
    quint64 lowest = 0;
    quint64 highest = 0;
    {
        // The kept pool: every job below is waited for before the key table goes.
        ThreadPool &pool = ThreadPool::shared();
        std::vector<std::future<void>> unwraps;
        unwraps.reserve(size_t(keys.size()));
        unsigned int position = 0;
        // Slots follow the order of the JSON object, which sorts its names as text: key ids 9 and
        // 12 come as "12", "9", so keyIndex maps 12 to slot 0 and 9 to slot 1.
        for (auto it = keys.constBegin(); it != keys.constEnd(); ++it, ++position) {
            keyIndex.insert(it.key().toUInt(), position);
            unwraps.push_back(pool.enqueue(&NetworkManager::decryptAESKey, &keyTable.buffers[position],
                                           QByteArray::fromBase64(it.value().toString().toLatin1()), rsaKey));
        }
        // The decoding jobs read the slots without a lock, so none may be enqueued before the last
        // unwrap has finished.
        for (std::future<void> &unwrap : unwraps)
            unwrap.get();

        const QJsonArray messages = reply.value(QStringLiteral("messages")).toArray();
        QHash<unsigned int, QString> signingKeys;
        if (chat) {
            for (const QSharedPointer<User> &user : chat->getParticipants())
                signingKeys.insert(user->getId(), user->getSigningKey());
            // Old pages can hold messages from people who have since left; without their keys
            // those messages would be stored as unverified.
            for (const QSharedPointer<User> &user : chat->getFormerParticipants())
                signingKeys.insert(user->getId(), user->getSigningKey());
        }
        // Inserted last, so this user's own key replaces one taken from the participant lists.
        signingKeys.insert(User::getMyId(), User::getMyPublicEddsaKey());

        SQLiteManager *store = SQLiteManager::instance();
        if (store)
            store->beginTransaction();
        std::vector<std::future<MessageData>> decoded;
        decoded.reserve(size_t(messages.size()));
        const int keyCount = int(keyTable.buffers.size());
        for (const QJsonValue message : messages) {
            decoded.push_back(pool.enqueue(&NetworkManager::parseMessageFromHistory, hr.chatId, message.toObject(),
                                           keyIndex, keyTable.buffers.data(), keyCount, signingKeys));
        }
        // Jobs may finish in any order, but their results are taken in page order, so the rows are
        // written in page order too.
        for (std::future<MessageData> &result : decoded) {
            const MessageData data = result.get();
            // A message that was not written is neither passed to the chat as stored nor reported
            // as delivered.
            if (!store || !store->writeMessageData(data))
                continue;
            storedIds.append(data.serverId);
            if (data.status == Message::Sent)
                undelivered.append(data.serverId);
        }
        // The range comes from the ids of the page itself, not from those stored, so a message
        // that failed to decode at either end still counts as covered. Taking min and max serves
        // both orders: a page running from 50 down to 41 gives 41 and 50.
        if (!messages.isEmpty()) {
            const quint64 first = unsignedOf(messages.first().toObject().value(QStringLiteral("id")));
            const quint64 last = unsignedOf(messages.last().toObject().value(QStringLiteral("id")));
            lowest = std::min(first, last);
            highest = std::max(first, last);
        }
        for (const QJsonValue value : reply.value(QStringLiteral("chat_events")).toArray()) {
            const QJsonObject event = value.toObject();
            const quint64 id = unsignedOf(event.value(QStringLiteral("id")));
            // 0 means no id has been seen yet; a plain min would stay at 0 on a page with events
            // only. With messages 41 to 50, an event with id 38 widens the range to 38 to 50.
            lowest = lowest == 0 ? id : std::min(lowest, id);
            highest = std::max(highest, id);
            const MessageData data = parseChatEvent(event, hr.chatId);
            if (store && store->writeMessageData(data))
                storedIds.append(id);
        }
        if (store)
            store->endTransaction();
    }

    // Comes after endTransaction, so the page is written before the chat hears of it. An empty
    // page arrives with no stored ids and both limits 0.
    if (chat) {
        QMetaObject::invokeMethod(chat.data(), [chat, storedIds, hr, lowest, highest] {
            chat->finishHistoryRequest(storedIds, hr, lowest, highest);
        });
    }
    qCDebug(lcProtocol) << "undelivered messages" << undelivered.size();
    // Messages stored with status Sent are reported as delivered in one call, after the
    // transaction that stored them has ended.
    if (undelivered.isEmpty())
        qCDebug(lcProtocol) << "hisroty parse time:" << timer.elapsed();
    else
        setMessagesDelivered(hr.chatId, undelivered);
}
