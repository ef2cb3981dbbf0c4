#include "store/SQLiteManager.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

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
    const QSqlDatabase db = openConnection(nullptr);
    if (!db.isValid())
        return;

    QSqlQuery query(db);
    if (logRingPosition == 0) {
        // Keep the newest line of the previous run.
        if (query.exec(QStringLiteral("SELECT id, timestamp FROM logs ORDER BY timestamp DESC LIMIT 1"))
            && query.next()) {
            logRingPosition = query.value(0).toUInt() + 1;
            lastLogTimestamp = std::max(lastLogTimestamp, query.value(1).toLongLong());
        }
    }
    if (logRingPosition > lastLogSlot)
        logRingPosition = 0;

    // The lines are read back in timestamp order; lines within one millisecond get
    // distinct, rising stamps so that they keep the order in which they came.
    lastLogTimestamp = std::max(QDateTime::currentMSecsSinceEpoch(), lastLogTimestamp + 1);
    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO logs (id, timestamp, log_message) VALUES (:id, :timestamp, :message)"));
    query.bindValue(QStringLiteral(":id"), logRingPosition);
    query.bindValue(QStringLiteral(":timestamp"), lastLogTimestamp);
    query.bindValue(QStringLiteral(":message"), line);
    query.exec();
    ++logRingPosition;
}

QByteArray SQLiteManager::takeDebugLog()
{
    const QSqlDatabase db = openConnection("takeDebugLog");
    if (!db.isValid())
        return QByteArray();

    QByteArray result;
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("SELECT timestamp,log_message FROM logs ORDER BY timestamp ASC"))) {
        while (query.next()) {
            result += query.value(1).toByteArray();
            result += '\n';
        }
    } else {
        qDebug() << "takeDebugLog:" << query.lastError().text();
    }
    if (!query.exec(QStringLiteral("DELETE FROM logs")))
        qDebug() << "takeDebugLog:" << query.lastError().text();
    return result;
}
