#pragma once

#include <QList>
#include <QString>
#include <QVariant>

class QSqlQuery;

// Running one statement of the store with positional values; a failure is logged as
// "<operation> <error>". Store thread only, like the connection the query is on.
namespace SqlStatement {
// Runs the prepared statement of query with values bound in order.
bool execPrepared(QSqlQuery &query, const char *operation, const QVariantList &values);
// Prepares sql on query and runs it with values bound in order.
bool run(QSqlQuery &query, const char *operation, const QString &sql,
         const QVariantList &values = QVariantList());
} // namespace SqlStatement
