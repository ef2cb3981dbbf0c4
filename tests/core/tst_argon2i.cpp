#include "core/Argon2i.h"
#include "tests/testsupport/LogCapture.h"

#include <QtTest>

#include <sodium.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <future>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const unsigned char salt[Argon2i::saltBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

QByteArray reference(const QByteArray &password, unsigned long long ops, size_t mem)
{
    QByteArray out(32, '\0');
    if (crypto_pwhash(reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()), password.constData(),
                      size_t(password.size()), salt, ops, mem, crypto_pwhash_ALG_ARGON2I13)
        != 0)
        return QByteArray();
    return out;
}

QByteArray derived(const QByteArray &password, unsigned long long ops, size_t mem)
{
    QByteArray out(32, '\0');
    if (!Argon2i::derive(reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()), password.constData(),
                         size_t(password.size()), salt, ops, mem))
        return QByteArray();
    return out;
}

// A memory figure of a process from its status ("VmHWM", "VmRSS"), in kilobytes.
qint64 memoryKb(const QString &process, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The highest resident memory of this process so far, in kilobytes.
qint64 peakResidentKb()
{
    return memoryKb(QStringLiteral("self"), "VmHWM");
}

// The processes whose parent is parent, reaped or not.
QList<pid_t> childrenOf(pid_t parent)
{
    QList<pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == parent)
            children << pid;
    }
    return children;
}

// No child of this process is left, running or waiting to be reaped.
bool noChildLeft()
{
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

std::future<QByteArray> deriveLater(const QByteArray &password, unsigned long long ops, size_t mem)
{
    return std::async(std::launch::async, [=] { return derived(password, ops, mem); });
}

// Whether the derivation ends within the time. When it does not, its helpers are killed,
// so that it ends all the same and the test can go on to fail.
bool finishes(std::future<QByteArray> &result, int seconds)
{
    if (result.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready)
        return true;
    for (const pid_t pid : childrenOf(getpid()))
        kill(pid, SIGKILL);
    result.wait();
    return false;
}

// What a link in /proc names ("socket:[123]", a path), as it stands.
QString link(const QString &path)
{
    char target[4096];
    const ssize_t length = readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return length < 0 ? QString() : QFile::decodeName(QByteArray(target, int(length)));
}

} // namespace

class TestArgon2i : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void sameResultEverywhere_data();
    void sameResultEverywhere();
    void helperKeepsTheMemoryOutOfThisProcess();
    void outOfRangeIsRefused();
    void helperRefusesWhatIsNotARequest();
    void helperThatFailsIsEnded_data();
    void helperThatFailsIsEnded();
    void helperHoldsOnlyItsSocket();
    void quitEndsTheHelperQuietly_data();
    void quitEndsTheHelperQuietly();
    void helperDiesWithItsClient();
};

void TestArgon2i::initTestCase()
{
    QVERIFY(sodium_init() >= 0);
    QVERIFY2(QFileInfo(QStringLiteral(ZELVO_ARGON2I_HELPER)).isExecutable(), ZELVO_ARGON2I_HELPER);
}

void TestArgon2i::cleanup()
{
    Argon2i::setHelperProgram(QString());
    Argon2i::setHelperTimeoutsForTesting(0, 0);
    Argon2i::restartForTesting();
    qunsetenv("ZELVO_STALL_MODE");
}

void TestArgon2i::sameResultEverywhere_data()
{
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("in this process") << QString() << QByteArray("correct horse");
    QTest::newRow("helper") << QStringLiteral(ZELVO_ARGON2I_HELPER) << QByteArray("correct horse");
    QTest::newRow("helper, empty password") << QStringLiteral(ZELVO_ARGON2I_HELPER) << QByteArray();
    QTest::newRow("helper, long password") << QStringLiteral(ZELVO_ARGON2I_HELPER) << QByteArray(4096, '\xfe');
    // A helper that is not there or fails: the derivation runs here instead.
    QTest::newRow("no such helper") << QStringLiteral("/nonexistent/zelvo-argon2i") << QByteArray("pw");
    QTest::newRow("failing helper") << QStringLiteral("/bin/false") << QByteArray("pw");
    QTest::newRow("helper that answers nothing") << QStringLiteral("/bin/true") << QByteArray("pw");
}

void TestArgon2i::sameResultEverywhere()
{
    QFETCH(QString, helper);
    QFETCH(QByteArray, password);
    Argon2i::setHelperProgram(helper);
    const QByteArray expected = reference(password, 3, 1 << 20);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(derived(password, 3, 1 << 20), expected);
    QVERIFY(noChildLeft());
}

void TestArgon2i::helperKeepsTheMemoryOutOfThisProcess()
{
    // libsodium maps and fills the whole working memory at once; in the helper that
    // happens in another address space.
    const size_t mem = size_t(96) << 20;
    Argon2i::setHelperProgram(QStringLiteral(ZELVO_ARGON2I_HELPER));
    const qint64 before = peakResidentKb();
    QVERIFY(before > 0);
    const QByteArray viaHelper = derived("pw", 3, mem);
    QVERIFY(!viaHelper.isEmpty());
    QVERIFY2(peakResidentKb() - before < 32 * 1024, qPrintable(QString::number(peakResidentKb() - before)));

    Argon2i::setHelperProgram(QString());
    QCOMPARE(derived("pw", 3, mem), viaHelper);
    QVERIFY(peakResidentKb() - before >= 64 * 1024);
}

