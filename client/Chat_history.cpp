// History requests: the queue, pages served from the store, holes filled from the server,
// the full download, text and date search, and the bookkeeping after removals.

#include "client/Chat.h"

#include "core/Logging.h"
#include "core/Message.h"
#include "core/RunOnThread.h"
#include "store/MsgGap.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

// Most messages one server page of each kind asks for.
constexpr quint64 gapFillAmount = 150;
constexpr quint64 newMessagesAmount = 50;
constexpr uint newestPageAmount = 50;
constexpr uint fullDownloadAmount = 300;
constexpr uint searchResultAmount = 100;

// A server request above relativeTo, newest first: the form of gap fills and search pages.
HistoryRequest pageAbove(int type, uint chatId, quint64 relativeTo, quint64 amount)
{
    HistoryRequest hr;
    hr.type = type;
    hr.chatId = chatId;
    hr.relativeTo = relativeTo;
    hr.amount = uint(amount);
    hr.above = true;
    hr.newerFirst = true;
    return hr;
}

quint64 gapLength(const MsgGap &gap)
{
    return quint64(gap.endId - gap.startId + 1);
}

} // namespace

void Chat::addHistoryRequest(HistoryRequest hr)
{
    // A chat the server has not made (a found user's, until a request is accepted) has no
    // history; it lives on the GUI thread, where the store may not be used.
    if (getId() == 0 && hr.type == HistoryRequest::Page) {
        emit historyRequestFinished({}, hr.above);
        return;
    }
    hr.chatId = getId();
    qCDebug(lcChat) << "History requested for chat" << hr.chatId;
    // A message the store could not take while the disk was full is fetched once it can.
    recordMissedMessages();
    // A fetch of missed messages from the chat's first one starts at 0 too.
    if (hr.relativeTo == 0 && !hr.refetch) {
        SQLiteManager *store = SQLiteManager::instance();
        hr.relativeTo = std::max<quint64>(newestServerId.load(), store ? store->getMaxServerId(getId()) : 0);
        hr.above = true;
        hr.amount = newestPageAmount;
    }
    if (requestRunning) {
        QMutexLocker locker(&mutex);
        historyRequests.append(hr);
        return;
    }
    processHistoryRequest(hr);
}

bool Chat::processHistoryRequest(const HistoryRequest &request)
{
    // A refetch reaches down to the lowest id missed by now, also one that waited in the queue.
    const HistoryRequest hr = request.refetch ? refetchRequest() : request;
    if (hr.type == HistoryRequest::FullHistory || hr.type == HistoryRequest::TextSearch
        || hr.type == HistoryRequest::DateSearch) {
        requestRunning = true;
        emit loadHistory(hr);
        return true;
    }
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return false;
    QList<MsgGap> gaps;
    if (hr.above) {
        const qint64 lowest = store->getIdByLimit(getId(), hr.relativeTo, hr.amount);
        gaps = store->getGaps(getId(), hr.relativeTo, quint64(std::max<qint64>(lowest, 0)));
    } else if (hr.amount != 0) {
        answerFromStore(hr);
        return false;
    } else {
        // The page lies above relativeTo: a gap that ends there is no part of it (asked for, it
        // would come back empty, for ever).
        gaps = store->getGaps(getId(), newestServerId.load(), hr.relativeTo + 1);
    }
    if (gaps.isEmpty()) {
        answerFromStore(hr);
        return false;
    }

    requestRunning = true;
    // A refetch goes on from its own fills (they carry it), whatever request is current.
    if (!hr.refetch)
        currentRequest = hr;
    emit loadHistory(gapFill(gaps, hr));
    return true;
}

HistoryRequest Chat::gapFill(const QList<MsgGap> &gaps, const HistoryRequest &hr) const
{
    qint64 maxEnd = gaps.first().endId;
    qint64 minStart = gaps.first().startId;
    for (const MsgGap &gap : gaps) {
        qCDebug(lcChat) << "Gap in chat" << getId() << "from" << gap.startId << "to" << gap.endId;
        maxEnd = std::max(maxEnd, gap.endId);
        minStart = std::min(minStart, gap.startId);
    }
    HistoryRequest fill = pageAbove(HistoryRequest::Page, getId(), quint64(maxEnd),
                                    std::min(quint64(maxEnd - minStart + 1), gapFillAmount));
    fill.boundedBy = hr.above ? quint64(minStart) : hr.relativeTo + 1;
    fill.inclusive = true;
    fill.refetch = hr.refetch;
    return fill;
}

HistoryRequest Chat::refetchRequest() const
{
    HistoryRequest hr;
    hr.type = HistoryRequest::Page;
    hr.chatId = getId();
    hr.relativeTo = refetchFrom - 1;
    hr.above = false;
    hr.amount = 0;
    hr.newerFirst = true;
    hr.refetch = true;
    return hr;
}

