#include "client/Outbox.h"

#include "client/Chat.h"
#include "client/HistorySync.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "client/ProtocolFields.h"
#include "client/SentConfirmations.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/RunOnThread.h"
#include "core/ThreadCheck.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <vector>

Outbox::Outbox(NetworkContext &ctx)
    : ctx(ctx)
    , retryTimer(new QTimer(&ctx.front))
{
    retryTimer->setSingleShot(true);
    QObject::connect(retryTimer, &QTimer::timeout, &ctx.front, [this] {
        // A connection that ended runs what is due after its next log-in.
        if (!takenUp || !this->ctx.isSignedIn())
            return;
        runDueLookUps();
        pump();
    });
}

Outbox::~Outbox()
{
    delete retryTimer;
}

bool Outbox::holds(quint64 localId) const
{
    for (const Entry &entry : entries) {
        if (!entry.edit && entry.message->getUniqueId() == localId)
            return true;
    }
    return false;
}

bool Outbox::onItsWay(const Entry &entry) const
{
    return entry.requestId != 0 && ctx.awaitsReply(entry.requestId);
}

bool Outbox::stillUnsent(const Message &m, SQLiteManager &store)
{
    return m.getServerId(true) == 0 && store.isUnsent(m.getUniqueId());
}

Outbox::Entries::iterator Outbox::insertMessage(Entry entry)
{
    const quint64 localId = entry.message->getUniqueId();
    // Looked for from the end: a backlog's rows come in order, each going after all the others.
    // By the ids the entries came with: a renumbered one keeps its place.
    auto at = entries.end();
    for (auto it = entries.end(); it != entries.begin();) {
        --it;
        if (it->edit)
            continue;
        if (it->rank.second < localId)
            break;
        at = it;
    }
    return insert(at, std::move(entry));
}

Outbox::Entries::iterator Outbox::insert(Entries::iterator at, Entry entry)
{
    const quint64 second = entry.edit ? 0 : entry.message->getUniqueId();
    entry.rank = Rank{at == entries.end() ? nextRank++ : at->rank.first, second};
    const auto placed = entries.insert(at, std::move(entry));
    if (!placed->parked)
        queueOf(*placed).unsent.emplace(placed->rank, placed);
    return placed;
}

Outbox::ChatQueue &Outbox::queueOf(const Entry &entry)
{
    return chats[entry.message->getContactId()];
}

void Outbox::erase(Entries::iterator entry)
{
    leaveRound(entry);
    entries.erase(entry);
}

void Outbox::leaveRound(Entries::iterator entry)
{
    ChatQueue &queue = queueOf(*entry);
    if (entry->requestId != 0) {
        --queue.onTheirWay;
        entry->requestId = 0;
        return;
    }
    const auto found = queue.unsent.find(entry->rank);
    if (found != queue.unsent.end() && found->second == entry)
        queue.unsent.erase(found);
}

void Outbox::reclaimLost()
{
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->requestId != 0 && !ctx.awaitsReply(it->requestId)) {
            it->requestId = 0;
            ChatQueue &queue = queueOf(*it);
            --queue.onTheirWay;
            if (it->withdrawn) {
                // Deleted while on its way: never sent again, its copy (if taken) looked for.
                it->parked = true;
                it->lookUpDue = true;
                continue;
            }
            queue.unsent.emplace(it->rank, it);
        }
    }
}

Outbox::Entries::iterator Outbox::findMessage(quint64 localId)
{
    return std::find_if(entries.begin(), entries.end(),
                        [localId](const Entry &entry) { return !entry.edit && entry.message->getUniqueId() == localId; });
}

Outbox::Entries::iterator Outbox::find(const QSharedPointer<Message> &m, bool edit)
{
    return std::find_if(entries.begin(), entries.end(),
                        [&](const Entry &entry) { return entry.edit == edit && entry.message == m; });
}

