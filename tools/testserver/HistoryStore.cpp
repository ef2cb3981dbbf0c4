/*
 * Keeps the messages and events of each chat in one map ordered by id, and the chat keys in a
 * table of their own. Both kinds of item draw new ids from the same "message" sequence, so a
 * single map gives their common order, and paging, counting and finding the newest item are walks
 * over it. Code that changes stored data touches the matching record key. keys() lists those keys,
 * record() renders the data behind one, and restore() rebuilds the maps from such records, so the
 * three must agree on key format and field names.
 */
#include "tools/testserver/HistoryStore.h"

#include <QJsonArray>
#include <QVector>

#include <algorithm>

namespace {

// The keys of the records: what a change touches is what keys() lists.
QString keyRecord(quint32 keyId)
{
    return QStringLiteral("key/%1").arg(keyId);
}

QString chatRecord(quint32 chatId)
{
    return QStringLiteral("chat/%1").arg(chatId);
}

// Message 42 of chat 7 gives "item/7/42". record() and restore() split at the slashes and read the
// parts by position.
QString itemRecord(quint32 chatId, quint64 id)
{
    return QStringLiteral("item/%1/%2").arg(chatId).arg(id);
}

} // namespace

// The wraps are stored as given. With an empty set the key id still exists, but wrapFor() returns
// an empty string for it.
quint32 HistoryStore::addKey(ServerState &state, const QHash<quint32, QString> &wraps)
{
    const quint32 keyId = quint32(state.nextId(QStringLiteral("chat_key")));
    touch(keyRecord(keyId));
    m_keys.insert(keyId, wraps);
    return keyId;
}

// Storing a first item through this is what makes a chat known to knowsChat().
QMap<quint64, HistoryStore::Item> &HistoryStore::chatItems(quint32 chatId)
{
    auto chat = m_chats.find(chatId);
    if (chat == m_chats.end()) {
        // An emptied chat is still one the server knows.
        touch(chatRecord(chatId));
        chat = m_chats.insert(chatId, QMap<quint64, Item>());
    }
    return chat.value();
}

void HistoryStore::touchItem(quint32 chatId, quint64 id)
{
    touch(itemRecord(chatId, id));
}

quint64 HistoryStore::addMessage(ServerState &state, quint32 chatId, Message message)
{
    if (message.id == 0)
        message.id = state.nextId(QStringLiteral("message"));
    Item item;
    item.message = message;
    // Insert replaces: a message that brings an id already used in this chat takes the place of
    // the earlier item, be it message or event.
    chatItems(chatId).insert(message.id, item);
    touchItem(chatId, message.id);
    return message.id;
}

quint64 HistoryStore::addEvent(ServerState &state, quint32 chatId, QJsonObject event)
{
    // An absent or non-numeric id reads as 0 and so gets a new one.
    quint64 id = quint64(event.value(QStringLiteral("id")).toDouble());
    if (id == 0) {
        id = state.nextId(QStringLiteral("message"));
        // The id is written into the object itself because page() returns the event object
        // unchanged.
        event.insert(QStringLiteral("id"), qint64(id));
    }
    Item item;
    item.event = true;
    item.eventObject = event;
    chatItems(chatId).insert(id, item);
    touchItem(chatId, id);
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
    // The caller can write through the returned pointer without any further call here, so the item
    // is touched in advance. Code that only reads should use message(), which touches nothing.
    touchItem(chatId, id);
    return &item->message;
}

bool HistoryStore::remove(quint32 chatId, quint64 id)
{
    auto chat = m_chats.find(chatId);
    if (chat == m_chats.end() || chat->remove(id) == 0)
        return false;
    // From here on record() returns false for this key. The chat itself stays known even when its
    // last item is gone.
    touchItem(chatId, id);
    return true;
}

// With wraps {0: A, 5: B}, device 5 gets B and device 9 gets A; without the entry for 0, device 9
// gets an empty string. The fallback depends on the entry being absent: a device stored with an
// empty wrap gets that empty wrap.
QString HistoryStore::wrapFor(quint32 keyId, quint32 deviceId) const
{
    const QHash<quint32, QString> wraps = m_keys.value(keyId);
    return wraps.value(deviceId, wraps.value(0));
}

