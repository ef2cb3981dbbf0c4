#include "store/SQLiteManager.h"

#include "core/Logging.h"
#include "store/SqlCipherDriver.h"
#include "store/SqlStatement.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

// Schema upgrades of files written by older versions.

namespace {
constexpr int firstInPlaceVersion = 91;

void (*rebuildStepHook)(const char *step) = nullptr;

// Versions 91 to 122 get every statement; on most files several fail because the
// column or index is there already, which is harmless.
const char *const inPlaceStatements[] = {
    "CREATE INDEX contact_server_id_index ON messages ( chat_id ASC, server_msg_id  DESC ) ",
    "CREATE INDEX chat_id_from_status_index ON messages ( chat_id ASC, from_id ASC, status  ASC )",
    "CREATE INDEX contact_virtual_server_msg_id_index ON messages ( chat_id ASC, "
    "virtual_server_msg_id  DESC )",
    "CREATE INDEX contact_date_index ON messages ( chat_id ASC, date  DESC )",
    "CREATE INDEX user_id_index ON devices ( user_id ASC )",
    // The previews go; the table comes back empty with the missing tables.
    "DROP TABLE image_cache",
    "UPDATE messages SET image_cache_id = NULL",
    "ALTER TABLE messages ADD COLUMN is_system INTEGER",
    "ALTER TABLE messages ADD COLUMN file_path VARCHAR(255)",
    "ALTER TABLE messages ADD COLUMN last_error_string TEXT",
    "ALTER TABLE messages ADD COLUMN lastiv BLOB",
    "ALTER TABLE messages ADD COLUMN transferred_bytes INTEGER",
    "ALTER TABLE messages ADD COLUMN is_edited INTEGER",
    "ALTER TABLE messages ADD COLUMN is_verified INTEGER",
    "ALTER TABLE messages ADD COLUMN image_cache_id INTEGER",
    "ALTER TABLE keys ADD COLUMN Ed25519_private_key BLOB",
    "ALTER TABLE keys ADD COLUMN Ed25519_public_key BLOB",
    "ALTER TABLE users ADD COLUMN trust_signature BLOB",
    "ALTER TABLE users ADD COLUMN signing_key BLOB",
    "ALTER TABLE my_account ADD COLUMN sticker_config BLOB",
    "UPDATE messages SET is_verified = 1",
    "DELETE FROM messages WHERE is_system = 1",
    // gaps gets an AUTOINCREMENT id; rows of a table of other columns are not copied.
    "CREATE TABLE gaps2 (id integer PRIMARY KEY AUTOINCREMENT NOT NULL, start_id integer, "
    "end_id integer, contact_id integer); ",
    "INSERT INTO gaps2 SELECT * FROM gaps; ",
    "DROP TABLE gaps ",
    "ALTER TABLE gaps2 RENAME TO gaps;",
    "ALTER TABLE users ADD COLUMN device_key_hashes VARCHAR(255)",
};

// All statements in one transaction, so that a file is migrated whole or not at all;
// the error that stopped it, or an invalid one.
QSqlError migrateInPlace(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (!SqlStatement::run(query, "Migration: begin", QStringLiteral("BEGIN")))
        return query.lastError();
    const auto *driver = qobject_cast<const SqlCipherDriver *>(db.driver());
    bool failed = false;
    for (const char *statement : inPlaceStatements) {
        // A failing step undoes only itself (a column, index or table that is there
        // already or missing) unless it ended the whole transaction.
        failed = !SqlStatement::run(query, "Migration step failed:", QLatin1String(statement))
            && !(driver && driver->inTransaction());
        if (failed)
            break;
    }
    if (!failed && SqlStatement::run(query, "Migration: commit", QStringLiteral("COMMIT")))
        return QSqlError();
    const QSqlError error = query.lastError();
    QSqlQuery rollback(db);
    SqlStatement::run(rollback, "Migration: rollback", QStringLiteral("ROLLBACK"));
    return error;
}
} // namespace

bool SQLiteManager::upgradeDatabase(int version, const QString &baseName, const QByteArray &homeKey)
{
    if (version == 0 || version >= currentSchemaVersion)
        return true;
    QSqlDatabase db = connection();
    if (version >= firstInPlaceVersion) {
        const QSqlError error = migrateInPlace(db);
        return !error.isValid() || openFailed(db, error, "Can not migrate the database:");
    }
    return rebuildOldLayout(baseName, homeKey);
}

