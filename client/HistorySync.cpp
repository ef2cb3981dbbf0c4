/*
 * Brings the server's chat history into the local store and keeps it in step with what happens to
 * messages later. A history page goes from getHistory through onHistoryGot to storeHistoryPage,
 * which decodes it on pool threads and writes it on NetworkManager's thread; the chat is then told
 * through runOnThreadOf whether its hole was filled or has to stay. Missed edits, deletions and
 * clearings come in pages through getMessagesEvent, and the same kinds of change arrive live
 * through the pushed-event handlers. Both ways change the store row and the live Chat object, and
 * record the id of the last event applied so that the next catch-up starts after it. ctx.rsaKey
 * can be null while a sign-in runs, and work that needs it is then left to be asked for again
 * instead of being counted as done.
 */
#include "client/HistorySync.h"

#include "client/Chat.h"
#include "client/ContactDirectory.h"
#include "client/DeliveryMarks.h"
#include "client/MessageCodec.h"
#include "client/MessageExchange.h"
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
#include "core/ThreadPool.h"
#include "core/User.h"
#include "store/MsgGap.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QMap>

#include <algorithm>
#include <future>
#include <openssl/err.h>
#include <vector>

// History pages: "get_history" and its reply, whose keys are unwrapped and messages decoded
// on a short-lived pool, then stored in order in one transaction.

HistorySync::HistorySync(NetworkContext &ctx)
    : deliveryMarks(std::make_unique<DeliveryMarks>(ctx))
    , ctx(ctx)
    , nm(ctx.front)
{
}

// Defined here and not inline because destroying deliveryMarks needs the complete DeliveryMarks
// type, which this source file includes.
HistorySync::~HistorySync() = default;

namespace {

// Numbers of a page are read through their variant form: a JSON number or a decimal text.
quint64 unsignedOf(const QJsonValue &value)
{
    // A missing or unreadable member gives 0, which callers take as no id. The text form matters
    // for large ids: "9007199254740993" is read exactly, while a double would round it to
    // 9007199254740992.
    return value.toVariant().toULongLong();
}

// For the times of messages and chat events, which are stored as signed values; a missing member
// gives 0 here too.
qint64 signedOf(const QJsonValue &value)
{
    return value.toVariant().toLongLong();
}

// Events asked for at a time.
constexpr int eventsPageAmount = 300;

// Shared by getHistory and the search for own copies. Position and order are independent: the
// position picks the side of relative_to, the order only sets the sequence inside the page. Code
// that reads the page back therefore cannot assume that its first message is the oldest.
QJsonObject historyPageRequest(const HistoryRequest &hr)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_history")},
                        {QStringLiteral("chat_id"), qint64(hr.chatId)},
                        {QStringLiteral("relative_to"), qint64(hr.relativeTo)},
                        {QStringLiteral("position"), hr.above ? QStringLiteral("above") : QStringLiteral("below")},
                        {QStringLiteral("amount"), qint64(hr.amount)},
                        {QStringLiteral("order"), hr.newerFirst ? QStringLiteral("newer_first")
                                                                : QStringLiteral("older_first")},
                        {QStringLiteral("put_keys_separately"), true},
                        {QStringLiteral("inclusive"), hr.inclusive}};
    if (hr.boundedBy != 0)
        request.insert(QStringLiteral("bounded_by"), qint64(hr.boundedBy));
    return request;
}

// A page of the chat's message events after relativeTo, oldest first.
QJsonObject messageEventsRequest(quint32 chatId, quint64 relativeTo)
{
    // Oldest first is needed by onMessagesEventsGot, which applies the events as they come and
    // goes on from the highest id. In another order an older edit could overwrite a newer one.
    return {{QStringLiteral("action"), QStringLiteral("get_message_events")},
            {QStringLiteral("chat_id"), qint64(chatId)},
            {QStringLiteral("relative_to"), qint64(relativeTo)},
            {QStringLiteral("position"), QStringLiteral("below")},
            {QStringLiteral("amount"), eventsPageAmount},
            {QStringLiteral("order"), QStringLiteral("older_first")}};
}

} // namespace

void HistorySync::getHistory(HistoryRequest hr)
{
    ZELVO_CHECK_THREAD(&nm);
    QJsonObject request = historyPageRequest(hr);
    // The whole request is copied into the handler, because the reply does not say which hole it
    // answers; the chat needs hr back to close that hole or keep it open.
    ctx.sendRequest(request, [this, hr](const QJsonObject &reply) { onHistoryGot(reply, hr); });
}

// Runs on a pool thread and writes only its own slot, so the jobs need no lock among themselves.
// The key is unwrapped into a local buffer first: after a failure the slot is still as constructed
// and holds no half-written key.
void HistorySync::decryptAESKey(SecretBytes *slot, const QByteArray &wrap, EVP_PKEY *deviceKey)
{
    SecretBytes key(MessageCodec::keyLength);
    if (MessageCodec::unwrapKey(deviceKey, wrap, key.udata()))
        *slot = std::move(key);
}

// Runs on a pool thread and works only on its arguments, with the key table shared read-only
// between the jobs. A message that cannot be decrypted comes back as a default MessageData, which
// the write step in storeHistoryPage passes over by its chatId of 0.
MessageData HistorySync::parseMessageFromHistory(uint chatId, const QJsonObject &message,
                                                    const QHash<unsigned int, unsigned int> &keyIndex,
                                                    const SecretBytes *keyTable, int keyCount,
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
    // The signature covers the encrypted text, so it is checked before and apart from decryption.
    // A missing or wrong signature does not drop the message: it is stored with verified false.
    if (!signingKey.isEmpty() && !signature.isEmpty()) {
        verified = MessageCodec::verify(text, signature, signingKey);
        if (!verified)
            qCDebug(lcCrypto) << "incorrect signature" << serverId;
    } else {
        qCDebug(lcCrypto) << "empty signing key or signature" << serverId << signingKey.isEmpty() << signature.isEmpty();
    }

    // A key id the page does not list tries the first key.
    const unsigned int position =
        keyIndex.value(quint32(unsignedOf(message.value(QStringLiteral("key_id")))), 0);
    // The bounds check covers a page without keys: the fallback position 0 with a keyCount of 0
    // gives null here instead of reading past an empty table.
    const unsigned char *key = int(position) < keyCount ? keyTable[position].uconstData() : nullptr;
    if (!key) {
        qCDebug(lcCrypto) << "Can not decrypt aes key" << serverId;
        return MessageData();
    }
    QByteArray plain;
    if (!MessageCodec::decryptText(text, key, &plain)) {
        qCDebug(lcCrypto) << "Can not decrypt message" << serverId;
        return MessageData();
    }
    data.chatId = chatId;
    data.text = plain;
    data.date = signedOf(message.value(QStringLiteral("time")));
    data.status = ProtocolFields::messageStatusOf(message);
    data.serverId = serverId;
    data.lifetime = uint(unsignedOf(message.value(QStringLiteral("lifetime"))));
    data.fromId = fromId;
    data.edited = message.value(QStringLiteral("edited")).toBool(false);
    data.verified = verified;
    return data;
}

