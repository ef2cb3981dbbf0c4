/*
 * Numbers the changes made to a chat's messages and hands them out in pages to the users they
 * concern. Both edit() forms and remove() change HistoryStore first and then log the change, while
 * clear() hides ids in MessageRegistry; all of them end in the record() that takes the next id
 * from m_last and files the event in m_events. The reading side filters those entries by onlyFor.
 * The other record(), with keys() and restore(), saves and reloads both maps under key forms that
 * must stay the same in all three.
 */
#include "tools/testserver/MessageEventLog.h"

#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageRegistry.h"

#include <QVector>

#include <algorithm>

namespace {

QJsonObject eventObject(const QString &kind, quint64 messageId)
{
    // QJsonValue takes no unsigned 64-bit number, so the id is cast to the signed type.
    return QJsonObject{{QStringLiteral("event"), kind}, {QStringLiteral("message_id"), qint64(messageId)}};
}

QString lastKey(quint32 chatId)
{
    return QStringLiteral("last/%1").arg(chatId);
}

QString eventKey(quint32 chatId, quint64 id)
{
    return QStringLiteral("event/%1/%2").arg(chatId).arg(id);
}

} // namespace

void MessageEventLog::startAfter(quint32 chatId, quint64 eventId)
{
    touch(lastKey(chatId));
    quint64 &last = m_last[chatId];
    // Taking the larger value keeps the numbering from running backwards: with last at 7, a call
    // with 5 leaves it at 7 and the next event is 8.
    last = std::max(last, eventId);
}

quint64 MessageEventLog::lastEventId(quint32 chatId) const
{
    return m_last.value(chatId);
}

quint64 MessageEventLog::lastEventIdFor(quint32 chatId, quint32 userId) const
{
    const auto chat = m_events.constFind(chatId);
    if (chat == m_events.constEnd() || chat->isEmpty())
        return lastEventId(chatId);
    // The ids from the first event on are all taken by events; below it lies where the chat's
    // numbering started.
    auto it = chat->constEnd();
    // Walks back from the newest event; the map is not empty here, so the first step back is
    // valid. With events 11, 12 and 13 where 13 is another user's, the result is 12; when all
    // three are another user's it is 10.
    do {
        --it;
        // When the newest event is readable, the chat's own last id is returned, since
        // startAfter() may have raised it above the newest event.
        if (it->readBy(userId))
            return it.key() == chat->lastKey() ? lastEventId(chatId) : it.key();
    } while (it != chat->constBegin());
    return chat->firstKey() - 1;
}

quint64 MessageEventLog::edit(ServerState &state, quint32 chatId, quint64 messageId, const QString &text,
                              const QHash<quint32, QString> &wraps)
{
    HistoryStore &history = state.part<HistoryStore>();
    // Checked before addKey(), so an edit of an unknown message leaves no new key behind in the
    // history.
    if (!history.message(chatId, messageId))
        return 0;
    return edit(state, chatId, messageId, text, history.addKey(state, wraps), QString());
}

quint64 MessageEventLog::edit(ServerState &state, quint32 chatId, quint64 messageId, const QString &text,
                              quint32 keyId, const QString &signature)
{
    HistoryStore &history = state.part<HistoryStore>();
    if (!history.editMessage(chatId, messageId, text, keyId, signature))
        return 0;
    QJsonObject event = eventObject(QStringLiteral("edited"), messageId);
    event.insert(QStringLiteral("text"), text);
    // The wraps are read back by key id, so a key added just now and one held earlier take the
    // same path.
    return record(chatId, event, history.wrapsOf(keyId));
}

quint64 MessageEventLog::remove(ServerState &state, quint32 chatId, quint64 messageId)
{
    if (!state.part<HistoryStore>().removeMessage(chatId, messageId))
        return 0;
    return record(chatId, eventObject(QStringLiteral("deleted"), messageId));
}

quint64 MessageEventLog::clear(ServerState &state, quint32 chatId, quint64 upToId, quint32 userId)
{
    // The ids the chat holds now: a message that comes later is no part of the cleared
    // history, even under the whole-history id.
    MessageRegistry &registry = state.part<MessageRegistry>();
    // Stopping at the first larger id relies on ids() being in ascending order.
    for (const quint64 id : state.part<HistoryStore>().ids(chatId)) {
        if (id > upToId)
            break;
        registry.hide(userId, id);
    }
    // Recorded even when nothing was hidden, with upToId as the caller gave it.
    return record(chatId, eventObject(QStringLiteral("history_cleared_up_to"), upToId), {}, userId);
}

