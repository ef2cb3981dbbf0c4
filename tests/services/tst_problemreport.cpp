#include "services/FileTransferer.h"

#include "core/DebugLog.h"
#include "core/GlobalSettings.h"
#include "store/SQLiteManager.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/LogReports.h"

#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>


// The problem report: the store's debug log, gzip'd, POSTed to the stand-in's "/logs".
class TestProblemReport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void reportCarriesTheLogOnce();
    void staleStagingFileIsReplaced();
    void failedReportLogsNoLogin();
    void failedReportKeepsTheLog_data();
    void failedReportKeepsTheLog();
    void noStagingFileNoReport();
    void reportWhileClosedCarriesHeldLines();
    void reportAfterStartUpNamesNoHomeFolder();

private:
    // Waits for the count-th report; null when none came.
    const LogReports::Report *report(int count);
    void send(const QString &login, const QString &comment);
    // Waits for the end of the report sent last: whether the server took it, and why not.
    bool finished(bool *sent, QString *failure = nullptr);
    QString staging() const;

    std::unique_ptr<TestServer> server;
    StoreFixture fixture;
    // The user's home folder, named after the login as on a desktop, with the data in it.
    QTemporaryDir root;
    QString home;
    QList<LogReports::Report> received;
};

void TestProblemReport::initTestCase()
{
    home = root.path() + QStringLiteral("/home/zelvotester");
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.local/share")));
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    server = StandInServer::startTrusted();
    registerLogReports(*server);
}

void TestProblemReport::cleanupTestCase()
{
    StandInServer::stopTrusted(server);
}

void TestProblemReport::init()
{
    FileTransferer::setBaseUrl(QStringLiteral("https://127.0.0.1:%1").arg(server->port()));
    QVERIFY(fixture.open());
    server->runInServerThread([this] {
        server->state().part<LogReports>().reports.clear();
        server->state().part<LogReports>().status = 200;
        server->state().part<LogReports>().drop = false;
    });
}

void TestProblemReport::cleanup()
{
    fixture.reset();
    QDir(staging()).removeRecursively();
    QFile::remove(staging());
}

QString TestProblemReport::staging() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/log.tmp.gz");
}

void TestProblemReport::send(const QString &login, const QString &comment)
{
    FileTransferer::instance()->sendBugReport(login, comment);
}

bool TestProblemReport::finished(bool *sent, QString *failure)
{
    QSignalSpy ends(FileTransferer::instance(), &FileTransferer::bugReportFinished);
    if (!ends.wait(10000) || ends.size() != 1)
        return false;
    *sent = ends.first().at(0).toBool();
    if (failure)
        *failure = ends.first().at(1).toString();
    return true;
}

const LogReports::Report *TestProblemReport::report(int count)
{
    const bool arrived = QTest::qWaitFor([&] {
        server->runInServerThread([&] { received = server->state().part<LogReports>().reports; });
        return received.size() >= count;
    }, 10000);
    return arrived ? &received[count - 1] : nullptr;
}

