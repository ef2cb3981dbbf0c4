#include "client/Outbox.h"

#include "client/Chat.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/ThreadCheck.h"
#include "store/SQLiteManager.h"

#include <QDebug>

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

void Outbox::insertMessage(const QSharedPointer<Message> &m)
{
    const quint64 localId = m->getUniqueId();
    auto at = entries.begin();
    while (at != entries.end() && (at->edit || at->message->getUniqueId() < localId))
        ++at;
    insert(at, Entry{m, false, QByteArray(), 0, {}});
}

void Outbox::insert(Entries::iterator at, Entry entry)
{
    const quint64 second = entry.edit ? 0 : entry.message->getUniqueId();
    entry.rank = Rank{at == entries.end() ? nextRank++ : at->rank.first, second};
    const auto placed = entries.insert(at, std::move(entry));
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
    insertMessage(m);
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
    if (SQLiteManager *store = SQLiteManager::instance()) {
        for (auto it = ctx.knownChats.cbegin(); it != ctx.knownChats.cend(); ++it) {
            const QSharedPointer<Chat> chat = it.value().toStrongRef();
            if (!chat)
                continue;
            for (const QSharedPointer<Message> &row : store->getNonSendingHistory(chat->getId())) {
                if (!holds(row->getUniqueId()))
                    insertMessage(row);
            }
            // A file uploaded whole whose send has not gone (a log-out let it go): the rows of
            // this log-in's upload ends are held already.
            for (const QSharedPointer<Message> &row : store->getPendingHistory(chat->getId())) {
                if (row->IsFromMe() && row->isFileTransferFinished() && !holds(row->getUniqueId()))
                    insertMessage(row);
            }
        }
    }
    // A list that came back while a later log-in is under way: that one's list lets them go.
    if (!ctx.isSignedIn())
        return;
    reclaimLost();
    takenUp = true;
    pump();
}

void Outbox::hold()
{
    takenUp = false;
}

void Outbox::clear()
{
    chats.clear();
    entries.clear();
    takenUp = false;
}

void Outbox::answered(const QSharedPointer<Message> &m, bool edit)
{
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->edit == edit && it->message->getUniqueId() == m->getUniqueId() && it->requestId != 0) {
            erase(it);
            break;
        }
    }
    // A reply can come while the next log-in is under way: what waits goes after that one.
    pump();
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
    if (queue.unsent.empty() || queue.onTheirWay >= onTheirWayPerChat)
        return true;
    // A chat not known (yet): what it holds waits.
    const QSharedPointer<Chat> chat = ctx.knownChats.value(chatId).toStrongRef();
    if (!chat)
        return true;
    while (!queue.unsent.empty() && queue.onTheirWay < onTheirWayPerChat) {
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
    entry.requestId = ctx.messages->sendMessage(m);
    return entry.requestId != 0 ? Outcome::OnItsWay : Outcome::NotSent;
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
    entry.requestId = ctx.messages->editMessage(m, entry.text, encrypted, wraps);
    return entry.requestId != 0 ? Outcome::OnItsWay : Outcome::NotSent;
}
