#include "tools/testserver/FileStore.h"

void FileStore::setData(const QString &id, const QByteArray &data)
{
    m_removed.remove(id);
    m_files.insert(id, data);
}

void FileStore::remove(const QString &id)
{
    m_files.remove(id);
    m_removed.insert(id);
}

bool FileStore::write(const QString &id, qint64 offset, const char *data, qint64 size)
{
    QByteArray &file = m_files[id];
    if (offset > file.size())
        return false;
    file.truncate(static_cast<int>(offset));
    file.append(data, static_cast<int>(size));
    return true;
}

void FileStore::append(const QString &id, const char *data, qint64 size)
{
    m_files[id].append(data, static_cast<int>(size));
}

ServerState::Records FileStore::records() const
{
    ServerState::Records records;
    for (auto it = m_files.constBegin(); it != m_files.constEnd(); ++it)
        records.insert(QStringLiteral("file/") + it.key(), it.value());
    for (const QString &id : m_removed)
        records.insert(QStringLiteral("removed/") + id, QByteArray());
    return records;
}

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