// Blanks, "&" (even "&platform=") and letters beyond ASCII stay inside their parameter; each report takes only
// the lines logged since the one before, and an empty log is still a valid gzip file.
void TestProblemReport::reportCarriesTheLogOnce()
{
    SQLiteManager *store = fixture.store();
    store->writeDebugLog("[10:00:00.000] - Info: first line");
    store->writeDebugLog(QStringLiteral("[10:00:00.001] - Warning: Grüße").toUtf8());
    const QString login = QStringLiteral("anna & bob=1");
    const QString comment = QStringLiteral("it broke &platform=linux& then? ünïcode/#%20");
    QSignalSpy ends(FileTransferer::instance(), &FileTransferer::bugReportFinished);
    send(login, comment);
    // The log waits for the upload in a file that only the user can read.
    QVERIFY(QFile::exists(staging()));
    // Logged while the report is on its way: not part of it, so it stays.
    store->writeDebugLog("[10:00:00.500] - Info: meanwhile");
    QCOMPARE(QFile::permissions(staging()) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::Permissions());

    const LogReports::Report *first = report(1);
    QVERIFY(first);
    const QStringList parameters = first->query.split(QLatin1Char('&'));
    QCOMPARE(parameters.size(), 3);
    const QUrlQuery query(first->query);
    QCOMPARE(query.queryItemValue(QStringLiteral("login"), QUrl::FullyDecoded), login);
    QCOMPARE(query.queryItemValue(QStringLiteral("platform"), QUrl::FullyDecoded), QStringLiteral("macos"));
    QCOMPARE(query.queryItemValue(QStringLiteral("comment"), QUrl::FullyDecoded), comment);
    QCOMPARE(first->contentType, QByteArray("application/gzip"));
    QCOMPARE(TestSupport::gunzip(first->body),
             QByteArray("[10:00:00.000] - Info: first line\n") + QStringLiteral("[10:00:00.001] - Warning: Grüße\n").toUtf8());
    QTRY_VERIFY(!QFile::exists(staging()));
    QTRY_COMPARE(ends.size(), 1);
    QCOMPARE(ends.first(), (QVariantList{true, QString()}));

    store->writeDebugLog("[10:00:01.000] - Info: later");
    send(login, QString());
    const LogReports::Report *second = report(2);
    QVERIFY(second);
    QCOMPARE(TestSupport::gunzip(second->body), QByteArray("[10:00:00.500] - Info: meanwhile\n[10:00:01.000] - Info: later\n"));
    QTRY_COMPARE(ends.size(), 2);

    send(login, QString());
    const LogReports::Report *third = report(3);
    QVERIFY(third);
    const QByteArray empty = TestSupport::gunzip(third->body);
    QVERIFY(!empty.isNull());
    QVERIFY(empty.isEmpty());
    QTRY_VERIFY(!QFile::exists(staging()));
}

void TestProblemReport::staleStagingFileIsReplaced()
{
    QVERIFY(TestSupport::writeFile(staging(), "left over by a crash"));
    fixture.store()->writeDebugLog("fresh");
    send(QStringLiteral("anna"), QString());
    const LogReports::Report *sent = report(1);
    QVERIFY(sent);
    QCOMPARE(TestSupport::gunzip(sent->body), QByteArray("fresh\n"));
}

// Qt's error strings quote the URL, which holds the login.
void TestProblemReport::failedReportLogsNoLogin()
{
    server->runInServerThread([this] { server->state().part<LogReports>().status = 500; });
    const QString login = QStringLiteral("secretlogin");
    LogCapture::start();
    send(login, QStringLiteral("comment"));
    QVERIFY(report(1));
    QTRY_VERIFY(!QFile::exists(staging()));
    QTRY_VERIFY(!LogCapture::lines().filter(QStringLiteral("Problem report failed")).isEmpty());
    const QStringList lines = LogCapture::lines();
    LogCapture::stop();
    QVERIFY2(lines.filter(login).isEmpty(), qPrintable(lines.filter(login).join(QLatin1Char('\n'))));
}

void TestProblemReport::failedReportKeepsTheLog_data()
{
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused") << false << QStringLiteral("Error uploading: Internal Server Error (500)");
    QTest::newRow("dropped") << true << QStringLiteral("The server could not be reached");
}

// The server refuses the report or the connection drops before it answers: the user is told
// why, and every line stays for the next report, which then carries them.
void TestProblemReport::failedReportKeepsTheLog()
{
    QFETCH(bool, dropped);
    QFETCH(QString, reason);
    server->runInServerThread([&] {
        server->state().part<LogReports>().status = 500;
        server->state().part<LogReports>().drop = dropped;
    });
    SQLiteManager *store = fixture.store();
    store->writeDebugLog("one");
    store->writeDebugLog("two");
    send(QStringLiteral("anna"), QString());
    bool sent = true;
    QString failure;
    QVERIFY(finished(&sent, &failure));
    QVERIFY(!sent);
    QCOMPARE(failure, reason);
    QTRY_VERIFY(!QFile::exists(staging()));
    QCOMPARE(store->readDebugLog().text, QByteArray("one\ntwo\n"));

    server->runInServerThread([&] {
        server->state().part<LogReports>().status = 200;
        server->state().part<LogReports>().drop = false;
        server->state().part<LogReports>().reports.clear();
    });
    store->writeDebugLog("three");
    send(QStringLiteral("anna"), QString());
    QVERIFY(finished(&sent));
    QVERIFY(sent);
    const LogReports::Report *again = report(1);
    QVERIFY(again);
    QCOMPARE(TestSupport::gunzip(again->body), QByteArray("one\ntwo\nthree\n"));
    QCOMPARE(store->readDebugLog().text, QByteArray());
}

