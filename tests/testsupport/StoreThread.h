#pragma once

#include "tests/testsupport/StoreFixture.h"

#include <QObject>
#include <QThread>

#include <functional>

class SQLiteManager;

// The account store on a thread of its own, as in the client, with a fresh database opened
// there: a caller that waits for the store really waits for another thread. Test thread.
class StoreThread
{
public:
    StoreThread();
    ~StoreThread();
    StoreThread(const StoreThread &) = delete;
    StoreThread &operator=(const StoreThread &) = delete;

    // Runs work on the store's thread and waits for it.
    void run(const std::function<void()> &work);

    QThread thread;
    QObject context;
    StoreFixture fixture;
    SQLiteManager *store = nullptr;
    bool opened = false;
};
