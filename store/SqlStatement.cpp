#include "store/SqlStatement.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

bool SqlStatement::execPrepared(QSqlQuery &query, const char *operation, const QVariantList &values)
{
    for (const QVariant &value : values)
        query.addBindValue(value);
    const bool ok = query.exec();
    if (!ok)
        qDebug() << operation << query.lastError().text();
    return ok;
}

bool SqlStatement::run(QSqlQuery &query, const char *operation, const QString &sql,
                       const QVariantList &values)
{
    if (query.prepare(sql))
        return execPrepared(query, operation, values);
    qDebug() << operation << query.lastError().text();
    return false;
}