// Turns a chat event into a system message. Its text is built on this device by getEventString, so
// there is nothing to decrypt and no signature to check, and verified is set outright.
MessageData HistorySync::parseChatEvent(const QJsonObject &event, uint chatId)
{
    const QString text = ContactDirectory::getEventString(event.value(QStringLiteral("type")).toString(),
                                        event.value(QStringLiteral("participant_ids")).toArray().toVariantList(),
                                        event.value(QStringLiteral("messages_lifetime")).toVariant());
    const quint32 inducedBy = quint32(unsignedOf(event.value(QStringLiteral("induced_by_id"))));
    MessageData data;
    data.chatId = chatId;
    data.text = text.toUtf8();
    data.date = signedOf(event.value(QStringLiteral("time")));
    // An event the user caused is read from the start; one caused by somebody else begins as
    // delivered.
    data.status = inducedBy == User::getMyId() ? Message::Read : Message::Delivered;
    data.serverId = unsignedOf(event.value(QStringLiteral("id")));
    data.fromId = inducedBy;
    data.system = true;
    data.verified = true;
    return data;
}

// When the chat is alive, every path through here ends in one call of either failHistoryRequest or
// finishHistoryRequest, so a request is never left unanswered. The lambdas hold a strong pointer
// to the chat, which keeps it alive until its thread has run them.
void HistorySync::onHistoryGot(const QJsonObject &reply, const HistoryRequest &hr)
{
    ZELVO_CHECK_THREAD(&nm);
    // May be null when the chat object is gone. The page is stored all the same, but then only the
    // user's own signing key is at hand, so messages of others are stored as not verified.
    const QSharedPointer<Chat> chat = ctx.knownChats.value(hr.chatId).toStrongRef();
    // An error is no empty page: the hole it asked for must stay to be asked again.
    if (ProtocolFields::isError(reply)) {
        qCWarning(lcProtocol) << "get_history failed for chat" << hr.chatId << reply.value("type").toString();
        if (chat) {
            runOnThreadOf(chat.data(), [chat, hr] { chat->failHistoryRequest(hr); });
        }
        return;
    }
    // Only messages need the device's key. An empty page, or one with chat events alone, goes on
    // without it and can still close its hole.
    if (!ctx.rsaKey && !reply.value(QStringLiteral("messages")).toArray().isEmpty()) {
        // A sign-in on a session already open has let go of the device's key: no message of
        // the page can be read now, and closing its hole would lose them.
        qCInfo(lcProtocol) << "A history page of chat" << hr.chatId
                           << "came while the log-in loads the device's key; its hole stays";
        if (chat)
            runOnThreadOf(chat.data(), [chat, hr] { chat->failHistoryRequest(hr); });
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // Blocks this thread until the pool has decoded the page and the rows are written, so the
    // result is final when it is looked at below.
    const StoredPage page = storeHistoryPage(reply, hr, chat);

    if (!page.committed || page.writeFailed) {
        // The page did not reach the store whole: its range stays a hole, to be asked again.
        qCWarning(lcProtocol) << "A history page of chat" << hr.chatId << "could not be stored";
        if (chat)
            runOnThreadOf(chat.data(), [chat, hr] { chat->failHistoryRequest(hr); });
        // Two failures differ here. Without a commit nothing is in the store, so nothing may be
        // reported as delivered. When the commit went through but a row was refused, the hole
        // stays open, yet the messages that were written are still reported below.
        if (!page.committed)
            return;
    } else if (chat) {
        const QList<quint64> storedIds = page.storedIds;
        const quint64 lowest = page.lowest;
        const quint64 highest = page.highest;
        runOnThreadOf(chat.data(), [chat, storedIds, hr, lowest, highest] {
            chat->finishHistoryRequest(storedIds, hr, lowest, highest);
        });
    }
    qCDebug(lcProtocol) << "undelivered messages" << page.undelivered.size();
    if (page.undelivered.isEmpty())
        qCDebug(lcProtocol) << "hisroty parse time:" << timer.elapsed();
    else
        ctx.messages->setMessagesDelivered(hr.chatId, page.undelivered);
}

// Starts one job for each wrapped key and returns when all have ended. The table gets its full
// size before the first job starts, because the jobs hold pointers to its slots and growing it
// later would move them.
void HistorySync::unwrapPageKeys(const QJsonObject &reply, std::vector<SecretBytes> *keyTable,
                                 QHash<unsigned int, unsigned int> *keyIndex) const
{
    const QJsonObject keys = reply.value(QStringLiteral("keys")).toObject();
    *keyTable = std::vector<SecretBytes>(size_t(keys.size()));
    ThreadPool &pool = ThreadPool::shared();
    std::vector<std::future<void>> unwraps;
    unwraps.reserve(size_t(keys.size()));
    unsigned int position = 0;
    // keyIndex maps a key id to its slot in keyTable. Keys with the ids "17" and "42" go to slots
    // 0 and 1, so keyIndex holds 17 -> 0 and 42 -> 1, and a message with key_id 42 is decrypted
    // with keyTable[1].
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it, ++position) {
        keyIndex->insert(it.key().toUInt(), position);
        unwraps.push_back(pool.enqueue(&HistorySync::decryptAESKey, &(*keyTable)[position],
                                       QByteArray::fromBase64(it.value().toString().toLatin1()), ctx.rsaKey));
    }
    // After this wait no job writes to the table any more, which is what lets the decoding jobs
    // read it without a lock.
    for (std::future<void> &unwrap : unwraps)
        unwrap.get();
}

