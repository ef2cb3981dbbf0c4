#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSqlDriver>
#include <QSqlError>

struct sqlite3;
struct sqlite3_stmt;
class SqlCipherResult;

// QtSql driver over the SQLCipher library linked into the program, registered as
// "QSQLCIPHER". It exists because Qt here comes with no SQLCipher driver, and Qt's
// own SQLite driver uses the system libsqlite3 (the one QtWebKit loads), which would
// write the account database in the clear. It never logs: statements may hold keys,
// and warnings feed the log handler, which writes into this very database.
// A connection and its queries are used on one thread only.
//
// Compiling a statement costs more than running a small one, and the store runs the same
// few dozen texts again and again: a finished statement is kept, reset and unbound, for
// the next query of the same text (the most recently used ones, up to a bound).
class SqlCipherDriver : public QSqlDriver
{
    Q_OBJECT
public:
    explicit SqlCipherDriver(QObject *parent = nullptr);
    ~SqlCipherDriver() override;

    // Registers the driver under "QSQLCIPHER"; safe to call more than once, from any thread.
    static void registerDriver();

    bool hasFeature(DriverFeature feature) const override;
    // connOpts "QSQLITE_OPEN_READONLY" opens an existing file read-only.
    bool open(const QString &db, const QString &user, const QString &password,
              const QString &host, int port, const QString &connOpts) override;
    void close() override;
    QSqlResult *createResult() const override;
    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;
    QStringList tables(QSql::TableType type) const override;
    // The sqlite3* of the open connection (type name "sqlite3*").
    QVariant handle() const override;

    sqlite3 *connection() const { return db; }
    // True while a transaction is open; a failed statement may have ended it (a full disk,
    // an I/O error, a RAISE(ROLLBACK)).
    bool inTransaction() const;

    // Keys the freshly opened connection with a text passphrase (before any read).
    bool setKey(const QByteArray &passphrase);

    // The decimal SQLite result code and message of the connection's last failure.
    QSqlError makeError(const QString &driverText, QSqlError::ErrorType type) const;

    // Tests: how many finished statements are kept.
    int keptStatementCount() const { return idle.size(); }

private:
    friend class SqlCipherResult;
    bool execSimple(const char *sql, const QString &failureText);
    // A kept statement of exactly this text, handed over (null when none is kept).
    sqlite3_stmt *takeStatement(const QByteArray &sql) const;
    // A finished statement of sql: kept for the next query of that text, or finalized.
    void returnStatement(const QByteArray &sql, sqlite3_stmt *stmt) const;
    void finalizeKept() const;

    struct Kept
    {
        sqlite3_stmt *stmt = nullptr;
        quint64 lastUse = 0;
    };

    sqlite3 *db = nullptr;
    mutable QList<SqlCipherResult *> results; // live results, finalized on close
    mutable QHash<QByteArray, Kept> idle;
    mutable quint64 useCount = 0;
};
