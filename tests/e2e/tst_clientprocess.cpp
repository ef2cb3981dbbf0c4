#include "tests/testsupport/ClientProcess.h"
#include "tests/testsupport/TestSupport.h"

#include <QtTest>

#include <csignal>

// What the client-process kit does with a client's output: it keeps it in the build folder
// and fails the test on a sanitizer report or a warning it does not expect. And how it
// restarts a client and follows one that restarts itself.
class TestClientProcess : public QObject
{
    Q_OBJECT
private slots:
    void faults_data();
    void faults();
    void outputKeptAndChecked();
    void restartsAndCopiesOfItself();
};

void TestClientProcess::faults_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("fault");
    const QString none;
    const QString warning = QStringLiteral("a warning");
    const QString report = QStringLiteral("a sanitizer report");
    QTest::newRow("debug") << QByteArray("debug: Connect to test server wss://127.0.0.1:4000") << none;
    QTest::newRow("info") << QByteArray("info: Successfully activated") << none;
    QTest::newRow("not a message") << QByteArray("the warning: is only text") << none;
    QTest::newRow("category warning")
        << QByteArray("warning: zelvo.store: getStrickerConfig: the database is not open") << warning;
    QTest::newRow("qt warning") << QByteArray("warning: QObject::startTimer: Timers cannot have negative intervals")
                                << warning;
    QTest::newRow("critical") << QByteArray("critical: zelvo.ui: called on the wrong thread") << warning;
    QTest::newRow("fatal") << QByteArray("fatal: out of memory") << warning;
    QTest::newRow("ubsan") << QByteArray("tests/e2e/tst_endtoend.cpp:478:28: runtime error: signed integer "
                                         "overflow: 271186 * 7919 cannot be represented in type 'int'")
                           << report;
    QTest::newRow("asan") << QByteArray("==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020")
                          << report;
    QTest::newRow("lsan summary") << QByteArray("SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s).")
                                  << report;
}

void TestClientProcess::faults()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, fault);
    QCOMPARE(ClientProcess::faultOf(line), fault);
}

// A copy's whole output, the last line without its end too, lands in its log; its one
// unexpected warning fails the test function during which it is read.
void TestClientProcess::outputKeptAndChecked()
{
    QVERIFY(ClientProcess::outputFolder().endsWith(QLatin1String("/e2e-screens/clientprocess")));
    ClientProcess client(QStringLiteral("probe"), QStringLiteral("/bin/sh"));
    QVERIFY(client.isValid());
    QFile::remove(client.logPath());
    // The output may be read while the copy starts or while it ends: either way once.
    QEXPECT_FAIL("", "the client printed a warning", Continue);
    const bool started = client.start({QStringLiteral("-c"), QStringLiteral("echo \"debug: ubsan $UBSAN_OPTIONS\"; "
                                                                            "echo 'warning: not expected' >&2; "
                                                                            "printf 'last words'")});
    const bool ended = client.waitForCleanExit(10000);
    QVERIFY(started && ended);
    const QByteArray log = TestSupport::readFile(client.logPath());
    QVERIFY2(log.contains("debug: ubsan halt_on_error=1"), log.constData());
    QVERIFY(log.contains("warning: not expected\n"));
    QVERIFY(log.endsWith("last words"));
}

// A stand-in for a client that restarts itself: it starts a detached copy of itself with its own
// arguments and ends; the copy prints its process id and waits.
void TestClientProcess::restartsAndCopiesOfItself()
{
    ClientProcess client(QStringLiteral("restarter"), QStringLiteral("/bin/bash"));
    QVERIFY(client.isValid());
    const QString script = QStringLiteral(
        "if [ \"$0\" = first ]; then (exec bash -c \"$BASH_EXECUTION_STRING\" again \"$@\") & exit 0; fi; "
        "echo \"debug: again $$ $*\"; mkfifo \"$TMPDIR/never.$$\"; exec 3<>\"$TMPDIR/never.$$\"; read -t 60 -u 3");
    const QStringList arguments{QStringLiteral("-c"), script, QStringLiteral("first"), QStringLiteral("-t"),
                                QStringLiteral("127.0.0.1:4000")};
    QVERIFY(client.start(arguments));
    QVERIFY(client.followRestart(10000));
    const qint64 copy = client.pid();
    QVERIFY(client.isRunning());
    // Its output goes on into the client's log.
    QTRY_VERIFY(client.output().contains("debug: again " + QByteArray::number(copy) + " -t 127.0.0.1:4000"));
    QCOMPARE(client.arguments().mid(2), (QStringList{"again", "-t", "127.0.0.1:4000"}));
    client.stop();
    QVERIFY(!client.isRunning());
    QCOMPARE(kill(pid_t(copy), 0), -1);

    // Started again as before; the copy nobody followed ends with the client all the same.
    QVERIFY(client.restart());
    QCOMPARE(client.arguments(), arguments);
    QByteArray output;
    // The lines the copies printed, not the script in the start lines.
    QTRY_VERIFY2((output = client.output()).count("\ndebug: again ") == 2, output.constData());
    QCOMPARE(output.count("--- start: /bin/bash -c"), 2);
    const qint64 second = output.mid(output.lastIndexOf("\ndebug: again ") + 14).split(' ').value(0).toLongLong();
    QVERIFY(second > 0 && second != copy);
    QCOMPARE(kill(pid_t(second), 0), 0);
    client.stop();
    QCOMPARE(kill(pid_t(second), 0), -1);
}

QTEST_GUILESS_MAIN(TestClientProcess)
#include "tst_clientprocess.moc"