void Outbox::send(const QSharedPointer<Message> &m)
{
    ZELVO_CHECK_THREAD(&ctx.front);
    if (!m)
        return;
    if (m->getServerId(true) != 0) {
        qCInfo(lcProtocol) << "Message" << m->getUniqueId() << "has its server id; not sent again";
        return;
    }
    if (holds(m->getUniqueId()))
        return;
    Entry entry;
    entry.message = m;
    insertMessage(std::move(entry));
    if (!ctx.isSignedIn() || !takenUp)
        qCInfo(lcProtocol) << "Message" << m->getUniqueId() << "waits for the completed log-in";
    pump();
}

void Outbox::edit(const QSharedPointer<Message> &m, const QByteArray &text)
{
    ZELVO_CHECK_THREAD(&ctx.front);
    if (!m)
        return;
    // The text the server holds once what is on its way has arrived.
    QByteArray current = m->getText();
    auto waiting = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it->edit || it->message->getUniqueId() != m->getUniqueId())
            continue;
        if (onItsWay(*it)) {
            current = it->text;
            waiting = entries.end();
        } else {
            waiting = it;
        }
    }
    if (waiting != entries.end()) {
        // A later edit of the same message replaces one that has not left.
        if (text == current)
            erase(waiting);
        else
            waiting->text = text;
        return;
    }
    if (text == current)
        return;
    Entry entry;
    entry.message = m;
    entry.edit = true;
    entry.text = text;
    insert(entries.end(), std::move(entry));
    if (!ctx.isSignedIn() || !takenUp)
        qCInfo(lcProtocol) << "The edit of message" << m->getUniqueId() << "waits for the completed log-in";
    pump();
}

void Outbox::takeUpStored()
{
    ZELVO_CHECK_THREAD(&ctx.front);
    SQLiteManager *store = SQLiteManager::instance();
    // Looked up once: a backlog's rows are many.
    QSet<quint64> held;
    QSet<quint32> holding;
    for (const Entry &entry : entries) {
        holding.insert(entry.message->getContactId());
        if (!entry.edit)
            held.insert(entry.message->getUniqueId());
    }
    const auto takeUpChat = [this, store, &held](const Chat &chat) {
        if (!store)
            return;
        for (const QSharedPointer<Message> &row : store->getNonSendingHistory(chat.getId())) {
            if (held.contains(row->getUniqueId()))
                continue;
            Entry entry;
            entry.message = row;
            insertMessage(std::move(entry));
        }
        // A file uploaded whole whose send has not gone (a log-out let it go): the rows of
        // this log-in's upload ends are held already.
        for (const QSharedPointer<Message> &row : store->getPendingHistory(chat.getId())) {
            if (row->IsFromMe() && row->isFileTransferFinished() && !held.contains(row->getUniqueId())) {
                Entry entry;
                entry.message = row;
                insertMessage(std::move(entry));
            }
        }
    };
    // The chats that hold something first, and what waits goes before the other chats' stored
    // rows are read: a text typed while the log-in went on goes at once, not behind the reading
    // of another chat's backlog. A chat's stored rows are in before any of its own go.
    QList<QSharedPointer<Chat>> later;
    for (auto it = ctx.knownChats.cbegin(); it != ctx.knownChats.cend(); ++it) {
        const QSharedPointer<Chat> chat = it.value().toStrongRef();
        if (!chat)
            continue;
        if (holding.contains(chat->getId()))
            takeUpChat(*chat);
        else
            later.append(chat);
    }
    if (store)
        takeUpDeletions(*store, held);
    // A list that came back while a later log-in is under way: that one's list lets them go.
    const bool signedIn = ctx.isSignedIn();
    if (signedIn) {
        reclaimLost();
        takenUp = true;
        runDueLookUps();
        sendDeletions();
        pump();
    }
    for (const QSharedPointer<Chat> &chat : qAsConst(later))
        takeUpChat(*chat);
    if (signedIn)
        pump();
}

void Outbox::hold()
{
    takenUp = false;
    retryTimer->stop();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it->parked)
            continue;
        // A look-up of this log-in answers no more: it runs again after the next one (the
        // server holds the number; sent again, the message would only be refused).
        if (it->lookUp != 0 || it->lookUpDue) {
            it->lookUp = 0;
            it->lookUpDue = true;
            continue;
        }
        // A deletion on its way goes again after the next log-in when this one took it.
        if (it->withdrawn)
            continue;
        it->parked = false;
        queueOf(*it).unsent.emplace(it->rank, it);
    }
}