// Searches the chat's server history from afterId on for the user's own messages whose text has
// one of the given digests. The result has read set only when the search came to its regular end.
// After a failed request done gets a default OwnCopies, so the caller can tell "not there" from
// "could not look".
void HistorySync::findOwnCopies(quint32 chatId, quint64 afterId, const QSet<QByteArray> &digests, int rows,
                                std::function<void(const OwnCopies &)> done)
{
    ZELVO_CHECK_THREAD(&nm);
    readOwnCopies(chatId, afterId, digests, rows, OwnCopies(), std::move(done));
}

// Reads one page and calls itself from the reply handler for the next, passing the copies found so
// far along by value. The search ends when rows copies are found, when a page is not full, or when
// a page brings no higher id.
void HistorySync::readOwnCopies(quint32 chatId, quint64 afterId, const QSet<QByteArray> &digests, int rows,
                                OwnCopies found, std::function<void(const OwnCopies &)> done)
{
    constexpr int pageSize = 200;
    HistoryRequest page;
    page.chatId = chatId;
    page.relativeTo = afterId;
    page.amount = pageSize;
    // "below" on the page, oldest first: the newer ones.
    page.above = false;
    page.newerFirst = false;
    // A row made with nothing stored has the virtual id 1, the copy's own.
    page.inclusive = true;
    QJsonObject request = historyPageRequest(page);
    // Captured by value because the reply comes after this call has returned; mutable lets found
    // grow and be moved on to the next page. The handler has its own copy of done, so the one here
    // is still usable when the request could not be sent.
    const quint64 requestId = ctx.sendRequest(request, [=](const QJsonObject &reply) mutable {
        const QJsonValue messages = reply.value(QStringLiteral("messages"));
        const QJsonValue events = reply.value(QStringLiteral("chat_events"));
        // A missing array counts as empty, but a member of another type fails the whole search:
        // treating it as empty would report a copy as absent that was only not read.
        if (ProtocolFields::isError(reply) || !(messages.isArray() || messages.isUndefined())
            || !(events.isArray() || events.isUndefined())) {
            qCWarning(lcProtocol) << "The history of chat" << chatId << "could not be read for own copies:"
                                  << reply.value(QStringLiteral("type")).toString();
            done(OwnCopies());
            return;
        }
        // Starting at afterId makes a page without anything newer recognisable: highest then does
        // not move, and the search stops instead of asking for the same page again.
        quint64 highest = afterId;
        for (const QJsonValue value : messages.toArray()) {
            const QJsonObject message = value.toObject();
            // Raised before the sender is looked at, so a page full of other people's messages
            // still carries the search forward.
            highest = std::max(highest, unsignedOf(message.value(QStringLiteral("id"))));
            if (unsignedOf(message.value(QStringLiteral("from_id"))) != User::getMyId())
                continue;
            const QByteArray digest = SendRecord::digestOf(message.value(QStringLiteral("text")).toString());
            if (digests.contains(digest))
                found.byDigest.insert(digest, message);
        }
        // Chat events are never own copies, but they take up places in the page and have ids in
        // the same sequence, so they count for the progress.
        for (const QJsonValue value : events.toArray())
            highest = std::max(highest, unsignedOf(value.toObject().value(QStringLiteral("id"))));
        // A full page may have more above it, up to the newest.
        if (found.byDigest.size() < rows && messages.toArray().size() + events.toArray().size() >= pageSize
            && highest > afterId) {
            // From afterId 500, a page of 200 entries up to id 699 leads to a request from 699. As
            // the page is inclusive, entry 699 comes once more and is simply looked at again.
            readOwnCopies(chatId, highest, digests, rows, std::move(found), std::move(done));
            return;
        }
        found.read = true;
        done(found);
    });
    // An id of 0 says that the request did not go out. No reply will run the handler then, so done
    // has to be called here.
    if (requestId == 0)
        done(OwnCopies());
}

