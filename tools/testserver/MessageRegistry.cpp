/*
 * Keeps the delivery state of messages, the client ids already sent, the current chat keys and the
 * ids hidden per user, each in a hash of its own. Changes go through methods that touch the record
 * key of what they alter, and record() then builds the value for such a key from the hashes, or
 * returns false when the item is gone. restore() feeds saved records back through the same
 * changing methods and turns older key forms into the present ones. Device 0 is the shared
 * fallback in the lookups of sent ids and current keys.
 */
#include "tools/testserver/MessageRegistry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVector>

namespace {

QString messageKey(quint64 id)
{
    return QStringLiteral("message/%1").arg(id);
}

QString sentKey(quint32 userId, quint32 deviceId, quint64 clientMessageId)
{
    return QStringLiteral("sent/%1/%2/%3").arg(userId).arg(deviceId).arg(clientMessageId);
}

QString keyKey(quint32 chatId, quint32 senderId, quint32 deviceId)
{
    return QStringLiteral("key/%1/%2/%3").arg(chatId).arg(senderId).arg(deviceId);
}

QString hiddenKey(quint32 userId, quint64 id)
{
    return QStringLiteral("hidden/%1/%2").arg(userId).arg(id);
}

} // namespace

MessageRegistry::Entry *MessageRegistry::find(quint64 id)
{
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return nullptr;
    // Touched on every successful lookup, because the caller can change the entry through the
    // pointer without another call here. The pointer leads into m_entries and must not be used
    // once the entry is removed.
    touch(messageKey(id));
    return &it.value();
}

void MessageRegistry::add(const Entry &entry)
{
    touch(messageKey(entry.id));
    m_entries.insert(entry.id, entry);
}

void MessageRegistry::remove(quint64 id)
{
    touch(messageKey(id));
    m_entries.remove(id);
}

int MessageRegistry::unreadCount(quint32 chatId, quint32 userId) const
{
    // Fetched once before the scan, which goes through the messages of all chats.
    const QSet<quint64> hidden = m_hidden.value(userId);
    int unread = 0;
    for (const Entry &entry : m_entries) {
        // The status belongs to the message and not to one reader, so a message marked Read no
        // longer counts for anyone.
        if (entry.chatId == chatId && entry.fromId != userId && entry.status != Read && !hidden.contains(entry.id))
            ++unread;
    }
    return unread;
}

QString MessageRegistry::statusText(quint64 id) const
{
    const auto found = m_entries.constFind(id);
    if (found == m_entries.constEnd())
        return QString();
    // Indexed by the distance from Sent: Sent 3 gives 0, Delivered 4 gives 1, Read 5 gives 2. The
    // enum values must stay consecutive and in this order, or the index leaves the array.
    static const char *const names[] = {"sent", "delivered", "read"};
    return QLatin1String(names[found->status - Sent]);
}

qint64 MessageRegistry::secondsLeft(const Entry &entry, qint64 nowMs)
{
    // Needs a value other than 0, because goneFor() takes 0 as run out and would drop messages
    // that have no lifetime.
    if (entry.lifetime == 0)
        return -1;
    if (entry.status != Read)
        return entry.lifetime;
    // Whole elapsed seconds are subtracted and the result never falls below 0. With a lifetime of
    // 60 read at 10000 ms, 45 seconds are left at 25900 ms (15900 / 1000 gives 15) and 0 from
    // 70000 ms on.
    return qMax<qint64>(0, qint64(entry.lifetime) - (nowMs - entry.readAtMs) / 1000);
}

QSet<quint64> MessageRegistry::goneFor(quint32 userId, qint64 nowMs) const
{
    // A copy of the user's set, so the expired ids added below do not end up in m_hidden.
    QSet<quint64> gone = m_hidden.value(userId);
    for (const Entry &entry : m_entries) {
        if (secondsLeft(entry, nowMs) == 0)
            gone.insert(entry.id);
    }
    return gone;
}

quint64 MessageRegistry::sentId(quint32 userId, quint32 deviceId, quint64 clientMessageId) const
{
    const QHash<quint32, QHash<quint64, quint64>> devices = m_sent.value(userId);
    if (m_perAccount) {
        // Any device's match will do in this mode; a stored 0 reads as not sent, so server ids
        // have to be above 0.
        for (const QHash<quint64, quint64> &sent : devices) {
            if (const quint64 serverId = sent.value(clientMessageId))
                return serverId;
        }
        return 0;
    }
    // The device's own numbering wins over the ids kept under device 0, which are asked only when
    // it has no match.
    if (const quint64 serverId = devices.value(deviceId).value(clientMessageId))
        return serverId;
    return devices.value(0).value(clientMessageId);
}

