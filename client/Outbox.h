#pragma once

#include "client/HistorySync.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QSharedPointer>

#include <list>
#include <map>
#include <utility>

class Chat;
class Message;
class NetworkContext;
class QTimer;
class SQLiteManager;

// The one way out for what the user writes. Every outgoing message (a typed text, a file whose
// upload ended, one an earlier connection or run left unsent) and every edit passes here, and
// leaves only while the connection is signed in, once per connection, in the order made: the
// messages by local id (a file's is renewed when its upload ends), the edits as they came. One
// whose reply the connection took with it goes again after the next completed log-in; a message
// with a server id never goes again. The chats with something to send share a few on their way
// at once: a backlog, in however many chats, does not fill the connection ahead of a text typed
// to another chat, which goes at once; after a log-in, also before the other chats' stored
// backlog is read.
// What identifies each send of a message (the digest of its encrypted text) is stored with its
// row before it goes. A message the server refuses as sent already is known by those records:
// one never sent before under its number goes again under a new one, in its place; one sent
// before is looked for in the history by the digests of its earlier sends and takes the copy's
// id and status. Without a copy there the client cannot tell whether it was ever taken, and the
// row shows as not sent. A look-up that cannot read the history waits and asks again.
// A message the user deletes before the server is known to have taken it goes nowhere: one
// that never went is dropped and never goes; one that may have gone is never sent again, and
// its copy, once known by the send's answer or a look-up, is deleted for everyone. That
// deletion is kept in the store until it is done, across connections and runs.
// It calls MessageExchange and HistorySync, which answer through the callbacks it hands them.
// Owned by NetworkManager; worker thread.
class Outbox
{
public:
    explicit Outbox(NetworkContext &ctx);
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    // A message ready to go: it takes its place among the waiting ones and goes as soon as
    // everything before it has, while signed in. Nothing when it is held already or has its
    // server id.
    void send(const QSharedPointer<Message> &m);
    // The user's edit of a sent message. A later edit replaces one still waiting; one that
    // gives the text the message has (or the edit on its way gives) sends nothing. The message
    // keeps its text until the server has taken the edit: a refused or lost edit can be made
    // again.
    void edit(const QSharedPointer<Message> &m, const QByteArray &text);
    // The user deletes an own message the server has not confirmed (m: the window's copy of it).
    // It goes nowhere: one that never went is removed at once; one that may have gone leaves
    // the store with its deletion kept, and its copy, once known, is deleted for everyone.
    // Either way the window drops it (Message::deleteMe). One that turns out to have its server
    // id is deleted for everyone the same way. Nothing happens while the account database is
    // closed.
    void withdraw(const QSharedPointer<Message> &m);
    // After a contact list: the stored messages still unsent, and the deletions not yet done,
    // take their places. When it is the list of a completed log-in (the chats and their keys
    // are known), what waits goes.
    void takeUpStored();
    // The log-in ended (the connection went, a new log-in began, a log-out): nothing leaves
    // until the next takeUpStored. What is on its way stays so while its reply can come.
    void hold();
    // The account is gone: nothing of it may leave for another.
    void clear();
    // The message (by local id) waits to be sent or is on its way.
    bool holds(quint64 localId) const;
    // Tests: the entries waiting and on their way.
    int size() const { return int(entries.size()); }
    // Tests: the entries the sending rounds have looked at so far.
    quint64 entriesVisited() const { return visited; }
    // A look-up or record write that failed is tried again after the first, doubled each time
    // up to the last, while signed in.
    int retryFirstMs = 2000;
    int retryMaxMs = 120000;

private:
    struct Entry
    {
        QSharedPointer<Message> message;
        bool edit = false;
        // An edit's new text.
        QByteArray text;
        // The request that awaits its reply on this connection; 0 while waiting.
        quint64 requestId = 0;
        // The entry's place in the order (see Rank).
        std::pair<quint64, quint64> rank;
        // The digest of a message's latest send.
        QByteArray digest;
        // For the look-up: the digests of the sends before the refused one, and the chat's
        // applied event id at the first.
        QList<QByteArray> earlier;
        quint64 eventId = 0;
        // Not sent: it waits for the look-up of its server copy, or for the next log-in.
        bool parked = false;
        // The server holds its number: the look-up runs (again) as soon as it can.
        bool lookUpDue = false;
        // The look-up under way; its answer counts only while this is the entry's.
        quint64 lookUp = 0;
        // The user deleted the message (its row is gone): it never goes again. What a look-up
        // looks for is in earlier (every send that may have gone), and the copy's id, once
        // known, is deleted for everyone by the request on its way in deletion.
        bool withdrawn = false;
        quint64 copyId = 0;
        quint64 deletion = 0;
    };
    // The order of the entries as a key: an entry put at the end takes a new first number
    // (and a message its local id as the second); a message put before another takes that
    // one's first number and its own local id, which sorts it just before it and after all
    // that come before it. So the entries not yet sent are kept in order apart from those on
    // their way, and a sending round looks only at what may go. A message that takes a new
    // local id keeps its key: its place.
    using Rank = std::pair<quint64, quint64>;
    using Entries = std::list<Entry>;
    // One chat's entries not yet sent, in order, and how many are on their way.
    struct ChatQueue
    {
        std::map<Rank, Entries::iterator> unsent;
        int onTheirWay = 0;
    };
    // Entries on their way at once, shared by the chats with something to send: enough to keep
    // the connection busy with a backlog, few enough that a text of another chat waits behind
    // little at the server.
    static constexpr int onTheirWayInAll = 32;

