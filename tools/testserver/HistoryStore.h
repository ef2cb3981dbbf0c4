#pragma once

#include "tools/testserver/ServerState.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>

// The messages and chat events of every chat as "get_history" serves them, with the chat
// keys they are encrypted under, wrapped per device. Kept for as long as the server runs,
// so a restarted client reads the same history.
// Server thread only (a ServerState part).
class HistoryStore : public ServerState::Part
{
public:
    struct Message {
        quint64 id = 0;        // 0: the next id of the "message" sequence
        quint32 fromId = 0;
        quint32 keyId = 0;
        QString text;          // base64 of IV + ciphertext
        QString signature;     // base64; empty leaves "signature" out
        qint64 time = 0;
        quint32 lifetime = 0;
        QString status;        // empty leaves "status" out
        bool edited = false;
    };

    // What "get_history" asks for.
    struct Query {
        quint64 relativeTo = 0;
        bool above = true;       // older than relativeTo
        quint32 amount = 0;
        bool newerFirst = true;
        bool inclusive = false;
        quint64 boundedBy = 0;   // 0: no bound
        bool keysSeparately = true;
        // Ids the reader's history no longer holds: skipped as if never stored, so they
        // neither appear nor take a place of the amount.
        QSet<quint64> leftOut;
    };

    // A chat key by its wraps: device id to base64 of the wrap; a wrap under device 0 is
    // handed to any device that has none of its own. Returns the key id.
    quint32 addKey(ServerState &state, const QHash<quint32, QString> &wraps);
    // Stores the message in the chat; returns its id.
    quint64 addMessage(ServerState &state, quint32 chatId, Message message);
    // Stores a chat event object ("type", "participant_ids", "time", ...) under a new message
    // id unless it carries one; returns the id.
    quint64 addEvent(ServerState &state, quint32 chatId, QJsonObject event);
    bool knowsChat(quint32 chatId) const { return m_chats.contains(chatId); }
    // The stored message (not a chat event) of the chat; null when there is none.
    Message *findMessage(quint32 chatId, quint64 id);
    // Drops a message or chat event; false when there was none.
    bool remove(quint32 chatId, quint64 id);
    // The wrap of a key for the device (the any-device wrap when it has none); empty when unknown.
    QString wrapOf(quint32 keyId, quint32 deviceId) const { return wrapFor(keyId, deviceId); }
    // Every wrap of a key, by device id.
    QHash<quint32, QString> wrapsOf(quint32 keyId) const { return m_keys.value(keyId); }

    // The reply members "keys" (or a "key" per message), "messages" and "chat_events".
    QJsonObject page(quint32 chatId, quint32 deviceId, const Query &query) const;

    // Most items a page holds, whatever the amount asks.
    static constexpr quint32 maxAmount = 1000;

    // --- Later changes to the stored history (MessageEventLog records them as events) ---
    // Replaces the text, the key and the signature of a message (an edit made without one is
    // unsigned); false when the chat holds no such message.
    bool editMessage(quint32 chatId, quint64 messageId, const QString &text, quint32 keyId,
                     const QString &signature = QString());
    bool removeMessage(quint32 chatId, quint64 messageId);
    // Null when the chat holds no such message.
    const Message *message(quint32 chatId, quint64 messageId) const;
    // The ids of the chat's messages and chat events, ascending, those of leftOut left out.
    QList<quint64> ids(quint32 chatId, const QSet<quint64> &leftOut = {}) const;
    // The same of its messages alone.
    QList<quint64> messageIds(quint32 chatId) const;
    // The chat's newest message or chat event id, those of leftOut not counted; 0 when it
    // has none.
    quint64 newestId(quint32 chatId, const QSet<quint64> &leftOut = {}) const;
    // The time (ms) of that newest message or chat event, 0 when it has none.
    qint64 lastActivity(quint32 chatId, const QSet<quint64> &leftOut = {}) const;
    // How many messages and chat events of the chat have ids from startId to endId, those
    // of leftOut not counted.
    quint64 count(quint32 chatId, quint64 startId, quint64 endId, const QSet<quint64> &leftOut = {}) const;
    QList<quint32> chatIds() const { return m_chats.keys(); }

    // The chat keys ("key/<id>"), the chats ("chat/<id>") and every chat's messages and events
    // ("item/<chat>/<id>"). What changes one of them touches it.
    bool record(const QString &key, QByteArray *value) const override;
    QStringList keys() const override;
    void restore(const ServerState::Records &records) override;

private:
    struct Item {
        bool event = false;
        Message message;
        QJsonObject eventObject;
    };
    QString wrapFor(quint32 keyId, quint32 deviceId) const;
    // The chat's items, the chat made (and touched) when new.
    QMap<quint64, Item> &chatItems(quint32 chatId);
    void touchItem(quint32 chatId, quint64 id);
    // The chat's newest item not in leftOut, with its id; null when there is none.
    const Item *newest(quint32 chatId, const QSet<quint64> &leftOut, quint64 *id) const;

    QHash<quint32, QHash<quint32, QString>> m_keys;
    QHash<quint32, QMap<quint64, Item>> m_chats;
};
