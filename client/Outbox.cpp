#include "client/Outbox.h"

#include "client/Chat.h"
#include "client/HistorySync.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "client/ProtocolFields.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/ThreadCheck.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QSet>

#include <algorithm>

Outbox::Outbox(NetworkContext &ctx)
    : ctx(ctx)
{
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
    auto at = entries.end();
    for (auto it = entries.end(); it != entries.begin();) {
        --it;
        if (it->edit)
            continue;
        if (it->message->getUniqueId() < localId)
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
    ChatQueue &queue = queueOf(*entry);
    if (entry->requestId != 0) {
        --queue.onTheirWay;
    } else {
        const auto found = queue.unsent.find(entry->rank);
        if (found != queue.unsent.end() && found->second == entry)
            queue.unsent.erase(found);
    }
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
    insert(entries.end(), Entry{m, true, text, 0, {}});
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
            // Left at Sending by an earlier connection or run: the server may hold it.
            entry.earlier = true;
            insertMessage(std::move(entry));
        }
        // A file uploaded whole whose send has not gone (a log-out let it go): the rows of
        // this log-in's upload ends are held already.
        for (const QSharedPointer<Message> &row : store->getPendingHistory(chat.getId())) {
            if (row->IsFromMe() && row->isFileTransferFinished() && !holds(row->getUniqueId())) {
                Entry entry;
                entry.message = row;
                entry.earlier = true;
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
    // A look-up of this log-in answers no more: the message goes again after the next one.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it->parked)
            continue;
        it->parked = false;
        it->lookUp = 0;
        queueOf(*it).unsent.emplace(it->rank, it);
    }
}

void Outbox::clear()
{
    chats.clear();
    entries.clear();
    takenUp = false;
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
    pump();
}

void Outbox::refusedAsSent(Entries::iterator entry)
{
    const QSharedPointer<Message> m = entry->message;
    leaveRound(entry);
    SQLiteManager *store = SQLiteManager::instance();
    if (!store || !store->isOpen()) {
        entry->parked = true;
        return;
    }
    // A copy sent while the first was on its way: the first one's reply gave the row its id.
    if (!stillUnsent(*m, *store)) {
        entries.erase(entry);
        return;
    }
    // Refused on its first send: the number is another device's (a server that numbers per
    // account), the server's copy is not this message.
    if (entry->sends < 2 && !entry->earlier) {
        sendUnderNewNumber(entry);
        return;
    }
    // A send whose reply never came, or a row of an earlier connection or run: the server may
    // hold this very message. Later messages of the chat go on meanwhile; the copy, if there,
    // has the lower id.
    qCInfo(lcProtocol) << "Message" << m->getUniqueId() << "was refused as sent already; looking for the server's copy";
    entry->parked = true;
    entry->lookUp = ++lookUps;
    const quint64 lookUp = entry->lookUp;
    ctx.history->findOwnCopy(m->getContactId(), m->getServerId(false), entry->sentTexts,
                             entry->earlier ? m->getText() : QByteArray(),
                             [this, m, lookUp](const QJsonObject &copy) { serverCopyFound(m, lookUp, copy); });
}

void Outbox::serverCopyFound(const QSharedPointer<Message> &m, quint64 lookUp, const QJsonObject &copy)
{
    const auto entry = find(m, false);
    if (entry == entries.end() || !entry->parked || entry->lookUp != lookUp)
        return;
    SQLiteManager *store = SQLiteManager::instance();
    if (!store || !store->isOpen()) {
        entry->lookUp = 0;
        return;
    }
    if (!stillUnsent(*m, *store)) {
        entries.erase(entry);
    } else if (copy.isEmpty()) {
        sendUnderNewNumber(entry);
    } else {
        entries.erase(entry);
        const quint64 serverId = ProtocolFields::serverIdOf(copy.value(QStringLiteral("id")));
        qCInfo(lcProtocol) << "Message" << m->getUniqueId() << "is the server's message" << serverId;
        // The same as the reply the lost send would have had (a copy a history page stored as a
        // row of its own gives way when the id is written).
        ctx.messages->onMessageSent(copy, m);
    }
    pump();
}

void Outbox::sendUnderNewNumber(Entries::iterator entry)
{
    leaveRound(entry);
    Entry moved = std::move(*entry);
    entries.erase(entry);
    const quint64 oldId = moved.message->getUniqueId();
    if (moved.message->renewLocalId()) {
        qCInfo(lcProtocol) << "Message" << oldId << "goes again as" << moved.message->getUniqueId();
        moved.sends = 0;
        moved.earlier = false;
        moved.parked = false;
    } else {
        // Gone, or the store could not renumber it: it goes again after the next log-in.
        qCWarning(lcProtocol) << "Message" << oldId << "could not take a new number; it waits for the next log-in";
        moved.parked = true;
    }
    moved.lookUp = 0;
    insertMessage(std::move(moved));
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
        for (auto it = chats.begin(); it != chats.end() && takenUp && ctx.isSignedIn();) {
            if (!pumpChat(it->first, it->second))
                break;
            const bool idle = it->second.unsent.empty() && it->second.onTheirWay == 0;
            it = idle ? chats.erase(it) : std::next(it);
        }
    } while (pumpAgain);
    pumping = false;
}

