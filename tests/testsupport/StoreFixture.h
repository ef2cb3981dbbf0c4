#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

class SQLiteManager;

// A fresh store with a newly created account database, for one test function at a time,
// and raw access to its connection for checks behind its back (test thread = store thread).
class StoreFixture
{
public:
    // Removes every database file, makes a new store and opens a new database; false on failure.
    bool open();
    // Closes the database, deletes the store and makes a new one (the next process, so to say)
    // on the same file; false on failure.
    bool restart();
    // Deletes the store; a new one, not yet initialised, takes its place.
    void reset();
    // Makes and initialises a store without opening a database.
    void makeStore();
    // Opens the database of the tests' home key on the current store (made first when there is none).
    bool openDatabase();

    SQLiteManager *store() const { return manager; }
    // The folder of the account databases.
    static QString databaseDir();
    // The store's connection, never reopened behind its back.
    static QSqlDatabase db();
    // The first column of the first row; invalid when the statement failed or found none.
    static QVariant scalar(const QString &sql);
    // Runs one statement; false (and a warning) when it failed.
    static bool run(const QString &sql);
    // Inserts one row with these column values (a null QVariant for NULL); false (and a
    // warning) when it failed.
    static bool insert(const QString &table, const QVariantMap &columns);

private:
    SQLiteManager *manager = nullptr;
};
