#include "client/Outbox.h"

#include "client/Chat.h"
#include "client/HistorySync.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "client/ProtocolFields.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/RunOnThread.h"
#include "core/ThreadCheck.h"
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

void Outbox::insertMessage(Entry entry)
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
    insert(at, std::move(entry));
}

void Outbox::insert(Entries::iterator at, Entry entry)
{
    const quint64 second = entry.edit ? 0 : entry.message->getUniqueId();
    entry.rank = Rank{at == entries.end() ? nextRank++ : at->rank.first, second};
    const auto placed = entries.insert(at, std::move(entry));
    if (!placed->parked)
        queueOf(*placed).unsent.emplace(placed->rank, placed);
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
            queue.unsent.emplace(it->rank, it);
        }
    }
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
    // A list that came back while a later log-in is under way: that one's list lets them go.
    const bool signedIn = ctx.isSignedIn();
    if (signedIn) {
        reclaimLost();
        takenUp = true;
        runDueLookUps();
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

void Outbox::answered(const QSharedPointer<Message> &m, bool edit, bool alreadySent)
{
    const auto it = find(m, edit);
    if (it != entries.end() && it->requestId != 0) {
        if (alreadySent)
            refusedAsSent(it);
        else
            erase(it);
    }
    // A reply can come while the next log-in is under way: what waits goes after that one.
    // The answers of a burst free their places together: one round (one record write) follows.
    pumpSoon();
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
    entry->eventId = sends.eventId;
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
        quint64 eventsAfter = std::numeric_limits<quint64>::max();
        QSet<QByteArray> digests;
        for (Entry *row : rows) {
            row->lookUp = lookUp;
            row->lookUpDue = false;
            afterId = std::min(afterId, row->message->getServerId(false));
            eventsAfter = std::min(eventsAfter, row->eventId);
            for (const QByteArray &digest : qAsConst(row->earlier))
                digests.insert(digest);
        }
        ctx.history->findOwnCopies(chatId, afterId, digests, int(rows.size()), eventsAfter,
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
        const QSharedPointer<Message> m = it->message;
        const QList<QByteArray> earlier = it->earlier;
        it = entries.erase(it);
        if (!stillUnsent(*m, *store))
            continue;
        const auto copy = std::find_if(earlier.begin(), earlier.end(),
                                       [&](const QByteArray &digest) { return found.byDigest.contains(digest); });
        // Above the row's place: a copy's id is higher than every id stored when the row was
        // made (1 stands for none).
        const quint64 above = m->getServerId(false) <= 1 ? 1 : m->getServerId(false) + 1;
        const auto reaches = [above](quint64 id) { return id >= above; };
        if (copy != earlier.end()) {
            const QJsonObject message = found.byDigest.value(*copy);
            qCInfo(lcProtocol) << "Message" << m->getUniqueId() << "is the server's message"
                               << ProtocolFields::serverIdOf(message.value(QStringLiteral("id")));
            // The same as the reply the lost send would have had, with the status the copy has
            // reached (a copy a history page stored as a row of its own gives way when the id
            // is written).
            ctx.messages->onMessageSent(message, m);
        } else if (std::any_of(found.deleted.begin(), found.deleted.end(), reaches)
                   || std::any_of(found.clearedUpTo.begin(), found.clearedUpTo.end(), reaches)) {
            qCInfo(lcProtocol) << "Message" << m->getUniqueId() << "was taken by the server and deleted since; its row goes";
            ctx.messages->dropTakenBack(m);
        } else {
            // The number is taken, but by no copy of this row that the history holds: the
            // server took this message and lost it, or another device took the number first (a
            // server that numbers per account). Neither dropped nor sent twice: the user sees
            // it not sent.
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
        quint64 eventId = 0;
        bool eventIdRead = false;
        for (auto next = queue.unsent.begin();
             next != queue.unsent.end() && queue.onTheirWay + int(round.entries.size()) < window;) {
            ++visited;
            const Entries::iterator entry = next->second;
            if (!entry->edit && !prepareMessage(*entry, *chat, *store)) {
                next = queue.unsent.erase(next);
                entries.erase(entry);
                continue;
            }
            if (!entry->edit) {
                if (!std::exchange(eventIdRead, true))
                    eventId = store->getLastMessagesEventId(chatId);
                records.append(SendRecord{entry->message->getUniqueId(), entry->digest, eventId});
            }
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
    return ctx.messages->sendMessage(m, [this, m](MessageExchange::SendOutcome outcome) {
        answered(m, false, outcome == MessageExchange::SendOutcome::AlreadySent);
    });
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
    return ctx.messages->editMessage(m, entry.text, encrypted, wraps, [this, m] { answered(m, true, false); });
}
