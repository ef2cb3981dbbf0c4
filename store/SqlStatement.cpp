/*
 * Runs SQL for the store on a QSqlDatabase and reports failures in one place. Each call first
 * checks that the connection is open and used on its own thread, then prepares, binds the values
 * in order and executes. A failure goes to the log and to an observer, and the caller sees an
 * inactive query, false or a null value.
 */
#include "store/SqlStatement.h"

#include "core/Logging.h"
#include "core/ThreadCheck.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlResult>
#include <QThread>

#include <atomic>
#include <limits>

namespace {
// Atomic because it may be set while another thread reports a failure; null means nobody listens.
std::atomic<void (*)(const QSqlError &)> failureObserver{nullptr};

void logFailure(const char *operation, const QSqlQuery &query)
{
    // A null operation keeps the failure out of the log, but the observer still hears of it.
    const QSqlError error = query.lastError();
    if (operation)
        qCWarning(lcStore).nospace().noquote() << operation << ": " << error.text();
    if (void (*observer)(const QSqlError &) = failureObserver.load())
        observer(error);
}

QVariant boundValue(const QVariant &value)
{
    // Clamped here, because SqlCipherResult refuses to bind an unsigned value above the signed
    // range.
    if (value.userType() == QMetaType::ULongLong)
        return QVariant(SqlStatement::storedId(value.toULongLong()));
    return value;
}
} // namespace

qint64 SqlStatement::storedId(quint64 id)
{
    constexpr quint64 largest = quint64(std::numeric_limits<qint64>::max());
    // 5 stays 5, while 2^63 becomes 2^63 - 1 instead of wrapping to a negative number.
    return qint64(qMin(id, largest));
}

void SqlStatement::setFailureObserver(void (*observer)(const QSqlError &error))
{
    failureObserver.store(observer);
}

bool SqlStatement::usable(const QSqlDatabase &db, const char *operation)
{
    // The thread is asked first: the connection's state is not read from another thread.
    if (db.isValid() && db.driver()->thread() != QThread::currentThread()) {
        if (operation)
            ThreadCheck::onThreadOf(db.driver(), operation);
        return false;
    }
    if (db.isOpen())
        return true;
    if (operation)
        qCWarning(lcStore).nospace() << operation << ": the database is not open";
    return false;
}

bool SqlStatement::execPrepared(QSqlQuery &query, const char *operation, const QVariantList &values)
{
    // Values go to the placeholders by position. Executing restarts the count, so a kept query
    // takes a fresh list each time.
    for (const QVariant &value : values)
        query.addBindValue(boundValue(value));
    const bool ok = query.exec();
    if (!ok)
        logFailure(operation, query);
    return ok;
}

bool SqlStatement::run(QSqlQuery &query, const char *operation, const QString &sql,
                       const QVariantList &values)
{
    if (query.prepare(sql))
        return execPrepared(query, operation, values);
    logFailure(operation, query);
    return false;
}

QSqlQuery SqlStatement::rows(const QSqlDatabase &db, const char *operation, const QString &sql,
                             const QVariantList &values)
{
    if (!usable(db, operation))
        return QSqlQuery();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The result is not needed: a failed run leaves the query inactive, which callers test.
    run(query, operation, sql, values);
    return query;
}

bool SqlStatement::exec(const QSqlDatabase &db, const char *operation, const QString &sql,
                        const QVariantList &values, int *changed, QVariant *insertId)
{
    const QSqlQuery query = rows(db, operation, sql, values);
    // On failure neither output is written, so the caller's values stay as they were.
    if (!query.isActive())
        return false;
    if (changed)
        *changed = query.numRowsAffected();
    if (insertId)
        *insertId = query.lastInsertId();
    return true;
}

QVariant SqlStatement::scalar(const QSqlDatabase &db, const char *operation, const QString &sql,
                              const QVariantList &values)
{
    QSqlQuery query = rows(db, operation, sql, values);
    // A failure, no row and a stored NULL all come back as a null value; the caller cannot tell
    // them apart.
    if (!query.isActive() || !query.next())
        return QVariant();
    return query.value(0);
}

QSqlQuery *SqlStatement::kept(std::unique_ptr<QSqlQuery> &slot, const QSqlDatabase &db,
                              const char *operation, const QString &sql)
{
    if (!usable(db, operation))
        return nullptr;
    // Closing the connection finalizes the statement and leaves a null handle, so a query from
    // before a reopen is prepared anew. The text is not compared: a slot must serve one text only.
    // The slot keeps ownership of the returned query.
    if (slot && !slot->result()->handle().isNull())
        return slot.get();
    slot.reset(new QSqlQuery(db));
    slot->setForwardOnly(true);
    if (slot->prepare(sql))
        return slot.get();
    logFailure(operation, *slot);
    // An empty slot makes the next call try again.
    slot.reset();
    return nullptr;
}
