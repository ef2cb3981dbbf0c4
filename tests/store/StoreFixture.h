#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

class SQLiteManager;

// A fresh store with a newly created account database, for one test function at a time.
class StoreFixture
{
public:
    // Removes every database file, makes a new store and opens a new database; false on failure.
    bool open();
    // Closes the database, deletes the store and makes a new one (the next process, so to say)
    // on the same file; false on failure.
    bool restart();
    // Deletes the store.
    void reset();
    // Makes and initialises a store without opening a database.
    void makeStore();
    // Opens the database on the current store (made first when there is none).
    bool openDatabase();

    SQLiteManager *store() const { return manager; }
    // The store's connection, never reopened behind its back.
    static QSqlDatabase db();
    // The first column of the first row, or an invalid value.
    static QVariant scalar(const QString &sql);
    static bool run(const QString &sql);

private:
    SQLiteManager *manager = nullptr;
};