void TestArgon2i::outOfRangeIsRefused()
{
    Argon2i::setHelperProgram(QStringLiteral(ZELVO_ARGON2I_HELPER));
    unsigned char out[32];
    std::memset(out, 0xab, sizeof out);
    const QByteArray password(Argon2i::maxPasswordBytes + 1, 'p');
    QVERIFY(!Argon2i::derive(out, sizeof out, password.constData(), size_t(password.size()), salt, 3, 1 << 20));
    QVERIFY(!Argon2i::derive(out, sizeof out, "pw", 2, salt, 0, 1 << 20));
    QVERIFY(!Argon2i::derive(out, sizeof out, "pw", 2, salt, 3, 1024));
    QVERIFY(!Argon2i::derive(out, Argon2i::maxOutputBytes + 1, "pw", 2, salt, 3, 1 << 20));
    for (unsigned char byte : out)
        QCOMPARE(byte, static_cast<unsigned char>(0xab));
}

void TestArgon2i::helperRefusesWhatIsNotARequest()
{
    const QList<QByteArray> inputs = {QByteArray(), QByteArray("not a request at all, but long enough to be read"),
                                      QByteArray("ZA2I") + QByteArray(24, '\xff')};
    for (const QByteArray &input : inputs) {
        int fds[2];
        QVERIFY(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        QCOMPARE(write(fds[0], input.constData(), size_t(input.size())), ssize_t(input.size()));
        shutdown(fds[0], SHUT_WR);
        QCOMPARE(Argon2i::serveRequest(fds[1], fds[1]), 2);
        close(fds[1]);
        // No answer: the end of the stream, or a reset for the unread rest.
        char answer;
        QVERIFY(read(fds[0], &answer, 1) <= 0);
        close(fds[0]);
    }
}

// A helper that does not say it has the request within seconds of its start, or says
// something else, is ended at once; one that has said so is given the derivation's time.
// Either way it is reaped and the result comes from this process.
void TestArgon2i::helperThatFailsIsEnded_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("startMs");
    QTest::addColumn<int>("workMs");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("atLeastMs");
    // The bounds of a passkey: the start one of seconds, not the half minute of the work.
    const int startMs = Argon2i::helperStartTimeoutMs;
    QTest::newRow("silent") << QByteArray() << 0 << 0 << QStringLiteral("did not start within %1 ms").arg(startMs)
                            << startMs;
    QTest::newRow("started, then hangs") << QByteArray("started") << 2000 << 4000
                                         << QStringLiteral("did not answer within 4000 ms") << 4000;
    // Bounds far beyond the test's wait: only what the helper wrote ends it.
    QTest::newRow("text for its byte") << QByteArray("text") << 120000 << 120000 << QStringLiteral("failed;") << 0;
    QTest::newRow("garbage for its answer") << QByteArray("garbage") << 120000 << 120000
                                            << QStringLiteral("failed;") << 0;
}

void TestArgon2i::helperThatFailsIsEnded()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, startMs);
    QFETCH(int, workMs);
    QFETCH(QString, warning);
    QFETCH(int, atLeastMs);
    QVERIFY(Argon2i::helperTimeoutMs(3, size_t(1) << 20) >= 30000); // what a silent helper would hold
    QVERIFY(Argon2i::helperTimeoutMs(10, size_t(512) << 20) >= 100000); // the seed's bound
    Argon2i::setHelperTimeoutsForTesting(startMs, workMs);
    if (!mode.isEmpty())
        qputenv("ZELVO_STALL_MODE", mode);
    Argon2i::setHelperProgram(QStringLiteral(ZELVO_ARGON2I_STALL_HELPER));
    const QString expected = QRegularExpression::escape(warning) + QStringLiteral(".* deriving in this process");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(expected));
    QElapsedTimer timer;
    timer.start();
    auto result = deriveLater("pw", 3, 1 << 20);
    QVERIFY(finishes(result, 25));
    QCOMPARE(result.get(), reference("pw", 3, 1 << 20));
    QVERIFY2(timer.elapsed() >= atLeastMs, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(noChildLeft());
}

