#include "tools/testserver/HistoryStore.h"

#include <QJsonArray>

#include <algorithm>

quint32 HistoryStore::addKey(ServerState &state, const QHash<quint32, QString> &wraps)
{
    const quint32 keyId = quint32(state.nextId(QStringLiteral("chat_key")));
    m_keys.insert(keyId, wraps);
    return keyId;
}

quint64 HistoryStore::addMessage(ServerState &state, quint32 chatId, Message message)
{
    if (message.id == 0)
        message.id = state.nextId(QStringLiteral("message"));
    Item item;
    item.message = message;
    m_chats[chatId].insert(message.id, item);
    return message.id;
}

quint64 HistoryStore::addEvent(ServerState &state, quint32 chatId, QJsonObject event)
{
    quint64 id = quint64(event.value(QStringLiteral("id")).toDouble());
    if (id == 0) {
        id = state.nextId(QStringLiteral("message"));
        event.insert(QStringLiteral("id"), qint64(id));
    }
    Item item;
    item.event = true;
    item.eventObject = event;
    m_chats[chatId].insert(id, item);
    return id;
}

HistoryStore::Message *HistoryStore::findMessage(quint32 chatId, quint64 id)
{
    auto chat = m_chats.find(chatId);
    if (chat == m_chats.end())
        return nullptr;
    auto item = chat->find(id);
    if (item == chat->end() || item->event)
        return nullptr;
    return &item->message;
}

bool HistoryStore::remove(quint32 chatId, quint64 id)
{
    auto chat = m_chats.find(chatId);
    return chat != m_chats.end() && chat->remove(id) > 0;
}

QString HistoryStore::wrapFor(quint32 keyId, quint32 deviceId) const
{
    const QHash<quint32, QString> wraps = m_keys.value(keyId);
    return wraps.value(deviceId, wraps.value(0));
}

QJsonObject HistoryStore::page(quint32 chatId, quint32 deviceId, const Query &query) const
{
    const QMap<quint64, Item> items = m_chats.value(chatId);
    const quint32 amount = std::min(query.amount, maxAmount);
    QList<const Item *> picked;
    if (query.above) {
        // The newest items at or below relativeTo, down to the bound.
        auto it = query.inclusive ? items.upperBound(query.relativeTo) : items.lowerBound(query.relativeTo);
        while (it != items.constBegin() && quint32(picked.size()) < amount) {
            --it;
            if (query.boundedBy != 0 && it.key() < query.boundedBy)
                break;
            picked.append(&it.value());
        }
        if (!query.newerFirst)
            std::reverse(picked.begin(), picked.end());
    } else {
        auto it = query.inclusive ? items.lowerBound(query.relativeTo) : items.upperBound(query.relativeTo);
        for (; it != items.constEnd() && quint32(picked.size()) < amount; ++it) {
            if (query.boundedBy != 0 && it.key() > query.boundedBy)
                break;
            picked.append(&it.value());
        }
        if (query.newerFirst)
            std::reverse(picked.begin(), picked.end());
    }

    QJsonObject keys;
    QJsonArray messages;
    QJsonArray events;
    for (const Item *item : picked) {
        if (item->event) {
            events.append(item->eventObject);
            continue;
        }
        const Message &m = item->message;
        QJsonObject object{{QStringLiteral("id"), qint64(m.id)},
                           {QStringLiteral("from_id"), qint64(m.fromId)},
                           {QStringLiteral("text"), m.text},
                           {QStringLiteral("time"), m.time},
                           {QStringLiteral("lifetime"), qint64(m.lifetime)},
                           {QStringLiteral("edited"), m.edited}};
        if (!m.signature.isEmpty())
            object.insert(QStringLiteral("signature"), m.signature);
        if (!m.status.isEmpty())
            object.insert(QStringLiteral("status"), m.status);
        const QString wrap = wrapFor(m.keyId, deviceId);
        if (query.keysSeparately) {
            object.insert(QStringLiteral("key_id"), qint64(m.keyId));
            if (!wrap.isEmpty())
                keys.insert(QString::number(m.keyId), wrap);
        } else if (!wrap.isEmpty()) {
            object.insert(QStringLiteral("key"), wrap);
        }
        messages.append(object);
    }
    QJsonObject reply{{QStringLiteral("messages"), messages}, {QStringLiteral("chat_events"), events}};
    if (query.keysSeparately)
        reply.insert(QStringLiteral("keys"), keys);
    return reply;
}

bool HistoryStore::editMessage(quint32 chatId, quint64 messageId, const QString &text, quint32 keyId)
{
    auto chat = m_chats.find(chatId);
    if (chat == m_chats.end())
        return false;
    auto item = chat->find(messageId);
    if (item == chat->end() || item->event)
        return false;
    item->message.text = text;
    item->message.keyId = keyId;
    item->message.edited = true;
    // An edit is not signed: the old signature no longer covers the text.
    item->message.signature.clear();
    return true;
}

bool HistoryStore::removeMessage(quint32 chatId, quint64 messageId)
{
    auto chat = m_chats.find(chatId);
    return chat != m_chats.end() && chat->remove(messageId) > 0;
}

void HistoryStore::clearUpTo(quint32 chatId, quint64 upToId)
{
    auto chat = m_chats.find(chatId);
    if (chat == m_chats.end())
        return;
    while (!chat->isEmpty() && chat->firstKey() <= upToId)
        chat->erase(chat->begin());
}

const HistoryStore::Message *HistoryStore::message(quint32 chatId, quint64 messageId) const
{
    const auto chat = m_chats.constFind(chatId);
    if (chat == m_chats.constEnd())
        return nullptr;
    const auto item = chat->constFind(messageId);
    return item == chat->constEnd() || item->event ? nullptr : &item->message;
}

QList<quint64> HistoryStore::ids(quint32 chatId) const
{
    return m_chats.value(chatId).keys();
}

quint64 HistoryStore::newestId(quint32 chatId) const
{
    const auto chat = m_chats.constFind(chatId);
    return chat == m_chats.constEnd() || chat->isEmpty() ? 0 : chat->lastKey();
}

quint64 HistoryStore::count(quint32 chatId, quint64 startId, quint64 endId) const
{
    const auto chat = m_chats.constFind(chatId);
    if (chat == m_chats.constEnd() || startId > endId)
        return 0;
    quint64 n = 0;
    for (auto it = chat->lowerBound(startId); it != chat->constEnd() && it.key() <= endId; ++it)
        ++n;
    return n;
}