void Outbox::clear()
{
    chats.clear();
    entries.clear();
    takenUp = false;
    lookUpChats.clear();
    retryTimer->stop();
    retryMs = 0;
}

void Outbox::sent(const QSharedPointer<Message> &m, const QJsonObject &reply)
{
    const auto it = find(m, false);
    const bool awaited = it != entries.end() && it->requestId != 0;
    if (awaited && it->withdrawn) {
        withdrawnSent(it, reply);
    } else {
        ctx.messages->onMessageSent(reply, m);
        if (awaited && ProtocolFields::isError(reply) && ProtocolFields::hasErrorCode(reply, "message_already_sent"))
            refusedAsSent(it);
        else if (awaited)
            erase(it);
    }
    // A reply can come while the next log-in is under way: what waits goes after that one.
    // The answers of a burst free their places together: one round (one record write) follows.
    pumpSoon();
}

void Outbox::edited(const QSharedPointer<Message> &m)
{
    const auto it = find(m, true);
    if (it != entries.end() && it->requestId != 0)
        erase(it);
    pumpSoon();
}

void Outbox::withdrawnSent(Entries::iterator entry, const QJsonObject &reply)
{
    leaveRound(entry);
    entry->parked = true;
    const quint64 copyId = ctx.messages->onWithdrawnMessageSent(reply, entry->message);
    const quint64 localId = entry->message->getUniqueId();
    if (copyId != 0) {
        deleteCopy(entry, copyId);
        return;
    }
    if (!ProtocolFields::isError(reply)) {
        // An answer without the copy's id: whether it was taken is not known.
        entry->lookUpDue = true;
        lookUpSoon(entry->message->getContactId());
        return;
    }
    if (ProtocolFields::hasErrorCode(reply, "message_already_sent")) {
        // This send was not taken; an earlier one may have been.
        entry->earlier.removeOne(entry->digest);
        if (!entry->earlier.isEmpty()) {
            qCInfo(lcProtocol) << "Deleted message" << localId << "was refused as sent already; looking for its copy";
            entry->lookUpDue = true;
            lookUpSoon(entry->message->getContactId());
            return;
        }
    }
    qCInfo(lcProtocol) << "Deleted message" << localId << "was not taken by the server";
    forget(entry);
}

void Outbox::withdraw(const QSharedPointer<Message> &m)
{
    ZELVO_CHECK_THREAD(&ctx.front);
    SQLiteManager *store = SQLiteManager::instance();
    if (!m || !store || !store->isOpen())
        return;
    // An answer kept for this turn gives the row its id first.
    ctx.messages->confirmations->flush();
    const quint64 localId = m->getUniqueId();
    const auto dropped = [m] { queueOnThreadOf(m.data(), [message = m.data()] { emit message->deleteMe(); }); };
    auto entry = findMessage(localId);
    bool rowThere = false;
    quint64 serverId = 0;
    RecordedSends sends;
    if (!store->rowServerId(localId, &rowThere, &serverId) || !store->recordedSends(localId, &sends)) {
        qCWarning(lcProtocol) << "Message" << localId << "is not deleted: its row cannot be read";
        return;
    }
    if (!rowThere) {
        // Gone already (deleted meanwhile, or a deletion kept for it).
        dropped();
        return;
    }
    const bool onItsWay = entry != entries.end() && this->onItsWay(*entry);
    // Nothing of it can have reached the server: it goes at once and never leaves.
    if (!onItsWay && serverId == 0 && sends.digests.isEmpty()) {
        if (entry != entries.end())
            erase(entry);
        store->removeMessageByLocalId(localId);
        qCInfo(lcProtocol) << "Message" << localId << "was deleted before it went";
        dropped();
        return;
    }
    if (!store->deferDeletion(localId)) {
        qCWarning(lcProtocol) << "Message" << localId << "is not deleted: its deletion cannot be stored";
        return;
    }
    dropped();
    qCInfo(lcProtocol) << "Message" << localId << "was deleted before it was confirmed; its copy, if taken, goes too";
    if (entry == entries.end()) {
        Entry added;
        added.message = m;
        added.parked = true;
        entry = insertMessage(std::move(added));
    } else if (!onItsWay && !entry->parked) {
        leaveRound(entry);
        entry->parked = true;
    }
    entry->withdrawn = true;
    // A look-up under way looks for what it needs already; its answer counts for the deletion.
    if (entry->lookUp == 0)
        entry->earlier = sends.digests;
    if (serverId != 0) {
        deleteCopy(entry, serverId);
    } else if (!onItsWay && entry->lookUp == 0) {
        entry->lookUpDue = true;
        lookUpSoon(m->getContactId());
    }
}

