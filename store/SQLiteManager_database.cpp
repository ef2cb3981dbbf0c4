#include "store/SQLiteManager.h"

#include "core/LogSafe.h"
#include "core/Logging.h"
#include "core/PrivateFiles.h"
#include "core/SecretBytes.h"
#include "core/ThreadCheck.h"
#include "store/SqlCipherDriver.h"
#include "store/SqlCipherKeyCheck.h"
#include "store/SqlStatement.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

// Account database: file name, keying, versioning, locking and schema.

namespace {
constexpr int homeKeySize = 32;
constexpr int imageCacheCleanupMs = 86400000;
// SQLite's result codes for a damaged file and for one it cannot read as a database.
constexpr int sqliteCorrupt = 11;
constexpr int sqliteNotADatabase = 26;

struct TableSchema
{
    const char *name;
    const char *create;
    const char *follow[4]; // indexes (and the keys row), in order; unused slots null
    bool checkFollow;
};

// Created in this order when missing; the index name timestamp_index belongs to logs.
const TableSchema tableSchemas[] = {
    {"keys",
     "CREATE TABLE keys (id integer PRIMARY KEY NOT NULL, rsa_private_key BLOB,"
     "Ed25519_private_key BLOB,Ed25519_public_key BLOB);",
     {"INSERT INTO keys (id) VALUES (0);"},
     true},
    {"devices",
     "CREATE TABLE devices (user_id INTEGER NOT NULL,device_id INTEGER PRIMARY KEY NOT NULL,"
     " public_key TEXT );",
     {"CREATE INDEX user_id_index ON devices ( user_id ASC )"},
     true},
    {"logs",
     "CREATE TABLE logs (id INTEGER PRIMARY KEY,timestamp TIMESTAMP NOT NULL DEFAULT "
     "(datetime('now','localtime')),log_message BLOB );",
     {"CREATE INDEX timestamp_index ON logs ( timestamp DESC )"},
     true},
    {"image_cache",
     "CREATE TABLE image_cache (image_hash TEXT NOT NULL, data BLOB, timestamp TIMESTAMP NOT "
     "NULL DEFAULT (datetime('now','localtime')),id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE);",
     {"CREATE INDEX hash_index ON image_cache ( image_hash ASC )"},
     true},
    {"image_cache_proxy",
     "CREATE TABLE image_cache_proxy (image_cache_id INTEGER, cache_number INTEGER, message_id "
     "INTEGER, UNIQUE(cache_number, message_id));",
     {"CREATE INDEX message_id_index ON image_cache_proxy ( message_id ASC )",
      "CREATE INDEX image_cache_id_index ON image_cache_proxy ( image_cache_id ASC )"},
     true},
    {"users",
     "CREATE TABLE users (user_id INTEGER PRIMARY KEY NOT NULL,nickname VARCHAR(255), login "
     "VARCHAR(255),device_key_hashes VARCHAR(255),trust_signature BLOB,signing_key BLOB );",
     {},
     true},
    {"my_account",
     "CREATE TABLE my_account (id INTEGER UNIQUE NOT NULL,user_id INTEGER,device_id INTEGER,"
     "login VARCHAR(255),sticker_config BLOB );",
     {},
     true},
    {"chats",
     "CREATE TABLE chats (chat_id INTEGER INTEGER PRIMARY KEY NOT NULL,name VARCHAR(255), "
     "custom_name VARCHAR(255),last_active INTEGER, messages_lifetime INTEGER, mute INTEGER, "
     "users TEXT, status integer, is_group integer, former_users TEXT,oldest_sync_msg_id "
     "integer,newest_messages_event_id integer );",
     {},
     true},
    {"messages",
     "CREATE TABLE messages (id integer PRIMARY KEY AUTOINCREMENT NOT NULL, text BLOB, date "
     "INTEGER, from_id INTEGER, chat_id INTEGER, server_msg_id INTEGER UNIQUE, "
     "virtual_server_msg_id INTEGER, is_file integer, upper_text TEXT, file_progress INTEGER, "
     "file_path VARCHAR(255), lifetime INTEGER, status INTEGER, timestamp INTEGER,lastiv BLOB, "
     "transferred_bytes INTEGER,is_system INTEGER, is_edited INTEGER,is_verified INTEGER,"
     "image_cache_id INTEGER, last_error_string TEXT);",
     {"CREATE INDEX contact_server_id_index ON messages ( chat_id ASC, server_msg_id  DESC ) ",
      "CREATE INDEX contact_virtual_server_msg_id_index ON messages ( chat_id ASC, "
      "virtual_server_msg_id  DESC )",
      "CREATE INDEX contact_date_index ON messages ( chat_id ASC, date  DESC )",
      "CREATE INDEX chat_id_from_status_index ON messages ( chat_id ASC, from_id ASC, status  "
      "ASC )"},
     false},
    {"gaps",
     "CREATE TABLE gaps (id integer PRIMARY KEY AUTOINCREMENT NOT NULL, start_id integer, "
     "end_id integer, contact_id integer);",
     {},
     true},
    // The digests (hex, one after another) of each send of an own message still unsent. A
    // file of an earlier version gets the table with its unsent rows marked as sent in a
    // way not known (NULL).
    {"message_sends",
     "CREATE TABLE message_sends (message_id INTEGER PRIMARY KEY NOT NULL, digests TEXT, event_id INTEGER);",
     {"INSERT INTO message_sends (message_id, digests, event_id) SELECT id, NULL, 0 FROM messages "
      "WHERE server_msg_id IS NULL AND status IN (1, 2)"},
     true},
    // Own messages deleted before the server was known to take them: their rows are gone,
    // and the digests of their sends (as message_sends holds them) find a copy to delete.
    {"message_deletions",
     "CREATE TABLE message_deletions (message_id INTEGER PRIMARY KEY NOT NULL, chat_id INTEGER, "
     "virtual_id INTEGER, copy_id INTEGER, digests TEXT);",
     {},
     true},
    // Per chat, where the stretch starts that a lost or unanswered fetch left in gaps: fetched at
    // the next log-in. A file of an earlier version knows of none.
    {"history_fetches",
     "CREATE TABLE history_fetches (chat_id INTEGER PRIMARY KEY NOT NULL, from_id INTEGER NOT NULL);",
     {},
     true},
};

// A login names one file in the database folder, never a path.
bool isPlainFileName(const QString &name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(0));
}
} // namespace

