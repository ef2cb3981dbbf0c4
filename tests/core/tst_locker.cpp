/*
 * The tests drive Locker both as a lock on a file and as a local socket server, within one process
 * and between two. The program plays two parts: started with the hold argument it becomes the
 * other copy, which a test launches through QProcess and follows by the lines on its stdout;
 * otherwise it runs the tests. Each test works in a fresh temporary folder, with a socket name
 * derived from that folder's path. The helpers keep to one order: take the lock, set the name,
 * listen, and only then connect a probe.
 */
#include "core/Locker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const char holdArgument[] = "--hold";

// The other copy: takes the lock, listens, reports each ativate() on stdout and
// runs until it is killed (leaving its lock file and socket file behind).
int holdLock(const QString &lockPath, const QString &serverName)
{
    Locker locker(lockPath);
    // On failure "ready" is never printed, so a test waiting for that line fails instead of going
    // on without a holder.
    if (!locker.tryLock(1000))
        return 2;
    locker.setServerName(serverName);
    QObject::connect(&locker, &Locker::ativate, [] {
        std::fputs("ativate\n", stdout);
        // Stdout is a pipe here and would be buffered in full: without the flush the parent would
        // see nothing, and the kill would lose the text.
        std::fflush(stdout);
    });
    locker.listen();
    // Printed only after listen(), so the parent may connect as soon as it reads this line.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// A socket file as a crashed process leaves it: bound, then closed without unlink.
bool makeStaleSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un addr{};
    // The name must leave room for its closing zero, which the zeroed addr supplies: with the 108
    // bytes of sun_path on Linux, 107 fit and 108 are refused.
    if (name.size() >= int(sizeof(addr.sun_path)))
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return bound && QFileInfo::exists(path);
}
} // namespace

// QtTest calls init() before each test function and before each row of a _data table, so rows
// share neither folder nor socket name.
class TestLocker : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void serverName();
    void longRuntimeFolderShortensName();
    void lockIsExclusiveUntilReleased();
    void lockFileIsPrivate_data();
    void lockFileIsPrivate();
    void connectionActivatesTwice();
    void acceptWithoutPendingActivates();
    void readDataCutsAtZero_data();
    void readDataCutsAtZero();
    void staleSocketDoesNotStopListen();
    void secondProcess();

private:
    QString lockPath() const { return dir->filePath(QStringLiteral("messanger.lock")); }
    // A listening guard that holds its lock.
    void startListening(Locker &locker);
    // One connection to the listening guard raises ativate() exactly twice.
    void connectAndExpectActivation(Locker &locker);
    QScopedPointer<QTemporaryDir> dir;
    QString name;
};

void TestLocker::init()
{
    // The new folder is made before reset() deletes the previous one, so two runs in a row cannot
    // get the same path.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // One socket name per test function, so a leftover cannot hide a fault.
    name = Locker::serverNameFor(dir->path());
}

void TestLocker::startListening(Locker &locker)
{
    QVERIFY(locker.tryLock(0));
    locker.setServerName(name);
    locker.listen();
}

void TestLocker::connectAndExpectActivation(Locker &locker)
{
    // The spy must be in place before the probe connects, or an early signal would go uncounted.
    QSignalSpy activated(&locker, &Locker::ativate);
    QLocalSocket probe;
    probe.connectToServer(name);
    QVERIFY(probe.waitForConnected(5000));
    // The guard lives in this same thread: the event loop that runs while this waits is what lets
    // it answer the probe.
    QTRY_COMPARE(activated.count(), 2);
    // Leaves time for a third signal to show up, since the comparison above stops waiting as soon
    // as it sees two.
    QTest::qWait(50);
    QCOMPARE(activated.count(), 2);
}

void TestLocker::serverName()
{
    Locker locker(lockPath());
    QCOMPARE(locker.getServerName(), QStringLiteral("DefaultServerName"));

    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString exe = QStringLiteral("/opt/zelvo/bin/zelvo");
    const QString md4 = QCryptographicHash::hash(exe.toUtf8(), QCryptographicHash::Md4).toHex();
    // The name is the runtime folder, a slash and the MD4 of the program's path in hex: 16 bytes
    // give 32 digits.
    QCOMPARE(Locker::serverNameFor(exe), runtime + QLatin1Char('/') + md4);
    QCOMPARE(md4.size(), 32);
    QVERIFY(Locker::serverNameFor(exe) != Locker::serverNameFor(exe + QLatin1Char('2')));
}

void TestLocker::longRuntimeFolderShortensName()
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    QString runtime = dir->path() + QLatin1Char('/');
    // Pads the path to 80 characters: a prefix of 30 gets 50 more. A slash and 32 hex digits would
    // then make 113, over the 99 bytes allowed below. A prefix of 80 or more still gets one
    // character.
    runtime += QString(qMax(1, 80 - runtime.size()), QLatin1Char('r'));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // Has to come before the call that warns; the test also fails if the warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, "Locker: runtime folder path is long, shortening the socket name");
    name = Locker::serverNameFor(QStringLiteral("/opt/zelvo/bin/zelvo"));
    // Restored before the checks, because a failing check returns at once and would leave later
    // tests with a deleted folder.
    qputenv("XDG_RUNTIME_DIR", saved);

    QVERIFY(name.startsWith(runtime + QLatin1Char('/')));
    QVERIFY(QFile::encodeName(name).size() <= 99);

    Locker locker(lockPath());
    startListening(locker);
    connectAndExpectActivation(locker);
}

