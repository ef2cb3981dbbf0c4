/*
 * Checks what happens before the program shows a window: reading the command line, identifying the
 * host, and turning bearer polling off. Most cases are data rows that call the parsing and
 * identity functions directly. The machine-id failures go further and run the whole program in
 * this process, comparing its exit status and exact error text. The machine-id path is shared by
 * the process, so cleanup() resets it after each test function or row.
 */
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/TestSupport.h"

#include "app/AppCommandLine.h"
#include "app/AppStartup.h"
#include "core/BuiltInCa.h"
#include "app/HostIdentity.h"
#include "app/RunApp.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the program in this process with standard error caught.
int runCatchingStderr(QByteArray *errorText)
{
    // Standard error is swapped at descriptor level, so text is caught whichever way the program
    // writes it. A result of -1 means the file could not be opened, which the caller's comparison
    // with 1 also rejects.
    QTemporaryFile file;
    if (!file.open())
        return -1;
    // Anything still buffered belongs to the real standard error, so it is flushed before the
    // swap; the flush after the run puts the program's own text in the file before the swap back.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    char name[] = "zelvo";
    char *argv[] = {name, nullptr};
    const int status = runApp(1, argv);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The program's writes through the shared descriptor moved the file offset, so reading has to
    // start over from 0.
    file.seek(0);
    *errorText = file.readAll();
    return status;
}

} // namespace

