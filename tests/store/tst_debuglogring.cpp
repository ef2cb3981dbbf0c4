#include "tests/testsupport/StoreFixture.h"

#include "core/DebugLog.h"
#include "core/GlobalSettings.h"
#include "store/SQLiteManager.h"

#include <QThread>
#include <QtTest>

#include <array>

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
    void heldWhileClosedStoredAtOpen();
    void heldLinesStayWithTheirAccount();
    void heldLinesStayWhenStoringFails();
    void heldLinesAreBounded();
    void queuedBurstStoredTogether();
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

// Between a disconnect and the next log-in the database is closed: the lines logged then are
// held, silently, and stored in their order when a database opens; a report meanwhile reads them.
void TestDebugLogRing::heldWhileClosedStoredAtOpen()
{
    SQLiteManager *store = fixture.store();
    store->writeDebugLog("zero");
    store->close();

    loggedLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    store->writeDebugLog("outage one");
    store->writeDebugLog("outage two");
    const QByteArray held = store->readDebugLog().text;
    qInstallMessageHandler(previous);
    QCOMPARE(held, QByteArray("outage one\noutage two\n"));
    QCOMPARE(loggedLines, QStringList());

    // A line from another thread is dropped, held or not, and moves nothing.
    QThread *foreign = QThread::create([store] { store->writeDebugLog("foreign"); });
    foreign->start();
    QVERIFY(foreign->wait(10000));
    delete foreign;

    QVERIFY(fixture.openDatabase());
    store->writeDebugLog("back");
    QCOMPARE(ids(), QStringLiteral("0,1,2,3"));
    QCOMPARE(store->takeDebugLog(), QByteArray("zero\noutage one\noutage two\nback\n"));

    // Before any database was opened as well: the empty table starts at 0 with the early line.
    fixture.reset();
    fixture.makeStore();
    fixture.store()->writeDebugLog("early");
    QVERIFY(fixture.openDatabase());
    fixture.store()->writeDebugLog("late");
    QCOMPARE(ids(), QStringLiteral("0,1"));
    QCOMPARE(fixture.store()->takeDebugLog(), QByteArray("early\nlate\n"));
}

// What was logged after an account's database closed (its log-out, say) is that account's:
// another account that opens next does not get it, while the same account, back after a
// disconnect, does.
void TestDebugLogRing::heldLinesStayWithTheirAccount()
{
    SQLiteManager *store = fixture.store();
    store->writeDebugLog("anna's");
    store->close();
    store->writeDebugLog("after anna's log-out");

    std::array<char, 32> otherKey;
    otherKey.fill(8);
    bool isNew = false;
    QVERIFY(store->initDatabase(QString(), otherKey.data(), isNew));
    store->writeDebugLog("bob's");
    QCOMPARE(store->readDebugLog().text, QByteArray("bob's\n"));
    store->close();
    store->writeDebugLog("after bob's log-out");

    QVERIFY(fixture.openDatabase());
    store->writeDebugLog("anna's again");
    QCOMPARE(store->takeDebugLog(), QByteArray("anna's\nanna's again\n"));
    store->close();
    store->writeDebugLog("anna's outage");
    QVERIFY(fixture.openDatabase());
    QCOMPARE(store->takeDebugLog(), QByteArray("anna's outage\n"));
}

// The held lines cannot be stored when the database opens (here a trigger refuses them): they
// stay held, go out with a report meanwhile, and are stored, once each, at the next open. The
// warning that says so stays with them, not in the ring that refused them.
void TestDebugLogRing::heldLinesStayWhenStoringFails()
{
    SQLiteManager *store = fixture.store();
    QVERIFY(StoreFixture::run(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON logs BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    store->close();
    store->writeDebugLog("outage one");
    store->writeDebugLog("outage two");
    GlobalSettings::instance()->setWriteDebugLogs(true);
    const QtMessageHandler previous = qInstallMessageHandler(myMessageHandler);
    const bool opened = fixture.openDatabase();
    QCoreApplication::sendPostedEvents(store, QEvent::MetaCall);
    qInstallMessageHandler(previous);
    GlobalSettings::instance()->setWriteDebugLogs(false);
    QVERIFY(opened);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM logs")).toInt(), 0);
    const QByteArray held = store->readDebugLog().text;
    QVERIFY2(held.startsWith("outage one\noutage two\n"), held.constData());
    QVERIFY2(held.contains(" - Warning: 2 log lines could not be stored; they stay in memory\n"), held.constData());

    QVERIFY(StoreFixture::run(QStringLiteral("DROP TRIGGER refuse")));
    store->close();
    QVERIFY(fixture.openDatabase());
    QCOMPARE(store->takeDebugLog(), held);
    QCOMPARE(store->readDebugLog().text, QByteArray());
}

// A long outage keeps only its newest lines: a bound on their number and one on their bytes.
void TestDebugLogRing::heldLinesAreBounded()
{
    SQLiteManager *store = fixture.store();
    store->close();
    for (int i = 0; i < 20000; ++i)
        store->writeDebugLog(QByteArray::number(i));
    QList<QByteArray> lines = store->readDebugLog().text.split('\n');
    lines.removeLast();
    QVERIFY2(lines.size() >= 1000 && lines.size() < 20000, QByteArray::number(lines.size()));
    QCOMPARE(lines.last(), QByteArray("19999"));
    QCOMPARE(lines.first(), QByteArray::number(20000 - lines.size()));

    // Lines at the 65535-byte cut: far fewer fit.
    const QByteArray wide(70000, 'w');
    for (int i = 0; i < 200; ++i)
        store->writeDebugLog(QByteArray::number(i).rightJustified(3, '0') + wide);
    QVERIFY(fixture.openDatabase());
    const int stored = StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM logs")).toInt();
    QVERIFY2(stored >= 8 && stored < 200, QByteArray::number(stored));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT max(length(log_message)) FROM logs")).toInt(), 65535);
    lines = store->takeDebugLog().split('\n');
    lines.removeLast();
    QCOMPARE(lines.size(), stored);
    for (int i = 0; i < stored; ++i)
        QCOMPARE(lines.at(i).left(3), QByteArray::number(200 - stored + i).rightJustified(3, '0'));
}

// The handler's lines reach the store's thread in bursts, stored in one transaction, in order, as
// one by one. A burst the database refuses a line of is stored not at all: all of it is held,
// and stored, once each, at the next open.
void TestDebugLogRing::queuedBurstStoredTogether()
{
    SQLiteManager *store = fixture.store();
    store->writeDebugLog("alone");
    for (const char *line : {"one", "two", "three"})
        store->queueDebugLogLine(line);
    QCOMPARE(ids(), QStringLiteral("0"));
    QCoreApplication::sendPostedEvents(store, QEvent::MetaCall);
    QCOMPARE(ids(), QStringLiteral("0,1,2,3"));

    QVERIFY(StoreFixture::run(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON logs "
                                             "WHEN CAST(NEW.log_message AS TEXT) = 'five' "
                                             "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    for (const char *line : {"four", "five", "six"})
        store->queueDebugLogLine(line);
    QCoreApplication::sendPostedEvents(store, QEvent::MetaCall);
    QCOMPARE(ids(), QStringLiteral("0,1,2,3"));
    const QByteArray all("alone\none\ntwo\nthree\nfour\nfive\nsix\n");
    QCOMPARE(store->readDebugLog().text, all);

    QVERIFY(StoreFixture::run(QStringLiteral("DROP TRIGGER refuse")));
    store->close();
    QVERIFY(fixture.openDatabase());
    QCOMPARE(store->takeDebugLog(), all);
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
