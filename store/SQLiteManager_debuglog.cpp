#include "store/SQLiteManager.h"

#include "store/SqlStatement.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>

// Debug-log ring: the recent log lines kept for a problem report.

namespace {
constexpr int maxLogLineSize = 65535;
constexpr quint32 lastLogSlot = 10000;
} // namespace

void SQLiteManager::writeDebugLog(QByteArray line)
{
    if (line.size() >= maxLogLineSize)
        line.truncate(maxLogLineSize);
    // No operation name: this runs for every log line, and a complaint would be one more.
    if (!SqlStatement::usable(database, nullptr))
        return;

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
    SqlStatement::exec(database, nullptr,
                       QStringLiteral("INSERT OR REPLACE INTO logs (id, timestamp, log_message) VALUES (?, ?, ?)"),
                       {logRingPosition, lastLogTimestamp, line});
    ++logRingPosition;
}

SQLiteManager::DebugLogPart SQLiteManager::readDebugLog()
{
    DebugLogPart part;
    if (!SqlStatement::usable(database, "readDebugLog"))
        return part;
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
    return part;
}

void SQLiteManager::removeDebugLog(const DebugLogPart &part)
{
    if (part.databaseName.isEmpty() || !SqlStatement::usable(database, "removeDebugLog")
        || database.databaseName() != part.databaseName)
        return;
    SqlStatement::exec(database, "removeDebugLog", QStringLiteral("DELETE FROM logs WHERE timestamp <= ?"),
                       {part.newestTimestamp});
}

QByteArray SQLiteManager::takeDebugLog()
{
    if (!SqlStatement::usable(database, "takeDebugLog"))
        return QByteArray();
    const DebugLogPart part = readDebugLog();
    removeDebugLog(part);
    return part.text;
}
