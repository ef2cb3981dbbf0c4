#include "tools/testserver/MessageRegistry.h"

#include <QJsonArray>
#include <QJsonObject>

MessageRegistry::Entry *MessageRegistry::find(quint64 id)
{
    auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : &it.value();
}

int MessageRegistry::unreadCount(quint32 chatId, quint32 userId) const
{
    const QSet<quint64> hidden = hiddenFor.value(userId);
    int unread = 0;
    for (const Entry &entry : m_entries) {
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
    static const char *const names[] = {"sent", "delivered", "read"};
    return QLatin1String(names[found->status - Sent]);
}

qint64 MessageRegistry::secondsLeft(const Entry &entry, qint64 nowMs)
{
    if (entry.lifetime == 0)
        return -1;
    if (entry.status != Read)
        return entry.lifetime;
    return qMax<qint64>(0, qint64(entry.lifetime) - (nowMs - entry.readAtMs) / 1000);
}

QSet<quint64> MessageRegistry::goneFor(quint32 userId, qint64 nowMs) const
{
    QSet<quint64> gone = hiddenFor.value(userId);
    for (const Entry &entry : m_entries) {
        if (secondsLeft(entry, nowMs) == 0)
            gone.insert(entry.id);
    }
    return gone;
}

quint64 MessageRegistry::sentId(quint32 userId, quint64 clientMessageId) const
{
    return m_sent.value(userId).value(clientMessageId);
}

void MessageRegistry::noteSent(quint32 userId, quint64 clientMessageId, quint64 serverId)
{
    m_sent[userId].insert(clientMessageId, serverId);
}

quint32 MessageRegistry::currentKey(quint32 chatId, quint32 senderId, quint32 deviceId) const
{
    const auto own = m_keys.constFind(KeyOwner{chatId, senderId, deviceId});
    return own != m_keys.constEnd() ? own.value() : m_keys.value(KeyOwner{chatId, senderId, 0});
}

void MessageRegistry::setCurrentKey(quint32 chatId, quint32 senderId, quint32 deviceId, quint32 keyId)
{
    m_keys.insert(KeyOwner{chatId, senderId, deviceId}, keyId);
}

ServerState::Records MessageRegistry::records() const
{
    ServerState::Records records;
    for (const Entry &entry : m_entries) {
        records.insert(QStringLiteral("message/%1").arg(entry.id),
                       ServerState::record(QJsonObject{{"chat_id", qint64(entry.chatId)},
                                                       {"from_id", qint64(entry.fromId)},
                                                       {"status", int(entry.status)},
                                                       {"lifetime", qint64(entry.lifetime)},
                                                       {"read_at", entry.readAtMs}}));
    }
    for (auto user = m_sent.constBegin(); user != m_sent.constEnd(); ++user) {
        QJsonObject sent;
        for (auto it = user->constBegin(); it != user->constEnd(); ++it)
            sent.insert(QString::number(it.key()), qint64(it.value()));
        records.insert(QStringLiteral("sent/%1").arg(user.key()), ServerState::record(sent));
    }
    for (auto it = m_keys.constBegin(); it != m_keys.constEnd(); ++it) {
        records.insert(QStringLiteral("key/%1/%2/%3").arg(it.key().chatId).arg(it.key().senderId).arg(it.key().deviceId),
                       QByteArray::number(it.value()));
    }
    for (auto user = hiddenFor.constBegin(); user != hiddenFor.constEnd(); ++user) {
        QJsonArray ids;
        for (const quint64 id : user.value())
            ids.append(qint64(id));
        records.insert(QStringLiteral("hidden/%1").arg(user.key()), ServerState::record(QJsonObject{{"ids", ids}}));
    }
    return records;
}

void MessageRegistry::restore(const ServerState::Records &records)
{
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        const QString kind = it.key().section(QLatin1Char('/'), 0, 0);
        const QString id = it.key().section(QLatin1Char('/'), 1);
        const QJsonObject o = ServerState::recordObject(it.value());
        if (kind == QLatin1String("message")) {
            Entry entry;
            entry.id = id.toULongLong();
            entry.chatId = quint32(o.value("chat_id").toDouble());
            entry.fromId = quint32(o.value("from_id").toDouble());
            entry.status = Status(o.value("status").toInt(Sent));
            entry.lifetime = quint32(o.value("lifetime").toDouble());
            entry.readAtMs = qint64(o.value("read_at").toDouble());
            add(entry);
        } else if (kind == QLatin1String("sent")) {
            for (auto sent = o.constBegin(); sent != o.constEnd(); ++sent)
                noteSent(id.toUInt(), sent.key().toULongLong(), quint64(sent.value().toDouble()));
        } else if (kind == QLatin1String("key")) {
            const QStringList owner = id.split(QLatin1Char('/'));
            if (owner.size() == 3) {
                setCurrentKey(owner.at(0).toUInt(), owner.at(1).toUInt(), owner.at(2).toUInt(), it.value().toUInt());
            } else {
                // Kept before devices counted: chat id and sender in one number.
                const quint64 packed = id.toULongLong();
                setCurrentKey(quint32(packed >> 32), quint32(packed), 0, it.value().toUInt());
            }
        } else if (kind == QLatin1String("hidden")) {
            for (const QJsonValue &hidden : o.value("ids").toArray())
                hiddenFor[id.toUInt()].insert(quint64(hidden.toDouble()));
        }
    }
}
