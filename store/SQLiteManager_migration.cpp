#include "store/SQLiteManager.h"

#include "store/SqlCipherDriver.h"
#include "store/SqlStatement.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

// Schema upgrades of files written by older versions.

namespace {
constexpr int firstInPlaceVersion = 91;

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

bool SQLiteManager::upgradeDatabase(int version, const QString &baseName, char *home_key)
{
    if (version == 0 || version >= currentSchemaVersion)
        return true;
    QSqlDatabase db = connection();
    if (version >= firstInPlaceVersion) {
        const QSqlError error = migrateInPlace(db);
        return !error.isValid() || openFailed(db, error, "Can not migrate the database:");
    }

    // The old layout is too far from this one: only the device's RSA key is carried over
    // into a new file, and the old file is set aside, never opened again.
    const QString rsaKey = extractOldKey(baseName);
    qDebug() << "extracted key size" << rsaKey.size();
    db.close();
    const QString dir = dataLocation + QStringLiteral("/db/");
    const QString fileName = dir + baseName + QStringLiteral(".sqlite");
    const QString asideName = dir + baseName + QStringLiteral("(old - ")
        + QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd hh-mm-ss"))
        + QStringLiteral(").sqlite");
    if (QFile::exists(asideName))
        QFile::remove(asideName);
    if (!QFile::rename(fileName, asideName)) {
        qDebug() << "Can not set the old database aside";
        errorString = tr("Can not set the old database aside");
        return false;
    }

    bool newDatabase = false;
    if (!initDatabase(QString(), home_key, newDatabase)) {
        // The old file goes back, so that the next open tries again.
        connection().close();
        QFile::remove(fileName);
        QFile::rename(asideName, fileName);
        return false;
    }
    QSqlQuery query(connection());
    SqlStatement::run(query, "Can not carry the RSA key over:",
                      QStringLiteral("UPDATE keys SET rsa_private_key = ? WHERE id = 0"), {rsaKey});
    return true;
}

QString SQLiteManager::extractOldKey(QString login)
{
    qDebug() << "QString SQLiteManager::extractOldKey(QString)";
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
    qDebug() << "pk size:" << secret.size() << text.size();
    if (secret.isEmpty() && text.isEmpty())
        return QString();
    if (!text.contains(QLatin1String("\r\n")) && text.contains(QLatin1Char('\n')))
        text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // The text is "<first part>&<PEM key>".
    const QStringList parts = text.split(QLatin1Char('&'));
    if (parts.size() != 2) {
        qDebug() << "split error";
        return QString();
    }
    return parts.at(1);
}
