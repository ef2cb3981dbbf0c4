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
    SQLiteManager::resetInstanceForTests();
    manager = nullptr;
}

void StoreFixture::makeStore()
{
    manager = SQLiteManager::instance();
    manager->init();
}

bool StoreFixture::openDatabase()
{
    if (!manager)
        makeStore();
    std::array<char, 32> key;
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
