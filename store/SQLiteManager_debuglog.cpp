#include "store/SQLiteManager.h"

#include "core/DebugLog.h"
#include "core/Logging.h"
#include "core/RunOnThread.h"
#include "core/ThreadCheck.h"
#include "store/SqlStatement.h"

#include <QDateTime>
#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>

// Debug-log ring: the recent log lines kept for a problem report.

namespace {
constexpr quint32 lastLogSlot = 10000;
// Lines held while the database is closed: the newest, within both bounds.
constexpr size_t maxHeldLogLines = 5000;
constexpr qint64 maxHeldLogBytes = 2 * 1024 * 1024;
} // namespace

void SQLiteManager::queueDebugLogLine(const QByteArray &line)
{
    {
        QMutexLocker locker(&queuedLogMutex);
        queuedLogLines.push_back(line);
        // The first line of a burst asks for the write; the others join it.
        if (queuedLogLines.size() > 1)
            return;
    }
    queueOnThreadOf(this, [this] { writeQueuedDebugLog(); });
}

void SQLiteManager::writeQueuedDebugLog()
{
    std::vector<QByteArray> lines;
    {
        QMutexLocker locker(&queuedLogMutex);
        lines.swap(queuedLogLines);
    }
    // Closed, or inside a caller's transaction (which they join): line by line.
    if (!SqlStatement::usable(database, nullptr) || !beginOwnTransaction(database)) {
        for (QByteArray &line : lines)
            writeDebugLog(std::move(line));
        return;
    }
    for (QByteArray &line : lines) {
        if (line.size() > maxDebugLogLineBytes)
            line.truncate(maxDebugLogLineBytes);
    }
    const quint32 ringPosition = logRingPosition;
    const qint64 timestamp = lastLogTimestamp;
    // Silently, as each line: a complaint would be one more line.
    const bool stored = std::all_of(lines.begin(), lines.end(), [this](const QByteArray &line) {
        return storeDebugLogLine(line);
    }) && SqlStatement::exec(database, nullptr, QStringLiteral("COMMIT"));
    if (stored)
        return;
    SqlStatement::exec(database, nullptr, QStringLiteral("ROLLBACK"));
    logRingPosition = ringPosition;
    lastLogTimestamp = timestamp;
    for (QByteArray &line : lines)
        holdDebugLogLine(std::move(line));
}

void SQLiteManager::writeDebugLog(QByteArray line)
{
    if (line.size() > maxDebugLogLineBytes)
        line.truncate(maxDebugLogLineBytes);
    // Silently: a complaint would be one more line. The held lines belong to this thread.
    if (thread() != QThread::currentThread())
        return;
    // Closed between a disconnect and the next log-in: what happened then is what a report
    // of the outage must show, so the lines wait for the database. So does a line the open
    // one refuses: among them the warning that the held lines could not be stored.
    if (SqlStatement::usable(database, nullptr) && storeDebugLogLine(line))
        return;
    holdDebugLogLine(std::move(line));
}

void SQLiteManager::holdDebugLogLine(QByteArray line)
{
    heldLogBytes += line.size();
    heldLogLines.push_back({++newestHeldLogLine, std::move(line), heldLogAccount});
    while (heldLogLines.size() > maxHeldLogLines || heldLogBytes > maxHeldLogBytes) {
        heldLogBytes -= heldLogLines.front().text.size();
        heldLogLines.pop_front();
    }
}

bool SQLiteManager::storeDebugLogLine(const QByteArray &line)
{
    if (logRingPosition == 0) {
        // Keep the newest line of the previous run.
        QSqlQuery query = SqlStatement::rows(
            database, nullptr, QStringLiteral("SELECT id, timestamp FROM logs ORDER BY timestamp DESC LIMIT 1"));
        if (query.next()) {
            logRingPosition = query.value(0).toUInt() + 1;
            lastLogTimestamp = std::max(lastLogTimestamp, query.value(1).toLongLong());
        }
    }
    if (logRingPosition > lastLogSlot)
        logRingPosition = 0;

    // The lines are read back in timestamp order; lines within one millisecond get
    // distinct, rising stamps so that they keep the order in which they came.
    lastLogTimestamp = std::max(QDateTime::currentMSecsSinceEpoch(), lastLogTimestamp + 1);
    const bool stored = SqlStatement::exec(
        database, nullptr, QStringLiteral("INSERT OR REPLACE INTO logs (id, timestamp, log_message) VALUES (?, ?, ?)"),
        {logRingPosition, lastLogTimestamp, line});
    ++logRingPosition;
    return stored;
}