QJsonObject HistoryStore::page(quint32 chatId, quint32 deviceId, const Query &query) const
{
    // picked holds pointers into this map, so it has to stay in place, unmodified, until the reply
    // is built.
    const QMap<quint64, Item> items = m_chats.value(chatId);
    const quint32 amount = std::min(query.amount, maxAmount);
    QList<const Item *> picked;
    // With ids 10, 20, 30, 40 and relativeTo 30, the inclusive start is upperBound, 40, and the
    // first step back lands on 30. The exclusive start is lowerBound, 30, and the first step back
    // lands on 20. An amount of 2 thus picks 30 and 20, or 20 and 10.
    if (query.above) {
        // The newest items at or below relativeTo, down to the bound.
        auto it = query.inclusive ? items.upperBound(query.relativeTo) : items.lowerBound(query.relativeTo);
        while (it != items.constBegin() && quint32(picked.size()) < amount) {
            --it;
            // The bound itself still belongs to the page. Ids only fall from here, so the first
            // one past it ends the walk.
            if (query.boundedBy != 0 && it.key() < query.boundedBy)
                break;
            if (!query.leftOut.contains(it.key()))
                picked.append(&it.value());
        }
        // Reversed only after picking, so the order asked for never changes which items are on the
        // page: they are the ones nearest to relativeTo.
        if (!query.newerFirst)
            std::reverse(picked.begin(), picked.end());
    } else {
        // The mirror image going up: with ids 10, 20, 30 and relativeTo 20, inclusive starts at 20
        // and exclusive at 30.
        auto it = query.inclusive ? items.lowerBound(query.relativeTo) : items.upperBound(query.relativeTo);
        for (; it != items.constEnd() && quint32(picked.size()) < amount; ++it) {
            if (query.boundedBy != 0 && it.key() > query.boundedBy)
                break;
            if (!query.leftOut.contains(it.key()))
                picked.append(&it.value());
        }
        if (query.newerFirst)
            std::reverse(picked.begin(), picked.end());
    }

    QJsonObject keys;
    QJsonArray messages;
    QJsonArray events;
    // Messages and events share the amount but land in separate arrays, so a page of 50 may hold
    // 47 messages and 3 events.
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
        // Leaving the member out lets getHistory() fill in the registry's state.
        if (!m.status.isEmpty())
            object.insert(QStringLiteral("status"), m.status);
        const QString wrap = wrapFor(m.keyId, deviceId);
        // Sent separately, a wrap appears once however many messages use its key, and each message
        // names the key by id, even when the device has no wrap for it. Otherwise each message
        // carries its own copy of the wrap.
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
    // In this mode "keys" is present even when empty.
    if (query.keysSeparately)
        reply.insert(QStringLiteral("keys"), keys);
    return reply;
}

bool HistoryStore::editMessage(quint32 chatId, quint64 messageId, const QString &text, quint32 keyId,
                               const QString &signature)
{
    // findMessage() also touches the item, so the assignments below need no touch of their own. Id
    // and time stay as they were, so an edit moves neither the message's place nor lastActivity().
    Message *message = findMessage(chatId, messageId);
    if (!message)
        return false;
    message->text = text;
    message->keyId = keyId;
    message->edited = true;
    // The old signature no longer covers the text.
    message->signature = signature;
    return true;
}

bool HistoryStore::removeMessage(quint32 chatId, quint64 messageId)
{
    return remove(chatId, messageId);
}

// Has the same null cases as findMessage(), chat events included, but leaves the item untouched.
const HistoryStore::Message *HistoryStore::message(quint32 chatId, quint64 messageId) const
{
    const auto chat = m_chats.constFind(chatId);
    if (chat == m_chats.constEnd())
        return nullptr;
    const auto item = chat->constFind(messageId);
    return item == chat->constEnd() || item->event ? nullptr : &item->message;
}

QList<quint64> HistoryStore::ids(quint32 chatId, const QSet<quint64> &leftOut) const
{
    QList<quint64> ids = m_chats.value(chatId).keys();
    // remove_if keeps the order of what remains, so the ids stay ascending as the map gave them.
    if (!leftOut.isEmpty())
        ids.erase(std::remove_if(ids.begin(), ids.end(), [&leftOut](quint64 id) { return leftOut.contains(id); }), ids.end());
    return ids;
}

QList<quint64> HistoryStore::messageIds(quint32 chatId) const
{
    QList<quint64> ids;
    const QMap<quint64, Item> items = m_chats.value(chatId);
    for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
        if (!it->event)
            ids.append(it.key());
    }
    return ids;
}

const HistoryStore::Item *HistoryStore::newest(quint32 chatId, const QSet<quint64> &leftOut, quint64 *id) const
{
    const auto chat = m_chats.constFind(chatId);
    if (chat == m_chats.constEnd())
        return nullptr;
    // The end iterator points at no item, hence the step back before each look. With ids 10, 20,
    // 30 and 30 left out, the result is 20. *id is written only when an item is found.
    for (auto it = chat->constEnd(); it != chat->constBegin();) {
        --it;
        if (!leftOut.contains(it.key())) {
            *id = it.key();
            return &it.value();
        }
    }
    return nullptr;
}

quint64 HistoryStore::newestId(quint32 chatId, const QSet<quint64> &leftOut) const
{
    quint64 id = 0;
    return newest(chatId, leftOut, &id) ? id : 0;
}

qint64 HistoryStore::lastActivity(quint32 chatId, const QSet<quint64> &leftOut) const
{
    quint64 id = 0;
    const Item *item = newest(chatId, leftOut, &id);
    if (!item)
        return 0;
    // An event keeps its time inside its JSON object; without a numeric "time" the result is 0.
    return item->event ? qint64(item->eventObject.value(QStringLiteral("time")).toDouble()) : item->message.time;
}