// The staging path cannot be used (here a folder with something inside): nothing is sent,
// rather than whatever the path holds.
void TestProblemReport::noStagingFileNoReport()
{
    QVERIFY(TestSupport::writeFile(staging() + QStringLiteral("/inside"), "x"));
    fixture.store()->writeDebugLog("kept");
    QSignalSpy ends(FileTransferer::instance(), &FileTransferer::bugReportFinished);
    send(QStringLiteral("anna"), QString());
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends.first().at(0).toBool(), false);
    QVERIFY(!ends.first().at(1).toString().isEmpty());
    QTest::qWait(TestSupport::quietMs);
    server->runInServerThread([&] { received = server->state().part<LogReports>().reports; });
    QVERIFY(received.isEmpty());
    // The lines were not taken for a report that could not be made.
    QCOMPARE(fixture.store()->takeDebugLog(), QByteArray("kept\n"));
}

// Sent while disconnected (the database closed): the report carries what was logged during
// the outage; once the server has it, only the lines logged since stay, and the stored ones
// of before the outage wait for the next report.
void TestProblemReport::reportWhileClosedCarriesHeldLines()
{
    SQLiteManager *store = fixture.store();
    store->writeDebugLog("before");
    store->close();
    store->writeDebugLog("outage one");
    store->writeDebugLog("outage two");
    send(QStringLiteral("anna"), QString());
    store->writeDebugLog("meanwhile");
    bool sent = false;
    QVERIFY(finished(&sent));
    QVERIFY(sent);
    const LogReports::Report *first = report(1);
    QVERIFY(first);
    QCOMPARE(TestSupport::gunzip(first->body), QByteArray("outage one\noutage two\n"));
    QCOMPARE(store->readDebugLog().text, QByteArray("meanwhile\n"));

    QVERIFY(fixture.openDatabase());
    QCOMPARE(store->takeDebugLog(), QByteArray("before\nmeanwhile\n"));
}

// Lines logged at a start-up, before any account, wait for the first account's database; a
// report made then names neither the home folder nor the login its path holds: not in our
// lines about a file there (which give its tag), not in any other line that quotes it.
void TestProblemReport::reportAfterStartUpNamesNoHomeFolder()
{
    fixture.reset();
    fixture.makeStore();
    struct Logging {
        QtMessageHandler previous = qInstallMessageHandler(myMessageHandler);
        ~Logging()
        {
            qInstallMessageHandler(previous);
            GlobalSettings::instance()->setWriteDebugLogs(false);
        }
    };
    GlobalSettings::instance()->setWriteDebugLogs(true);
    {
        Logging logging;
        // A report that cannot be staged says which file was in the way.
        QVERIFY(TestSupport::writeFile(staging() + QStringLiteral("/inside"), "x"));
        send(QStringLiteral("anna"), QString());
        QVERIFY(QDir(staging()).removeRecursively());
        qDebug() << "Data folder" << QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        qWarning("QFile::copy: cannot open %s", qPrintable(home + QStringLiteral("/My Documents/plans.pdf")));
        // Held (no database yet), then stored by the first account's database.
        QCoreApplication::sendPostedEvents(fixture.store(), QEvent::MetaCall);
        QVERIFY(fixture.store()->readDebugLog().text.contains("Data folder"));
        QVERIFY(fixture.openDatabase());
    }
    send(QStringLiteral("anna"), QString());
    const LogReports::Report *sent = report(1);
    QVERIFY(sent);
    const QByteArray log = TestSupport::gunzip(sent->body);
    QVERIFY2(log.contains("Problem report: cannot remove the old \"file #"), log.constData());
    QVERIFY2(log.contains("Data folder \"file #"), log.constData());
    QVERIFY2(log.contains("QFile::copy: cannot open file #"), log.constData());
    for (const QByteArray &named : {QFile::encodeName(home), QByteArray("zelvotester"), QByteArray("plans")})
        QVERIFY2(!TestSupport::withoutTags(log).contains(named), log.constData());
}

QTEST_GUILESS_MAIN(TestProblemReport)
#include "tst_problemreport.moc"
