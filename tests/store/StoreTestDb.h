#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

// Direct access to the store's database for the store tests (test thread = store thread).
namespace StoreTest {

// The store's default connection, never reopened behind its back.
inline QSqlDatabase storeDb()
{
    return QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
}

// The first column of the first row, or an invalid value.
inline QVariant scalar(const QString &sql)
{
    QSqlQuery query(storeDb());
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

inline bool run(const QString &sql)
{
    return QSqlQuery(storeDb()).exec(sql);
}

} // namespace StoreTest
