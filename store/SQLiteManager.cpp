#include "store/SQLiteManager.h"

#include "core/DebugLog.h"
#include "core/Logging.h"
#include "core/PrivateFiles.h"
#include "core/Singleton.h"
#include "core/ThreadCheck.h"
#include "store/KeyHashCalculator_p.h"
#include "store/SqlCipherDriver.h"
#include "store/SqlStatement.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {
// The log handler and the messages sit in the library below this one: whatever program has
// the store hands them, before its first log line, the way to it.
[[maybe_unused]] const bool modelHooksInstalled = [] {
    // The log handler reaches the store without creating it: a line logged at exit is dropped.
    setDebugLogSink([](const QByteArray &line) {
        if (SQLiteManager *store = SQLiteManager::existingInstance())
            store->queueDebugLogLine(line);
    });
    Message::setStoreProvider([]() -> QObject * { return SQLiteManager::instance(); });
    return true;
}();

// SQLite's result code for a full disk or a database at its page limit.
constexpr int sqliteFull = 13;
// The user is told again at most this often while writes keep failing.
constexpr qint64 storageFullRepeatMs = 60 * 1000;
// After a write failed for a full disk, the store tries this often whether the disk takes
// writes again, with a write of this size (a few message rows' worth).
std::atomic<int> storageProbeIntervalMs{30 * 1000};
constexpr int storageProbeBytes = 64 * 1024;
// Room that came back too small for what waited (a probe fits where a history page does not)
// doubles the interval, up to this many times (16 times: 8 minutes).
constexpr int storageBackOffMax = 4;
} // namespace

SQLiteManager *SQLiteManager::instance()
{
    return Singleton<SQLiteManager>::instance([] { return new SQLiteManager; });
}

SQLiteManager *SQLiteManager::existingInstance()
{
    return Singleton<SQLiteManager>::existing();
}

void SQLiteManager::resetForTesting()
{
    Singleton<SQLiteManager>::resetForTesting();
}

SQLiteManager *SQLiteManager::renewForTesting()
{
    return Singleton<SQLiteManager>::renewForTesting([] { return new SQLiteManager; });
}

