/*
 * Runs raw SQL on Qt's default database connection, which the store must have opened beforehand.
 */
#include "tests/testsupport/StoreDb.h"

#include <QSqlQuery>

namespace StoreDb {

QSqlDatabase connection()
{
    // False returns the connection without trying to open it.
    return QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
}

QVariant scalar(const QString &sql)
{
    QSqlQuery query(connection());
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

bool run(const QString &sql)
{
    return QSqlQuery(connection()).exec(sql);
}

} // namespace StoreDb