void SQLiteManager::takeHeldDebugLog()
{
    const QString account = database.databaseName();
    // What was logged after another account's database closed is that account's.
    for (auto it = heldLogLines.begin(); it != heldLogLines.end();) {
        if (it->account.isEmpty() || it->account == account) {
            ++it;
            continue;
        }
        heldLogBytes -= it->text.size();
        it = heldLogLines.erase(it);
    }
    heldLogAccount = account;
    if (heldLogLines.empty())
        return;

    // One transaction: up to some thousand lines at each log-in. Should it not start, or any
    // line fail, none is stored (and none twice): they stay held, for a report meanwhile and
    // the next open.
    const quint32 ringPosition = logRingPosition;
    const qint64 timestamp = lastLogTimestamp;
    const bool own = beginOwnTransaction(database);
    bool stored = own && std::all_of(heldLogLines.begin(), heldLogLines.end(), [this](const HeldLogLine &held) {
        return storeDebugLogLine(held.text);
    });
    if (stored)
        stored = endTransaction(); // undoes the inserts itself when the commit fails
    else if (own)
        endOwnTransaction(database, own, "Storing the held log lines", false);
    if (!stored) {
        logRingPosition = ringPosition;
        lastLogTimestamp = timestamp;
        qCWarning(lcStore) << heldLogLines.size() << "log lines could not be stored; they stay in memory";
        return;
    }
    heldLogLines.clear();
    heldLogBytes = 0;
}

SQLiteManager::DebugLogPart SQLiteManager::readDebugLog()
{
    DebugLogPart part;
    if (!ZELVO_CHECK_THREAD(this))
        return part;
    // A closed database is no fault here: the held lines are the whole log then.
    if (SqlStatement::usable(database, nullptr)) {
        QSqlQuery query = SqlStatement::rows(
            database, "readDebugLog", QStringLiteral("SELECT timestamp,log_message FROM logs ORDER BY timestamp ASC"));
        while (query.next()) {
            part.newestTimestamp = std::max(part.newestTimestamp, query.value(0).toLongLong());
            part.text += query.value(1).toByteArray();
            part.text += '\n';
        }
        part.databaseName = database.databaseName();
        // A line stored while these are on their way must not count as one of them.
        lastLogTimestamp = std::max(lastLogTimestamp, part.newestTimestamp);
    }
    for (const HeldLogLine &held : heldLogLines) {
        part.text += held.text;
        part.text += '\n';
    }
    if (!heldLogLines.empty())
        part.newestHeldLine = newestHeldLogLine;
    return part;
}

void SQLiteManager::removeDebugLog(const DebugLogPart &part)
{
    if (!ZELVO_CHECK_THREAD(this))
        return;
    // The held lines it gave are the oldest ones still held, unless the database took them
    // meanwhile (then they go out again with the next report).
    while (!heldLogLines.empty() && heldLogLines.front().number <= part.newestHeldLine) {
        heldLogBytes -= heldLogLines.front().text.size();
        heldLogLines.pop_front();
    }
    if (part.databaseName.isEmpty() || !SqlStatement::usable(database, "removeDebugLog")
        || database.databaseName() != part.databaseName)
        return;
    SqlStatement::exec(database, "removeDebugLog", QStringLiteral("DELETE FROM logs WHERE timestamp <= ?"),
                       {part.newestTimestamp});
}

QByteArray SQLiteManager::takeDebugLog()
{
    const DebugLogPart part = readDebugLog();
    removeDebugLog(part);
    return part.text;
}
