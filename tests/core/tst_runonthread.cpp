/*
 * Checks the helpers that run a function on the thread an object belongs to and bring an answer
 * back. Each test gets a running worker thread and an object living on it; calls aimed at that
 * object go through the worker's event loop, and answers come back through this thread's.
 * Semaphores hold the worker so that the order of events is fixed rather than left to timing.
 */
#include "core/RunOnThread.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

class TestRunOnThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void ownThreadRunsAtOnce();
    void otherThreadRunsThereLater();
    void queuedCallRunsAfterWhatIsQueued();
    void goneContextDropsTheCall();
    void answerComesBackOnTheAskingThread();
    void goneReceiverGetsNoAnswer();
    void answerSurvivesDeferredDeletes();

private:
    std::unique_ptr<QThread> worker;
    std::unique_ptr<QObject> there;
};

void TestRunOnThread::init()
{
    worker = std::make_unique<QThread>();
    there = std::make_unique<QObject>();
    // Moving the object makes the worker the thread that handles its events.
    there->moveToThread(worker.get());
    worker->start();
}

void TestRunOnThread::cleanup()
{
    worker->quit();
    // The thread must have ended before its object is deleted from here, and before the QThread
    // itself is destroyed.
    QVERIFY(worker->wait(10000));
    there.reset();
    worker.reset();
}

void TestRunOnThread::ownThreadRunsAtOnce()
{
    QObject here;
    QThread *ranOn = nullptr;
    // No event loop runs before the check, so the call has to be carried out directly.
    runOnThreadOf(&here, [&ranOn] { ranOn = QThread::currentThread(); });
    QCOMPARE(ranOn, QThread::currentThread());
    int answer = 0;
    askOnThreadOf(&here, [] { return 42; }, &here, [&answer](int value) { answer = value; });
    QCOMPARE(answer, 42);
}

void TestRunOnThread::otherThreadRunsThereLater()
{
    // Held until this thread has looked: the call must not run, nor be waited for, here.
    QSemaphore go;
    // Atomic because the worker writes it while this thread reads it.
    std::atomic<QThread *> ranOn{nullptr};
    runOnThreadOf(there.get(), [&] {
        go.acquire();
        ranOn = QThread::currentThread();
    });
    QCOMPARE(ranOn.load(), nullptr);
    go.release();
    QTRY_COMPARE_WITH_TIMEOUT(ranOn.load(), worker.get(), 10000);
}

void TestRunOnThread::queuedCallRunsAfterWhatIsQueued()
{
    // Also on its own thread: after the caller has returned, and in the order queued.
    QObject here;
    QStringList order;
    queueOnThreadOf(&here, [&order] { order << "first"; });
    queueOnThreadOf(&here, [&order] { order << "second"; });
    order << "caller";
    // "caller" comes first because queued calls wait for the event loop, which starts turning only
    // inside this check.
    QTRY_COMPARE(order, QStringList({"caller", "first", "second"}));

    std::atomic<QThread *> ranOn{nullptr};
    queueOnThreadOf(there.get(), [&ranOn] { ranOn = QThread::currentThread(); });
    QTRY_COMPARE_WITH_TIMEOUT(ranOn.load(), worker.get(), 10000);

    auto *gone = new QObject;
    bool ran = false;
    queueOnThreadOf(gone, [&ran] { ran = true; });
    // Deleting an object discards the events still posted to it. The wait below gives a call that
    // had survived the time to run.
    delete gone;
    QTest::qWait(50);
    QVERIFY(!ran);
}

void TestRunOnThread::goneContextDropsTheCall()
{
    QSemaphore go;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto *context = new QObject;
    context->moveToThread(worker.get());
    // Blocks the worker until everything below is queued. It then works in order: delete the
    // context, skip the call meant for it, and set "after" as proof that it got past that point.
    runOnThreadOf(there.get(), [&go] { go.acquire(); });
    runOnThreadOf(there.get(), [context] { delete context; });
    runOnThreadOf(context, [ran] { *ran = true; });
    std::atomic<bool> after{false};
    runOnThreadOf(there.get(), [&after] { after = true; });
    go.release();
    QTRY_VERIFY_WITH_TIMEOUT(after.load(), 10000);
    QVERIFY(!ran->load());
}

void TestRunOnThread::answerComesBackOnTheAskingThread()
{
    QObject here;
    std::atomic<QThread *> workedOn{nullptr};
    // Plain variables will do for the answer, which is expected on this thread; only workedOn is
    // written by the worker.
    QThread *answeredOn = nullptr;
    int answer = 0;
    askOnThreadOf(
        there.get(),
        [&workedOn] {
            workedOn = QThread::currentThread();
            return 7;
        },
        &here,
        [&](int value) {
            answeredOn = QThread::currentThread();
            answer = value;
        });
    QTRY_COMPARE_WITH_TIMEOUT(answer, 7, 10000);
    QCOMPARE(workedOn.load(), worker.get());
    QCOMPARE(answeredOn, QThread::currentThread());
}

void TestRunOnThread::goneReceiverGetsNoAnswer()
{
    QSemaphore go;
    auto answered = std::make_shared<bool>(false);
    auto receiver = std::make_unique<QObject>();
    askOnThreadOf(
        there.get(),
        [&go] {
            go.acquire();
            return 1;
        },
        receiver.get(), [answered](int) { *answered = true; });
    std::atomic<bool> after{false};
    runOnThreadOf(there.get(), [&after] { after = true; });
    // The receiver goes while the question is still held by the semaphore, so the answer is bound
    // to come too late for it.
    receiver.reset();
    go.release();
    // Once the worker is past the question its answer is queued here: deliver it.
    QTRY_VERIFY_WITH_TIMEOUT(after.load(), 10000);
    QCoreApplication::sendPostedEvents();
    QVERIFY(!*answered);
}

// Test waits (QTest::qWait) and some loops deliver deferred deletes on their own, between two
// rounds of events: an answer posted just before must still arrive.
void TestRunOnThread::answerSurvivesDeferredDeletes()
{
    QObject here;
    int answer = 0;
    askOnThreadOf(there.get(), [] { return 7; }, &here, [&answer](int value) { answer = value; });
    // Once this runs there, the answer has been posted here.
    QMetaObject::invokeMethod(there.get(), [] {}, Qt::BlockingQueuedConnection);
    // Delivers deferred deletes and nothing else. An answer carried by an object already marked
    // for deletion would be lost here, before processEvents could hand it over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCOMPARE(answer, 7);
}

QTEST_GUILESS_MAIN(TestRunOnThread)
#include "tst_runonthread.moc"