bool Outbox::pumpChat(quint32 chatId, ChatQueue &queue)
{
    // The chats with something to send share the window: however many chats a backlog fills,
    // a text typed to another one waits behind about the window's worth at the server.
    const int window = std::max(1, onTheirWayInAll / int(chats.size()));
    if (queue.unsent.empty() || queue.onTheirWay >= window)
        return true;
    // A chat not known (yet): what it holds waits.
    const QSharedPointer<Chat> chat = ctx.knownChats.value(chatId).toStrongRef();
    if (!chat)
        return true;
    while (!queue.unsent.empty() && queue.onTheirWay < window) {
        ++visited;
        const auto next = queue.unsent.begin();
        const Entries::iterator entry = next->second;
        const Outcome outcome = dispatch(*entry, *chat);
        if (outcome == Outcome::NotSent)
            return false;
        queue.unsent.erase(next);
        if (outcome == Outcome::Done) {
            entries.erase(entry);
        } else {
            ++queue.onTheirWay;
        }
    }
    return true;
}

Outbox::Outcome Outbox::dispatch(Entry &entry, Chat &chat)
{
    return entry.edit ? dispatchEdit(entry, chat) : dispatchMessage(entry, chat);
}

Outbox::Outcome Outbox::dispatchMessage(Entry &entry, Chat &chat)
{
    const QSharedPointer<Message> m = entry.message;
    SQLiteManager *store = SQLiteManager::instance();
    // Without the account database nothing can be told of the row: it waits.
    if (!store || !store->isOpen())
        return Outcome::NotSent;
    // Taken by the server already (its reply gave the row its id), or deleted meanwhile.
    if (!stillUnsent(*m, *store)) {
        qCInfo(lcProtocol) << "Message" << m->getUniqueId() << "is sent or gone; not sent again";
        return Outcome::Done;
    }
    if (!chat.encryptForSending(m))
        return Outcome::Done;
    entry.requestId = ctx.messages->sendMessage(m, [this, m](MessageExchange::SendOutcome outcome) {
        answered(m, false, outcome == MessageExchange::SendOutcome::AlreadySent);
    });
    if (entry.requestId == 0)
        return Outcome::NotSent;
    entry.sentTexts.append(m->getEncryptedText());
    ++entry.sends;
    return Outcome::OnItsWay;
}

Outbox::Outcome Outbox::dispatchEdit(Entry &entry, Chat &chat)
{
    const QSharedPointer<Message> m = entry.message;
    const quint64 serverId = m->getServerId(true);
    if (serverId == 0) {
        qCWarning(lcProtocol) << "The edit of message" << m->getUniqueId() << "is dropped: the message has no server id";
        return Outcome::Done;
    }
    QString encrypted;
    QMap<quint32, QString> wraps;
    if (!chat.encryptText(entry.text, &encrypted, &wraps)) {
        // The message keeps its text: the same edit can be made again.
        qCWarning(lcChat) << "Chat: could not encrypt the edit of message" << m->getUniqueId();
        return Outcome::Done;
    }
    entry.requestId = ctx.messages->editMessage(m, entry.text, encrypted, wraps, [this, m] { answered(m, true, false); });
    return entry.requestId != 0 ? Outcome::OnItsWay : Outcome::NotSent;
}