void MessageRegistry::noteSent(quint32 userId, quint32 deviceId, quint64 clientMessageId, quint64 serverId)
{
    touch(sentKey(userId, deviceId, clientMessageId));
    m_sent[userId][deviceId].insert(clientMessageId, serverId);
}

void MessageRegistry::forgetSent(quint32 userId, quint32 deviceId)
{
    auto user = m_sent.find(userId);
    if (user == m_sent.end())
        return;
    // The loop header does not advance, since erase() already returns the next device.
    for (auto device = user->begin(); device != user->end();) {
        // The ids of a state kept before devices counted were the account's: any device's reset
        // restarts them.
        if (m_perAccount || device.key() == deviceId || device.key() == 0) {
            // The keys are touched before the erase, while the client ids needed to build them are
            // still there.
            for (auto it = device->constBegin(); it != device->constEnd(); ++it)
                touch(sentKey(userId, device.key(), it.key()));
            device = user->erase(device);
        } else {
            ++device;
        }
    }
}

void MessageRegistry::hide(quint32 userId, quint64 id)
{
    QSet<quint64> &hidden = m_hidden[userId];
    // Hiding an id again touches nothing, so its record is not marked as changed a second time.
    if (hidden.contains(id))
        return;
    touch(hiddenKey(userId, id));
    hidden.insert(id);
}

quint32 MessageRegistry::currentKey(quint32 chatId, quint32 senderId, quint32 deviceId) const
{
    // A key set for this very device wins even if its id is 0; otherwise the key of device 0
    // applies, and 0 is returned when there is none either.
    const auto own = m_keys.constFind(KeyOwner{chatId, senderId, deviceId});
    return own != m_keys.constEnd() ? own.value() : m_keys.value(KeyOwner{chatId, senderId, 0});
}

void MessageRegistry::setCurrentKey(quint32 chatId, quint32 senderId, quint32 deviceId, quint32 keyId)
{
    touch(keyKey(chatId, senderId, deviceId));
    m_keys.insert(KeyOwner{chatId, senderId, deviceId}, keyId);
}

bool MessageRegistry::record(const QString &key, QByteArray *value) const
{
    const QVector<QStringRef> parts = key.splitRef(QLatin1Char('/'));
    QVector<quint64> ids;
    // Every part after the kind must be a number, so the checks below can tell the key forms apart
    // by how many ids follow.
    for (int i = 1; i < parts.size(); ++i) {
        bool ok = false;
        ids.append(parts.at(i).toULongLong(&ok));
        if (!ok)
            return false;
    }
    const QStringRef kind = parts.at(0);
    if (kind == QLatin1String("message") && ids.size() == 1) {
        const auto entry = m_entries.constFind(ids.at(0));
        if (entry == m_entries.constEnd())
            return false;
        *value = ServerState::record(QJsonObject{{"chat_id", qint64(entry->chatId)},
                                                 {"from_id", qint64(entry->fromId)},
                                                 {"status", int(entry->status)},
                                                 {"lifetime", qint64(entry->lifetime)},
                                                 {"read_at", entry->readAtMs}});
        return true;
    }
    if (kind == QLatin1String("sent") && ids.size() == 3) {
        // A missing user, device or client id gives 0 at the end of the chain, which counts as no
        // record.
        const quint64 serverId = m_sent.value(quint32(ids.at(0))).value(quint32(ids.at(1))).value(ids.at(2));
        if (serverId == 0)
            return false;
        *value = QByteArray::number(serverId);
        return true;
    }
    if (kind == QLatin1String("key") && ids.size() == 3) {
        const auto found = m_keys.constFind(KeyOwner{quint32(ids.at(0)), quint32(ids.at(1)), quint32(ids.at(2))});
        if (found == m_keys.constEnd())
            return false;
        *value = QByteArray::number(found.value());
        return true;
    }
    // The key itself says everything, so the value stays empty and the return value alone tells
    // that the id is hidden.
    if (kind == QLatin1String("hidden") && ids.size() == 2) {
        if (!isHidden(quint32(ids.at(0)), ids.at(1)))
            return false;
        *value = QByteArray();
        return true;
    }
    return false;
}