SQLiteManager::SQLiteManager(QObject *parent)
    : QObject(parent)
    , dataLocation(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
{
    SqlStatement::setFailureObserver(&SQLiteManager::statementFailed);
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
    ZELVO_CHECK_THREAD(this);
    imageCacheTimer = new QTimer(this);
    qCDebug(lcStore) << "Init databaseConnection" << QThread::currentThreadId();
    SqlCipherDriver::registerDriver();
    database = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"));
    const QString dbDir = dataLocation + QStringLiteral("/db");
    PrivateFiles::makeFolder(dbDir);
    setUpKeyHashCalculator();
    connect(imageCacheTimer, &QTimer::timeout, this, &SQLiteManager::removeOldImageCache);
    storageProbeTimer = new QTimer(this);
    connect(storageProbeTimer, &QTimer::timeout, this, &SQLiteManager::probeStorage);
}

void SQLiteManager::setGuid(QByteArray value)
{
    guid = value;
}

QByteArray SQLiteManager::getGuid() const
{
    return guid;
}

void SQLiteManager::beginTransaction()
{
    if (SqlStatement::usable(database, nullptr))
        beginOwnTransaction(database);
}

bool SQLiteManager::endTransaction()
{
    if (SqlStatement::exec(database, nullptr, QStringLiteral("COMMIT"))) {
        if (std::exchange(rowAwaitingCommit, false))
            noteRowCommitted();
        return true;
    }
    rowAwaitingCommit = false;
    historyFetchesRead = false;
    // A full disk may have ended the transaction already; if not, it must not stay open for
    // the next writes to join.
    SqlStatement::exec(database, nullptr, QStringLiteral("ROLLBACK"));
    qCWarning(lcStore) << "A transaction could not be committed; its writes are undone";
    return false;
}

bool SQLiteManager::beginOwnTransaction(const QSqlDatabase &db)
{
    // Inside a caller's transaction BEGIN fails, silently.
    return SqlStatement::exec(db, nullptr, QStringLiteral("BEGIN"));
}

bool SQLiteManager::settleOwnTransaction(const QSqlDatabase &db, bool own, bool ok, const char *operation)
{
    if (!own)
        return ok;
    const QByteArray step = QByteArray(operation) + ": commit";
    if (ok && SqlStatement::exec(db, step.constData(), QStringLiteral("COMMIT")))
        return true;
    SqlStatement::exec(db, nullptr, QStringLiteral("ROLLBACK"));
    return false;
}

void SQLiteManager::endOwnTransaction(const QSqlDatabase &db, bool own, const char *operation,
                                      bool commit)
{
    if (!own)
        return;
    const QByteArray step = QByteArray(operation) + (commit ? ": commit" : ": rollback");
    SqlStatement::exec(db, step.constData(),
                       commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
}

void SQLiteManager::statementFailed(const QSqlError &error)
{
    if (SQLiteManager *store = existingInstance())
        store->noteStatementFailure(error);
}

void SQLiteManager::noteStatementFailure(const QSqlError &error)
{
    if ((error.nativeErrorCode().toInt() & 0xff) != sqliteFull || thread() != QThread::currentThread())
        return;
    if (!writesFailing && roomUnconfirmed) {
        storageBackOff = std::min(storageBackOff + 1, storageBackOffMax);
        qCInfo(lcStore) << "The disk has too little room for what waited; the next probe in"
                        << storageProbeInterval() / 1000 << "s";
    }
    roomUnconfirmed = false;
    writesFailing = true;
    rowAwaitingCommit = false;
    startStorageProbes();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (storageFullReported || now - storageFullReportedAt < storageFullRepeatMs)
        return;
    storageFullReported = true;
    storageFullReportedAt = now;
    qCWarning(lcStore) << "The disk is full: the account database cannot store what arrives";
    emit storageFull(tr("The disk is full: new messages cannot be saved. Free some space; the messages "
                        "that could not be saved will be loaded again."));
}

void SQLiteManager::noteRowWritten(const QSqlDatabase &db)
{
    // Space is back: the next full disk is told again.
    storageFullReported = false;
    if (!writesFailing && !roomUnconfirmed)
        return;
    // A row in an open transaction may still be lost with it: its commit tells.
    const auto *driver = qobject_cast<const SqlCipherDriver *>(db.driver());
    if (driver && driver->inTransaction()) {
        rowAwaitingCommit = true;
        return;
    }
    noteRowCommitted();
}

void SQLiteManager::noteRowCommitted()
{
    if (!writesFailing) {
        // What waited for the room that came back is stored: the next full disk starts over.
        roomUnconfirmed = false;
        storageBackOff = 0;
        return;
    }
    // Backing off, a row that fits says little of the page that did not: the probes decide.
    if (storageBackOff == 0)
        storageWritesAgain();
}

int SQLiteManager::storageProbeInterval() const
{
    return storageProbeIntervalMs.load() << storageBackOff;
}

void SQLiteManager::setStorageProbeIntervalForTesting(int ms)
{
    storageProbeIntervalMs = std::max(ms, 1);
}

void SQLiteManager::startStorageProbes()
{
    if (storageProbeTimer && !storageProbeTimer->isActive())
        storageProbeTimer->start(storageProbeInterval());
}

void SQLiteManager::probeStorage()
{
    if (!database.isOpen()) {
        // Nothing to write to; the next opening probes at once.
        storageProbeTimer->stop();
        return;
    }
    if (!storageTakesWrites()) {
        startStorageProbes();
        return;
    }
    qCInfo(lcStore) << "The disk takes writes again";
    storageWritesAgain();
}

bool SQLiteManager::storageTakesWrites()
{
    // SQLite's own limit on the file's size fails writes as a full disk does.
    const auto pragma = [this](const char *name) {
        return SqlStatement::scalar(database, "Storage probe", QStringLiteral("PRAGMA ") + QLatin1String(name))
            .toLongLong();
    };
    const qint64 room = pragma("max_page_count") - pragma("page_count") + pragma("freelist_count");
    if (room * pragma("page_size") < storageProbeBytes)
        return false;
    // The disk: as much written beside the database and taken away again. Not through the
    // database: a write taken back there never reaches the disk, and one that stays keeps its
    // pages.
    QFile probe(QFileInfo(database.databaseName()).absolutePath() + QStringLiteral("/storage.probe"));
    const QByteArray zeros(storageProbeBytes, '\0');
    const bool written = probe.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
        && probe.write(zeros) == zeros.size();
    probe.close();
    probe.remove();
    return written;
}

void SQLiteManager::storageWritesAgain()
{
    writesFailing = false;
    rowAwaitingCommit = false;
    roomUnconfirmed = true;
    // Space is back: the next full disk is told again.
    storageFullReported = false;
    if (storageProbeTimer)
        storageProbeTimer->stop();
    emit storageAvailable();
}

QSqlDatabase SQLiteManager::connection() const
{
    if (QThread::currentThread() != thread())
        return QSqlDatabase();
    return database;
}

void SQLiteManager::close()
{
    QSqlDatabase db = connection();
    if (db.isOpen())
        db.close();
    historyFetchesRead = false;
}

QByteArray SQLiteManager::getStrickerConfig()
{
    const QVariant config =
        SqlStatement::scalar(database, "getStrickerConfig",
                             QStringLiteral("SELECT sticker_config FROM my_account WHERE id = 0"));
    return config.toByteArray();
}

void SQLiteManager::saveStickerConfig(QByteArray config)
{
    SqlStatement::exec(database, "saveStickerConfig",
                       QStringLiteral("UPDATE my_account SET sticker_config = ? WHERE id = 0"),
                       {config});
}
