#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

// Raw access to the store's default connection for checks behind its back.
namespace StoreDb {

// The store's connection, never reopened here.
QSqlDatabase connection();

// The first value of the statement's first row; invalid when it failed or found none.
QVariant scalar(const QString &sql);

// Runs one statement; false when it failed.
bool run(const QString &sql);

} // namespace StoreDb
