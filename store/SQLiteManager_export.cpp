#include "store/SQLiteManager.h"

#include "core/Logging.h"
#include "core/PrivateFiles.h"
#include "store/SqlCipherDriver.h"
#include "store/SqlStatement.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <memory>
#include <utility>

// History export and import: all messages that have a server id, to and from a file
// encrypted with a passphrase of the user's.

namespace {
const QString fileConnectionName = QStringLiteral("IMPORTConnection");

const QString createExportTable = QStringLiteral(
    "CREATE TABLE messages (  text BLOB, datetime INTEGER, from_id INTEGER, chat_id INTEGER, "
    "id INTEGER UNIQUE, lifetime INTEGER, status TINYINT, is_chat_event TINYINT, "
    "is_edited TINYINT,is_verified TINYINT);");

// The connection to the export file, registered afresh for each pass and closed and
// removed on every way out. Queries on it must end before it does.
class FileConnection
{
public:
    explicit FileConnection(bool readOnly)
    {
        SqlCipherDriver::registerDriver();
        if (QSqlDatabase::contains(fileConnectionName))
            QSqlDatabase::removeDatabase(fileConnectionName);
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"), fileConnectionName);
        if (readOnly)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    }
    ~FileConnection()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(fileConnectionName);
    }
    FileConnection(const FileConnection &) = delete;
    FileConnection &operator=(const FileConnection &) = delete;

    bool open(const QString &path)
    {
        db.setDatabaseName(path);
        if (db.open())
            return true;
        qCDebug(lcStore) << "Can not open the history file:" << db.lastError().text();
        return false;
    }

    // The passphrase, then the memory journal: asked before the key, the journal mode
    // reads a file that cannot be read yet and fails on every import. A wrong passphrase
    // shows at the first read.
    void key(const QString &password)
    {
        // Handed to SQLCipher as it stands, never built into a statement.
        if (auto *driver = qobject_cast<SqlCipherDriver *>(db.driver()))
            driver->setKey(password.toUtf8());
        QSqlQuery query(db);
        SqlStatement::run(query, "History file journal", QStringLiteral("PRAGMA journal_mode = MEMORY;"));
    }

    QSqlDatabase db;
};

// Stored states sent, delivered and read become 1, 2 and 3 in the file; others 0.
int exportedStatus(int status)
{
    switch (status) {
    case Message::Sent:
        return 1;
    case Message::Delivered:
        return 2;
    case Message::Read:
        return 3;
    default:
        return 0;
    }
}

// Ids of the file are unsigned 32-bit: a stored -1 is 2^32 - 1.
qint64 unsigned32(const QVariant &value)
{
    return qint64(quint32(value.toLongLong()));
}

// Neither the group nor others may do anything with the file (a link's target counts).
bool ownerOnly(const QString &path)
{
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileInfo file(path);
    return file.exists() && (file.permissions() & others) == 0;
}
} // namespace

