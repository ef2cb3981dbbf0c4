#pragma once

#include "tools/testserver/ServerState.h"

#include <QHash>
#include <QSet>

// What the server tracks of each sent message beyond its history entry: chat, sender,
// delivery state and lifetime, plus the client message ids each device already sent and
// each sender's current chat key. Server thread only (a ServerState part).
class MessageRegistry : public ServerState::Part
{
public:
    enum Status { Sent = 3, Delivered = 4, Read = 5 };

    struct Entry {
        quint64 id = 0;
        quint32 chatId = 0;
        quint32 fromId = 0;
        Status status = Sent;
        quint32 lifetime = 0;   // seconds; 0: none
        qint64 readAtMs = 0;    // server time of the first read; the lifetime runs from there
    };

    // Null when unknown or deleted. An entry handed out here, added or removed is touched.
    Entry *find(quint64 id);
    void add(const Entry &entry);
    void remove(quint64 id);

    // The chat's messages from others that the user has not read (nor hidden).
    int unreadCount(quint32 chatId, quint32 userId) const;
    // "sent", "delivered" or "read"; empty for an unknown message.
    QString statusText(quint64 id) const;
    // Seconds of the message's lifetime left at nowMs (all of it until the message is read);
    // -1 for a message without a lifetime.
    static qint64 secondsLeft(const Entry &entry, qint64 nowMs);
    // The messages no longer in the user's history: those it deleted for itself and those
    // whose lifetime ran out, which are gone for everyone.
    QSet<quint64> goneFor(quint32 userId, qint64 nowMs) const;

    // Client message ids count per device: each device numbers its own messages. Device 0
    // stands for the ids of a state kept before devices counted here, which count for every
    // device of the user. The server id a device's client message id got; 0 when not sent yet.
    quint64 sentId(quint32 userId, quint32 deviceId, quint64 clientMessageId) const;
    void noteSent(quint32 userId, quint32 deviceId, quint64 clientMessageId, quint64 serverId);
    // The device's numbering starts again (all the user's devices' while numbered per
    // account): no client message id of it counts as sent.
    void forgetSent(quint32 userId, quint32 deviceId);
    // Tests: a server that counts client message ids per account, any device's id taken
    // for all of them.
    void setNumberedPerAccount(bool perAccount) { m_perAccount = perAccount; }
    bool numberedPerAccount() const { return m_perAccount; }

    // The history key a sender's device's messages in the chat are under until its next
    // "keys": each device keeps a chat key of its own. Device 0 stands for a sender without
    // devices (the service account) and, in a state kept before devices counted here, for
    // every device of the sender.
    quint32 currentKey(quint32 chatId, quint32 senderId, quint32 deviceId) const;
    void setCurrentKey(quint32 chatId, quint32 senderId, quint32 deviceId, quint32 keyId);

    // Messages (and chat events) gone from one user's history alone: deleted for itself, or
    // in a history it cleared; they no longer count for that user.
    bool isHidden(quint32 userId, quint64 id) const { return m_hidden.value(userId).contains(id); }
    void hide(quint32 userId, quint64 id);

    // A record per message ("message/<id>"), per client message id sent
    // ("sent/<user>/<device>/<id>"), per current key ("key/<chat>/<sender>/<device>") and per
    // hidden id ("hidden/<user>/<id>"): a send or a hiding writes its own alone. A state kept
    // before held a user's sent ids without their device ("sent/<user>/<id>", device 0), or
    // its sent ids and hidden ids in one record each ("sent/<user>", "hidden/<user>").
    bool record(const QString &key, QByteArray *value) const override;
    QStringList keys() const override;
    void restore(const ServerState::Records &records) override;

private:
    QHash<quint64, Entry> m_entries;
    // Per user, per device: client message id to server id.
    QHash<quint32, QHash<quint32, QHash<quint64, quint64>>> m_sent;
    bool m_perAccount = false;
    struct KeyOwner {
        quint32 chatId = 0;
        quint32 senderId = 0;
        quint32 deviceId = 0;
        bool operator==(const KeyOwner &other) const
        {
            return chatId == other.chatId && senderId == other.senderId && deviceId == other.deviceId;
        }
    };
    friend uint qHash(const KeyOwner &owner, uint seed)
    {
        return qHash((quint64(owner.chatId) << 32) | owner.senderId, seed) ^ qHash(owner.deviceId, seed);
    }
    QHash<KeyOwner, quint32> m_keys;
    QHash<quint32, QSet<quint64>> m_hidden;
};
