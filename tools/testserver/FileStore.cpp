/*
 * Holds file contents by id, plus the set of removed ids, and exposes both as records under
 * separate key prefixes. Setting or removing a file moves its id from one to the other. An upload
 * calls write once to fix the starting point, then append for each piece.
 */
#include "tools/testserver/FileStore.h"

// Both keys are touched because one change can create one record and end the other: after remove,
// "removed/x" has a record and "file/x" has none.
void FileStore::touchFile(const QString &id)
{
    touch(QStringLiteral("file/") + id);
    touch(QStringLiteral("removed/") + id);
}

void FileStore::setData(const QString &id, const QByteArray &data)
{
    touchFile(id);
    m_removed.remove(id);
    m_files.insert(id, data);
}

void FileStore::remove(const QString &id)
{
    touchFile(id);
    m_files.remove(id);
    m_removed.insert(id);
}

bool FileStore::write(const QString &id, qint64 offset, const char *data, qint64 size)
{
    touchFile(id);
    // Creates an empty entry for an unknown id, so offset 0 starts a new file.
    QByteArray &file = m_files[id];
    if (offset > file.size())
        return false;
    file.truncate(static_cast<int>(offset));
    file.append(data, static_cast<int>(size));
    return true;
}

void FileStore::append(const QString &id, const char *data, qint64 size)
{
    touchFile(id);
    m_files[id].append(data, static_cast<int>(size));
}

bool FileStore::record(const QString &key, QByteArray *value) const
{
    // Takes everything after the first slash: "file/a/b" gives "a/b".
    const QString id = key.section(QLatin1Char('/'), 1);
    if (key.startsWith(QLatin1String("file/")) && m_files.contains(id)) {
        *value = m_files.value(id);
        return true;
    }
    // The record's value is empty; that the key exists is the whole message.
    if (key.startsWith(QLatin1String("removed/")) && m_removed.contains(id)) {
        *value = QByteArray();
        return true;
    }
    return false;
}

QStringList FileStore::keys() const
{
    QStringList keys;
    for (auto it = m_files.constBegin(); it != m_files.constEnd(); ++it)
        keys << QStringLiteral("file/") + it.key();
    for (const QString &id : m_removed)
        keys << QStringLiteral("removed/") + id;
    return keys;
}

// Fills the containers directly, without touching keys as setData and remove do. Keys with another
// prefix are ignored.
void FileStore::restore(const ServerState::Records &records)
{
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        const QString id = it.key().section(QLatin1Char('/'), 1);
        if (it.key().startsWith(QLatin1String("file/")))
            m_files.insert(id, it.value());
        else if (it.key().startsWith(QLatin1String("removed/")))
            m_removed.insert(id);
    }
}
