#pragma once

#include "tools/testserver/ServerState.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

// The message events of every chat: each later change to a stored message (an edit, a
// deletion, a clearing of the history up to a message) changes HistoryStore, or a user's view
// of it, and is numbered with an event id that grows per chat, so a client that was away reads
// them with "get_message_events". Every action that edits, deletes or clears goes through here.
// A clearing is one user's alone: only that user's devices read its event.
// Server thread only (a ServerState part).
class MessageEventLog : public ServerState::Part
{
public:
    // The chat's next event gets an id above eventId (when that is above the last one).
    void startAfter(quint32 chatId, quint64 eventId);
    // 0 while the chat has no event.
    quint64 lastEventId(quint32 chatId) const;
    // The newest event id the user reads: events of another user alone do not count.
    quint64 lastEventIdFor(quint32 chatId, quint32 userId) const;

    // Each applies the change to HistoryStore and records its event; returns the event id,
    // 0 (nothing recorded) when the chat holds no such message.
    // wraps: the new chat key by device id (device 0: any device without its own).
    quint64 edit(ServerState &state, quint32 chatId, quint64 messageId, const QString &text,
                 const QHash<quint32, QString> &wraps);
    // The same under a chat key HistoryStore holds already, with the edit's signature.
    quint64 edit(ServerState &state, quint32 chatId, quint64 messageId, const QString &text, quint32 keyId,
                 const QString &signature);
    quint64 remove(ServerState &state, quint32 chatId, quint64 messageId);
    // The user's history of the chat up to upToId: what the chat holds up to it is gone from
    // that user's history (MessageRegistry::hide), and from no one else's; messages that
    // come later stay, whatever their id. Always recorded, for that user alone.
    quint64 clear(ServerState &state, quint32 chatId, quint64 upToId, quint32 userId);
    // Any event object as given (an unknown kind, say), numbered like the others; for one
    // user alone unless onlyFor is 0.
    quint64 record(quint32 chatId, QJsonObject event, const QHash<quint32, QString> &wraps = {}, quint32 onlyFor = 0);

    // Up to amount events after relativeTo that the user reads, oldest first; an "edited"
    // one carries the device's wrap as "key".
    QJsonArray page(quint32 chatId, quint32 userId, quint32 deviceId, quint64 relativeTo, quint32 amount) const;

    // Each chat's last event id ("last/<chat>") and its events ("event/<chat>/<id>").
    bool record(const QString &key, QByteArray *value) const override;
    QStringList keys() const override;
    void restore(const ServerState::Records &records) override;

private:
    struct Entry {
        QJsonObject event;
        QHash<quint32, QString> wraps;
        quint32 onlyFor = 0;  // 0: every member's
        bool readBy(quint32 userId) const { return onlyFor == 0 || onlyFor == userId; }
    };
    QHash<quint32, quint64> m_last;
    QHash<quint32, QMap<quint64, Entry>> m_events;
};
