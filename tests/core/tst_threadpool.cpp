/*
 * Checks the thread pool's two ways of running work. enqueue() hands a job to a worker and returns
 * a future that carries its result or exception; runBatch() spreads numbered jobs over the caller
 * and some helpers. The tests also pin down shutdown, where the destructor finishes queued jobs
 * but refuses new ones, and the arithmetic that picks worker and helper counts. Several rely on
 * short sleeps to get jobs queued or threads overlapping.
 */
#include "core/ThreadPool.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <set>

class TestThreadPool : public QObject
{
    Q_OBJECT
private slots:
    void oneWorkerKeepsOrder();
    void destructorDrainsQueue();
    void idlePoolStopsPromptly();
    void exceptionReachesFuture();
    void enqueueAfterStopThrows();
    void workerCount_data();
    void workerCount();
    void helpersFor_data();
    void helpersFor();
    void batchRunsEveryJobOnce_data();
    void batchRunsEveryJobOnce();
    void batchDoesNotWaitForBusyHelpers();
};

void TestThreadPool::oneWorkerKeepsOrder()
{
    std::vector<int> order;
    std::mutex mutex;
    {
        ThreadPool pool(1);
        std::vector<std::future<void>> futures;
        for (int i = 0; i < 10; ++i) {
            futures.push_back(pool.enqueue([&order, &mutex, i] {
                // The pause lets later jobs pile up in the queue, so their order is really put to
                // the test.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            }));
        }
        for (auto &f : futures)
            f.get();
    }
    QCOMPARE(order, std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

void TestThreadPool::destructorDrainsQueue()
{
    std::atomic<int> done{0};
    // Declared outside the pool's scope, so the results can be read after the pool is gone.
    std::vector<std::future<int>> futures;
    {
        ThreadPool pool(2);
        for (int i = 0; i < 20; ++i) {
            futures.push_back(pool.enqueue([&done](int value) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++done;
                return value * 2;
            }, i));
        }
    }
    QCOMPARE(done.load(), 20);
    for (int i = 0; i < 20; ++i) {
        // A wait of zero only polls: each future must already be ready when the destructor
        // returns. Job 3, for instance, then yields 6.
        QCOMPARE(futures[i].wait_for(std::chrono::seconds(0)), std::future_status::ready);
        QCOMPARE(futures[i].get(), i * 2);
    }
}

void TestThreadPool::idlePoolStopsPromptly()
{
    QElapsedTimer timer;
    timer.start();
    {
        ThreadPool pool(4);
    }
    QVERIFY(timer.elapsed() < 1000);
}

void TestThreadPool::exceptionReachesFuture()
{
    ThreadPool pool(1);
    // The exception ends up in the future and must not end the worker, since the pool's only
    // thread still has to run the next job.
    auto failing = pool.enqueue([]() -> int { throw std::logic_error("boom"); });
    auto fine = pool.enqueue([] { return 7; });
    QVERIFY_EXCEPTION_THROWN(failing.get(), std::logic_error);
    QCOMPARE(fine.get(), 7);
}

void TestThreadPool::enqueueAfterStopThrows()
{
    std::future<void> late;
    {
        ThreadPool pool(1);
        ThreadPool *self = &pool;
        // The job runs while the destructor has already set the stop flag.
        late = pool.enqueue([self] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            self->enqueue([] {});
        });
        // Gives the worker time to pick up the job before the destructor starts. The job sleeps
        // 100 ms against these 10, so its own enqueue() comes after the stop flag is set.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    try {
        // The throw happens inside the job on the worker; get() rethrows it here.
        late.get();
        QFAIL("enqueue on a stopping pool did not throw");
    } catch (const std::runtime_error &error) {
        QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("enqueue on stopped ThreadPool"));
    }
}

void TestThreadPool::workerCount_data()
{
    QTest::addColumn<unsigned>("hardware");
    QTest::addColumn<int>("workers");
    // One hardware thread is left free, but there is never less than one worker: 8 gives 7, while
    // 2, 1 and 0 all give 1. The standard library reports 0 when the number is unknown.
    QTest::newRow("0") << 0u << 1;
    QTest::newRow("1") << 1u << 1;
    QTest::newRow("2") << 2u << 1;
    QTest::newRow("8") << 8u << 7;
}

void TestThreadPool::workerCount()
{
    QFETCH(unsigned, hardware);
    QFETCH(int, workers);
    QCOMPARE(int(ThreadPool::defaultWorkerCount(hardware)), workers);
}

void TestThreadPool::helpersFor_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("helpers");
    // With 7 workers and at least 20 jobs for each, the threshold is 7 * 20 = 140. At 139 nobody
    // helps; at 140 there are 6 helpers, because the caller works as the seventh thread. With one
    // worker the caller is alone, however many jobs there are.
    QTest::newRow("below the minimum per worker") << 139 << 7 << 0;
    QTest::newRow("at the minimum") << 140 << 7 << 6;
    QTest::newRow("many jobs, one worker") << 100000 << 1 << 0;
    QTest::newRow("no jobs") << 0 << 7 << 0;
}

void TestThreadPool::helpersFor()
{
    QFETCH(int, jobs);
    QFETCH(int, workers);
    QFETCH(int, helpers);
    QCOMPARE(ThreadPool::helpersFor(size_t(jobs), 20, size_t(workers)), size_t(helpers));
}

void TestThreadPool::batchRunsEveryJobOnce_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("helpers");
    QTest::newRow("empty") << 0 << 3;
    QTest::newRow("one job") << 1 << 3;
    QTest::newRow("no helpers") << 40 << 0;
    QTest::newRow("more helpers than workers") << 40 << 16;
    QTest::newRow("more helpers than jobs") << 3 << 3;
}

void TestThreadPool::batchRunsEveryJobOnce()
{
    QFETCH(int, count);
    QFETCH(int, helpers);
    ThreadPool pool(3);
    // One slot more than there are jobs: the last must stay 0, which shows that no index past the
    // end is run. It also keeps the vector non-empty for a count of 0.
    std::vector<std::atomic<int>> runs(size_t(count + 1));
    std::mutex mutex;
    std::set<std::thread::id> threads;
    pool.runBatch(size_t(count), size_t(helpers), [&](size_t i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++runs[i];
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    for (int i = 0; i < count; ++i)
        QCOMPARE(runs[size_t(i)].load(), 1);
    QCOMPARE(runs[size_t(count)].load(), 0);
    // Helpers are capped by the pool's 3 workers, and the caller adds one: 16 helpers still mean
    // at most 4 threads.
    QVERIFY(int(threads.size()) <= std::min(helpers, 3) + 1);
    if (helpers == 0 && count > 0)
        QCOMPARE(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// Helpers that cannot start (all busy elsewhere) leave the batch to the caller.
void TestThreadPool::batchDoesNotWaitForBusyHelpers()
{
    ThreadPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the only worker until the promise is set, so the helper asked for below can't
    // start.
    std::future<void> blocker = pool.enqueue([released] { released.wait(); });
    int ran = 0;
    // Were runBatch() to wait for its helper, it would hang here, since the worker is released
    // only afterwards. The plain int needs no lock because the caller runs all 10 jobs itself.
    pool.runBatch(10, 1, [&ran](size_t) { ++ran; });
    QCOMPARE(ran, 10);
    release.set_value();
    blocker.get();
}

QTEST_GUILESS_MAIN(TestThreadPool)
#include "tst_threadpool.moc"