void Outbox::deleteCopy(Entries::iterator entry, quint64 copyId)
{
    entry->copyId = copyId;
    entry->lookUpDue = false;
    if (SQLiteManager *store = SQLiteManager::instance())
        store->setDeletionCopy(entry->message->getUniqueId(), copyId);
    qCInfo(lcProtocol) << "The copy" << copyId << "of deleted message" << entry->message->getUniqueId()
                       << "is deleted for everyone";
    sendDeletions();
}

void Outbox::sendDeletions()
{
    if (!takenUp || !ctx.isSignedIn())
        return;
    for (Entry &entry : entries) {
        if (!entry.withdrawn || entry.copyId == 0 || (entry.deletion != 0 && ctx.awaitsReply(entry.deletion)))
            continue;
        const quint64 localId = entry.message->getUniqueId();
        entry.deletion = ctx.history->deleteForEveryone({entry.copyId}, [this, localId](bool deleted) {
            const auto it = findMessage(localId);
            if (it == entries.end() || !it->withdrawn)
                return;
            it->deletion = 0;
            // Refused, it is asked again after the next log-in.
            if (deleted)
                forget(it);
        });
    }
}

void Outbox::forget(Entries::iterator entry)
{
    if (SQLiteManager *store = SQLiteManager::instance())
        store->forgetDeletion(entry->message->getUniqueId());
    entries.erase(entry);
}

void Outbox::takeUpDeletions(SQLiteManager &store, const QSet<quint64> &held)
{
    QList<DeferredDeletion> kept;
    if (!store.deferredDeletions(&kept)) {
        qCWarning(lcProtocol) << "The deletions of unconfirmed messages cannot be read; they wait for the next log-in";
        return;
    }
    for (const DeferredDeletion &deletion : qAsConst(kept)) {
        if (held.contains(deletion.localId))
            continue;
        if (deletion.copyId == 0 && deletion.digests.isEmpty()) {
            store.forgetDeletion(deletion.localId);
            continue;
        }
        // Stands for the row that is gone: what the look-up and the deletion need of it.
        QSharedPointer<Message> row(new Message(deletion.localId), Utils::deleteLaterDeleter);
        row->setChatId(deletion.chatId);
        row->setVirtualServerId(qint64(deletion.virtualId));
        Entry entry;
        entry.message = row;
        entry.parked = true;
        entry.withdrawn = true;
        entry.copyId = deletion.copyId;
        entry.earlier = deletion.digests;
        entry.lookUpDue = deletion.copyId == 0;
        insertMessage(std::move(entry));
    }
}

void Outbox::pumpSoon()
{
    if (std::exchange(pumpQueued, true))
        return;
    queueOnThreadOf(&ctx.front, [this] {
        pumpQueued = false;
        pump();
    });
}

void Outbox::refusedAsSent(Entries::iterator entry)
{
    leaveRound(entry);
    entry->parked = true;
    entry->lookUpDue = true;
    settle(entry);
}

