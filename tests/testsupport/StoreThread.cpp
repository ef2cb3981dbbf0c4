/*
 * Moves the store and a context object to one new thread, then opens and later resets the fixture
 * there through blocking calls.
 */
#include "tests/testsupport/StoreThread.h"

#include "store/SQLiteManager.h"

StoreThread::StoreThread()
{
    SQLiteManager::instance()->moveToThread(&thread);
    context.moveToThread(&thread);
    thread.start();
    run([this] { opened = fixture.openDatabase(); });
    store = fixture.store();
}

StoreThread::~StoreThread()
{
    run([this] { fixture.reset(); });
    thread.quit();
    thread.wait();
}

void StoreThread::run(const std::function<void()> &work)
{
    // Must not be called from the store's own thread, which would then wait for itself for good.
    QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
}
