/*
 * Opens, keys and closes an SQLCipher connection for QtSql and pools its compiled statements. A
 * result takes a statement out of the pool by its exact text and hands it back when done, so a
 * statement belongs either to one result or to the pool, not to both. Closing finalizes both
 * groups before the connection goes. The key has to be set after opening and before the first
 * read.
 */
#include "store/SqlCipherDriver.h"

#include "store/SqlCipherResult_p.h"

#include <QSqlDatabase>
#include <QStringList>

#include <sqlcipher/sqlite3.h>

// sqlite3 is an incomplete type here, and Qt refuses to make a metatype of a pointer to one unless
// it is declared opaque.
Q_DECLARE_OPAQUE_POINTER(sqlite3 *)
Q_DECLARE_METATYPE(sqlite3 *)

namespace {
// More than the store's own texts; statements built with a varying number of values
// (id lists) push out the least recently used.
constexpr int keptStatementLimit = 96;
} // namespace

SqlCipherDriver::SqlCipherDriver(QObject *parent)
    : QSqlDriver(parent)
{
}

SqlCipherDriver::~SqlCipherDriver()
{
    // Virtual calls from the base destructor no longer reach this class, so the connection has to
    // be closed here.
    close();
}

void SqlCipherDriver::registerDriver()
{
    // A local static is initialized once even when several threads arrive together; the later
    // callers wait for it.
    static const bool registered = [] {
        QSqlDatabase::registerSqlDriver(QStringLiteral("QSQLCIPHER"),
                                        new QSqlDriverCreator<SqlCipherDriver>);
        return true;
    }();
    Q_UNUSED(registered)
}

bool SqlCipherDriver::hasFeature(DriverFeature feature) const
{
    switch (feature) {
    case Transactions:
    case QuerySize: // results are read completely on exec
    case BLOB:
    case Unicode:
    case PreparedQueries:
    case PositionalPlaceholders:
    case LastInsertId:
    case FinishQuery:
    case SimpleLocking:
        return true;
    // Without named placeholders QtSql maps each ":name" to its positions, so a
    // name used twice in one statement gets its value at both.
    case NamedPlaceholders:
    case BatchOperations:
    case LowPrecisionNumbers:
    case EventNotifications:
    case MultipleResultSets:
    case CancelQuery:
        return false;
    }
    return false;
}

bool SqlCipherDriver::open(const QString &dbName, const QString &, const QString &,
                           const QString &, int, const QString &connOpts)
{
    // Reopening drops the old connection first, with its statements, which cannot run on another
    // one.
    if (isOpen())
        close();
    const QByteArray path = dbName.toUtf8();
    // "QSQLITE_OPEN_READONLY" (the option name of Qt's SQLite driver) neither writes nor
    // creates the file.
    const bool readOnly = connOpts.split(QLatin1Char(';'), Qt::SkipEmptyParts)
                              .contains(QStringLiteral("QSQLITE_OPEN_READONLY"));
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 may hand back a handle even on failure; it carries the message.
        setLastError(db ? makeError(tr("Error opening database"), QSqlError::ConnectionError)
                        : QSqlError(tr("Error opening database"), QString(),
                                    QSqlError::ConnectionError, QString::number(rc)));
        // Closed only after makeError has copied the message out of the handle. A null handle is
        // accepted by sqlite3_close.
        sqlite3_close(db);
        db = nullptr;
        setOpenError(true);
        return false;
    }
    // Success says nothing about the key, which the connection does not have yet: setKey follows.
    setOpen(true);
    setOpenError(false);
    return true;
}

void SqlCipherDriver::close()
{
    // Makes a second close harmless, such as the destructor's after an explicit one.
    if (!db)
        return;
    // sqlite3_close refuses to close while a statement is left. The results finalize theirs
    // instead of returning them, which would only refill the pool. They stay listed, since they
    // may prepare again after a reopen.
    for (SqlCipherResult *result : qAsConst(results))
        result->finalizeStatement();
    finalizeKept();
    sqlite3_close(db);
    db = nullptr;
    setOpen(false);
    setOpenError(false);
}

QSqlResult *SqlCipherDriver::createResult() const
{
    auto *result = new SqlCipherResult(this);
    // The caller owns the result. This list only lets close() reach it, and the result takes
    // itself off when destroyed.
    results.append(result);
    return result;
}

sqlite3_stmt *SqlCipherDriver::takeStatement(const QByteArray &sql) const
{
    const auto it = idle.find(sql);
    if (it == idle.end())
        return nullptr;
    sqlite3_stmt *stmt = it->stmt;
    // Taking the entry out keeps two queries of the same text from stepping one statement; the
    // second finds nothing and compiles its own.
    idle.erase(it);
    return stmt;
}