QStringList MessageRegistry::keys() const
{
    // Lists the present key forms only; the older ones that restore() accepts are not produced
    // here.
    QStringList keys;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
        keys << messageKey(it.key());
    for (auto user = m_sent.constBegin(); user != m_sent.constEnd(); ++user) {
        for (auto device = user->constBegin(); device != user->constEnd(); ++device) {
            for (auto it = device->constBegin(); it != device->constEnd(); ++it)
                keys << sentKey(user.key(), device.key(), it.key());
        }
    }
    for (auto it = m_keys.constBegin(); it != m_keys.constEnd(); ++it)
        keys << keyKey(it.key().chatId, it.key().senderId, it.key().deviceId);
    for (auto user = m_hidden.constBegin(); user != m_hidden.constEnd(); ++user) {
        for (const quint64 id : user.value())
            keys << hiddenKey(user.key(), id);
    }
    return keys;
}

void MessageRegistry::restore(const ServerState::Records &records)
{
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('/'));
        const QString &kind = parts.at(0);
        if (kind == QLatin1String("message")) {
            const QJsonObject o = ServerState::recordObject(it.value());
            Entry entry;
            // The id stands only in the key, not in the saved object.
            entry.id = parts.value(1).toULongLong();
            entry.chatId = quint32(o.value("chat_id").toDouble());
            entry.fromId = quint32(o.value("from_id").toDouble());
            // A record without a status is taken as Sent, since 0 is not one of the enum's values.
            entry.status = Status(o.value("status").toInt(Sent));
            entry.lifetime = quint32(o.value("lifetime").toDouble());
            entry.readAtMs = qint64(o.value("read_at").toDouble());
            add(entry);
        } else if (kind == QLatin1String("sent") && parts.size() == 4) {
            noteSent(parts.at(1).toUInt(), parts.at(2).toUInt(), parts.at(3).toULongLong(), it.value().toULongLong());
        } else if (kind == QLatin1String("sent") && parts.size() == 3) {
            // Kept before the ids counted per device: the account's, device 0.
            noteSent(parts.at(1).toUInt(), 0, parts.at(2).toULongLong(), it.value().toULongLong());
            // Both keys are rewritten: the new one now has a value, while record() returns false
            // for the old one because "sent" needs three ids.
            rewrite(sentKey(parts.at(1).toUInt(), 0, parts.at(2).toULongLong()));
            rewrite(it.key());
        } else if (kind == QLatin1String("sent")) {
            // Kept before each sent id had a record of its own.
            const quint32 userId = parts.value(1).toUInt();
            const QJsonObject o = ServerState::recordObject(it.value());
            // One object holds all of the user's pairs, client id as the name and server id as the
            // value; each becomes a record under device 0.
            for (auto sent = o.constBegin(); sent != o.constEnd(); ++sent) {
                noteSent(userId, 0, sent.key().toULongLong(), quint64(sent.value().toDouble()));
                rewrite(sentKey(userId, 0, sent.key().toULongLong()));
            }
            rewrite(it.key());
        } else if (kind == QLatin1String("key") && parts.size() == 4) {
            setCurrentKey(parts.at(1).toUInt(), parts.at(2).toUInt(), parts.at(3).toUInt(), it.value().toUInt());
        } else if (kind == QLatin1String("key")) {
            // Kept before devices counted: chat id and sender in one number.
            const quint64 packed = parts.value(1).toULongLong();
            // The upper 32 bits are the chat and the lower 32 the sender: 30064771081 is 7 *
            // 4294967296 + 9, so chat 7 and sender 9.
            setCurrentKey(quint32(packed >> 32), quint32(packed), 0, it.value().toUInt());
            rewrite(keyKey(quint32(packed >> 32), quint32(packed), 0));
            rewrite(it.key());
        } else if (kind == QLatin1String("hidden") && parts.size() == 3) {
            hide(parts.at(1).toUInt(), parts.at(2).toULongLong());
        } else if (kind == QLatin1String("hidden")) {
            // Kept before each hidden id had a record of its own.
            const quint32 userId = parts.value(1).toUInt();
            for (const QJsonValue &hidden : ServerState::recordObject(it.value()).value("ids").toArray()) {
                hide(userId, quint64(hidden.toDouble()));
                // Each id gets its own key before the joint record is given up below, for which
                // record() finds no value as it has one id instead of two.
                rewrite(hiddenKey(userId, quint64(hidden.toDouble())));
            }
            rewrite(it.key());
        }
    }
}
