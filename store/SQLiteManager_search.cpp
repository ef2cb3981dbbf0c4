#include "store/SQLiteManager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>

// Text search over the upper-cased message texts.

quint64 SQLiteManager::search(qint64 id, qint64 upperId, qint64 stopId, QByteArray str)
{
    if (upperId < stopId)
        return 0;
    QElapsedTimer timer;
    timer.start();
    const QSqlDatabase db = openConnection("search");
    if (!db.isValid())
        return 0;

    // The user's text matches literally: LIKE's wildcards and the escape character itself
    // are escaped.
    QString text = QString::fromUtf8(str.constData()).toUpper();
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('%'), QLatin1String("\\%"))
        .replace(QLatin1Char('_'), QLatin1String("\\_"));

    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT server_msg_id, virtual_server_msg_id FROM messages WHERE chat_id = ?"
        " AND server_msg_id > ? AND server_msg_id < ? AND upper_text LIKE ? ESCAPE '\\'"
        " ORDER BY server_msg_id DESC LIMIT 1"));
    query.addBindValue(id);
    query.addBindValue(stopId);
    query.addBindValue(upperId);
    query.addBindValue(QLatin1Char('%') + text + QLatin1Char('%'));
    quint64 found = 0;
    if (!query.exec()) {
        qDebug() << "search:" << query.lastError().text();
    } else if (query.next()) {
        found = query.value(0).toULongLong();
        qDebug() << "found:" << found << query.value(1).toULongLong();
    }
    qDebug() << "search time:" << timer.elapsed();
    return found;
}
