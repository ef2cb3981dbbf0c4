#include "tests/e2e/StallRecord.h"

#include <QTemporaryDir>
#include <QtTest>

// How a step's stalls are read from a probe file: a hold of the GUI thread that overlaps the
// step counts whole, and a window that froze and never fired again is reported as held.
class TestStallRecord : public QObject
{
    Q_OBJECT
private slots:
    void between_data();
    void between();
};

namespace {

// A firing: milliseconds from the step's end, and how late it was.
struct Firing {
    int atMs;
    int lateMs;
};
using Firings = QVector<Firing>;

// Firings every 4 ms, on time, from fromMs to toMs (relative to the step's end).
Firings onTime(int fromMs, int toMs)
{
    Firings firings;
    for (int at = fromMs; at <= toMs; at += 4)
        firings.append({at, 0});
    return firings;
}

} // namespace

Q_DECLARE_METATYPE(Firings)

void TestStallRecord::between_data()
{
    QTest::addColumn<Firings>("firings");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<int>("longestAtLeastMs");
    QTest::addColumn<int>("longestAtMostMs");
    QTest::addColumn<bool>("heldAtEnd");

    QTest::newRow("live to the end") << (onTime(-3000, -1004) + Firings{{-1000, 30}} + onTime(-996, 300)) << 3000
                                     << 30 << 30 << false;
    // The step ended on a window that had not changed for 3 s: it never drew again.
    QTest::newRow("frozen at the end") << onTime(-5000, -3100) << 5000 << 3096 << 60000 << true;
    QTest::newRow("held across the end") << (onTime(-3000, -1000) + Firings{{2000, 2996}} + onTime(2004, 2300))
                                         << 3000 << 2996 << 2996 << false;
    QTest::newRow("held from before the step") << (onTime(-4000, -2500) + Firings{{-1500, 996}} + onTime(-1496, 300))
                                               << 2000 << 996 << 996 << false;
    QTest::newRow("a hold after the end is the next step's")
        << (onTime(-3000, 100) + Firings{{1100, 996}} + onTime(1104, 1300)) << 3000 << 0 << 0 << false;
}

void TestStallRecord::between()
{
    QFETCH(Firings, firings);
    QFETCH(int, stepMs);
    QFETCH(int, longestAtLeastMs);
    QFETCH(int, longestAtMostMs);
    QFETCH(bool, heldAtEnd);

    QTemporaryDir dir;
    const QString probe = dir.filePath(QStringLiteral("stalls.txt"));
    const qint64 endUs = StallRecord::nowUs();
    QFile file(probe);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (const Firing &firing : qAsConst(firings))
        file.write(QByteArray::number(endUs + qint64(firing.atMs) * 1000) + ' '
                   + QByteArray::number(qint64(firing.lateMs) * 1000) + " 100\n");
    file.close();

    const StallRecord::Stalls stalls = StallRecord::between(probe, endUs - qint64(stepMs) * 1000, endUs, 200);
    QVERIFY(stalls.samples > 0);
    QCOMPARE(stalls.heldAtEnd, heldAtEnd);
    QVERIFY2(stalls.longest >= longestAtLeastMs && stalls.longest <= longestAtMostMs,
             qPrintable(QStringLiteral("longest %1 ms").arg(stalls.longest)));
}

QTEST_GUILESS_MAIN(TestStallRecord)
#include "tst_stallrecord.moc"
