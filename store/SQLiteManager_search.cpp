/*
 * Finds the newest message of one chat whose upper-cased text contains the given text, inside a
 * range of server ids, and returns its server id or 0.
 */
#include "store/SQLiteManager.h"

#include "core/Logging.h"
#include "store/SqlStatement.h"

#include <QDebug>
#include <QElapsedTimer>

// Text search over the upper-cased message texts.

quint64 SQLiteManager::search(qint64 id, qint64 upperId, qint64 stopId, QByteArray str)
{
    if (upperId < stopId)
        return 0;
    QElapsedTimer timer;
    timer.start();
    if (!SqlStatement::usable(database, "search"))
        return 0;

    // The user's text matches literally: LIKE's wildcards and the escape character itself
    // are escaped.
    QString text = QString::fromUtf8(str.constData()).toUpper();
    // The backslash goes first: "50%" becomes "50\%", and a later backslash pass would double the
    // one just added.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('%'), QLatin1String("\\%"))
        .replace(QLatin1Char('_'), QLatin1String("\\_"));

    // Both bounds are exclusive, so passing the last hit as upperId continues with older messages.
    // Rows whose server_msg_id is NULL fail the comparisons and are not found.
    QSqlQuery query = SqlStatement::rows(
        database, "search",
        QStringLiteral("SELECT server_msg_id, virtual_server_msg_id FROM messages WHERE chat_id = ?"
                       " AND server_msg_id > ? AND server_msg_id < ? AND upper_text LIKE ? ESCAPE '\\'"
                       " ORDER BY server_msg_id DESC LIMIT 1"),
        {id, stopId, upperId, QLatin1Char('%') + text + QLatin1Char('%')});
    // Stays 0 when no row matches.
    quint64 found = 0;
    if (query.next()) {
        found = query.value(0).toULongLong();
        qCDebug(lcStore) << "found:" << found << query.value(1).toULongLong();
    }
    qCDebug(lcStore) << "search time:" << timer.elapsed();
    return found;
}