quint64 MessageEventLog::record(quint32 chatId, QJsonObject event, const QHash<quint32, QString> &wraps,
                                quint32 onlyFor)
{
    // Incremented before use: a chat without a number yet starts at 1, which leaves 0 free to mean
    // that nothing was recorded.
    const quint64 id = ++m_last[chatId];
    touch(lastKey(chatId));
    touch(eventKey(chatId, id));
    // Replaces an "id" the given event may already carry.
    event.insert(QStringLiteral("id"), qint64(id));
    m_events[chatId].insert(id, Entry{event, wraps, onlyFor});
    return id;
}

QJsonArray MessageEventLog::page(quint32 chatId, quint32 userId, quint32 deviceId, quint64 relativeTo,
                                 quint32 amount) const
{
    QJsonArray events;
    const auto chat = m_events.constFind(chatId);
    if (chat == m_events.constEnd())
        return events;
    // Starts strictly after relativeTo, and amount counts only events the user reads: after 10
    // with amount 2, where 12 is another user's, the page holds 11 and 13.
    for (auto it = chat->upperBound(relativeTo); it != chat->constEnd() && quint32(events.size()) < amount; ++it) {
        if (!it->readBy(userId))
            continue;
        QJsonObject event = it->event;
        // The device's own wrap comes first, then the one under device 0; with neither, the event
        // goes out without a "key".
        const QString wrap = it->wraps.value(deviceId, it->wraps.value(0));
        if (!wrap.isEmpty())
            event.insert(QStringLiteral("key"), wrap);
        events.append(event);
    }
    return events;
}

bool MessageEventLog::record(const QString &key, QByteArray *value) const
{
    const QVector<QStringRef> parts = key.splitRef(QLatin1Char('/'));
    bool ok = false;
    // A key without a second part gives a null reference here, which fails to parse and is refused
    // like any other bad number.
    const quint32 chatId = parts.value(1).toUInt(&ok);
    if (!ok)
        return false;
    if (parts.size() == 2 && parts.at(0) == QLatin1String("last")) {
        const auto last = m_last.constFind(chatId);
        if (last == m_last.constEnd())
            return false;
        *value = QByteArray::number(last.value());
        return true;
    }
    if (parts.size() != 3 || parts.at(0) != QLatin1String("event"))
        return false;
    const auto chat = m_events.constFind(chatId);
    if (chat == m_events.constEnd())
        return false;
    // A bad number parses as 0, so ok has to be tested together with the lookup.
    const auto entry = chat->constFind(parts.at(2).toULongLong(&ok));
    if (!ok || entry == chat->constEnd())
        return false;
    QJsonObject wraps;
    for (auto wrap = entry->wraps.constBegin(); wrap != entry->wraps.constEnd(); ++wrap)
        wraps.insert(QString::number(wrap.key()), wrap.value());
    QJsonObject object{{"event", entry->event}, {"wraps", wraps}};
    // Left out for an event everyone reads; restore() takes the absent field as 0, which means the
    // same.
    if (entry->onlyFor != 0)
        object.insert("only_for", qint64(entry->onlyFor));
    *value = ServerState::record(object);
    return true;
}

QStringList MessageEventLog::keys() const
{
    QStringList keys;
    for (auto it = m_last.constBegin(); it != m_last.constEnd(); ++it)
        keys << lastKey(it.key());
    for (auto chat = m_events.constBegin(); chat != m_events.constEnd(); ++chat) {
        for (auto it = chat->constBegin(); it != chat->constEnd(); ++it)
            keys << eventKey(chat.key(), it.key());
    }
    return keys;
}

void MessageEventLog::restore(const ServerState::Records &records)
{
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('/'));
        const quint32 chatId = parts.value(1).toUInt();
        if (parts.value(0) == QLatin1String("last")) {
            startAfter(chatId, it.value().toULongLong());
        } else if (parts.value(0) == QLatin1String("event")) {
            const QJsonObject o = ServerState::recordObject(it.value());
            Entry entry;
            entry.event = o.value("event").toObject();
            entry.onlyFor = quint32(o.value("only_for").toDouble());
            const QJsonObject wraps = o.value("wraps").toObject();
            for (auto wrap = wraps.constBegin(); wrap != wraps.constEnd(); ++wrap)
                entry.wraps.insert(wrap.key().toUInt(), wrap.value().toString());
            // Inserted directly under its old id, because the numbering record() would give it a
            // new one. This does not raise m_last, which comes from the chat's "last" record.
            m_events[chatId].insert(parts.value(2).toULongLong(), entry);
        }
    }
}