void Outbox::settle(Entries::iterator entry)
{
    // Deleted by the user: its row is gone, and what may have gone is in earlier already.
    if (entry->withdrawn) {
        if (entry->earlier.isEmpty())
            forget(entry);
        else
            lookUpSoon(entry->message->getContactId());
        return;
    }
    const QSharedPointer<Message> m = entry->message;
    SQLiteManager *store = SQLiteManager::instance();
    // Nothing can be told without the account database: it is due after the next log-in.
    if (!store || !store->isOpen())
        return;
    // A copy sent while the first was on its way: the first one's reply gave the row its id.
    if (!stillUnsent(*m, *store)) {
        entries.erase(entry);
        return;
    }
    RecordedSends sends;
    if (!store->recordedSends(m->getUniqueId(), &sends)) {
        retryLater();
        return;
    }
    entry->lookUpDue = false;
    if (!sends.known) {
        // Sent by an earlier version, which kept nothing to know the server's copy by: it may
        // be there, or the number another device's. Neither dropped nor sent twice.
        qCWarning(lcProtocol) << "Message" << m->getUniqueId()
                              << "was refused as sent already and cannot be told from another; shown as not sent";
        entries.erase(entry);
        ctx.messages->markNotSent(m);
        return;
    }
    QList<QByteArray> earlier = sends.digests;
    earlier.removeOne(entry->digest);
    // No send before the refused one under this number: the server's message is another
    // device's (a server that numbers per account).
    if (earlier.isEmpty()) {
        sendUnderNewNumber(entry);
        return;
    }
    // A send whose reply never came, in this run or an earlier one: the server may hold this
    // very message. Later messages of the chat go on meanwhile; the copy, if there, has the
    // lower id.
    qCInfo(lcProtocol) << "Message" << m->getUniqueId() << "was refused as sent already; looking for the server's copy";
    entry->earlier = earlier;
    entry->lookUpDue = true;
    lookUpSoon(m->getContactId());
}

void Outbox::runDueLookUps()
{
    for (auto it = entries.begin(); it != entries.end() && takenUp && ctx.isSignedIn();) {
        const auto next = std::next(it);
        if (it->parked && it->lookUpDue && it->lookUp == 0)
            settle(it);
        it = next;
    }
}

void Outbox::lookUpSoon(quint32 chatId)
{
    lookUpChats.insert(chatId);
    if (std::exchange(lookUpQueued, true))
        return;
    queueOnThreadOf(&ctx.front, [this] {
        lookUpQueued = false;
        startLookUps();
    });
}

void Outbox::startLookUps()
{
    // A connection that ended runs its due look-ups after its next log-in.
    if (!takenUp || !ctx.isSignedIn())
        return;
    for (const quint32 chatId : std::exchange(lookUpChats, {})) {
        std::vector<Entry *> rows;
        bool underWay = false;
        for (Entry &entry : entries) {
            if (entry.edit || entry.message->getContactId() != chatId)
                continue;
            underWay = underWay || entry.lookUp != 0;
            if (entry.parked && entry.lookUpDue && entry.lookUp == 0 && !entry.earlier.isEmpty())
                rows.push_back(&entry);
        }
        // The one under way asks again for those that came due meanwhile.
        if (rows.empty() || underWay)
            continue;
        const quint64 lookUp = ++lookUps;
        quint64 afterId = std::numeric_limits<quint64>::max();
        QSet<QByteArray> digests;
        for (Entry *row : rows) {
            row->lookUp = lookUp;
            row->lookUpDue = false;
            afterId = std::min(afterId, row->message->getServerId(false));
            for (const QByteArray &digest : qAsConst(row->earlier))
                digests.insert(digest);
        }
        ctx.history->findOwnCopies(chatId, afterId, digests, int(rows.size()),
                                   [this, chatId, lookUp](const HistorySync::OwnCopies &found) {
                                       copiesFound(chatId, lookUp, found);
                                   });
    }
}

