/*
 * Sends messages through the debug log handler and follows them from formatting, through a queued
 * call, into the store. init installs the handler and an event filter that counts queued calls,
 * and deliverQueued forces their delivery, so cases needn't wait for an event loop. cleanup
 * reaches the singletons through existingInstance, since a case may have destroyed them and must
 * not get them back.
 */
#include "core/DebugLog.h"
#include "core/GlobalSettings.h"
#include "store/SQLiteManager.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <ctime>

namespace {
// Counts the queued calls that reach an object.
class QueuedCallCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        // False lets the event travel on, so the store still receives the lines.
        return false;
    }
};

// Measures the shorter way round the clock, so midnight doesn't matter: 23:59:59 and 00:00:01 are
// 86398000 ms apart one way and 2000 the other, and 2000 is returned.
int millisApart(const QTime &a, const QTime &b)
{
    const int day = 24 * 3600 * 1000;
    const int d = qAbs(a.msecsTo(b));
    return qMin(d, day - d);
}
} // namespace

class TestDebugLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void format_data();
    void format();
    void timeStampIsLocalTime();
    void switchOffQueuesNothing();
    void switchOnQueuesEachMessage();
    void droppedAfterSingletonsAreGone();

private:
    // Delivers what the handler queued to the store; the number of calls.
    int deliverQueued();
    QueuedCallCounter counter;
    QtMessageHandler previous = nullptr;
};

void TestDebugLog::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestDebugLog::init()
{
    // Both singletons are created before the handler goes in, because the handler doesn't create
    // them itself.
    QVERIFY(GlobalSettings::instance());
    QVERIFY(SQLiteManager::instance());
    SQLiteManager::instance()->installEventFilter(&counter);
    counter.count = 0;
    previous = qInstallMessageHandler(myMessageHandler);
}

void TestDebugLog::cleanup()
{
    qInstallMessageHandler(previous);
    // The switch goes off again so that the next case doesn't start with logging on.
    if (GlobalSettings *settings = GlobalSettings::existingInstance())
        settings->setWriteDebugLogs(false);
    if (SQLiteManager *store = SQLiteManager::existingInstance())
        store->removeEventFilter(&counter);
}

int TestDebugLog::deliverQueued()
{
    // Delivers only queued calls, and only those for the store. The count runs from init, not from
    // the previous delivery.
    QCoreApplication::sendPostedEvents(SQLiteManager::existingInstance(), QEvent::MetaCall);
    return counter.count;
}

void TestDebugLog::format_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");
    QTest::newRow("debug") << int(QtDebugMsg) << "x" << "[09:05:07.042] - x";
    QTest::newRow("warning") << int(QtWarningMsg) << "x" << "[09:05:07.042] - Warning: x";
    QTest::newRow("critical") << int(QtCriticalMsg) << "x" << "[09:05:07.042] - Critical: x";
    QTest::newRow("fatal") << int(QtFatalMsg) << "x" << "[09:05:07.042] - Fatal: x";
    QTest::newRow("info") << int(QtInfoMsg) << "x" << "[09:05:07.042] - Info: x";
    // A type outside the enum gives an empty line, not one with a made-up level.
    QTest::newRow("unknown type") << 99 << "x" << QString();
    // Percent markers in the message must not be taken for placeholders of the format.
    QTest::newRow("markers kept") << int(QtInfoMsg) << "50% %1 %0 %2%" << "[09:05:07.042] - Info: 50% %1 %0 %2%";
    QTest::newRow("empty") << int(QtDebugMsg) << "" << "[09:05:07.042] - ";
}

void TestDebugLog::format()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, line);
    QCOMPARE(formatDebugLogLine(QtMsgType(type), QStringLiteral("09:05:07.042"), message), line);
}

void TestDebugLog::timeStampIsLocalTime()
{
    // Five and a half hours east of UTC, so local time cannot pass for UTC.
    const QByteArray savedTz = qgetenv("TZ");
    // POSIX zone strings count westward, so the minus sign means east of UTC. tzset makes the C
    // library read the variable again.
    qputenv("TZ", "XYZ-5:30");
    tzset();
    const QByteArray stamp = time_in_HH_MM_SS_MMM();
    const QTime expected = QDateTime::currentDateTimeUtc().addSecs(5 * 3600 + 30 * 60).time();
    // The zone is put back before the checks, since a failing one returns at once.
    qputenv("TZ", savedTz);
    tzset();

    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$")).match(QString::fromLatin1(stamp)).hasMatch(),
             stamp.constData());
    const QTime parsed = QTime::fromString(QString::fromLatin1(stamp), QStringLiteral("HH:mm:ss.zzz"));
    QVERIFY(parsed.isValid());
    // Five seconds allow for a slow machine between the two clock readings.
    QVERIFY2(millisApart(parsed, expected) < 5000, stamp.constData());
}

void TestDebugLog::switchOffQueuesNothing()
{
    GlobalSettings::instance()->setWriteDebugLogs(false);
    qDebug() << "debug";
    qInfo() << "info";
    qWarning() << "warning";
    QCOMPARE(deliverQueued(), 0);
}

// The lines of a burst reach the store's thread in one call, each of them, in order.
void TestDebugLog::switchOnQueuesEachMessage()
{
    GlobalSettings::instance()->setWriteDebugLogs(true);
    qDebug() << "debug";
    qWarning() << "warning %1";
    QThread *other = QThread::create([] { qInfo() << "from another thread"; });
    other->start();
    // Waiting for the thread fixes the order: its line must come third.
    QVERIFY(other->wait(10000));
    delete other;

    QCOMPARE(deliverQueued(), 1);
    // No database is open: the store holds them.
    const QList<QByteArray> lines = SQLiteManager::instance()->readDebugLog().text.split('\n');
    // Each line ends with a newline, so splitting three lines yields a fourth, empty piece.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.at(0).endsWith("] - debug") && lines.at(1).endsWith("] - Warning: warning %1")
                 && lines.at(2).endsWith("] - Info: from another thread"),
             lines.join('|').constData());
}

void TestDebugLog::droppedAfterSingletonsAreGone()
{
    // Logging is on, so the handler really has to look for the missing store.
    GlobalSettings::instance()->setWriteDebugLogs(true);
    SQLiteManager::instance()->removeEventFilter(&counter);
    SQLiteManager::resetForTesting();
    QVERIFY(!SQLiteManager::existingInstance());
    qInfo() << "no store";
    qWarning() << "no store";

    GlobalSettings::resetForTesting();
    QVERIFY(!GlobalSettings::existingInstance());
    // With the settings gone too the message is dropped, and logging must not bring either
    // singleton back to life.
    qInfo() << "no settings";
    QVERIFY(!GlobalSettings::existingInstance());
    QVERIFY(!SQLiteManager::existingInstance());
}

QTEST_MAIN(TestDebugLog)
#include "tst_debuglog.moc"
