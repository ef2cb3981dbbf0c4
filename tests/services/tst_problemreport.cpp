#include "services/FileTransferer.h"

#include "store/SQLiteManager.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/LogReports.h"

#include <QDir>
#include <QStandardPaths>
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
    void noStagingFileNoReport();

private:
    // Waits for the count-th report; null when none came.
    const LogReports::Report *report(int count);
    void send(const QString &login, const QString &comment);
    QString staging() const;

    std::unique_ptr<TestServer> server;
    StoreFixture fixture;
    QList<LogReports::Report> received;
};

void TestProblemReport::initTestCase()
{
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
    send(login, comment);
    // The log waits for the upload in a file that only the user can read.
    QVERIFY(QFile::exists(staging()));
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

    store->writeDebugLog("[10:00:01.000] - Info: later");
    send(login, QString());
    const LogReports::Report *second = report(2);
    QVERIFY(second);
    QCOMPARE(TestSupport::gunzip(second->body), QByteArray("[10:00:01.000] - Info: later\n"));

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

// The staging path cannot be used (here a folder with something inside): nothing is sent,
// rather than whatever the path holds.
void TestProblemReport::noStagingFileNoReport()
{
    QVERIFY(TestSupport::writeFile(staging() + QStringLiteral("/inside"), "x"));
    fixture.store()->writeDebugLog("kept");
    send(QStringLiteral("anna"), QString());
    QTest::qWait(TestSupport::quietMs);
    server->runInServerThread([&] { received = server->state().part<LogReports>().reports; });
    QVERIFY(received.isEmpty());
    // The lines were not taken for a report that could not be made.
    QCOMPARE(fixture.store()->takeDebugLog(), QByteArray("kept\n"));
}

QTEST_GUILESS_MAIN(TestProblemReport)
#include "tst_problemreport.moc"
