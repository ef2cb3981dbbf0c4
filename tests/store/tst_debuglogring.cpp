#include "tests/testsupport/StoreFixture.h"

#include "core/DebugLog.h"
#include "core/GlobalSettings.h"
#include "store/SQLiteManager.h"

#include <QThread>
#include <QtTest>

namespace {
QStringList loggedLines;

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    loggedLines << message;
}

// Lines "0" to "10000": every slot of the ring, in one transaction.
void fillRing(SQLiteManager *store)
{
    store->beginTransaction();
    for (int i = 0; i <= 10000; ++i)
        store->writeDebugLog(QByteArray::number(i));
    store->endTransaction();
}

QString ids()
{
    return StoreFixture::scalar(QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM logs ORDER BY id)"))
        .toString();
}
} // namespace

class TestDebugLogRing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void longLinesAreCut();
    void ringWrapsAfterSlot10000();
    void positionResumesFromNewestRow_data();
    void positionResumesFromNewestRow();
    void takeReturnsLinesInOrderAndEmpties();
    void removeKeepsLinesStoredSinceTheRead();
    void nothingStoredWithoutDatabase();
    void handlerLinesDoNotFeedBack();

private:
    StoreFixture fixture;
};

void TestDebugLogRing::init()
{
    QVERIFY(fixture.open());
}

void TestDebugLogRing::cleanup()
{
    fixture.reset();
}

void TestDebugLogRing::longLinesAreCut()
{
    fixture.store()->writeDebugLog(QByteArray(70000, 'a'));
    fixture.store()->writeDebugLog(QByteArray(65535, 'b'));
    fixture.store()->writeDebugLog(QByteArray(65534, 'c'));
    QCOMPARE(StoreFixture::scalar(QStringLiteral(
                 "SELECT group_concat(length(log_message) || typeof(log_message)) FROM "
                 "(SELECT log_message FROM logs ORDER BY id)")).toString(),
             QStringLiteral("65535blob,65535blob,65534blob"));
    QCOMPARE(fixture.store()->takeDebugLog(),
             QByteArray(65535, 'a') + '\n' + QByteArray(65535, 'b') + '\n' + QByteArray(65534, 'c')
                 + '\n');
}

void TestDebugLogRing::ringWrapsAfterSlot10000()
{
    SQLiteManager *store = fixture.store();
    fillRing(store);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM logs")).toInt(), 10001);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT min(id) || '-' || max(id) FROM logs")).toString(),
             QStringLiteral("0-10000"));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM logs WHERE CAST(log_message AS TEXT) = CAST(id AS TEXT)"))
                 .toInt(),
             10001);

    store->writeDebugLog("10001");
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM logs")).toInt(), 10001);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT CAST(log_message AS TEXT) FROM logs WHERE id = 0"))
                 .toString(),
             QStringLiteral("10001"));

    // Time order, not slot order, after the wrap.
    const QList<QByteArray> lines = store->takeDebugLog().split('\n');
    QCOMPARE(lines.size(), 10002); // the last "\n" leaves an empty tail
    QCOMPARE(lines.first(), QByteArray("1"));
    QCOMPARE(lines.at(9999), QByteArray("10000"));
    QCOMPARE(lines.at(10000), QByteArray("10001"));
}

void TestDebugLogRing::positionResumesFromNewestRow_data()
{
    QTest::addColumn<int>("newestId");
    QTest::addColumn<QString>("idsAfter");
    QTest::newRow("middle") << 500 << QStringLiteral("3,500,501,10000");
    QTest::newRow("last slot") << 10000 << QStringLiteral("0,3,500,10000");
}

void TestDebugLogRing::positionResumesFromNewestRow()
{
    QFETCH(int, newestId);
    QFETCH(QString, idsAfter);
    // Rows of an earlier run; the slot numbers say nothing about age.
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO logs (id, timestamp, log_message) VALUES "
                                             "(3, 3000, 'x'), (500, 1000, 'y'), (10000, 2000, 'z')")));
    QVERIFY(StoreFixture::run(QStringLiteral("UPDATE logs SET timestamp = 5000 WHERE id = %1").arg(newestId)));
    QVERIFY(fixture.restart());

    fixture.store()->writeDebugLog("next");
    QCOMPARE(ids(), idsAfter);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM logs WHERE id = %1").arg(newestId)).toInt(),
             1);
}