// Decodes in parallel but writes from this thread alone. The returned page says which ids were
// newly stored, which of them still need a delivery report, and which stretch of ids the server's
// page covered, whether or not each message in it could be stored.
HistorySync::StoredPage HistorySync::storeHistoryPage(const QJsonObject &reply, const HistoryRequest &hr,
                                                      const QSharedPointer<Chat> &chat)
{
    StoredPage page;
    std::vector<SecretBytes> keyTable;
    QHash<unsigned int, unsigned int> keyIndex;
    unwrapPageKeys(reply, &keyTable, &keyIndex);
    // The kept pool: every job below is waited for before the key table goes.
    ThreadPool &pool = ThreadPool::shared();

    const QJsonArray messages = reply.value(QStringLiteral("messages")).toArray();
    // Collected as plain strings before the jobs start, so that pool threads do not touch the User
    // objects. Former participants are included because their messages remain in the history after
    // they have left.
    QHash<unsigned int, QString> signingKeys;
    if (chat) {
        for (const QSharedPointer<User> &user : chat->getParticipants())
            signingKeys.insert(user->getId(), user->getSigningKey());
        for (const QSharedPointer<User> &user : chat->getFormerParticipants())
            signingKeys.insert(user->getId(), user->getSigningKey());
    }
    // Inserted last, so that it replaces a participant entry with the user's own id; without a
    // live chat it is the only key there is.
    signingKeys.insert(User::getMyId(), User::getMyPublicEddsaKey());

    SQLiteManager *store = SQLiteManager::instance();
    if (store)
        store->beginTransaction();
    // A copy of a message the user deleted before it was confirmed does not come back: it is
    // being deleted for everyone.
    const QSet<QByteArray> withdrawn = store ? store->deletionDigests(hr.chatId) : QSet<QByteArray>();
    std::vector<std::future<MessageData>> decoded;
    decoded.reserve(size_t(messages.size()));
    const int keyCount = int(keyTable.size());
    for (const QJsonValue value : messages) {
        const QJsonObject message = value.toObject();
        if (!withdrawn.isEmpty() && unsignedOf(message.value(QStringLiteral("from_id"))) == User::getMyId()
            && withdrawn.contains(SendRecord::digestOf(message.value(QStringLiteral("text")).toString())))
            continue;
        // The futures are kept in page order. A withdrawn message gets none, so it is neither
        // decoded nor stored, though its id still counts in the bounds taken below.
        decoded.push_back(pool.enqueue(&HistorySync::parseMessageFromHistory, hr.chatId, message, keyIndex,
                                       keyTable.data(), keyCount, signingKeys));
    }
    // A write the store refused for another reason than a copy it holds (a full disk) fails the page.
    const auto write = [store, &page](const MessageData &data) {
        // chatId 0 marks a message that could not be decrypted. It is left out without setting
        // writeFailed, because asking for the page again would bring the same message.
        if (!store || data.chatId == 0)
            return false;
        if (store->writeMessageData(data))
            return true;
        // Once set, writeFailed stays set for the rest of the page. The store is asked for the row
        // only after a refused write, so the usual case costs no extra query.
        page.writeFailed = page.writeFailed || !store->holdsMessage(data.serverId);
        return false;
    };
    // Takes the results in page order, whichever job ended first, and waits for every job before
    // the function can return.
    for (std::future<MessageData> &result : decoded) {
        const MessageData data = result.get();
        if (!write(data))
            continue;
        // Only rows written just now get here: a copy the store already held was refused above, so
        // it is neither listed as stored nor reported as delivered again.
        page.storedIds.append(data.serverId);
        // Only the receiving side reports a message delivered.
        if (data.status == Message::Sent && data.fromId != User::getMyId())
            page.undelivered.append(data.serverId);
    }
    // The bounds come from the server's array and not from the stored ids, so messages that were
    // withdrawn or unreadable are still part of the stretch the chat is told about. Either end may
    // be the older one: a newer_first page from 90 down to 71 gives lowest 71 and highest 90.
    if (!messages.isEmpty()) {
        const quint64 first = unsignedOf(messages.first().toObject().value(QStringLiteral("id")));
        const quint64 last = unsignedOf(messages.last().toObject().value(QStringLiteral("id")));
        page.lowest = std::min(first, last);
        page.highest = std::max(first, last);
    }
    for (const QJsonValue value : reply.value(QStringLiteral("chat_events")).toArray()) {
        const QJsonObject event = value.toObject();
        const quint64 id = unsignedOf(event.value(QStringLiteral("id")));
        // lowest is 0 until something has set it, so a page with events alone starts from its
        // first event. With messages from 71 to 90 and an event 95 the stretch becomes 71 to 95.
        page.lowest = page.lowest == 0 ? id : std::min(page.lowest, id);
        page.highest = std::max(page.highest, id);
        if (write(parseChatEvent(event, hr.chatId)))
            page.storedIds.append(id);
    }
    // Without a store committed is false, and onHistoryGot then keeps the hole open just as it
    // does after a failed commit.
    page.committed = store && store->endTransaction();
    return page;
}

// History maintenance: clearing on the server and on this device, the full download of
// every chat's history with its statistics, and stopping it.

namespace {

// "up_to_id" for the whole history: the highest integer a JSON number holds exactly.
constexpr qint64 wholeHistory = 9007199254740991;

} // namespace

// Asks the server only. The rows on this device are removed by clearLocalHistory or by
// onHistoryClearedEvent. A serverMsgId of 0 stands for the whole history and is replaced by
// wholeHistory, since 0 as an upper bound would cover no message.
void HistorySync::clearHistory(uint chatId, qulonglong serverMsgId)
{
    ZELVO_CHECK_THREAD(&nm);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("clear_history")},
                        {QStringLiteral("chat_id"), qint64(chatId)},
                        {QStringLiteral("up_to_id"), serverMsgId == 0 ? wholeHistory : qint64(serverMsgId)}};
    ctx.sendRequest(request);
}

// Clears this device's copy and sends nothing. The chat learns its new lower bound before the rows
// go, and looks for new history only after both steps, when chat and store agree.
void HistorySync::clearLocalHistory(uint chatId, qulonglong serverMsgId)
{
    ZELVO_CHECK_THREAD(&nm);
    const QSharedPointer<Chat> chat = ctx.contacts->chatById(chatId);
    SQLiteManager *store = SQLiteManager::instance();
    if (!chat || !store)
        return;
    chat->setHistoryClearedUpTo(serverMsgId);
    store->deleteHistory(chatId, serverMsgId);
    chat->checkNewHistory();
}

void HistorySync::clearAllLocalHistory()
{
    ZELVO_CHECK_THREAD(&nm);
    SQLiteManager *store = SQLiteManager::instance();
    bool cleared = false;
    // The walk goes over a copy, so its iterators stay valid even if a call into a chat changes
    // knownChats. The other walks over all chats do the same.
    const auto chats = ctx.knownChats;
    for (auto it = chats.cbegin(); store && it != chats.cend(); ++it) {
        const QSharedPointer<Chat> chat = it.value().toStrongRef();
        if (!chat)
            continue;
        const quint64 newest = chat->getNewestServerId();
        chat->setHistoryClearedUpTo(newest);
        store->deleteHistory(chat->getId(), newest);
        // The image cache is not kept per chat, so it is removed once, along with the first chat
        // that is still alive.
        if (!cleared)
            store->removeAllImageCache();
        cleared = true;
        chat->checkNewHistory();
    }
    // Sent even when there was no store or no live chat, so that whoever waits for the end gets
    // it.
    emit nm.deletingLocalHistoryFinished();
}

// Prepares downloadAllHistory by entering the unread past of each chat as a gap. A chat whose
// lowest stored id is 350 gets a gap from 1 to 350, which the download then fills.
void HistorySync::initDownloadAllHistory()
{
    ZELVO_CHECK_THREAD(&nm);
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    const auto chats = ctx.knownChats;
    for (auto it = chats.cbegin(); it != chats.cend(); ++it) {
        const QSharedPointer<Chat> chat = it.value().toStrongRef();
        // A newest id of 0 means that the chat has no message on the server, so there is nothing
        // to fetch.
        if (!chat || chat->getNewestServerId() == 0)
            continue;
        // A chat with gaps on record already has its missing stretches listed, and they are left
        // as they are.
        if (!store->getGaps(chat->getId(), chat->getNewestServerId(), 1).isEmpty())
            continue;
        // Up to the lowest stored id, which the store leaves out as it holds it; the store
        // ignores the gap when the chat has nothing stored (an end below the start).
        store->addGaps(chat->getId(), 1, store->getMinId(chat->getId()));
    }
}

