#pragma once

#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>

class QSqlDatabase;
class QSqlError;

// The one way the store runs a statement: positional values bound in order, the
// connection and thread guard, and a failure logged as "<operation>: <error>". A null
// operation runs silently (the debug-log ring, a BEGIN that may join a caller's
// transaction). Store thread only, like the connection the statement is on.
//
// SQLite integers are signed: an unsigned value above 2^63-1 is bound as 2^63-1 in every
// statement, so the largest id stands for "up to the largest id". No server id reaches
// that range.
namespace SqlStatement {
// The guard every statement passes: true when db is open and this is the thread it was
// opened on. Otherwise false, after the thread check's critical line or
// "<operation>: the database is not open".
bool usable(const QSqlDatabase &db, const char *operation);
// The value an unsigned id is stored as.
qint64 storedId(quint64 id);
// Called with the error of every statement that fails, also of the silent ones (the store
// tells the user once the disk is full). Null stops it.
void setFailureObserver(void (*observer)(const QSqlError &error));

// Runs one statement; false when the guard or the statement fails. changed (when given)
// receives the number of changed rows, insertId the new row's id.
bool exec(const QSqlDatabase &db, const char *operation, const QString &sql,
          const QVariantList &values = QVariantList(), int *changed = nullptr,
          QVariant *insertId = nullptr);
// The first column of the first row; an invalid value when the statement failed or found
// no row (NULL is an invalid value too).
QVariant scalar(const QSqlDatabase &db, const char *operation, const QString &sql,
                const QVariantList &values = QVariantList());
// The executed, forward-only query, before its first row; inactive when it failed (its
// lastError() says why).
QSqlQuery rows(const QSqlDatabase &db, const char *operation, const QString &sql,
               const QVariantList &values = QVariantList());

// A statement run many times in a row (history pages), compiled once per open connection
// and kept in slot. Closing the connection finalizes it (the handle turns null), so it is
// compiled again after. Null when the guard fails or sql does not compile.
QSqlQuery *kept(std::unique_ptr<QSqlQuery> &slot, const QSqlDatabase &db, const char *operation,
                const QString &sql);
// Runs the prepared statement of query with values bound in order (statements kept
// prepared across calls).
bool execPrepared(QSqlQuery &query, const char *operation, const QVariantList &values);
// Prepares sql on query and runs it with values bound in order.
bool run(QSqlQuery &query, const char *operation, const QString &sql,
         const QVariantList &values = QVariantList());
} // namespace SqlStatement