void SQLiteManager::exportHistory(QString filepath, QString password)
{
    int count = 0;
    // The result goes out once the file's connection is gone.
    const QString error = [&]() -> QString {
        // SQLCipher takes an empty passphrase as no encryption at all.
        if (password.isEmpty())
            return tr("Passphrase cannot be empty");
        FileConnection file(false);
        if (QFile::exists(filepath))
            QFile::remove(filepath);
        // The whole history behind a passphrase alone: the user's only, from its first byte,
        // as every file the client writes.
        PrivateFiles::makeFile(filepath);
        if (!file.open(filepath))
            return tr("Can not create database %0").arg(filepath);
        // Where it cannot be (a file system without modes, a link in its place), the user's
        // choice of place stands and the passphrase still guards the file.
        if (!ownerOnly(filepath))
            qCWarning(lcStore) << "The history export file could not be made owner-only; the export goes on";
        file.key(password);
        QSqlQuery insert(file.db);
        if (!SqlStatement::run(insert, "Can not create the export table:", createExportTable)
            || !insert.prepare(QStringLiteral("INSERT INTO messages (text, datetime, from_id, "
                                              "chat_id, id, lifetime, status, is_chat_event, "
                                              "is_edited, is_verified) "
                                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")))
            return tr("Can not create database %0").arg(filepath);

        const bool ownTransaction = beginOwnTransaction(file.db);
        const QSqlDatabase account = connection();
        if (SqlStatement::usable(account, "exportHistory")) {
            QSqlQuery rows(account);
            rows.setForwardOnly(true);
            // The Base64 text is read as bytes, to be decoded without a string in between.
            SqlStatement::run(rows, "exportHistory: read",
                              QStringLiteral("SELECT CAST(text AS BLOB), date, from_id, chat_id, "
                                             "server_msg_id, lifetime, status, is_system, "
                                             "is_edited, is_verified FROM messages "
                                             "WHERE server_msg_id > 0"));
            while (rows.next()) {
                const QVariant serverId = rows.value(4);
                if (SqlStatement::execPrepared(
                        insert, "Can not export message:",
                        {QByteArray::fromBase64(rows.value(0).toByteArray()),
                         rows.value(1).toLongLong(), unsigned32(rows.value(2)),
                         unsigned32(rows.value(3)), serverId.toLongLong(),
                         rows.value(5).toLongLong(), exportedStatus(rows.value(6).toInt()),
                         int(rows.value(7).toBool()), int(rows.value(8).toBool()),
                         int(rows.value(9).toBool())}))
                    ++count;
                else
                    qCDebug(lcStore) << "Message not exported:" << serverId.toLongLong();
            }
        }
        endOwnTransaction(file.db, ownTransaction, "exportHistory");
        return QString();
    }();
    emit exportFinished(error.isEmpty() ? count : 0, error);
}

void SQLiteManager::importHistory(QString filepath, QString password)
{
    int totalCount = 0;
    int count = 0;
    // Chat id to the lowest and highest server id added there.
    QMap<uint, std::pair<quint64, quint64>> added;
    // The result goes out once the file's connection is gone.
    const QString error = [&]() -> QString {
        // Read-only: a missing file is reported, not created.
        FileConnection file(true);
        if (!file.open(filepath))
            return tr("Can not open file %0").arg(filepath);
        file.key(password);
        QSqlQuery rows(file.db);
        rows.setForwardOnly(true);
        if (!SqlStatement::run(rows, "Can not read the history file:",
                               QStringLiteral("SELECT * FROM messages")))
            return tr("Incorrect password or file %0 is corrupted").arg(filepath);

        const QSqlDatabase account = connection();
        const bool usable = SqlStatement::usable(account, "importHistory");
        // Messages of chats not of this account (another account's export) would be stored
        // where no chat shows them: they are left out, and not counted.
        QSet<qint64> chats;
        if (usable) {
            QSqlQuery chatRows = SqlStatement::rows(account, "importHistory: chats",
                                                    QStringLiteral("SELECT chat_id FROM chats"));
            while (chatRows.next())
                chats.insert(chatRows.value(0).toLongLong());
        }
        int foreign = 0;
        int present = 0;
        const bool ownTransaction = usable && beginOwnTransaction(account);
        while (rows.next()) {
            const uint status = rows.value(QStringLiteral("status")).toUInt();
            if (status < 1 || status > 3)
                continue;
            if (usable && !chats.contains(rows.value(QStringLiteral("chat_id")).toLongLong())) {
                ++foreign;
                continue;
            }
            ++totalCount;
            // A message stored already is no failure: it is skipped, and counted once below.
            const quint64 fileServerId = rows.value(QStringLiteral("id")).toULongLong();
            if (usable && holdsMessage(fileServerId)) {
                ++present;
                continue;
            }
            const std::unique_ptr<Message> message(createNewMessage(
                rows.value(QStringLiteral("chat_id")).toLongLong(),
                rows.value(QStringLiteral("text")).toByteArray(),
                rows.value(QStringLiteral("datetime")).toLongLong(), int(status) + 2,
                fileServerId, rows.value(QStringLiteral("lifetime")).toUInt(), 0.0f,
                unsigned32(rows.value(QStringLiteral("from_id"))), QString(),
                rows.value(QStringLiteral("is_chat_event")).toLongLong() != 0,
                rows.value(QStringLiteral("is_edited")).toLongLong() != 0,
                rows.value(QStringLiteral("is_verified")).toLongLong() != 0));
            if (!message)
                continue;
            ++count;
            const quint64 serverId = message->getServerId(true);
            const auto stretch = added.find(message->getContactId());
            if (stretch == added.end())
                added.insert(message->getContactId(), {serverId, serverId});
            else
                *stretch = {std::min(stretch->first, serverId), std::max(stretch->second, serverId)};
        }
        if (usable)
            endOwnTransaction(account, ownTransaction, "importHistory");
        qCInfo(lcStore) << "History import:" << count << "of" << totalCount << "messages added," << present
                        << "stored already," << foreign << "of chats not of this account left out";
        if (totalCount == 0 && foreign != 0)
            return tr("None of the messages in file %0 belong to a chat of this account, so nothing "
                      "was imported").arg(filepath);
        return QString();
    }();
    if (error.isEmpty()) {
        for (auto it = added.constBegin(); it != added.constEnd(); ++it)
            emit historyImported(it.key(), it->first, it->second);
        emit importFinished(totalCount, count, QString());
    } else
        emit importFinished(0, 0, error);
}