// Sends the server the gaps of every live chat, so that it can count the messages in them. Chats
// without a gap are left out of the ranges, as nothing is missing there.
void HistorySync::getMessagesStats()
{
    ZELVO_CHECK_THREAD(&nm);
    SQLiteManager *store = SQLiteManager::instance();
    QJsonObject ranges;
    const auto chats = ctx.knownChats;
    for (auto it = chats.cbegin(); store && it != chats.cend(); ++it) {
        const QSharedPointer<Chat> chat = it.value().toStrongRef();
        if (!chat)
            continue;
        QJsonArray gaps;
        for (const MsgGap &gap : store->getGaps(chat->getId(), chat->getNewestServerId(), 1))
            gaps.append(QJsonObject{{QStringLiteral("start_id"), gap.startId}, {QStringLiteral("end_id"), gap.endId}});
        if (!gaps.isEmpty())
            ranges.insert(QString::number(chat->getId()), gaps);
    }
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_messages_stats")},
                        {QStringLiteral("message_ranges"), ranges}};
    ctx.sendRequest(request, [this](const QJsonObject &reply) { onMessagesStatsReceived(reply); });
}

// The number of messages held here is worked out and not counted. With a total of 1000 and gaps
// that hold 120 and 30 messages, 150 are missing and the signal carries 1000 and 850. The count
// taken from the store goes to the log alone.
void HistorySync::onMessagesStatsReceived(const QJsonObject &reply)
{
    ZELVO_CHECK_THREAD(&nm);
    int missing = 0;
    const QJsonObject ranges = reply.value(QStringLiteral("message_ranges")).toObject();
    for (const QJsonValue chatRanges : ranges) {
        for (const QJsonValue range : chatRanges.toArray())
            missing += range.toObject().value(QStringLiteral("messages")).toInt();
    }
    const int total = reply.value(QStringLiteral("total")).toInt();
    SQLiteManager *store = SQLiteManager::instance();
    qCDebug(lcProtocol) << "total" << missing << (store ? store->localMessagesCount(1, store->getMaxServerId(0)) : 0);
    emit nm.messagesStatsReceived(total, total - missing);
}

// Starts at most one chat at a time: the walk ends at the first chat that has something to fetch,
// and historyDownloadFinished is sent only when a walk finds none. After a stop, a call without
// force returns at once and without the signal; force lifts the stop.
void HistorySync::downloadAllHistory(bool force)
{
    ZELVO_CHECK_THREAD(&nm);
    if (force)
        historyDownloadStopped = false;
    else if (historyDownloadStopped)
        return;
    const auto chats = ctx.knownChats;
    for (auto it = chats.cbegin(); it != chats.cend(); ++it) {
        const QSharedPointer<Chat> chat = it.value().toStrongRef();
        // The chat that queued a page goes on by itself and calls this walk again when done.
        if (chat && chat->downloadAllHistory())
            return;
    }
    emit nm.historyDownloadFinished();
}

void HistorySync::stopDownloadingAllHistory()
{
    ZELVO_CHECK_THREAD(&nm);
    // Set before the chats are told, so that a chat which asks for the next step while it stops
    // finds the download already stopped.
    historyDownloadStopped = true;
    const auto chats = ctx.knownChats;
    for (auto it = chats.cbegin(); it != chats.cend(); ++it) {
        if (const QSharedPointer<Chat> chat = it.value().toStrongRef())
            chat->stopDownloadingAllHistory();
    }
}

// Message events and the newest-message check: the edits, deletions and clearings of a
// chat's history that happened while this device was away, fetched page by page, and the
// chat's newest server id asked for again once its newest stored message is gone.

using namespace ProtocolFields;

namespace {

// Among the events handled here only edits carry encrypted text. A page of deletions and clearings
// can be applied without the device's key.
bool hasEdit(const QJsonArray &events)
{
    return std::any_of(events.begin(), events.end(), [](const QJsonValue &event) {
        return event.toObject().value(QStringLiteral("event")).toString() == QLatin1String("edited");
    });
}

} // namespace

// Asks for a single page. onMessagesEventsGot calls this again from the highest id it has seen
// until the chat's newest event id is reached.
void HistorySync::getMessagesEvent(uint chatId, qulonglong const &eventId)
{
    ZELVO_CHECK_THREAD(&nm);
    const qulonglong relativeTo = eventId;
    QJsonObject request = messageEventsRequest(chatId, eventId);
    ctx.sendRequest(request, [this, relativeTo, chatId](const QJsonObject &reply) {
        onMessagesEventsGot(reply, relativeTo, chatId);
    });
}

// Applies one page of events and decides whether another is needed. With a live chat and a store,
// every path either asks for the next page or calls stopSyncMessageEvents, so the chat does not
// stay in its syncing state.
void HistorySync::onMessagesEventsGot(const QJsonObject &reply, const qulonglong &eventId, const uint &chatId)
{
    ZELVO_CHECK_THREAD(&nm);
    QElapsedTimer timer;
    timer.start();
    const QSharedPointer<Chat> chat = ctx.contacts->chatById(chatId);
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
    } else if (!ctx.rsaKey && hasEdit(events.toArray())) {
        // An edit cannot be read while a sign-in holds the device's key back; applied past,
        // it would be lost. The stored id stays, and the sign-in's contact list asks again.
        qCInfo(lcProtocol) << "Message events of chat" << chatId
                           << "came while the log-in loads the device's key; asked again after it";
        chat->stopSyncMessageEvents();
    } else {
        // The changes and the id of the last applied event are written in one transaction. If it
        // is cut short the old id stays with the old rows, and the same events are fetched again.
        store->beginTransaction();
        quint64 highest = 0;
        for (const QJsonValue value : events.toArray()) {
            const QJsonObject event = value.toObject();
            // Counts for every event, also for one that is skipped below. An event that cannot be
            // applied would otherwise hold back the ones after it.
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
                // The clearing reached the newest known message, so the chat has none left, which
                // 0 stands for. A clearing up to 90 leaves a newest id of 95 as it is.
                if (messageId >= chat->getNewestServerId())
                    chat->setNewestServerId(0);
            }
        }
        // Traced from eventId 300 with newest 900: a page up to 600 records 600 and asks on from
        // there. A page up to 900 records 900 and ends the sync. An empty page records 900 as
        // well, since no event is left to fetch. A page that ends at 300 or lower records nothing
        // and ends the sync.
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