void Outbox::copiesFound(quint32 chatId, quint64 lookUp, const HistorySync::OwnCopies &found)
{
    SQLiteManager *store = SQLiteManager::instance();
    const bool storeOpen = store && store->isOpen();
    // Only a complete read tells; without it (or the account database) the rows wait and it
    // is asked again.
    const bool decided = found.read && storeOpen;
    int answered = 0;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->edit || it->lookUp != lookUp) {
            ++it;
            continue;
        }
        ++answered;
        if (!decided) {
            it->lookUp = 0;
            it->lookUpDue = true;
            ++it;
            continue;
        }
        const auto copy = std::find_if(it->earlier.cbegin(), it->earlier.cend(),
                                       [&](const QByteArray &digest) { return found.byDigest.contains(digest); });
        const QJsonObject message = copy != it->earlier.cend() ? found.byDigest.value(*copy) : QJsonObject();
        const quint64 copyId = ProtocolFields::serverIdOf(message.value(QStringLiteral("id")));
        const auto here = it++;
        if (here->withdrawn) {
            here->lookUp = 0;
            if (copyId != 0) {
                deleteCopy(here, copyId);
            } else {
                qCInfo(lcProtocol) << "Deleted message" << here->message->getUniqueId() << "has no copy on the server";
                forget(here);
            }
            continue;
        }
        const QSharedPointer<Message> m = here->message;
        entries.erase(here);
        if (!stillUnsent(*m, *store))
            continue;
        if (!message.isEmpty()) {
            qCInfo(lcProtocol) << "Message" << m->getUniqueId() << "is the server's message" << copyId;
            // The same as the reply the lost send would have had, with the status the copy has
            // reached (a copy a history page stored as a row of its own gives way when the id
            // is written).
            ctx.messages->onMessageSent(message, m);
        } else {
            // The number is taken, but by no copy of this row that the history holds: the
            // server took this message and lost it or deleted it since, or another device took
            // the number first (a server that numbers per account). Neither dropped nor sent
            // twice: the user sees it not sent.
            qCWarning(lcProtocol) << "Message" << m->getUniqueId()
                                  << "was refused as sent already and has no copy on the server; shown as not sent";
            ctx.messages->markNotSent(m);
        }
    }
    // A look-up a connection's end let go of: its rows are due again already.
    if (answered == 0)
        return;
    if (!decided) {
        retryLater();
        return;
    }
    retryMs = 0;
    // Rows of the chat that came due while this one was under way.
    lookUpSoon(chatId);
    pump();
}

void Outbox::sendUnderNewNumber(Entries::iterator entry)
{
    leaveRound(entry);
    entry->lookUp = 0;
    entry->lookUpDue = false;
    entry->digest.clear();
    entry->earlier.clear();
    const quint64 oldId = entry->message->getUniqueId();
    if (!entry->message->renewLocalId()) {
        // Gone, or the store could not renumber it: it goes again after the next log-in.
        qCWarning(lcProtocol) << "Message" << oldId << "could not take a new number; it waits for the next log-in";
        entry->parked = true;
        return;
    }
    qCInfo(lcProtocol) << "Message" << oldId << "goes again as" << entry->message->getUniqueId();
    entry->parked = false;
    queueOf(*entry).unsent.emplace(entry->rank, entry);
}

void Outbox::retryLater()
{
    if (retryTimer->isActive())
        return;
    retryMs = retryMs == 0 ? retryFirstMs : std::min(2 * retryMs, retryMaxMs);
    retryTimer->start(retryMs);
}

void Outbox::pump()
{
    if (pumping) {
        pumpAgain = true;
        return;
    }
    pumping = true;
    do {
        pumpAgain = false;
        if (takenUp && ctx.isSignedIn())
            pumpRound();
    } while (pumpAgain);
    pumping = false;
}

