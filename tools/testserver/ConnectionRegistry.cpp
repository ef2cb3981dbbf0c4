/*
 * Maps connection ids to the user, device and locale they carry, and finds a user's connections by
 * scanning the whole map.
 */
#include "tools/testserver/ConnectionRegistry.h"

#include "tools/testserver/RequestContext.h"

#include <algorithm>

void ConnectionRegistry::bind(RequestContext &context, quint32 userId, quint32 deviceId)
{
    Entry &entry = m_entries[context.connectionId()];
    entry.userId = userId;
    entry.deviceId = deviceId;
    context.setUserId(userId);
}

ConnectionRegistry::Entry ConnectionRegistry::entry(quint64 connectionId) const
{
    return m_entries.value(connectionId);
}

void ConnectionRegistry::setLocale(quint64 connectionId, const QString &locale)
{
    m_entries[connectionId].locale = locale;
}

QList<quint64> ConnectionRegistry::connectionsOfUser(quint32 userId) const
{
    QList<quint64> ids;
    // Entries with nobody signed in also hold user id 0, so asking for 0 would return them.
    if (userId == 0)
        return ids;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
        if (it.value().userId == userId)
            ids.append(it.key());
    }
    // QHash iterates in no fixed order, so the ids are sorted.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void ConnectionRegistry::forget(quint64 connectionId)
{
    m_entries.remove(connectionId);
}