void Chat::answerFromStore(const HistoryRequest &hr)
{
    if (!hr.refetch) {
        loadLocalHistory(hr);
        return;
    }
    // Everything from the lowest missed id up is stored now, unless a stretch is still only in
    // memory (the store could not even mark it): the next fetch takes that.
    refetchUnderWay = false;
    const quint64 lowest = hr.relativeTo + 1;
    if (missedLow == 0) {
        refetchFrom = 0;
        saveHistoryFetch();
    }
    emit missedMessagesStored(lowest, std::max(lowest, newestServerId.load()));
}

void Chat::loadLocalHistory(const HistoryRequest &hr)
{
    SQLiteManager *store = SQLiteManager::instance();
    QList<QSharedPointer<Message>> page;
    if (store) {
        quint64 from = hr.above ? hr.relativeTo + 1 : hr.relativeTo;
        // A page that starts at the newest stored message takes the rows kept unsent above it
        // too: one written while its chat stored no message has 1 as its place, and the message
        // it was written after may have been deleted since.
        const bool newest = hr.above && hr.relativeTo >= store->getMaxServerId(getId());
        if (newest)
            from = quint64(std::numeric_limits<qint64>::max());
        page = store->getHistory(getId(), from, hr.above, hr.amount);
        // And the own texts still on their way, newest first as the page is: a window opened
        // again, or after a restart, shows them with their clock.
        if (newest) {
            const QList<QSharedPointer<Message>> sending = store->getNonSendingHistory(getId());
            for (const QSharedPointer<Message> &m : sending)
                page.prepend(m);
        }
    }
    QList<quint64> unknownStatus;
    {
        QMutexLocker locker(&mutex);
        for (QSharedPointer<Message> &m : page) {
            const Message::Status status = m->getStatus();
            if (m->IsFromMe() && (status == Message::Sent || status == Message::Delivered)
                && !statusKnownIds.contains(m->getServerId(true)))
                unknownStatus.append(m->getServerId(true));
            // The live transfer shows its progress; the stored row only its last saved one.
            if (m->isFile() && !m->isFileTransferFinished() && transfers.contains(m->getUniqueId()))
                m = transfers.value(m->getUniqueId());
        }
    }
    if (!unknownStatus.isEmpty())
        emit msgStatusRequest(unknownStatus, getId());
    qCDebug(lcChat) << "Stored history page read:" << page.size() << "messages";
    emit historyRequestFinished(page, hr.above);
}

void Chat::finishHistoryRequest(QList<quint64> ids, HistoryRequest hr, qulonglong minId, qulonglong maxId)
{
    for (const quint64 id : ids)
        statusKnownIds.insert(id);
    if (SQLiteManager *store = SQLiteManager::instance()) {
        if (hr.above) {
            store->removeGaps(hr.chatId, ids.isEmpty() ? hr.boundedBy : minId, hr.relativeTo);
        } else {
            // An empty page covers up to its bound: the highest stored id would also mark
            // holes above the bound downloaded, and they would never be filled.
            const quint64 start = hr.relativeTo + (hr.inclusive ? 0 : 1);
            const quint64 stop = !ids.isEmpty() ? maxId
                : hr.boundedBy != 0            ? hr.boundedBy
                                               : store->getMaxServerId(hr.chatId);
            store->removeGaps(hr.chatId, start, stop);
        }
    }

    switch (hr.type) {
    case HistoryRequest::NewMessages:
        // The check's page is in: what it did not bring lies below its newest messages, history
        // the window asks for as the user scrolls.
        checkFrom = 0;
        checkHidden = false;
        saveHistoryFetch();
        break;
    case HistoryRequest::FullHistory:
        if (historyDownloadStopped) {
            emit progressChanged(ids.size());
        } else if (downloadAllHistory()) {
            if (ids.isEmpty())
                emit allHistoryDownloaded();
            else
                emit progressChanged(ids.size());
        } else {
            emit allHistoryDownloaded();
        }
        break;
    case HistoryRequest::Page:
        // A gap fill: the request it serves goes on.
        if (processHistoryRequest(hr.refetch ? refetchRequest() : currentRequest))
            return;
        break;
    case HistoryRequest::TextSearch:
        searching = false;
        if (!searchStopped)
            startSearch(hr.searchText, hr.relativeTo);
        break;
    case HistoryRequest::DateSearch:
        searching = false;
        if (!searchStopped)
            startSearchToDate(hr.date.date());
        break;
    default:
        break;
    }
    requestRunning = false;
    serveHistoryQueue();
}