bool SQLiteManager::initDatabase(QString name, char *home_key, bool &newDatabase)
{
    Q_UNUSED(newDatabase)
    if (!ZELVO_CHECK_THREAD(this))
        return false;
    QSqlDatabase db = connection();
    if (db.isOpen())
        return true;

    const QByteArray homeKey = QByteArray::fromRawData(home_key, homeKeySize);
    const QString baseName = QString::fromLatin1(
        QCryptographicHash::hash(homeKey, QCryptographicHash::Sha512).left(8).toHex());
    const QString fileName = databasePath(baseName);
    finishRebuild(baseName);
    if (!name.isEmpty() && isPlainFileName(name) && !QFileInfo::exists(fileName))
        QFile::rename(databasePath(name), fileName);

    damagedPath.clear();
    const QFileInfo found(fileName);
    const bool foundEmpty = found.exists() && found.size() == 0;
    if (!openKeyed(fileName, homeKey))
        return false;

    // A wrong key fails here (no row, or "file is encrypted or is not a database");
    // the version write below then reports it. A damaged file is never written to.
    int version = 0;
    QSqlError readError;
    const bool versionRead = readVersion(&version, &readError);
    if (isDamaged(fileName, homeKey, readError, foundEmpty)) {
        db.close();
        damagedPath = fileName;
        qCWarning(lcStore) << "The database file is damaged:" << LogSafe::file(fileName);
        errorString = tr("The local database of this account is damaged and cannot be read.");
        return false;
    }
    if (versionRead && !upgradeDatabase(version, baseName, homeKey))
        return false;

    QSqlQuery query = SqlStatement::rows(db, nullptr,
                                         QStringLiteral("PRAGMA user_version = ") + QString::number(currentSchemaVersion));
    if (!query.isActive())
        return openFailed(db, query.lastError(), "Can not set the database version:");

    SecretBytes::wipe(home_key, homeKeySize);
    SqlStatement::exec(db, nullptr, QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"));
    historyFetchesRead = false;
    createMissingTables();
    tidyGaps();
    tidySendRecords();

    removeOldImageCache();
    if (imageCacheTimer)
        imageCacheTimer->start(imageCacheCleanupMs);
    takeHeldDebugLog();
    emit databaseOpened();
    // A log-in after a full disk: whether there is room again is known at once.
    if (writesFailing)
        probeStorage();
    return true;
}

QString SQLiteManager::databasePath(const QString &baseName) const
{
    return dataLocation + QStringLiteral("/db/") + baseName + QStringLiteral(".sqlite");
}

bool SQLiteManager::openKeyed(const QString &fileName, const QByteArray &homeKey)
{
    QSqlDatabase db = connection();
    db.setDatabaseName(fileName);
    if (!db.open()) {
        errorString = db.lastError().text();
        qCWarning(lcStore) << "Can not open the database:" << errorString;
        return false;
    }
    // Its journals take the database's mode when they are made.
    PrivateFiles::makeFile(fileName);

    auto *driver = qobject_cast<SqlCipherDriver *>(db.driver());
    const SecretBytes passphrase(homeKey.toBase64());
    const bool keyed = driver && driver->setKey(passphrase.view());
    if (!keyed) {
        qCWarning(lcStore) << "Can not key the database:" << db.lastError().text();
        db.close();
        errorString = tr("Unknown database error");
        return false;
    }

    // A library that ignores the key would write the history in the clear: refuse it.
    QSqlQuery query = SqlStatement::rows(db, nullptr, QStringLiteral("PRAGMA cipher_version;"));
    if (!query.next() || query.value(0).toString().isEmpty()) {
        qCWarning(lcStore) << "The database library does not encrypt:" << query.lastError().text();
        db.close();
        errorString = tr("Database encryption is not available");
        return false;
    }
    qCDebug(lcStore) << "main cipher version" << query.value(0).toString();
    return true;
}

bool SQLiteManager::readVersion(int *version, QSqlError *error)
{
    QSqlQuery query = SqlStatement::rows(connection(), nullptr, QStringLiteral("PRAGMA user_version"));
    if (query.next()) {
        *version = query.value(0).toInt();
        return true;
    }
    *error = query.lastError();
    return false;
}

bool SQLiteManager::isDamaged(const QString &fileName, const QByteArray &homeKey, const QSqlError &readError,
                              bool foundEmpty)
{
    // An empty file is one that was never written (the first open died before its first
    // write), unless the account is known to have had its database here: then it was cut
    // to nothing, and opening it as new would start a new history without a word.
    if (foundEmpty && hasStoredSession())
        return true;
    const QSqlDatabase db = connection();
    SqlCipherKeyCheck::Settings settings;
    settings.pageSize = SqlStatement::scalar(db, nullptr, QStringLiteral("PRAGMA cipher_page_size")).toInt();
    settings.kdfIterations = SqlStatement::scalar(db, nullptr, QStringLiteral("PRAGMA kdf_iter")).toInt();
    settings.fastKdfIterations = SqlStatement::scalar(db, nullptr, QStringLiteral("PRAGMA fast_kdf_iter")).toInt();
    // SQLite writes whole pages only: anything else was cut off (a 1-byte rest reads as new).
    const qint64 size = QFileInfo(fileName).size();
    if (size > 0 && settings.pageSize > 0 && size % settings.pageSize != 0)
        return true;
    if (!readError.isValid())
        return false;
    switch (readError.nativeErrorCode().toInt() & 0xff) {
    case sqliteCorrupt:
        return true;
    case sqliteNotADatabase: {
        // The first page failed: damage when the key fits the file, else a wrong key.
        const SecretBytes passphrase(homeKey.toBase64());
        return SqlCipherKeyCheck::keyFits(fileName, passphrase.view(), settings);
    }
    default:
        return false; // busy, I/O: the file may be sound
    }
}

bool SQLiteManager::databaseDamaged() const
{
    return !damagedPath.isEmpty();
}

bool SQLiteManager::setDamagedDatabaseAside()
{
    if (!ZELVO_CHECK_THREAD(this) || damagedPath.isEmpty() || connection().isOpen())
        return false;
    const QString stem = damagedPath.left(damagedPath.size() - int(qstrlen(".sqlite")));
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd hh-mm-ss"));
    // rename never replaces a file: a name already taken gets a number.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString aside = stem + QStringLiteral("(damaged - ") + stamp
            + (attempt > 1 ? QStringLiteral(" %1").arg(attempt) : QString()) + QStringLiteral(").sqlite");
        if (QFileInfo::exists(aside) || !QFile::rename(damagedPath, aside))
            continue;
        // What the journal holds belongs to that file.
        const QString journal = damagedPath + QStringLiteral("-journal");
        if (QFileInfo::exists(journal))
            QFile::rename(journal, aside + QStringLiteral("-journal"));
        qCWarning(lcStore) << "The damaged database file is kept as" << LogSafe::file(aside);
        damagedPath.clear();
        return true;
    }
    qCWarning(lcStore) << "Can not set the damaged database file aside:" << LogSafe::file(damagedPath);
    errorString = tr("Can not set the damaged database aside");
    return false;
}