void Outbox::pumpRound()
{
    SQLiteManager *store = SQLiteManager::instance();
    // Without the account database nothing can be told of the rows: they wait.
    if (!store || !store->isOpen())
        return;
    struct ChatRound
    {
        ChatQueue *queue = nullptr;
        QSharedPointer<Chat> chat;
        std::vector<Entries::iterator> entries;
    };
    std::vector<ChatRound> rounds;
    QList<SendRecord> records;
    // The chats with something to send share the window: however many chats a backlog fills,
    // a text typed to another one waits behind about the window's worth at the server.
    const int window = std::max(1, onTheirWayInAll / int(std::max<size_t>(1, chats.size())));
    for (auto &[chatId, queue] : chats) {
        if (queue.unsent.empty() || queue.onTheirWay >= window)
            continue;
        // A chat not known (yet): what it holds waits.
        const QSharedPointer<Chat> chat = ctx.knownChats.value(chatId).toStrongRef();
        if (!chat)
            continue;
        ChatRound round{&queue, chat, {}};
        for (auto next = queue.unsent.begin();
             next != queue.unsent.end() && queue.onTheirWay + int(round.entries.size()) < window;) {
            ++visited;
            const Entries::iterator entry = next->second;
            if (!entry->edit && !prepareMessage(*entry, *chat, *store)) {
                next = queue.unsent.erase(next);
                entries.erase(entry);
                continue;
            }
            if (!entry->edit)
                records.append(SendRecord{entry->message->getUniqueId(), entry->digest});
            round.entries.push_back(entry);
            ++next;
        }
        if (!round.entries.empty())
            rounds.push_back(std::move(round));
    }
    // What identifies each send is stored before any of the round goes, in one write.
    if (!store->recordSends(records)) {
        qCWarning(lcProtocol) << "The sends of" << records.size() << "messages could not be recorded; they wait";
        retryLater();
        return;
    }
    // The chats with least on their way first: a text typed to a quiet chat goes ahead of the
    // places a backlog's answers freed.
    std::stable_sort(rounds.begin(), rounds.end(), [](const ChatRound &a, const ChatRound &b) {
        return a.queue->onTheirWay < b.queue->onTheirWay;
    });
    for (ChatRound &round : rounds) {
        for (const Entries::iterator entry : round.entries) {
            bool dropped = false;
            const quint64 requestId = dispatch(*entry, *round.chat, &dropped);
            // The connection is closed: the rest waits for the next log-in.
            if (requestId == 0 && !dropped)
                return;
            round.queue->unsent.erase(entry->rank);
            if (dropped) {
                entries.erase(entry);
                continue;
            }
            entry->requestId = requestId;
            ++round.queue->onTheirWay;
        }
    }
    for (auto it = chats.begin(); it != chats.end();)
        it = it->second.unsent.empty() && it->second.onTheirWay == 0 ? chats.erase(it) : std::next(it);
}

bool Outbox::prepareMessage(Entry &entry, Chat &chat, SQLiteManager &store)
{
    const QSharedPointer<Message> m = entry.message;
    // Taken by the server already (its reply gave the row its id), or deleted meanwhile.
    if (!stillUnsent(*m, store)) {
        qCInfo(lcProtocol) << "Message" << m->getUniqueId() << "is sent or gone; not sent again";
        return false;
    }
    if (!chat.encryptForSending(m))
        return false;
    entry.digest = SendRecord::digestOf(m->getEncryptedText());
    return true;
}

quint64 Outbox::dispatch(Entry &entry, Chat &chat, bool *dropped)
{
    if (entry.edit)
        return dispatchEdit(entry, chat, dropped);
    const QSharedPointer<Message> m = entry.message;
    return ctx.messages->sendMessage(m, [this, m](const QJsonObject &reply) { sent(m, reply); });
}

quint64 Outbox::dispatchEdit(Entry &entry, Chat &chat, bool *dropped)
{
    const QSharedPointer<Message> m = entry.message;
    const quint64 serverId = m->getServerId(true);
    if (serverId == 0) {
        qCWarning(lcProtocol) << "The edit of message" << m->getUniqueId() << "is dropped: the message has no server id";
        *dropped = true;
        return 0;
    }
    QString encrypted;
    QMap<quint32, QString> wraps;
    if (!chat.encryptText(entry.text, &encrypted, &wraps)) {
        // The message keeps its text: the same edit can be made again.
        qCWarning(lcChat) << "Chat: could not encrypt the edit of message" << m->getUniqueId();
        *dropped = true;
        return 0;
    }
    return ctx.messages->editMessage(m, entry.text, encrypted, wraps, [this, m] { edited(m); });
}
