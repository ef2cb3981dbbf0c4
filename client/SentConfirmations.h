#pragma once

#include "core/Message.h"

#include <QSharedPointer>

#include <vector>

class Chat;
class NetworkContext;
class SQLiteManager;

// The server's answers to sent messages, stored together: the answers that arrive in one burst
// (a backlog sent after a reconnection) are written in one transaction on the next turn of the
// event loop, not one transaction each, so the worker stays free for what the user does
// meanwhile. What the window shows (the server id, the key wraps taken, the lifetime) follows
// each row's write. Owned by MessageExchange; worker thread.
class SentConfirmations
{
public:
    struct Confirmation
    {
        QSharedPointer<Message> message;
        // Null when the chat is not known.
        QSharedPointer<Chat> chat;
        quint64 serverId = 0;
        // The answer's "lifetime", when it gave one.
        bool lifetimeGiven = false;
        quint32 lifetime = 0;
        // Above Sent for a copy found in the history that its readers have reached already.
        Message::Status status = Message::Sent;
    };

    explicit SentConfirmations(NetworkContext &ctx);
    SentConfirmations(const SentConfirmations &) = delete;
    SentConfirmations &operator=(const SentConfirmations &) = delete;

    // Keeps the answer for the next write; the first of a burst asks for that write.
    void add(Confirmation confirmation);
    // Writes what is kept in one transaction, then tells the chats. A transaction that cannot
    // be committed loses nothing: each row is written again alone, and one whose id cannot be
    // stored then becomes a gap, as a single answer's would. Also called before a delivery or
    // read mark is applied: marks go by server id, and a row whose id waits here would miss it.
    void flush();
    // Tests: the answers waiting for the write.
    int pending() const { return int(kept.size()); }

private:
    // The row's server id (and what follows from it in the store); false when it is not stored.
    // A copy that gives way hands its status on to the confirmation.
    static bool write(Confirmation &confirmation, SQLiteManager *store);
    static void show(const Confirmation &confirmation);

    NetworkContext &ctx;
    std::vector<Confirmation> kept;
    bool flushAsked = false;
};