void HistorySync::applyEditEvent(const QSharedPointer<Chat> &chat, const QJsonObject &event)
{
    SQLiteManager *store = SQLiteManager::instance();
    const quint64 messageId = serverIdOf(event.value(QStringLiteral("message_id")));
    // The sender comes from the stored row, which also answers whether the message is here at all:
    // 0 means there is no row whose text could be replaced.
    const quint32 sender = store->getFromIdByMessageId(messageId);
    if (sender == 0) {
        qCDebug(lcProtocol) << "Edited message" << messageId << "is not stored here";
        return;
    }
    const QByteArray text = QByteArray::fromBase64(event.value(QStringLiteral("text")).toString().toLatin1());
    const QByteArray wrap = QByteArray::fromBase64(event.value(QStringLiteral("key")).toString().toLatin1());
    SecretBytes key(MessageCodec::keyLength);
    const MessageCodec::KeySource source = MessageCodec::chatKey(ctx.messages->messageKeysOf(chat->getId()), sender, wrap, ctx.rsaKey, key.udata());
    if (source == MessageCodec::KeySource::UnwrapFailed || source == MessageCodec::KeySource::Missing) {
        // Decrypting with the all-zero stand-in key could pass the padding check now and
        // then and store garbage in place of the text.
        qCDebug(lcCrypto) << "Can not decrypt aes key" << messageId;
        // OpenSSL keeps its errors in a queue for each thread. One left behind here could be taken
        // for the failure of a later, unrelated call on this thread.
        ERR_clear_error();
        return;
    }
    QByteArray plain;
    const bool decrypted = MessageCodec::decryptText(text, key.uconstData(), &plain);
    // Cleared before the result is looked at, so the key is given up on the failing path too and
    // is not held during the store write.
    key.clear();
    if (!decrypted) {
        qCDebug(lcCrypto) << "Can not decrypt edited message" << messageId;
        ERR_clear_error();
        return;
    }
    // The row is written before the chat is told, so anything that reads the message back from the
    // store on this news gets the new text.
    store->updateMessageText(messageId, plain);
    chat->setMessageEdited(plain, messageId);
}

// Asks for the single message at or before oldNewestId. If 90 was the newest and is gone, while 88
// is the next older one, the reply holds 88; if 90 still exists, inclusive brings it back
// unchanged.
void HistorySync::updateLastMessage(uint cId, qulonglong oldNewestId)
{
    ZELVO_CHECK_THREAD(&nm);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_history")},
                        {QStringLiteral("chat_id"), qint64(cId)},
                        {QStringLiteral("relative_to"), qint64(oldNewestId)},
                        {QStringLiteral("position"), QStringLiteral("above")},
                        {QStringLiteral("amount"), 1},
                        {QStringLiteral("put_keys_separately"), true},
                        {QStringLiteral("inclusive"), true}};
    ctx.sendRequest(request, [this, cId](const QJsonObject &reply) { onLastMessageReceived(reply, cId); });
}

void HistorySync::onLastMessageReceived(const QJsonObject &reply, uint cId)
{
    ZELVO_CHECK_THREAD(&nm);
    const QSharedPointer<Chat> chat = ctx.contacts->chatById(cId);
    if (!chat)
        return;
    // Only the id is read: the message is neither decrypted nor stored here. An empty list gives
    // 0, the value for a chat without messages.
    const QJsonArray messages = reply.value(QStringLiteral("messages")).toArray();
    chat->setNewestServerId(messages.isEmpty() ? 0 : serverIdOf(messages.first().toObject().value(QStringLiteral("id"))));
}

// Read marks, status checks, deletion and lifetimes of sent messages.

using namespace ProtocolFields;

namespace {

// The cast is needed because QJsonValue has a constructor for qint64 but none for an unsigned
// 64-bit number.
QJsonArray jsonIds(const QList<quint64> &ids)
{
    QJsonArray array;
    for (const quint64 id : ids)
        array.append(qint64(id));
    return array;
}

QJsonObject deleteMessagesRequest(const QList<quint64> &ids, bool forEveryone)
{
    return {{QStringLiteral("action"), QStringLiteral("delete_messages")},
            {QStringLiteral("for_everyone"), forEveryone},
            {QStringLiteral("ids"), jsonIds(ids)}};
}

// Returned by reference to one static object, because the iterator from constFind may only be
// compared with constEnd of the same hash.
const QHash<QString, Message::Status> &statusNames()
{
    static const QHash<QString, Message::Status> names{{QStringLiteral("sent"), Message::Sent},
                                                        {QStringLiteral("delivered"), Message::Delivered},
                                                        {QStringLiteral("read"), Message::Read}};
    return names;
}

} // namespace

void HistorySync::setMessagesRead(const QList<quint64> &ids, uint chatId)
{
    ZELVO_CHECK_THREAD(&nm);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_messages_read")},
                        {QStringLiteral("ids"), jsonIds(ids)}};
    // The ids go along with the handler because an error reply does not list them, and they are
    // marked as read in that case too.
    ctx.sendRequest(request, [this, chatId, ids](const QJsonObject &reply) { onMessagesRead(reply, chatId, ids); });
}

// For a pushed event, where no request of this device is behind it: chat 0 and the empty list make
// the other overload take both from the event itself.
void HistorySync::onMessagesRead(const QJsonObject &json)
{
    onMessagesRead(json, 0, QList<quint64>());
}