bool SQLiteManager::openFailed(QSqlDatabase db, const QSqlError &error, const char *step)
{
    db.close();
    qCWarning(lcStore) << step << error.text() << error.nativeErrorCode();
    errorString = error.nativeErrorCode().toInt() == 5 ? tr("Local database currently in use")
                                                       : error.databaseText();
    return false;
}

void SQLiteManager::createMissingTables()
{
    const QSqlDatabase db = connection();
    const QStringList existing = db.tables();
    for (const TableSchema &table : tableSchemas) {
        if (existing.contains(QLatin1String(table.name)))
            continue;
        const QByteArray create = QByteArray("Can not create table ") + table.name;
        SqlStatement::exec(db, create.constData(), QLatin1String(table.create));
        const QByteArray complete = QByteArray("Can not complete table ") + table.name;
        for (const char *statement : table.follow) {
            if (statement)
                SqlStatement::exec(db, table.checkFollow ? complete.constData() : nullptr,
                                   QLatin1String(statement));
        }
    }
}

QString SQLiteManager::getErrorString() const
{
    return errorString;
}

void SQLiteManager::updateAutoincrementValue(qulonglong value)
{
    int changed = 0;
    if (!SqlStatement::exec(database, "updateAutoincrementValue",
                            QStringLiteral("UPDATE sqlite_sequence SET seq = ? WHERE name = 'messages'"), {value},
                            &changed)
        || changed > 0)
        return;
    // A new device's database has never held a message, so SQLite has no counter row yet; its
    // ids must still continue above the account's, or its first messages repeat ids the
    // account's other devices used and the server refuses them.
    SqlStatement::exec(database, "updateAutoincrementValue",
                       QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES ('messages', ?)"), {value});
}