// The old layout is too far from this one: only the device's RSA key is carried over into a
// new file, and the old file is set aside, never opened again. The new file is made whole
// under a name of its own before the old one moves, so a process that dies on the way leaves
// either the old file in its place (the next open rebuilds again) or a finished new file that
// the next open moves in (finishRebuild). The key is never only in a file set aside.
bool SQLiteManager::rebuildOldLayout(const QString &baseName, const QByteArray &homeKey)
{
    const QString rsaKey = extractOldKey(baseName);
    qCDebug(lcStore) << "Old layout: device key carried over," << rsaKey.size() << "characters";
    QSqlDatabase db = connection();
    db.close();

    const QString fileName = databasePath(baseName);
    const QString newName = rebuiltPath(baseName);
    // Left by an earlier try that did not get as far as moving the old file.
    removeDatabaseFile(newName);
    if (!openKeyed(newName, homeKey))
        return false;
    createMissingTables();
    rebuildStep("new file created");
    QSqlQuery query(db);
    const bool written =
        SqlStatement::run(query, "Can not carry the RSA key over:",
                          QStringLiteral("UPDATE keys SET rsa_private_key = ? WHERE id = 0"), {rsaKey})
        && SqlStatement::run(query, "Can not set the database version:",
                             QStringLiteral("PRAGMA user_version = ") + QString::number(currentSchemaVersion));
    db.close();
    if (!written) {
        removeDatabaseFile(newName);
        errorString = tr("Can not upgrade the old database");
        return false;
    }
    rebuildStep("new file written");

    const QString asideName = dataLocation + QStringLiteral("/db/") + baseName + QStringLiteral("(old - ")
        + QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd hh-mm-ss"))
        + QStringLiteral(").sqlite");
    if (QFile::exists(asideName))
        QFile::remove(asideName);
    if (!QFile::rename(fileName, asideName)) {
        qCWarning(lcStore) << "Can not set the old database aside";
        removeDatabaseFile(newName);
        errorString = tr("Can not set the old database aside");
        return false;
    }
    rebuildStep("old file set aside");
    if (!QFile::rename(newName, fileName)) {
        // finishRebuild tries again at the next open.
        qCWarning(lcStore) << "Can not move the rebuilt database in place";
        errorString = tr("Can not upgrade the old database");
        return false;
    }
    rebuildStep("new file in place");
    return openKeyed(fileName, homeKey);
}

void SQLiteManager::finishRebuild(const QString &baseName)
{
    const QString fileName = databasePath(baseName);
    const QString newName = rebuiltPath(baseName);
    if (QFileInfo::exists(fileName) || !QFileInfo::exists(newName))
        return;
    // The old file was set aside once this one held the key: only the last move is missing.
    qCInfo(lcStore) << "Finishing the upgrade of an old database";
    if (!QFile::rename(newName, fileName))
        qCWarning(lcStore) << "Can not move the rebuilt database in place";
}

QString SQLiteManager::rebuiltPath(const QString &baseName) const
{
    return databasePath(baseName) + QStringLiteral(".new");
}

void SQLiteManager::removeDatabaseFile(const QString &path)
{
    // A journal left beside it would be played back into the next file of that name.
    for (const QString &suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"),
                                  QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}

void SQLiteManager::setRebuildStepHookForTesting(void (*hook)(const char *step))
{
    rebuildStepHook = hook;
}

void SQLiteManager::rebuildStep(const char *step)
{
    if (rebuildStepHook)
        rebuildStepHook(step);
}

QString SQLiteManager::extractOldKey(QString login)
{
    qCDebug(lcStore) << "Old layout: reading the device key";
    const QSqlDatabase db = connection();
    if (!SqlStatement::usable(db, "extractOldKey"))
        return QString();
    QSqlQuery query(db);
    if (!SqlStatement::run(query, "extractOldKey:",
                           QStringLiteral("SELECT iv, secret, key FROM accounts "
                                          "WHERE account_name = ?"),
                           {login})
        || !query.next())
        return QString();

    const QByteArray secret = query.value(1).toByteArray();
    QString text = query.value(2).toString();
    const int end = text.indexOf(QChar(0));
    if (end >= 0)
        text.truncate(end);
    qCDebug(lcStore) << "Old layout: stored key parts of" << secret.size() << "and" << text.size() << "bytes";
    if (secret.isEmpty() && text.isEmpty())
        return QString();
    if (!text.contains(QLatin1String("\r\n")) && text.contains(QLatin1Char('\n')))
        text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // The text is "<first part>&<PEM key>".
    const QStringList parts = text.split(QLatin1Char('&'));
    if (parts.size() != 2) {
        qCDebug(lcStore) << "Old layout: the stored key is not in two parts";
        return QString();
    }
    return parts.at(1);
}