// Marks messages as read in the store and in the chat, for the answer to setMessagesRead as well
// as for a pushed event. The ids of the request win over those in the reply, which are read only
// when the request had none.
void HistorySync::onMessagesRead(const QJsonObject &json, quint64 chatId, const QList<quint64> &ids)
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    // A contact who reads as the messages come marks one whose answer waits for this turn's
    // write: the answers first, so that the mark finds its row.
    ctx.messages->confirmations->flush();
    store->beginTransaction();
    QMap<quint64, Message::Status> statuses;
    QSharedPointer<Chat> chat;
    if (isError(json)) {
        // The user has seen them: they count as read here even when the server refused.
        chat = ctx.contacts->chatById(uint(chatId));
        if (chat) {
            for (const quint64 id : ids) {
                store->updateMessageStatus(id, Message::Read);
                statuses.insert(id, Message::Read);
            }
        }
    } else {
        // The chat named in the reply comes first; the one remembered from the request is used
        // when the reply names none that is known here.
        chat = ctx.contacts->chatById(idOf(json.value(QStringLiteral("chat_id"))));
        if (!chat)
            chat = ctx.contacts->chatById(uint(chatId));
        if (chat) {
            QList<quint64> read = ids;
            if (read.isEmpty()) {
                for (const QJsonValue &value : json.value(QStringLiteral("ids")).toArray())
                    read.append(serverIdOf(value));
            }
            // read can share its data with ids. Looping over it as const keeps the Qt list from
            // making a deep copy just to hand out iterators.
            for (const quint64 id : qAsConst(read)) {
                store->updateMessageStatus(id, Message::Read);
                statuses.insert(id, Message::Read);
            }
            // by_id tells who has read. When it is a contact, only the marks of the messages
            // change and the user's own unread count is left alone.
            if (idOf(json.value(QStringLiteral("by_id"))) == User::getMyId()) {
                // Read on this or another own device: the chat has nothing unread left unless a
                // newer message of someone else is still unread.
                const QSharedPointer<Message> last = store->getLastMessage(chat->getId());
                // The last message is fetched after the status writes above, so if it was among
                // the messages just marked it already counts as read.
                if (!last || last->IsFromMe() || last->getStatus() == Message::Read)
                    chat->clearUnreadMessages();
            }
        }
    }
    if (chat)
        chat->updateMessageStatus(statuses);
    store->endTransaction();
}

void HistorySync::getMessagesStatus(QList<quint64> ids, uint chatId)
{
    ZELVO_CHECK_THREAD(&nm);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_messages_statuses")},
                        {QStringLiteral("ids"), jsonIds(ids)}};
    ctx.sendRequest(request, [this, chatId](const QJsonObject &reply) { onMessagesStatusesGot(reply, chatId); });
}

// The reply holds two objects keyed by message id as text, one with statuses and one with
// remaining lifetimes. Entries that cannot be read are skipped one by one, and the rest still
// apply.
void HistorySync::onMessagesStatusesGot(const QJsonObject &reply, const unsigned int &chatId)
{
    if (isError(reply))
        return;
    const QSharedPointer<Chat> chat = ctx.contacts->chatById(chatId);
    SQLiteManager *store = SQLiteManager::instance();
    if (!chat || !store)
        return;
    store->beginTransaction();
    QMap<quint64, Message::Status> statuses;
    QMap<quint64, quint32> lifetimes;
    const QJsonObject statusObject = reply.value(QStringLiteral("statuses")).toObject();
    for (auto it = statusObject.constBegin(); it != statusObject.constEnd(); ++it) {
        bool ok = false;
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
        // Anything that is not a number, such as null, is skipped here. Taken for 0 it would count
        // as a lifetime that has run out, and the message would be deleted just below.
        if (!ok || !it.value().isDouble() || !integerOf(it.value(), &seconds, "lifetimes"))
            continue;
        if (seconds == 0) {
            store->removeMessageByServerId(id);
            chat->removeMessages({id});
        }
        store->updateMessageLifetime(id, seconds);
        lifetimes.insert(id, seconds);
    }
    // Closed before the signal and the status update, so that whoever reacts to them reads rows
    // that are already committed.
    store->endTransaction();
    emit chat->messagesLifitimeUpdated(lifetimes);
    chat->updateMessageStatus(statuses);
}

// Sends the request and does not watch its reply, and nothing is removed on this device here.
// deleteForEveryone is the variant for callers who need to know the outcome.
void HistorySync::removeMessages(const QList<quint64> &ids, const bool &froEveryone)
{
    ZELVO_CHECK_THREAD(&nm);
    QJsonObject request = deleteMessagesRequest(ids, froEveryone);
    ctx.sendRequest(request);
}

// Returns the id of the request. Unlike findOwnCopies it does not call done when sendRequest gives
// 0, so the caller has to check for that itself or it may wait for an answer that does not come.
quint64 HistorySync::deleteForEveryone(const QList<quint64> &ids, std::function<void(bool deleted)> done)
{
    ZELVO_CHECK_THREAD(&nm);
    QJsonObject request = deleteMessagesRequest(ids, true);
    return ctx.sendRequest(request, [this, done](const QJsonObject &reply) {
        if (ProtocolFields::isError(reply)) {
            qCWarning(lcProtocol) << "A deletion for everyone was refused:" << reply.value(QStringLiteral("type")).toString();
            done(false);
            return;
        }
        // The reply has the members of the pushed deletion event, so the same handler removes the
        // messages. It runs before done, which therefore finds the rows already gone.
        onMessagesDeletedEvent(reply);
        done(true);
    });
}

// 0 seconds switches the timer off and goes out as null, so that it differs from a lifetime of
// zero seconds.
void HistorySync::sendDeleteTimerValue(uint chatId, uint seconds)
{
    ZELVO_CHECK_THREAD(&nm);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_messages_lifetime")},
                        {QStringLiteral("chat_id"), qint64(chatId)},
                        {QStringLiteral("messages_lifetime"),
                         seconds ? QJsonValue(qint64(seconds)) : QJsonValue(QJsonValue::Null)}};
    ctx.sendRequest(request);
}

// Pushed events about chats and their messages: names, mute, lifetimes, edits,
// deletions, delivery marks and cleared history.

using namespace ProtocolFields;

namespace {

quint32 chatIdOf(const QJsonObject &event)
{
    return idOf(event.value(QStringLiteral("chat_id")));
}

quint64 serverIdField(const QJsonObject &event, const QString &member)
{
    return serverIdOf(event.value(member));
}

// A missing or malformed list gives an empty one, with which the handlers change no message.
QList<quint64> idsOf(const QJsonObject &event)
{
    QList<quint64> ids;
    const QJsonArray list = event.value(QStringLiteral("ids")).toArray();
    for (const QJsonValue &id : list)
        ids.append(serverIdOf(id));
    return ids;
}

} // namespace

