#include "tests/e2e/BusyWatch.h"

#include <QtTest>

#include <atomic>
#include <thread>

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// When a thread counts as idle for a step's end, from readings of its CPU time, and those
// readings of a real thread.
class TestBusyWatch : public QObject
{
    Q_OBJECT
private slots:
    void idleFor_data();
    void idleFor();
    void readsAThreadsCpuTime();
};

namespace {

// A reading: milliseconds of the clock, milliseconds of CPU time used by then.
struct Reading {
    int atMs;
    int cpuMs;
};
using Readings = QVector<Reading>;

// Readings every 10 ms from fromMs to toMs while the thread uses share of the time, from cpuMs on.
Readings steady(int fromMs, int toMs, double share, int cpuMs = 0)
{
    Readings readings;
    for (int at = fromMs; at <= toMs; at += 10)
        readings.append({at, cpuMs + int(share * (at - fromMs))});
    return readings;
}

qint64 threadCpuUs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

Q_DECLARE_METATYPE(Readings)

void TestBusyWatch::idleFor_data()
{
    QTest::addColumn<Readings>("readings");
    QTest::addColumn<bool>("idle");

    // Over the last second, at most a tenth of it.
    QTest::newRow("nothing read") << Readings{} << true;
    QTest::newRow("read for less than the window") << steady(0, 900, 0) << false;
    QTest::newRow("quiet") << steady(0, 3000, 0.02) << true;
    QTest::newRow("working") << steady(0, 3000, 1.0) << false;
    QTest::newRow("working in turns") << steady(0, 3000, 0.3) << false;
    QTest::newRow("quiet after the work") << (steady(0, 2000, 1.0) + steady(2010, 3100, 0.02, 2000)) << true;
    QTest::newRow("quiet for less than the window")
        << (steady(0, 2000, 1.0) + steady(2010, 2800, 0.02, 2000)) << false;
    // A window that looked the same for seconds while its thread went on with a long text.
    QTest::newRow("working again at the end")
        << (steady(0, 2000, 0.02) + steady(2010, 2800, 0.02, 40) + steady(2810, 3000, 1.0, 56)) << false;
}

void TestBusyWatch::idleFor()
{
    QFETCH(Readings, readings);
    QFETCH(bool, idle);

    BusyWatch watch(getpid());
    for (const Reading &reading : qAsConst(readings))
        watch.add(qint64(reading.atMs) * 1000, qint64(reading.cpuMs) * 1000);
    QCOMPARE(watch.idleFor(1000000, 0.1), idle);
}

void TestBusyWatch::readsAThreadsCpuTime()
{
    // A thread whose name looks like the end of the name field and more fields of the line.
    std::atomic<qint64> tid{0};
    std::atomic<bool> worked{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "x) S 1 2 (y");
        tid = qint64(syscall(SYS_gettid));
        while (threadCpuUs() < 300000) {
        }
        worked = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    QTRY_VERIFY_WITH_TIMEOUT(worked, 60000);

    const qint64 used = BusyWatch::cpuUs(getpid(), tid);
    done = true;
    worker.join();
    // In whole clock ticks of the kernel, which round down.
    QVERIFY2(used >= 300000 - 2 * 1000000 / sysconf(_SC_CLK_TCK), qPrintable(QString::number(used)));
    // Its sleeping since then added nearly nothing.
    QVERIFY2(used < 1000000, qPrintable(QString::number(used)));
    QCOMPARE(BusyWatch::cpuUs(getpid(), qint64(1) << 40), qint64(-1));
}

QTEST_GUILESS_MAIN(TestBusyWatch)
#include "tst_busywatch.moc"