class TestAppStartup : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { HostIdentity::setMachineIdPathForTests(QString()); }

    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("debug");
        // Without -t the address names port 443 explicitly, while a host given without a port
        // stays without one in the URL.
        const QString builtIn = QStringLiteral("wss://") + BuiltInCa::serverHost() + QStringLiteral(":443");
        QTest::newRow("none") << QStringList() << builtIn << false;
        QTest::newRow("-t host:port") << QStringList{"-t", "127.0.0.1:4433"} << "wss://127.0.0.1:4433" << false;
        // No port: the transport's 443.
        QTest::newRow("--test_server host") << QStringList{"--test_server", "chat.test"} << "wss://chat.test"
                                            << false;
        QTest::newRow("-c -f -m") << QStringList{"-c", "-f", "-m"} << builtIn << false;
        QTest::newRow("long -c -f -m") << QStringList{"--clear", "--force", "--minimized"} << builtIn << false;
        QTest::newRow("-d") << QStringList{"-d"} << builtIn << true;
        QTest::newRow("-t -d -m") << QStringList{"-t", "127.0.0.1:1", "-d", "-m"} << "wss://127.0.0.1:1" << true;
    }

    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, url);
        QFETCH(bool, debug);
        AppCommandLine commandLine;
        QVERIFY(commandLine.parse(QStringList{"zelvo"} + arguments));
        QCOMPARE(commandLine.serverUrl().toString(), url);
        QCOMPARE(commandLine.isDebug(), debug);
        // The two entry points must agree: arguments that parse() accepts here may not be reported
        // as ending the program.
        QVERIFY(!AppCommandLine::endsAtParsing(QStringList{"zelvo"} + arguments));
    }

    void endsAtParsing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ends");
        QTest::newRow("--help") << QStringList{"--help"} << true;
        QTest::newRow("-h") << QStringList{"-h"} << true;
        QTest::newRow("--help-all") << QStringList{"--help-all"} << true;
        QTest::newRow("-v") << QStringList{"-v"} << true;
        // The option that ends the program need not come first.
        QTest::newRow("--version") << QStringList{"-d", "--version"} << true;
        QTest::newRow("unknown option") << QStringList{"--nope"} << true;
        QTest::newRow("-t without value") << QStringList{"-t"} << true;
        // "-v" is the server here, not the version option.
        QTest::newRow("-t -v") << QStringList{"-t", "-v"} << false;
    }

    void endsAtParsing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, ends);
        QCOMPARE(AppCommandLine::endsAtParsing(QStringList{"zelvo"} + arguments), ends);
    }

    void machineId_data()
    {
        QTest::addColumn<QByteArray>("content");  // null: no file
        QTest::addColumn<QByteArray>("uuid");      // hex; empty: the read fails
        // The mixed case is deliberate: toHex() gives lower case, so the expected value is lowered
        // too.
        const QByteArray id = "0123456789abcdef0123456789ABCDEF";
        QTest::newRow("line end") << id + '\n' << id.toLower();
        QTest::newRow("no line end") << id << id.toLower();
        // A null array means no file is written, while the non-null empty one below writes an
        // empty file.
        QTest::newRow("missing") << QByteArray() << QByteArray();
        QTest::newRow("empty") << QByteArray("") << QByteArray();
        // With its line end this is 32 bytes, so a check of the file's length alone would accept
        // it.
        QTest::newRow("31 digits") << id.left(31) + '\n' << QByteArray();
        QTest::newRow("33 digits") << id + "0\n" << QByteArray();
        QTest::newRow("not hex") << QByteArray("0123456789abcdef0123456789abcdeg\n") << QByteArray();
        QTest::newRow("two lines") << id + '\n' + id + '\n' << QByteArray();
    }

    // A readable id gives 16 bytes, a 32-byte device id and its digest; anything
    // else ends the program with status 1 and the text, before any window.
    void machineId()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, uuid);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("machine-id"));
        if (!content.isNull())
            QVERIFY(TestSupport::writeFile(path, content));
        HostIdentity::setMachineIdPathForTests(path);

        QByteArray read;
        const HostIdentity::UuidResult result = HostIdentity::readHostUuid(&read);
        if (!uuid.isEmpty()) {
            QCOMPARE(int(result), int(HostIdentity::UuidResult::Ok));
            QCOMPARE(read.toHex(), uuid);
            const QByteArray deviceId = HostIdentity::deviceId(read);
            // The device id is the 16 bytes twice over, 32 in all, and its digest is taken over
            // those raw bytes, not over their hex text.
            QCOMPARE(deviceId.toHex(), uuid + uuid);
            QCOMPARE(HostIdentity::deviceGuid(deviceId),
                     QCryptographicHash::hash(deviceId, QCryptographicHash::Sha256));
            return;
        }
        QCOMPARE(int(result), int(HostIdentity::UuidResult::UnknownError));
        // On failure the result holds 16 zero bytes, although it went in empty.
        QCOMPARE(read, QByteArray(16, '\0'));
        QByteArray errorText;
        // The path set above still holds, so the program meets the same unreadable id. The text is
        // compared whole and has no line end.
        QCOMPARE(runCatchingStderr(&errorText), 1);
        QCOMPARE(errorText, QByteArray("Failed to get system UUID: unknown error"));
    }

    void machineIdThatBlocksTimesOut()
    {
        QTemporaryDir dir;
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("machine-id")));
        // Opening a FIFO for reading blocks until a writer opens it, so the read cannot finish and
        // the 200 ms limit below decides.
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        HostIdentity::setMachineIdPathForTests(QFile::decodeName(fifo));
        QByteArray read;
        QCOMPARE(int(HostIdentity::readHostUuid(&read, 200)), int(HostIdentity::UuidResult::Timeout));
        QCOMPARE(HostIdentity::failureText(HostIdentity::UuidResult::Timeout),
                 QByteArray("Failed to get system UUID: timeout expired"));
        // Let the blocked reader go.
        const int writer = open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when no reader has the FIFO open, so a negative
        // descriptor means there is nobody to release. Otherwise the open lets the reader through
        // and the close gives it the end of the file.
        if (writer >= 0)
            close(writer);
    }

    void hostDescription()
    {
        QCOMPARE(HostIdentity::hardwareDescription("ann", "box", "Linux #1 SMP"),
                 QStringLiteral("User name: ann\nComputer name: box\nOS: Linux #1 SMP"));
        // These come from the machine running the test, so only their form can be checked; the
        // description above is built from fixed values and compared whole.
        QVERIFY(!HostIdentity::loginName().isEmpty());
        QVERIFY(HostIdentity::osText().startsWith(QLatin1String("Linux ")));
    }

    // Bearer polling stays off for the first network access without the warning that a
    // refused timer start gives.
    void bearerPollingOffQuietly()
    {
        AppStartup::disableBearerPolling();
        LogCapture::start();
        {
            // The reply is declared after the manager and so is destroyed before it. Both are gone
            // by the end of the block, which keeps messages from their teardown within the
            // capture.
            QNetworkAccessManager manager;
            std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl("http://127.0.0.1:1/"))));
            // Only the end of the request matters, not its success: it is enough to get the
            // network code running.
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        }
        // Delivers events still queued from the request, so that a late warning is logged before
        // the lines are read.
        QCoreApplication::processEvents();
        const QStringList logged = LogCapture::lines();
        LogCapture::stop();
        // Other messages are allowed; the whole log is printed if a line mentions startTimer.
        QVERIFY2(logged.filter("startTimer").isEmpty(), qPrintable(logged.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestAppStartup)
#include "tst_appstartup.moc"
