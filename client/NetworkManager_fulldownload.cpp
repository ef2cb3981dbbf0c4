// History maintenance: clearing on the server and on this device, the full download of
// every chat's history with its statistics, and stopping it.

#include "client/NetworkManager.h"

#include "client/Chat.h"
#include "core/Logging.h"
#include "core/ThreadCheck.h"
#include "store/MsgGap.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QJsonArray>

namespace {

// "up_to_id" for the whole history: the highest integer a JSON number holds exactly.
constexpr qint64 wholeHistory = 9007199254740991;

} // namespace

// Asks the server only; nothing stored on this device changes here, and no reply handler is
// attached. An id of 0 stands for the whole history and is sent as wholeHistory, while 500 is sent
// as 500.
void NetworkManager::clearHistory(uint chatId, qulonglong serverMsgId)
{
    ZELVO_CHECK_THREAD(this);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("clear_history")},
                        {QStringLiteral("chat_id"), qint64(chatId)},
                        {QStringLiteral("up_to_id"), serverMsgId == 0 ? wholeHistory : qint64(serverMsgId)}};
    sendRequest(request);
}

// The counterpart of clearHistory for this device: no request is sent. An id of 0 has no special
// meaning here and is passed on as it is. The chat's cleared mark and the stored rows are both
// changed before checkNewHistory, so that call sees the new state.
void NetworkManager::clearLocalHistory(uint chatId, qulonglong serverMsgId)
{
    ZELVO_CHECK_THREAD(this);
    const QSharedPointer<Chat> chat = chatById(chatId);
    SQLiteManager *store = SQLiteManager::instance();
    if (!chat || !store)
        return;
    chat->setHistoryClearedUpTo(serverMsgId);
    store->deleteHistory(chatId, serverMsgId);
    chat->checkNewHistory();
}

void NetworkManager::clearAllLocalHistory()
{
    ZELVO_CHECK_THREAD(this);
    SQLiteManager *store = SQLiteManager::instance();
    bool cleared = false;
    // The loop walks an implicitly shared copy, so a change to knownChats caused by a call inside
    // it cannot invalidate the iterators.
    const auto chats = knownChats;
    for (auto it = chats.cbegin(); store && it != chats.cend(); ++it) {
        // The table holds weak references; a chat that is already gone gives null and is skipped,
        // so its stored rows stay.
        const QSharedPointer<Chat> chat = it.value().toStrongRef();
        if (!chat)
            continue;
        const quint64 newest = chat->getNewestServerId();
        chat->setHistoryClearedUpTo(newest);
        store->deleteHistory(chat->getId(), newest);
        // The image cache is not kept per chat, so it is emptied once, at the first live chat.
        // Without a live chat it is left alone.
        if (!cleared)
            store->removeAllImageCache();
        cleared = true;
        chat->checkNewHistory();
    }
    // Emitted even when there was no store or no chat, so a listener waiting for the end is not
    // left hanging.
    emit deletingLocalHistoryFinished();
}

// Prepares the full download by recording the part below the oldest stored message as a gap. With
// a newest id of 900, messages stored from 400 up and no gaps known, the chat gets the gap 1 to
// 400.
void NetworkManager::initDownloadAllHistory()
{
    ZELVO_CHECK_THREAD(this);
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    const auto chats = knownChats;
    for (auto it = chats.cbegin(); it != chats.cend(); ++it) {
        const QSharedPointer<Chat> chat = it.value().toStrongRef();
        if (!chat || chat->getNewestServerId() == 0)
            continue;
        // A chat that already has a gap is left as it is, which also keeps a repeated call from
        // adding the range again while it is open.
        if (!store->getGaps(chat->getId(), chat->getNewestServerId(), 1).isEmpty())
            continue;
        // Up to and including the lowest stored id; the store ignores the gap when the chat
        // has nothing stored (an end below the start).
        store->addGaps(chat->getId(), 1, store->getMinId(chat->getId()));
    }
}

// Sends the gaps of the live chats, keyed by chat id as text, such as "7" with start_id 1 and
// end_id 400, so that the reply can count what is not stored here. Chats without gaps are left
// out. Without a store the ranges are empty, but the request still goes out for the total.
void NetworkManager::getMessagesStats()
{
    ZELVO_CHECK_THREAD(this);
    SQLiteManager *store = SQLiteManager::instance();
    QJsonObject ranges;
    const auto chats = knownChats;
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
    sendRequest(request, [this](const QJsonObject &reply) { onMessagesStatsReceived(reply); });
}

// Adds up the counts of all ranges and emits the total and the part already here. A total of 1000
// with ranges of 120 and 30 messages emits 1000 and 850. Fields absent from the reply count as 0.
void NetworkManager::onMessagesStatsReceived(const QJsonObject &reply)
{
    ZELVO_CHECK_THREAD(this);
    int missing = 0;
    const QJsonObject ranges = reply.value(QStringLiteral("message_ranges")).toObject();
    for (const QJsonValue chatRanges : ranges) {
        for (const QJsonValue range : chatRanges.toArray())
            missing += range.toObject().value(QStringLiteral("messages")).toInt();
    }
    const int total = reply.value(QStringLiteral("total")).toInt();
    SQLiteManager *store = SQLiteManager::instance();
    qCDebug(lcProtocol) << "total" << missing << (store ? store->localMessagesCount(1, store->getMaxServerId(0)) : 0);
    emit messagesStatsReceived(total, total - missing);
}

// Works on one chat at a time: the walk ends at the first chat that reports it has queued
// something. A forced call clears the stop flag; an unforced one obeys it and returns without
// emitting historyDownloadFinished.
void NetworkManager::downloadAllHistory(bool force)
{
    ZELVO_CHECK_THREAD(this);
    if (force)
        historyDownloadStopped = false;
    else if (historyDownloadStopped)
        return;
    const auto chats = knownChats;
    for (auto it = chats.cbegin(); it != chats.cend(); ++it) {
        const QSharedPointer<Chat> chat = it.value().toStrongRef();
        // The chat that queued a page goes on by itself and calls this walk again when done.
        if (chat && chat->downloadAllHistory())
            return;
    }
    emit historyDownloadFinished();
}

// Continues the walk without force, so it cannot undo a stop requested in the meantime.
void NetworkManager::downloadAllHistory()
{
    downloadAllHistory(false);
}

void NetworkManager::stopDownloadingAllHistory()
{
    ZELVO_CHECK_THREAD(this);
    // Set before the chats are told, so a chat that calls the walk again while stopping already
    // finds it closed.
    historyDownloadStopped = true;
    const auto chats = knownChats;
    for (auto it = chats.cbegin(); it != chats.cend(); ++it) {
        if (const QSharedPointer<Chat> chat = it.value().toStrongRef())
            chat->stopDownloadingAllHistory();
    }
}