void Chat::failHistoryRequest(HistoryRequest hr)
{
    qCWarning(lcChat) << "History request failed for chat" << hr.chatId << "type" << hr.type;
    switch (hr.type) {
    case HistoryRequest::NewMessages:
        loseNewHistoryCheck();
        break;
    case HistoryRequest::FullHistory:
        historyDownloadStopped = true;
        break;
    case HistoryRequest::Page:
        if (hr.refetch) {
            // The hole stays, as for any refused page: the fetch goes again after the next
            // log-in, or once the store writes again when it could not take the page.
            refetchUnderWay = false;
        } else {
            // The window still gets what the store holds; the hole stays for a later try.
            loadLocalHistory(currentRequest);
        }
        break;
    case HistoryRequest::TextSearch:
        searching = false;
        if (!searchStopped)
            emit searchFinished(0, {});
        break;
    case HistoryRequest::DateSearch:
        searching = false;
        if (!searchStopped)
            emit dateSearchFinished({});
        break;
    default:
        break;
    }
    requestRunning = false;
    serveHistoryQueue();
}

void Chat::serveHistoryQueue()
{
    for (;;) {
        HistoryRequest next;
        {
            QMutexLocker locker(&mutex);
            if (historyRequests.isEmpty())
                return;
            next = historyRequests.takeLast();
        }
        if (processHistoryRequest(next))
            return;
    }
}

void Chat::checkNewHistory()
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    loadHistoryFetch();
    recordMissedMessages();
    const quint64 newest = newestServerId.load();
    const quint64 stored = store->getMaxServerId(getId());
    // This check replaces one still on its way, unless messages stored above that one's stretch
    // hide it from this one: then it goes with the missed messages.
    if (checkFrom != 0 && stored >= checkFrom)
        keepForRefetch(checkFrom);
    checkFrom = 0;
    checkHidden = false;
    quint64 highest = stored;
    if (liveJumpedFrom != 0) {
        highest = std::min(highest, liveJumpedFrom - 1);
        liveJumpedFrom = 0;
    }
    if (highest >= newest) {
        historyReachesLive = true;
    } else if (!store->addGaps(getId(), qint64(highest + 1), qint64(newest))) {
        qCWarning(lcChat) << "The new messages of chat" << getId() << "could not be marked to fetch";
        keepNewHistoryForRefetch();
        return;
    } else {
        // What the server made before the check lies in the gap; what it makes after arrives live.
        historyReachesLive = true;
        requestRunning = true;
        // From the chat's first message on, the stretch is history never loaded here: not
        // asked again when the check is lost.
        checkFrom = highest == 0 ? 0 : highest + 1;
        checkHidden = highest < stored;
        HistoryRequest hr = pageAbove(HistoryRequest::NewMessages, getId(), newest,
                                      std::min(newest - highest, newMessagesAmount));
        hr.boundedBy = highest;
        hr.inclusive = true;
        emit loadHistory(hr);
    }
    saveHistoryFetch();
    // What a full disk kept out, or a fetch a connection took with it, comes after the check's
    // page, at every log-in until it is in (also in a later run: the store keeps where it
    // starts); queued, so that a caller's transaction holding the check's gap is committed first.
    if (refetchFrom != 0)
        queueOnThreadOf(this, [this] { fetchMissedMessages(); });
}

void Chat::loseNewHistoryCheck()
{
    if (checkFrom != 0)
        keepForRefetch(checkFrom);
    checkFrom = 0;
    checkHidden = false;
}

void Chat::forgetNewHistoryCheck()
{
    historyReachesLive = false;
    keepNewHistoryForRefetch();
}

void Chat::keepNewHistoryForRefetch()
{
    SQLiteManager *store = SQLiteManager::instance();
    const quint64 newest = newestServerId.load();
    const quint64 highest = store ? store->getMaxServerId(getId()) : newest;
    if (highest >= newest)
        return;
    missedLow = missedLow == 0 ? highest + 1 : std::min(missedLow, highest + 1);
    missedHigh = std::max(missedHigh, newest);
    keepForRefetch(highest + 1);
    saveHistoryFetch();
}

bool Chat::downloadAllHistory()
{
    historyDownloadStopped = false;
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return false;
    const QList<MsgGap> gaps = store->getGaps(getId(), newestServerId.load(), 1);
    if (gaps.isEmpty())
        return false;
    MsgGap lowest = gaps.first();
    for (const MsgGap &gap : gaps) {
        qCDebug(lcChat) << "Gap in chat" << getId() << "from" << gap.startId << "to" << gap.endId;
        if (gap.startId < lowest.startId)
            lowest = gap;
    }
    qCDebug(lcChat) << "Lowest gap from" << lowest.startId << "to" << lowest.endId;
    HistoryRequest hr;
    hr.type = HistoryRequest::FullHistory;
    hr.chatId = getId();
    hr.relativeTo = quint64(lowest.startId);
    hr.amount = fullDownloadAmount;
    hr.boundedBy = quint64(lowest.endId);
    hr.inclusive = true;
    addHistoryRequest(hr);
    return true;
}

