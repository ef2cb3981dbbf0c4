// Messages arriving in the chat: received messages and the system messages of created groups,
// joins, departures and lifetime changes, and what keeps a live message from hiding older
// ones the store does not hold.

#include "client/Chat.h"

#include "core/AtomicMax.h"
#include "core/Logging.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"

#include <QDateTime>
#include <QDebug>
#include <QMutexLocker>

#include <algorithm>

void Chat::addSystemMessage(QByteArray json, qulonglong message_id, uint fromId)
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    const Message::Status status = fromId == User::getMyId() ? Message::Read : Message::Delivered;
    Message *created = nullptr;
    storeLiveMessage(message_id, [&] {
        // The server id is unique over all messages: an event seen twice is stored once.
        created = store->createNewMessage(getId(), json, QDateTime::currentMSecsSinceEpoch() - User::getMyDeltaTime(),
                                          status, message_id, 0, 0.0f, fromId, QString(), true, false, true, false);
        return created || store->holdsMessage(message_id);
    });
    if (!created)
        return;
    addReceivedMessage(QSharedPointer<Message>(created, Utils::deleteLaterDeleter));
}

bool Chat::storeLiveMessage(quint64 serverId, const std::function<bool()> &write)
{
    SQLiteManager *store = SQLiteManager::instance();
    if (serverId == 0 || !store)
        return write();
    // Before this connection's new-history check, a live message jumps over what the server
    // made meanwhile: the check reaches down to it, or the stretch would wait in its gap.
    const quint64 jumpedFrom = historyReachesLive ? 0 : store->getMaxServerId(getId()) + 1;
    if (!recordMissedMessages() || (!historyReachesLive && !store->addGapBelow(getId(), serverId))) {
        qCWarning(lcChat) << "Live message" << serverId << "of chat" << getId()
                          << "not stored: the history below it could not be marked";
    } else {
        // Every id below serverId is stored or in a gap now, and the later ones arrive live.
        historyReachesLive = true;
        if (jumpedFrom != 0 && jumpedFrom < serverId) {
            liveJumpedFrom = liveJumpedFrom == 0 ? jumpedFrom : std::min(liveJumpedFrom, jumpedFrom);
            saveHistoryFetch();
        }
        if (write()) {
            // Stored above the stretch of the check on its way: a next check would start above it.
            if (checkFrom != 0 && !checkHidden) {
                checkHidden = true;
                saveHistoryFetch();
            }
            return true;
        }
        qCWarning(lcChat) << "Live message" << serverId << "of chat" << getId() << "could not be stored";
    }
    liveMessageMissed(serverId);
    // The store could not take it: fetched again once it writes again.
    keepForRefetch(serverId);
    saveHistoryFetch();
    return false;
}

void Chat::liveMessageMissed(quint64 serverId)
{
    // The chat's history reaches this message, stored or not: pages from the newest end ask
    // for it.
    raiseAtomicTo(newestServerId, serverId);
    SQLiteManager *store = SQLiteManager::instance();
    if (serverId == 0 || (store && store->addGaps(getId(), qint64(serverId), qint64(serverId))))
        return;
    missedLow = missedLow == 0 ? serverId : std::min(missedLow, serverId);
    missedHigh = std::max(missedHigh, serverId);
}

bool Chat::recordMissedMessages()
{
    if (missedLow == 0)
        return true;
    SQLiteManager *store = SQLiteManager::instance();
    if (!store || !store->addGaps(getId(), qint64(missedLow), qint64(missedHigh)))
        return false;
    missedLow = 0;
    missedHigh = 0;
    return true;
}

void Chat::addReceivedMessage(QSharedPointer<Message> m)
{
    if (!m)
        return;
    const quint64 serverId = m->getServerId(true);
    raiseAtomicTo(newestServerId, serverId);
    if (m->getStatus() != Message::Read) {
        {
            QMutexLocker locker(&mutex);
            statusKnownIds.insert(serverId);
        }
        if (!m->IsFromMe())
            addUnread();
    }
    raiseAtomicTo(lastActivity, m->getDateMs());
    startAutomaticDownload(m);
    emit messageReceived(m);
}

void Chat::addUnread()
{
    // After a clearUnread the total holds none of this chat's count: the whole count goes in.
    const quint32 round = globalUnreadRound.load();
    const uint count = unreadCount.fetch_add(1) + 1;
    const bool inTotal = unreadRound.exchange(round) == round;
    addToGlobalUnread(inTotal ? 1 : count);
}

void Chat::keepForRefetch(quint64 id)
{
    refetchFrom = refetchFrom == 0 ? id : std::min(refetchFrom, id);
}

void Chat::loadHistoryFetch()
{
    SQLiteManager *store = SQLiteManager::instance();
    quint64 from = 0;
    if (historyFetchLoaded || getId() == 0 || !store || !store->historyFetchFrom(getId(), &from))
        return;
    historyFetchLoaded = true;
    if (from != 0)
        keepForRefetch(from);
}

void Chat::saveHistoryFetch()
{
    loadHistoryFetch();
    SQLiteManager *store = SQLiteManager::instance();
    if (!historyFetchLoaded || !store)
        return;
    quint64 from = refetchFrom;
    // From id 1 the stretch is all the chat's history, none of it ever loaded here: the window
    // and the full download ask for that.
    for (const quint64 hidden : {liveJumpedFrom, checkHidden ? checkFrom : 0}) {
        if (hidden > 1)
            from = from == 0 ? hidden : std::min(from, hidden);
    }
    // A failed write stays in memory, and is written at the next fetch or log-in.
    store->setHistoryFetchFrom(getId(), from);
}

void Chat::fetchMissedMessages()
{
    SQLiteManager *store = SQLiteManager::instance();
    // While the store still fails, its probe that writes asks again.
    if (refetchFrom == 0 || refetchUnderWay || !store || store->storageFailing())
        return;
    // A stretch still only in memory goes into the gaps first; while even that fails, the
    // next write that succeeds tries again.
    if (!recordMissedMessages())
        return;
    // Kept for a later run too, in case the store could not take it when it was lost.
    saveHistoryFetch();
    qCInfo(lcChat) << "Fetching the messages of chat" << getId() << "that it missed";
    refetchUnderWay = true;
    addHistoryRequest(refetchRequest());
}
