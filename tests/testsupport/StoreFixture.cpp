/*
 * Gives a test a store on disk that it can wipe or reopen, and direct SQL access to it. Opening
 * and restarting both renew the store singleton and go through the same initialisation; only
 * opening deletes the database directory first. The SQL helpers use the default connection, so
 * they need an opened store.
 */
#include "tests/testsupport/StoreFixture.h"

#include "store/SQLiteManager.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QtDebug>

#include <array>

bool StoreFixture::open()
{
    reset();
    // The old store is let go before its files are removed.
    QDir(databaseDir()).removeRecursively();
    return openDatabase();
}

bool StoreFixture::restart()
{
    reset();
    return openDatabase();
}

void StoreFixture::reset()
{
    // Renewed here, not left to the next instance(): a thread of the client (the stickers')
    // asking for the store in between would make it on that thread.
    SQLiteManager::renewForTesting();
    manager = nullptr;
}

void StoreFixture::makeStore()
{
    manager = SQLiteManager::instance();
    manager->init();
}

bool StoreFixture::openDatabase()
{
    // Null after reset(), but a test may have called makeStore() already.
    if (!manager)
        makeStore();
    std::array<char, 32> key;
    // The key is the same each time, so restart() can read what the earlier run wrote.
    key.fill(7);
    bool isNew = false;
    if (manager->initDatabase(QString(), key.data(), isNew))
        return true;
    qWarning() << "Can not open the test database:" << manager->getErrorString();
    return false;
}

QString StoreFixture::databaseDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/db");
}

QSqlDatabase StoreFixture::db()
{
    return QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
}

QVariant StoreFixture::scalar(const QString &sql)
{
    QSqlQuery query(db());
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

bool StoreFixture::run(const QString &sql)
{
    QSqlQuery query(db());
    if (query.exec(sql))
        return true;
    qWarning() << sql << query.lastError().text();
    return false;
}

bool StoreFixture::insert(const QString &table, const QVariantMap &columns)
{
    QStringList placeholders;
    // The map gives keys and values in the same sorted order, so they line up: columns id and name
    // yield "(id, name) VALUES (?, ?)", bound in that order.
    for (int i = 0; i < columns.size(); ++i)
        placeholders << QStringLiteral("?");
    QSqlQuery query(db());
    query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(table, columns.keys().join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", "))));
    for (const QVariant &value : columns)
        query.addBindValue(value);
    if (query.exec())
        return true;
    qWarning() << table << query.lastError().text();
    return false;
}