quint64 HistoryStore::count(quint32 chatId, quint64 startId, quint64 endId, const QSet<quint64> &leftOut) const
{
    const auto chat = m_chats.constFind(chatId);
    if (chat == m_chats.constEnd() || startId > endId)
        return 0;
    quint64 n = 0;
    // Both ends count: with ids 10, 20, 30, the range 10 to 30 gives 3, or 2 when 20 is left out.
    // The walk visits each item in the range.
    for (auto it = chat->lowerBound(startId); it != chat->constEnd() && it.key() <= endId; ++it) {
        if (!leftOut.contains(it.key()))
            ++n;
    }
    return n;
}

namespace {

// JSON member names are strings, so device ids are written as decimal text, which restore() turns
// back into numbers.
QJsonObject wrapsObject(const QHash<quint32, QString> &wraps)
{
    QJsonObject object;
    for (auto it = wraps.constBegin(); it != wraps.constEnd(); ++it)
        object.insert(QString::number(it.key()), it.value());
    return object;
}

} // namespace

// Returns false, with *value untouched, for a malformed key as well as for one whose data does not
// exist.
bool HistoryStore::record(const QString &key, QByteArray *value) const
{
    const QVector<QStringRef> parts = key.splitRef(QLatin1Char('/'));
    bool ok = false;
    // value(1) yields an empty part when the key has no slash, and its failed conversion ends the
    // call below.
    const quint32 id = parts.value(1).toUInt(&ok);
    if (!ok)
        return false;
    if (parts.size() == 2 && parts.at(0) == QLatin1String("key")) {
        const auto wraps = m_keys.constFind(id);
        if (wraps == m_keys.constEnd())
            return false;
        *value = ServerState::record(wrapsObject(*wraps));
        return true;
    }
    // From here the number is a chat id; "key" records had to be dealt with first because theirs
    // is a key id.
    const auto chat = m_chats.constFind(id);
    if (chat == m_chats.constEnd())
        return false;
    // A chat's record has no content. The return value true is what tells an empty chat from an
    // unknown one.
    if (parts.size() == 2 && parts.at(0) == QLatin1String("chat")) {
        *value = QByteArray();
        return true;
    }
    if (parts.size() != 3 || parts.at(0) != QLatin1String("item"))
        return false;
    const auto item = chat->constFind(parts.at(2).toULongLong(&ok));
    // ok now belongs to the item id: text that is no number was looked up as 0 and is turned down
    // here.
    if (!ok || item == chat->constEnd())
        return false;
    QJsonObject object;
    // The "event" member is what restore() goes by to tell the two kinds apart, so a message
    // record must not gain a member of that name.
    if (item->event) {
        object.insert("event", item->eventObject);
    } else {
        const Message &m = item->message;
        // The message id is not among the fields; restore() takes it from the record key.
        object = QJsonObject{{"from_id", qint64(m.fromId)}, {"key_id", qint64(m.keyId)},
                             {"text", m.text},               {"signature", m.signature},
                             {"time", m.time},               {"lifetime", qint64(m.lifetime)},
                             {"status", m.status},           {"edited", m.edited}};
    }
    *value = ServerState::record(object);
    return true;
}

QStringList HistoryStore::keys() const
{
    QStringList keys;
    for (auto it = m_keys.constBegin(); it != m_keys.constEnd(); ++it)
        keys << keyRecord(it.key());
    for (auto chat = m_chats.constBegin(); chat != m_chats.constEnd(); ++chat) {
        // Listed for each chat, so that one without items is kept as well.
        keys << chatRecord(chat.key());
        for (auto it = chat->constBegin(); it != chat->constEnd(); ++it)
            keys << itemRecord(chat.key(), it.key());
    }
    return keys;
}

// Adds to what the maps already hold and touches nothing. The records may come in any order, since
// operator[] makes a chat when its item is met before its own record.
void HistoryStore::restore(const ServerState::Records &records)
{
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('/'));
        const QJsonObject o = ServerState::recordObject(it.value());
        if (parts.value(0) == QLatin1String("key")) {
            QHash<quint32, QString> &wraps = m_keys[parts.value(1).toUInt()];
            for (auto wrap = o.constBegin(); wrap != o.constEnd(); ++wrap)
                wraps.insert(wrap.key().toUInt(), wrap.value().toString());
        } else if (parts.value(0) == QLatin1String("chat")) {
            // The lookup alone does the work: it creates an empty chat when there is none and
            // leaves existing items as they are.
            m_chats[parts.value(1).toUInt()];
        } else if (parts.value(0) == QLatin1String("item")) {
            // Members absent from the record read as empty or 0, so an event gets blank message
            // fields and a message an empty eventObject.
            Item item;
            item.event = o.contains("event");
            item.eventObject = o.value("event").toObject();
            item.message.id = parts.value(2).toULongLong();
            item.message.fromId = quint32(o.value("from_id").toDouble());
            item.message.keyId = quint32(o.value("key_id").toDouble());
            item.message.text = o.value("text").toString();
            item.message.signature = o.value("signature").toString();
            item.message.time = qint64(o.value("time").toDouble());
            item.message.lifetime = quint32(o.value("lifetime").toDouble());
            item.message.status = o.value("status").toString();
            item.message.edited = o.value("edited").toBool();
            m_chats[parts.value(1).toUInt()].insert(parts.value(2).toULongLong(), item);
        }
    }
}