// The helper holds nothing of the client but its socket (and standard error); a quit
// ends it at once, with no derivation after.
void TestArgon2i::helperHoldsOnlyItsSocket()
{
    // What the client has open that a careless spawn hands on: a file, a connection.
    const int file = ::open("/dev/null", O_RDONLY);
    int connection[2];
    QVERIFY(file >= 0);
    QVERIFY(socketpair(AF_UNIX, SOCK_STREAM, 0, connection) == 0);
    const QString stall = QFileInfo(QStringLiteral(ZELVO_ARGON2I_STALL_HELPER)).canonicalFilePath();
    Argon2i::setHelperProgram(stall);
    auto result = deriveLater("pw", 3, 1 << 20);

    QString helper;
    const auto helperStarted = [&] {
        const QList<pid_t> children = childrenOf(getpid());
        helper = children.size() == 1 ? QStringLiteral("/proc/%1").arg(children.first()) : QString();
        // Until it runs the program, the child is a copy of this process.
        return !helper.isEmpty() && link(helper + QStringLiteral("/exe")) == stall;
    };
    QTRY_VERIFY_WITH_TIMEOUT(helperStarted(), 20000);
    const QDir fds(helper + QStringLiteral("/fd"));
    QCOMPARE(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), (QStringList{"0", "1", "2"}));
    QVERIFY(link(fds.filePath("0")).startsWith(QLatin1String("socket:[")));
    QCOMPARE(link(fds.filePath("1")), link(fds.filePath("0")));
    QCOMPARE(link(fds.filePath("2")), link(QStringLiteral("/proc/self/fd/2")));

    Argon2i::shutDown();
    QVERIFY(finishes(result, 10));
    QVERIFY(result.get().isEmpty());
    QVERIFY(noChildLeft());
    QVERIFY(derived("pw", 3, 1 << 20).isEmpty());
    ::close(file);
    ::close(connection[0]);
    ::close(connection[1]);
}

// Quit ends the helper at once, whatever it is at, and is no failure of it: no warning,
// and no derivation here after.
void TestArgon2i::quitEndsTheHelperQuietly_data()
{
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("stage"); // what /proc/PID/comm reads once it is there; empty: deriving
    const QString stall = QStringLiteral(ZELVO_ARGON2I_STALL_HELPER);
    QTest::newRow("before it has the request") << stall << QByteArray() << QFileInfo(stall).fileName().left(15);
    QTest::newRow("started, then hangs") << stall << QByteArray("started") << QStringLiteral("started");
    QTest::newRow("deriving") << QStringLiteral(ZELVO_ARGON2I_HELPER) << QByteArray() << QString();
}

void TestArgon2i::quitEndsTheHelperQuietly()
{
    QFETCH(QString, helper);
    QFETCH(QByteArray, mode);
    QFETCH(QString, stage);
    if (!mode.isEmpty())
        qputenv("ZELVO_STALL_MODE", mode);
    Argon2i::setHelperProgram(helper);
    const QString program = QFileInfo(helper).canonicalFilePath();
    LogCapture::start();
    const auto stopCapture = qScopeGuard([] { LogCapture::stop(); });
    // Seconds of work for the real helper.
    auto result = deriveLater("pw", 10, size_t(256) << 20);
    const auto atStage = [&] {
        const QString process = QStringLiteral("/proc/%1").arg(childrenOf(getpid()).value(0));
        if (link(process + QStringLiteral("/exe")) != program)
            return false;
        QFile comm(process + QStringLiteral("/comm"));
        return stage.isEmpty() ? memoryKb(process.mid(6), "VmRSS") > 32 * 1024
                               : comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == stage.toUtf8();
    };
    QTRY_VERIFY_WITH_TIMEOUT(atStage(), 20000);
    Argon2i::shutDown();
    QVERIFY(finishes(result, 10));
    QVERIFY(result.get().isEmpty());
    QVERIFY(noChildLeft());
    // Nor does one start after it.
    QVERIFY(derived("pw", 3, 1 << 20).isEmpty());
    const QStringList failures = LogCapture::linesStartingWith(QStringLiteral("Argon2i: the helper"))
        + LogCapture::linesStartingWith(QStringLiteral("Argon2i: cannot"));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
}

// A client killed mid-derivation takes its helper with it.
void TestArgon2i::helperDiesWithItsClient()
{
    // The orphaned helper comes to this process, which can then tell how it ended.
    QVERIFY(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    Argon2i::setHelperProgram(QStringLiteral(ZELVO_ARGON2I_HELPER));
    const pid_t client = fork();
    QVERIFY(client >= 0);
    if (client == 0) {
        // Seconds of work: the client is gone long before it ends.
        unsigned char out[32];
        Argon2i::derive(out, sizeof out, "pw", 2, salt, 10, size_t(256) << 20);
        _exit(0);
    }
    pid_t helper = 0;
    QTRY_VERIFY_WITH_TIMEOUT((helper = childrenOf(client).value(0)) != 0, 20000);
    // Filling its memory, it is past its start, where it ties itself to the client.
    const QString real = QFileInfo(QStringLiteral(ZELVO_ARGON2I_HELPER)).canonicalFilePath();
    QTRY_VERIFY_WITH_TIMEOUT(link(QStringLiteral("/proc/%1/exe").arg(helper)) == real
                                 && memoryKb(QString::number(helper), "VmRSS") > 32 * 1024,
                             20000);
    QCOMPARE(kill(client, SIGKILL), 0);
    int status = 0;
    QCOMPARE(waitpid(client, &status, 0), client);
    pid_t reaped = 0;
    QTRY_VERIFY_WITH_TIMEOUT(reaped == helper || (reaped = waitpid(helper, &status, WNOHANG)) == helper, 60000);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, qPrintable(QString::number(status)));
}

QTEST_GUILESS_MAIN(TestArgon2i)
#include "tst_argon2i.moc"
