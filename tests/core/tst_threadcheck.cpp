/*
 * Checks that ZELVO_CHECK_THREAD passes on the thread an object belongs to, and elsewhere yields
 * false and logs a critical message.
 */
#include "core/ThreadCheck.h"

#include <QThread>
#include <QtTest>

class TestThreadCheck : public QObject
{
    Q_OBJECT

private slots:
    void ownThreadPassesSilently();
    void otherThreadIsLoggedAsCritical();
};

void TestThreadCheck::ownThreadPassesSilently()
{
    QObject object;
    QVERIFY(ZELVO_CHECK_THREAD(&object));
}

void TestThreadCheck::otherThreadIsLoggedAsCritical()
{
    QObject object;
    // The line names the function the check is in, by its plain name: no signature.
    QTest::ignoreMessage(QtCriticalMsg, "otherThreadIsLoggedAsCritical: called on the wrong thread");
    // Starts as true, so a check that never ran fails the test. wait() ends the thread before the
    // value is read.
    bool passed = true;
    std::unique_ptr<QThread> thread(QThread::create([&] { passed = ZELVO_CHECK_THREAD(&object); }));
    thread->start();
    QVERIFY(thread->wait(10000));
    QVERIFY(!passed);
}

QTEST_GUILESS_MAIN(TestThreadCheck)
#include "tst_threadcheck.moc"