void TestDebugLogRing::takeReturnsLinesInOrderAndEmpties()
{
    SQLiteManager *store = fixture.store();
    QCOMPARE(store->takeDebugLog(), QByteArray());

    // Lines of one millisecond keep their order too.
    store->writeDebugLog("first");
    store->writeDebugLog("second");
    store->writeDebugLog("third");
    QCOMPARE(store->takeDebugLog(), QByteArray("first\nsecond\nthird\n"));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM logs")).toInt(), 0);

    store->writeDebugLog("fourth");
    QCOMPARE(ids(), QStringLiteral("3"));

    // After a restart the newest of these lines is found again.
    store->writeDebugLog("fifth");
    store->writeDebugLog("sixth");
    QVERIFY(fixture.restart());
    fixture.store()->writeDebugLog("seventh");
    QCOMPARE(ids(), QStringLiteral("3,4,5,6"));
    QCOMPARE(fixture.store()->takeDebugLog(), QByteArray("fourth\nfifth\nsixth\nseventh\n"));
}

// A report reads the lines, and only once the server took them are they removed: a line
// stored meanwhile stays, even in the slot of a line that went (the ring was full).
void TestDebugLogRing::removeKeepsLinesStoredSinceTheRead()
{
    SQLiteManager *store = fixture.store();
    fillRing(store);
    const SQLiteManager::DebugLogPart part = store->readDebugLog();
    QVERIFY(part.text.startsWith("0\n1\n") && part.text.endsWith("\n10000\n"));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM logs")).toInt(), 10001);

    store->writeDebugLog("meanwhile");
    SQLiteManager::DebugLogPart elsewhere = part;
    elsewhere.databaseName += QStringLiteral(".other");
    store->removeDebugLog(elsewhere);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM logs")).toInt(), 10001);
    store->removeDebugLog(part);
    QCOMPARE(ids(), QStringLiteral("0"));
    QCOMPARE(store->takeDebugLog(), QByteArray("meanwhile\n"));
}

void TestDebugLogRing::nothingStoredWithoutDatabase()
{
    SQLiteManager *store = fixture.store();
    store->writeDebugLog("zero");
    store->close();

    loggedLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    store->writeDebugLog("while closed");
    const QByteArray taken = store->takeDebugLog();
    qInstallMessageHandler(previous);
    QCOMPARE(taken, QByteArray());
    // Only the take complains; the write is silent.
    QCOMPARE(loggedLines, QStringList{QStringLiteral("takeDebugLog: the database is not open")});

    // Neither the closed write nor one from another thread moves the position.
    QVERIFY(fixture.openDatabase());
    store->writeDebugLog("one");
    loggedLines.clear();
    qInstallMessageHandler(recordMessage);
    QThread *thread = QThread::create([store] { store->writeDebugLog("foreign"); });
    thread->start();
    QVERIFY(thread->wait(10000));
    delete thread;
    qInstallMessageHandler(previous);
    QCOMPARE(loggedLines, QStringList());
    store->writeDebugLog("two");
    QCOMPARE(ids(), QStringLiteral("0,1,2"));
    QCOMPARE(store->takeDebugLog(), QByteArray("zero\none\ntwo\n"));

    // Before any database was opened the line is dropped as well: the empty table starts at 0.
    fixture.reset();
    fixture.makeStore();
    fixture.store()->writeDebugLog("early");
    QVERIFY(fixture.openDatabase());
    fixture.store()->writeDebugLog("late");
    QCOMPARE(ids(), QStringLiteral("0"));
    QCOMPARE(fixture.store()->takeDebugLog(), QByteArray("late\n"));
}

void TestDebugLogRing::handlerLinesDoNotFeedBack()
{
    GlobalSettings::instance()->setWriteDebugLogs(true);
    const QtMessageHandler previous = qInstallMessageHandler(myMessageHandler);
    qInfo() << "one line";
    // Enough turns of the event loop for any echo of the stored line to arrive.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    qInstallMessageHandler(previous);
    GlobalSettings::instance()->setWriteDebugLogs(false);

    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM logs")).toInt(), 1);
    QVERIFY(fixture.store()->takeDebugLog().endsWith(" - Info: one line\n"));
}

QTEST_GUILESS_MAIN(TestDebugLogRing)

#include "tst_debuglogring.moc"
