/*
 * Collects entries from any thread and lets tests search them or wait for one to arrive. append
 * stores the entry, writes it to the file if one is open, and wakes the waiting threads. One mutex
 * guards the list, the file and the keep flag.
 */
#include "tools/testserver/FrameLog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QThread>

bool FrameLog::setFile(const QString &path, QString *error)
{
    QMutexLocker lock(&m_mutex);
    if (m_file.isOpen())
        m_file.close();
    m_file.setFileName(path);
    // The log holds everything clients sent, so only the owner may read it.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)
        || !m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // Read before close, which resets the error text.
        if (error)
            *error = m_file.errorString();
        m_file.close();
        return false;
    }
    return true;
}

// Switching this off leaves entries already kept in place, and writing to the file goes on.
void FrameLog::setKeepEntries(bool keep)
{
    QMutexLocker lock(&m_mutex);
    m_keep = keep;
}

void FrameLog::append(const QJsonObject &entry)
{
    QMutexLocker lock(&m_mutex);
    if (m_keep)
        m_entries.append(entry);
    if (m_file.isOpen()) {
        m_file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact));
        m_file.write("\n");
        // Flushed per entry, so a line is not left in the buffer if the process is killed.
        m_file.flush();
    }
    m_added.wakeAll();
}

QList<QJsonObject> FrameLog::entries() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries;
}

void FrameLog::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}

bool FrameLog::isRequest(const QJsonObject &entry, const QString &action)
{
    if (entry.value(QStringLiteral("kind")).toString() != QLatin1String("text")
        || !entry.contains(QStringLiteral("frame")))
        return false;
    return action.isEmpty()
        || entry.value(QStringLiteral("frame")).toObject().value(QStringLiteral("action")).toString() == action;
}

QList<QJsonObject> FrameLog::requests(const QString &action) const
{
    QList<QJsonObject> result;
    const QList<QJsonObject> all = entries();
    for (const QJsonObject &entry : all) {
        if (isRequest(entry, action))
            result.append(entry.value(QStringLiteral("frame")).toObject());
    }
    return result;
}

// match runs with the mutex held, here and in waitFor, so it must not call a method that locks
// this log.
int FrameLog::count(const Match &match) const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const QJsonObject &entry : m_entries) {
        if (match(entry))
            ++n;
    }
    return n;
}

QJsonObject FrameLog::waitFor(const Match &match, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    // A thread with an event dispatcher may also run the client under test, so it must not sleep
    // for the whole timeout.
    const bool hasEventLoop = QAbstractEventDispatcher::instance(QThread::currentThread()) != nullptr;
    int checked = 0;
    for (;;) {
        {
            QMutexLocker lock(&m_mutex);
            // With 5 entries checked, then a clear and 2 new ones, the search starts again at 0.
            if (checked > m_entries.size())
                checked = 0;  // cleared meanwhile
            for (; checked < m_entries.size(); ++checked) {
                if (match(m_entries.at(checked)))
                    return m_entries.at(checked);
            }
            // Tested after the search, so a timeout of 0 still looks through the entries present.
            if (deadline.hasExpired())
                return QJsonObject();
            if (!hasEventLoop) {
                m_added.wait(&m_mutex, deadline);
                continue;
            }
            // Waits at most 5 ms, then events get their turn. They run outside the lock's scope,
            // because a handler that appends here would otherwise deadlock.
            m_added.wait(&m_mutex, 5);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// On a timeout the entry is empty, and so is the request returned.
QJsonObject FrameLog::waitForRequest(const QString &action, int timeoutMs) const
{
    const QJsonObject entry = waitFor([&action](const QJsonObject &e) { return isRequest(e, action); },
                                      timeoutMs);
    return entry.value(QStringLiteral("frame")).toObject();
}