void SqlCipherDriver::returnStatement(const QByteArray &sql, sqlite3_stmt *stmt) const
{
    if (!stmt)
        return;
    // A second query of the same text ran beside the kept one: one is enough.
    if (!db || idle.contains(sql)) {
        sqlite3_finalize(stmt);
        return;
    }
    // The return value only repeats the error of the last step, which the result has already
    // reported.
    sqlite3_reset(stmt);
    // Bound values (keys among them) are not kept with the statement.
    sqlite3_clear_bindings(stmt);
    // Room is made before the insert, so the pool never exceeds the limit. With 96 kept and uses
    // numbered 5 to 100, the one with 5 goes and the new one gets 101. The scan is linear, which
    // is cheap at this size.
    if (idle.size() >= keptStatementLimit) {
        auto oldest = idle.begin();
        for (auto it = idle.begin(); it != idle.end(); ++it) {
            if (it->lastUse < oldest->lastUse)
                oldest = it;
        }
        sqlite3_finalize(oldest->stmt);
        idle.erase(oldest);
    }
    idle.insert(sql, Kept{stmt, ++useCount});
}

void SqlCipherDriver::finalizeKept() const
{
    for (const Kept &kept : qAsConst(idle))
        sqlite3_finalize(kept.stmt);
    idle.clear();
}

bool SqlCipherDriver::execSimple(const char *sql, const QString &failureText)
{
    if (!db)
        return false;
    // No message pointer is passed, because makeError reads the text from the connection.
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        setLastError(makeError(failureText, QSqlError::TransactionError));
        return false;
    }
    return true;
}

bool SqlCipherDriver::inTransaction() const
{
    // SQLite turns autocommit off at BEGIN and on again when the transaction ends, by whatever
    // cause, so no flag of our own can go stale.
    return db && !sqlite3_get_autocommit(db);
}

bool SqlCipherDriver::beginTransaction()
{
    // A plain BEGIN takes no lock yet: a busy database shows at a later read or write. Inside an
    // open transaction it fails.
    return execSimple("BEGIN", tr("Unable to begin transaction"));
}

bool SqlCipherDriver::commitTransaction()
{
    // A COMMIT refused as busy leaves the transaction open, to be tried again or rolled back.
    return execSimple("COMMIT", tr("Unable to commit transaction"));
}

bool SqlCipherDriver::rollbackTransaction()
{
    return execSimple("ROLLBACK", tr("Unable to roll back transaction"));
}

QStringList SqlCipherDriver::tables(QSql::TableType type) const
{
    QStringList names;
    if (!db)
        return names;
    // The type is a set of bits, so several conditions may be joined by OR. The underscore is
    // escaped because LIKE takes a bare one for any character.
    QStringList conditions;
    if (type & QSql::Tables)
        conditions << QStringLiteral("(type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\')");
    if (type & QSql::Views)
        conditions << QStringLiteral("type = 'view'");
    if (type & QSql::SystemTables)
        conditions << QStringLiteral("(type = 'table' AND name LIKE 'sqlite\\_%' ESCAPE '\\')");
    if (conditions.isEmpty())
        return names;
    const QByteArray sql = QStringLiteral("SELECT name FROM sqlite_master WHERE %1 ORDER BY name")
                               .arg(conditions.join(QStringLiteral(" OR ")))
                               .toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
        return names;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                                   sqlite3_column_bytes(stmt, 0));
    sqlite3_finalize(stmt);
    // The schema table does not list itself, so it is added by hand, after the sorted names.
    if (type & QSql::SystemTables)
        names << QStringLiteral("sqlite_master");
    return names;
}

QVariant SqlCipherDriver::handle() const
{
    return QVariant::fromValue(db);
}

bool SqlCipherDriver::setKey(const QByteArray &passphrase)
{
    if (!db)
        return false;
    // SQLCipher does not test the passphrase here: a wrong one is accepted and shows at the first
    // read of the file.
    if (sqlite3_key(db, passphrase.constData(), passphrase.size()) != SQLITE_OK) {
        setLastError(makeError(tr("Unable to set the key"), QSqlError::ConnectionError));
        return false;
    }
    return true;
}

QSqlError SqlCipherDriver::makeError(const QString &driverText, QSqlError::ErrorType type) const
{
    if (!db)
        return QSqlError(driverText, QString(), type);
    // The next SQLite call on the connection may overwrite both, so this has to be called right
    // after the failure.
    return QSqlError(driverText, QString::fromUtf8(sqlite3_errmsg(db)), type,
                     QString::number(sqlite3_errcode(db)));
}