void Chat::stopDownloadingAllHistory()
{
    historyDownloadStopped = true;
    QMutexLocker locker(&mutex);
    for (HistoryRequest &hr : historyRequests) {
        if (hr.type == HistoryRequest::FullHistory)
            hr.type = HistoryRequest::NewMessages;
    }
}

void Chat::startSearch(QString text, qulonglong serverMessageId)
{
    searchStopped = false;
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    const QList<MsgGap> gaps = store->getGaps(getId(), serverMessageId, 0);
    for (const MsgGap &gap : gaps)
        qCDebug(lcChat) << "Search: gap from" << gap.startId << "to" << gap.endId;
    // Only the messages above the nearest hole are known to be complete.
    const qint64 stop = gaps.isEmpty() ? 0 : gaps.first().endId;
    const quint64 found = store->search(getId(), qint64(serverMessageId), stop, text.toUtf8());
    if (found != 0) {
        emit searchFinished(found, store->getHistory(getId(), found - 1, false, searchResultAmount));
        return;
    }
    if (gaps.isEmpty()) {
        emit searchFinished(0, {});
        return;
    }
    searching = true;
    const MsgGap &gap = gaps.first();
    HistoryRequest hr = pageAbove(HistoryRequest::TextSearch, getId(), quint64(gap.endId) + 1,
                                  std::min(gapLength(gap), gapFillAmount));
    hr.searchText = text;
    addHistoryRequest(hr);
}

void Chat::startSearchToDate(QDate date)
{
    searchStopped = false;
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    const QDateTime start = date.startOfDay();
    const qint64 startMs = start.toMSecsSinceEpoch();
    if (qint64(store->getMaxDate(getId())) < startMs) {
        emit dateSearchFinished({});
        return;
    }
    const qint64 before = store->getIdByDate(getId(), quint64(startMs));
    const QList<MsgGap> gaps = store->getGaps(getId(), newestServerId.load(), quint64(std::max<qint64>(before, 0)));
    if (gaps.isEmpty()) {
        emit dateSearchFinished(store->getHistory(getId(), quint64(std::max<qint64>(before, 0)), false,
                                                  searchResultAmount));
        return;
    }
    searching = true;
    const MsgGap &gap = gaps.first();
    HistoryRequest hr = pageAbove(HistoryRequest::DateSearch, getId(), quint64(gap.endId) + 1,
                                  std::min(gapLength(gap), gapFillAmount));
    hr.date = start;
    addHistoryRequest(hr);
}

void Chat::stopSearch()
{
    searchStopped = true;
    {
        QMutexLocker locker(&mutex);
        for (HistoryRequest &hr : historyRequests) {
            if (hr.type == HistoryRequest::TextSearch || hr.type == HistoryRequest::DateSearch)
                hr.type = HistoryRequest::NewMessages;
        }
    }
    searching = false;
}

void Chat::reconnect()
{
    clearKey();
    historyReachesLive = false;
    // A fetch on its way went with the connection; the next log-in's check starts it again.
    refetchUnderWay = false;
    // So does a new-history check's stretch: messages stored above it meanwhile (or by the
    // next log-in's fetches) would hide it from the next check.
    loseNewHistoryCheck();
    QMutexLocker locker(&mutex);
    statusKnownIds.clear();
    historyRequests.clear();
    requestRunning = false;
}

void Chat::updateLastMessageId()
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    const QSharedPointer<Message> last = store->getLastMessage(getId());
    if (!last) {
        emit updateLastMessage(getId(), newestServerId.load());
        return;
    }
    const quint64 lastId = last->getServerId(false);
    if (store->getGaps(getId(), newestServerId.load(), lastId).isEmpty())
        newestServerId = lastId;
}

void Chat::removeMessages(QList<quint64> ids)
{
    // Transfers are keyed by the message's local id: match the stored message's server id.
    const QSet<quint64> removed(ids.cbegin(), ids.cend());
    QList<quint64> cancelled;
    {
        QMutexLocker locker(&mutex);
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (it.value() && removed.contains(it.value()->getServerId(true))) {
                cancelled.append(it.key());
                it = transfers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const quint64 key : cancelled)
        emit cancleTransfer(key);
    if (removed.contains(newestServerId.load()))
        updateLastMessageId();
    emit messagesRemoved(ids);
}

void Chat::setHistoryClearedUpTo(qulonglong serverId)
{
    const quint64 above = serverId + 1;
    for (quint64 *from : {&refetchFrom, &liveJumpedFrom, &checkFrom}) {
        if (*from != 0 && *from < above)
            *from = above;
    }
    saveHistoryFetch();
    emit historyCleared(serverId);
}

void Chat::stopSyncMessageEvents()
{
    syncronizingMessageEvents = false;
}