void TestLocker::lockIsExclusiveUntilReleased()
{
    {
        Locker first(lockPath());
        QVERIFY(first.tryLock(0));
        Locker second(lockPath());
        QVERIFY(!second.tryLock(100));
        first.unlock();
        QVERIFY(second.tryLock(0));
        second.unlock();
        second.unlock(); // not held: nothing happens
        // Taken again so that the destructor has a held lock to release at the end of this block.
        QVERIFY(first.tryLock(0));
    }
    // The destructor released it.
    Locker third(lockPath());
    QVERIFY(third.tryLock(0));
}

void TestLocker::lockFileIsPrivate_data()
{
    QTest::addColumn<bool>("leftByKilledCopy");
    QTest::newRow("new") << false;
    // An older version's file, taken over (and written anew) when its copy is gone.
    QTest::newRow("0644, left by a killed copy") << true;
}

// The lock file holds the process id, the host name and the machine id: the user's alone.
void TestLocker::lockFileIsPrivate()
{
    QFETCH(bool, leftByKilledCopy);
    // With this mask a file created as 0666 ends up 0644, so the 0600 expected below cannot be
    // owed to a stricter mask in the environment.
    const mode_t savedMask = ::umask(022);
    if (leftByKilledCopy) {
        QProcess other;
        other.start(QCoreApplication::applicationFilePath(), {QLatin1String(holdArgument), lockPath(), name});
        QVERIFY(other.waitForStarted(10000));
        QByteArray output;
        // Output may arrive in pieces, so every poll appends what is new and searches the whole.
        QTRY_VERIFY_WITH_TIMEOUT((output += other.readAllStandardOutput()).contains("ready\n"), 10000);
        other.kill();
        QVERIFY(other.waitForFinished(10000));
        // Also shows that the killed copy left its file, as chmod fails on a missing one.
        QVERIFY(::chmod(QFile::encodeName(lockPath()).constData(), 0644) == 0);
    }
    Locker locker(lockPath());
    const bool locked = locker.tryLock(5000);
    ::umask(savedMask);
    QVERIFY(locked);
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(lockPath()).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
}

void TestLocker::connectionActivatesTwice()
{
    Locker locker(lockPath());
    startListening(locker);
    connectAndExpectActivation(locker);
}

void TestLocker::acceptWithoutPendingActivates()
{
    Locker locker(lockPath());
    QSignalSpy activated(&locker, &Locker::ativate);
    // Called without listen() or a waiting client: one signal is expected, against two for a real
    // connection.
    locker.acceptConnection();
    QCOMPARE(activated.count(), 1);
}

void TestLocker::readDataCutsAtZero_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("text");
    // The explicit length keeps the bytes after the zero; built from the bare literal, the array
    // would end at "ab" and test nothing.
    QTest::newRow("cut") << QByteArray("ab\0cd", 5) << QStringLiteral("ab");
    QTest::newRow("whole") << QByteArray("plain") << QStringLiteral("plain");
    // Nothing precedes the zero, yet newData() is still expected once, with an empty text.
    QTest::newRow("zero first") << QByteArray("\0cd", 3) << QString();
    QTest::newRow("utf8") << QStringLiteral("h\u00e9llo").toUtf8() << QStringLiteral("h\u00e9llo");
}

void TestLocker::readDataCutsAtZero()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, text);
    Locker locker(lockPath());
    QSignalSpy received(&locker, &Locker::newData);
    startListening(locker);

    QLocalSocket probe;
    probe.connectToServer(name);
    QVERIFY(probe.waitForConnected(5000));
    probe.write(sent);
    QVERIFY(probe.waitForBytesWritten(5000));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), text);
}

void TestLocker::staleSocketDoesNotStopListen()
{
    // Binding to a path that exists fails, so listen() has to get past this file before the probe
    // can connect.
    QVERIFY(makeStaleSocket(name));
    Locker locker(lockPath());
    startListening(locker);
    connectAndExpectActivation(locker);
}

void TestLocker::secondProcess()
{
    QProcess other;
    other.start(QCoreApplication::applicationFilePath(), {QLatin1String(holdArgument), lockPath(), name});
    QVERIFY(other.waitForStarted(10000));
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += other.readAllStandardOutput()).contains("ready\n"), 10000);

    // What a second start does: no lock, but a connection to the running copy.
    Locker mine(lockPath());
    // The holder is alive, so the wait must run out without the lock; the same object gets it
    // after the kill.
    QVERIFY(!mine.tryLock(100));
    QLocalSocket probe;
    probe.connectToServer(name);
    QVERIFY(probe.waitForConnected(5000));
    QTRY_COMPARE_WITH_TIMEOUT((output += other.readAllStandardOutput()).count("ativate\n"), 2, 10000);

    // A crash leaves the lock file and the socket file; the next copy takes both over.
    other.kill();
    // Waits until the holder is really gone, so that the lock tried below belongs to a dead
    // process.
    QVERIFY(other.waitForFinished(10000));
    QVERIFY(QFileInfo::exists(name));
    QVERIFY(mine.tryLock(5000));
    mine.setServerName(name);
    mine.listen();
    connectAndExpectActivation(mine);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Four counts the program name, the hold argument, the lock path and the socket name; other
    // command lines go to QtTest, whose usual options keep working.
    if (argc == 4 && std::strcmp(argv[1], holdArgument) == 0)
        return holdLock(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestLocker test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_locker.moc"