void HistorySync::onContactNameSet(const QJsonObject &event)
{
    const quint32 chatId = chatIdOf(event);
    const QSharedPointer<Chat> chat = ctx.contacts->chatById(chatId);
    if (!chat) {
        // knownChats holds weak pointers, so an entry can outlast its chat. The walks over all
        // chats pass over such an entry; here it is removed.
        ctx.knownChats.remove(chatId);
        return;
    }
    chat->setCustomName(event.value(QStringLiteral("name")).toString());
    chat->updateData();
}

void HistorySync::onContactMuted(const QJsonObject &event, bool muted)
{
    if (const QSharedPointer<Chat> chat = ctx.contacts->chatById(chatIdOf(event)))
        chat->setMute(muted);
}

// Takes over the new lifetime and also shows it in the chat as a system message. That message gets
// its server id from the event, just as parseChatEvent gives one to events that come with a
// history page.
void HistorySync::onMessagesLifetimeSet(const QJsonObject &event)
{
    const QSharedPointer<Chat> chat = ctx.contacts->chatById(chatIdOf(event));
    if (!chat)
        return;
    const QJsonValue lifetime = event.value(QStringLiteral("messages_lifetime"));
    chat->setMessagesLifetime(idOf(lifetime));
    const QString text = ContactDirectory::getEventString(QStringLiteral("messages_lifetime_updated"), {}, lifetime.toVariant());
    chat->addSystemMessage(text.toUtf8(), serverIdField(event, QStringLiteral("chat_event_id")),
                           idOf(event.value(QStringLiteral("by_id"))));
    chat->updateData();
}

// Applies a live edit in a fixed order: signature, key, text, store, chat, event id. Each early
// return leaves the old text and the stored event id untouched, also while a sign-in holds the
// device's key back, so the catch-up through getMessagesEvent can still bring the edit.
void HistorySync::onMessageEditedEvent(const QJsonObject &event)
{
    const quint32 chatId = chatIdOf(event);
    const QSharedPointer<Chat> chat = ctx.contacts->chatById(chatId);
    if (!chat)
        return;
    const quint64 serverId = serverIdField(event, QStringLiteral("id"));
    const QByteArray text = QByteArray::fromBase64(event.value(QStringLiteral("text")).toString().toLatin1());
    SQLiteManager *store = SQLiteManager::instance();

    // An edit that carries a signature must be the message author's own.
    if (event.contains(QStringLiteral("signature"))) {
        const QByteArray signature =
            QByteArray::fromBase64(event.value(QStringLiteral("signature")).toString().toLatin1());
        // The author is looked up in the stored row and not read from the event, because the
        // signature has to match whoever wrote the message first.
        const uint senderId = store ? store->getFromIdByMessageId(serverId) : 0;
        QString signingKey;
        if (senderId != 0 && senderId == User::getMyId()) {
            signingKey = User::getMyPublicEddsaKey();
        } else if (const QSharedPointer<User> sender = ctx.knownUsers.value(senderId).toStrongRef()) {
            signingKey = sender->getSigningKey();
        }
        // Checked over the encrypted text, as for history pages, but with a stricter result: a
        // history message that fails is stored as not verified, while an edit that fails is
        // dropped.
        if (!MessageCodec::verify(text, signature, signingKey)) {
            qCWarning(lcProtocol) << "Edit of message" << serverId << "in chat" << chatId
                       << "is not signed by its sender; the old text is kept";
            return;
        }
    }

    SecretBytes key(MessageCodec::keyLength);
    const QByteArray wrap = QByteArray::fromBase64(event.value(QStringLiteral("key")).toString().toLatin1());
    if (!ctx.rsaKey || !MessageCodec::unwrapKey(ctx.rsaKey, wrap, key.udata())) {
        qCDebug(lcCrypto) << "Can not decrypt aes key";
        ERR_clear_error();
        return;
    }
    QByteArray plain;
    const bool decrypted = MessageCodec::decryptText(text, key.uconstData(), &plain);
    key.clear();
    if (!decrypted) {
        qCDebug(lcCrypto) << "Can not decrypt edited message";
        ERR_clear_error();
        return;
    }
    if (store)
        store->updateMessageText(serverId, plain);
    chat->setMessageEdited(plain, serverId);
    // Comes last on purpose. Moved forward before the text was replaced, the id would tell the
    // next catch-up that this edit had been applied.
    if (store)
        store->updateLastMessagesEventId(chatId, serverIdField(event, QStringLiteral("message_event_id")));
}

// Serves the pushed event and the successful reply to deleteForEveryone alike.
void HistorySync::onMessagesDeletedEvent(const QJsonObject &event)
{
    // The rows go even without a live chat, as delivery marks and cleared history do.
    const quint32 chatId = chatIdOf(event);
    const QList<quint64> ids = idsOf(event);
    if (SQLiteManager *store = SQLiteManager::instance()) {
        // Rows and event id change together, so the id cannot get ahead of a deletion that did not
        // reach the store.
        store->beginTransaction();
        for (const quint64 id : ids)
            store->removeMessageByServerId(id);
        store->updateLastMessagesEventId(chatId, serverIdField(event, QStringLiteral("message_event_id")));
        store->endTransaction();
    }
    if (const QSharedPointer<Chat> chat = ctx.contacts->chatById(chatId))
        chat->removeMessages(ids);
}

void HistorySync::onMessagesDeliveredEvent(const QJsonObject &event)
{
    deliveryMarks->add(chatIdOf(event), idsOf(event));
}

// Removes the chat's messages up to the given id after another device or this one had the history
// cleared. The store is cleaned even when no chat object is alive.
void HistorySync::onHistoryClearedEvent(const QJsonObject &event)
{
    const quint32 chatId = chatIdOf(event);
    const quint64 upToId = serverIdField(event, QStringLiteral("up_to_id"));
    const QSharedPointer<Chat> chat = ctx.contacts->chatById(chatId);
    if (chat)
        chat->setHistoryClearedUpTo(upToId);
    if (SQLiteManager *store = SQLiteManager::instance()) {
        store->deleteHistory(chatId, upToId);
        store->updateLastMessagesEventId(chatId, serverIdField(event, QStringLiteral("message_event_id")));
    }
    // The same rule as for fetched events: with upToId 120 and a newest id of 118 nothing is left
    // and the newest id becomes 0, while a newest id of 125 stays.
    if (chat && chat->getNewestServerId() <= upToId)
        chat->setNewestServerId(0);
}
