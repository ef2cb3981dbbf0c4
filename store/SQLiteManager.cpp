#include "store/SQLiteManager.h"

#include "core/Singleton.h"
#include "store/KeyHashCalculator.h"
#include "store/SqlCipherDriver.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

SQLiteManager *SQLiteManager::instance()
{
    return Singleton<SQLiteManager>::instance([] { return new SQLiteManager; });
}

SQLiteManager *SQLiteManager::existingInstance()
{
    return Singleton<SQLiteManager>::existing();
}

void SQLiteManager::resetInstanceForTests()
{
    Singleton<SQLiteManager>::resetForTests();
}

SQLiteManager::SQLiteManager(QObject *parent)
    : QObject(parent)
    , dataLocation(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
{
}

SQLiteManager::~SQLiteManager()
{
    stopKeyHashThread();
    if (database.isValid()) {
        const QString name = database.connectionName();
        database.close();
        database = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
}

void SQLiteManager::init()
{
    imageCacheTimer = new QTimer(this);
    qDebug() << "Init databaseConnection" << QThread::currentThreadId();
    SqlCipherDriver::registerDriver();
    database = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"));
    const QString dbDir = dataLocation + QStringLiteral("/db");
    if (!QDir(dbDir).exists())
        QDir().mkpath(dbDir);
    setUpKeyHashCalculator();
    connect(imageCacheTimer, &QTimer::timeout, this, &SQLiteManager::removeOldImageCache);
}

void SQLiteManager::setGuid(QByteArray value)
{
    guid = value;
}

QByteArray SQLiteManager::getGuid() const
{
    return guid;
}

QSqlDatabase SQLiteManager::connection() const
{
    if (QThread::currentThread() != thread())
        return QSqlDatabase();
    return database;
}

QSqlDatabase SQLiteManager::openConnection(const char *operation) const
{
    const QSqlDatabase db = connection();
    if (db.isOpen())
        return db;
    if (operation) {
        qDebug().nospace() << operation
                           << (db.isValid() ? ": the database is not open" : ": not on the store's thread");
    }
    return QSqlDatabase();
}

void SQLiteManager::beginTransaction()
{
    const QSqlDatabase db = openConnection(nullptr);
    if (db.isValid())
        beginOwnTransaction(db);
}

void SQLiteManager::endTransaction()
{
    const QSqlDatabase db = openConnection(nullptr);
    if (db.isValid())
        QSqlQuery(db).exec(QStringLiteral("COMMIT"));
}

bool SQLiteManager::beginOwnTransaction(const QSqlDatabase &db)
{
    return QSqlQuery(db).exec(QStringLiteral("BEGIN"));
}

void SQLiteManager::endOwnTransaction(const QSqlDatabase &db, bool own, const char *operation,
                                      bool commit)
{
    if (!own)
        return;
    QSqlQuery query(db);
    if (!query.exec(commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK")))
        qDebug().nospace() << operation << (commit ? ": commit " : ": rollback ")
                           << query.lastError().text();
}

void SQLiteManager::close()
{
    QSqlDatabase db = connection();
    if (db.isOpen())
        db.close();
}

QByteArray SQLiteManager::getStrickerConfig()
{
    const QSqlDatabase db = openConnection("getStrickerConfig");
    if (!db.isValid())
        return QByteArray();
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("SELECT sticker_config FROM my_account WHERE id = 0"))
        && query.next())
        return query.value(QStringLiteral("sticker_config")).toByteArray();
    qDebug() << "getStrickerConfig:" << query.lastError().text();
    return QByteArray();
}

void SQLiteManager::saveStickerConfig(QByteArray config)
{
    const QSqlDatabase db = openConnection("saveStickerConfig");
    if (!db.isValid())
        return;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE my_account SET sticker_config = :sticker_config WHERE id = 0"));
    query.bindValue(QStringLiteral(":sticker_config"), config);
    if (!query.exec())
        qDebug() << "saveStickerConfig:" << query.lastError().text();
}
