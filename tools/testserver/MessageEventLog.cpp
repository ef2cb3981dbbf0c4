#include "tools/testserver/MessageEventLog.h"

#include "tools/testserver/HistoryStore.h"

#include <algorithm>

namespace {

QJsonObject eventObject(const QString &kind, quint64 messageId)
{
    return QJsonObject{{QStringLiteral("event"), kind}, {QStringLiteral("message_id"), qint64(messageId)}};
}

} // namespace

void MessageEventLog::startAfter(quint32 chatId, quint64 eventId)
{
    quint64 &last = m_last[chatId];
    last = std::max(last, eventId);
}

quint64 MessageEventLog::lastEventId(quint32 chatId) const
{
    return m_last.value(chatId);
}

quint64 MessageEventLog::edit(ServerState &state, quint32 chatId, quint64 messageId, const QString &text,
                              const QHash<quint32, QString> &wraps)
{
    HistoryStore &history = state.part<HistoryStore>();
    if (!history.message(chatId, messageId))
        return 0;
    history.editMessage(chatId, messageId, text, history.addKey(state, wraps));
    QJsonObject event = eventObject(QStringLiteral("edited"), messageId);
    event.insert(QStringLiteral("text"), text);
    return record(chatId, event, wraps);
}

quint64 MessageEventLog::remove(ServerState &state, quint32 chatId, quint64 messageId)
{
    if (!state.part<HistoryStore>().removeMessage(chatId, messageId))
        return 0;
    return record(chatId, eventObject(QStringLiteral("deleted"), messageId));
}

quint64 MessageEventLog::clear(ServerState &state, quint32 chatId, quint64 upToId)
{
    state.part<HistoryStore>().clearUpTo(chatId, upToId);
    return record(chatId, eventObject(QStringLiteral("history_cleared_up_to"), upToId));
}

quint64 MessageEventLog::record(quint32 chatId, QJsonObject event, const QHash<quint32, QString> &wraps)
{
    const quint64 id = ++m_last[chatId];
    event.insert(QStringLiteral("id"), qint64(id));
    m_events[chatId].insert(id, Entry{event, wraps});
    return id;
}

QJsonArray MessageEventLog::page(quint32 chatId, quint32 deviceId, quint64 relativeTo, quint32 amount) const
{
    QJsonArray events;
    const auto chat = m_events.constFind(chatId);
    if (chat == m_events.constEnd())
        return events;
    for (auto it = chat->upperBound(relativeTo); it != chat->constEnd() && quint32(events.size()) < amount; ++it) {
        QJsonObject event = it->event;
        const QString wrap = it->wraps.value(deviceId, it->wraps.value(0));
        if (!wrap.isEmpty())
            event.insert(QStringLiteral("key"), wrap);
        events.append(event);
    }
    return events;
}