    // Sends what waits, in order, while signed in and taken up.
    void pump();
    // pump on the next turn of the event loop, once for what comes meanwhile.
    void pumpSoon();
    // A message of the round: false when it is not to go (sent or gone, or not encrypted).
    bool prepareMessage(Entry &entry, Chat &chat, SQLiteManager &store);
    // Sends a prepared entry; the request id, 0 when the connection is closed. An edit that
    // cannot go (no server id, not encrypted) is dropped and gives 0 with dropped set.
    quint64 dispatch(Entry &entry, Chat &chat, bool *dropped);
    quint64 dispatchEdit(Entry &entry, Chat &chat, bool *dropped);
    // Waiting, or on its way with a reply still to come on this connection.
    bool onItsWay(const Entry &entry) const;
    // Places a message before the first one made after it.
    Entries::iterator insertMessage(Entry entry);
    // Puts the entry at its place and among those to send (unless it is parked).
    Entries::iterator insert(Entries::iterator at, Entry entry);
    void erase(Entries::iterator entry);
    ChatQueue &queueOf(const Entry &entry);
    // One round over the chats: what each may send now, in order, its messages encrypted and
    // what identifies each send stored in one write before any of it goes. Nothing goes while
    // the store is closed or the sends cannot be recorded; what the connection's end stops
    // waits for the next log-in.
    void pumpRound();
    // What a connection that went took with it goes again.
    void reclaimLost();
    // The entry is out of its chat's round: its request ended, or it is not to be sent.
    void leaveRound(Entries::iterator entry);
    // The server answered the message's send.
    void sent(const QSharedPointer<Message> &m, const QJsonObject &reply);
    // The server answered the edit on its way.
    void edited(const QSharedPointer<Message> &m);
    // The send of a message the user deleted meanwhile was answered.
    void withdrawnSent(Entries::iterator entry, const QJsonObject &reply);
    // The server holds a message of this client id: this row's, or another device's.
    void refusedAsSent(Entries::iterator entry);
    // Tells by the row's records what the server holds under its number: a new number, or
    // the look-up of the copy.
    void settle(Entries::iterator entry);
    // The look-ups due, while signed in.
    void runDueLookUps();
    // The row takes the next local id and goes again, in its place.
    void sendUnderNewNumber(Entries::iterator entry);
    // The chat's rows due for a look-up go in one, on the next turn: the refusals of a burst
    // (what a stall left on its way) share one read of the history.
    void lookUpSoon(quint32 chatId);
    void startLookUps();
    // The answer of the look-up for the chat's rows.
    void copiesFound(quint32 chatId, quint64 lookUp, const HistorySync::OwnCopies &found);
    // The copy of a withdrawn message is known: it is deleted for everyone.
    void deleteCopy(Entries::iterator entry, quint64 copyId);
    // The deletions of known copies go, while signed in: once per connection until done.
    void sendDeletions();
    // The withdrawn message's copy is deleted, or there is none: its kept deletion goes.
    void forget(Entries::iterator entry);
    // The deletions an earlier connection or run left to do.
    void takeUpDeletions(SQLiteManager &store, const QSet<quint64> &held);
    // A look-up or record write failed: the retry timer runs.
    void retryLater();
    Entries::iterator find(const QSharedPointer<Message> &m, bool edit);
    // The message's entry (not an edit) by its local id.
    Entries::iterator findMessage(quint64 localId);
    // The row is there and has no server id: the server has not taken the message.
    static bool stillUnsent(const Message &m, SQLiteManager &store);

    NetworkContext &ctx;
    Entries entries;
    // By chat id; a chat with nothing waiting or on its way has none.
    std::map<quint32, ChatQueue> chats;
    quint64 nextRank = 1;
    quint64 visited = 0;
    quint64 lookUps = 0;
    // The chats whose look-up is asked for the next turn.
    QSet<quint32> lookUpChats;
    bool lookUpQueued = false;
    QTimer *retryTimer = nullptr;
    int retryMs = 0;
    // The stored unsent messages of this log-in have their places: sending may begin.
    bool takenUp = false;
    // pump runs: a call from within (a signal's slot) only asks for another round.
    bool pumping = false;
    bool pumpAgain = false;
    bool pumpQueued = false;
};
