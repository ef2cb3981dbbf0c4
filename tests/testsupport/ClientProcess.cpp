#include "tests/testsupport/ClientProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const folders[] = {"home", "data", "config", "cache", "runtime", "tmp"};

// Every Qt message of a client starts with its level, so that a warning is told from a
// debug line.
const char messagePattern[] = "%{type}: %{if-category}%{category}: %{endif}%{message}";

// The sanitizers' own lines: a UBSan finding, an ASan or LSan report and its summary.
const QRegularExpression sanitizerLine(QStringLiteral("runtime error: |(ERROR|WARNING): \\w*Sanitizer|"
                                                      "SUMMARY: \\w*Sanitizer"));
const QRegularExpression warningLine(QStringLiteral("^(warning|critical|fatal): "));

// Warnings a client may print in a normal run, each with the reason it is not a fault: a
// pattern of the whole line and why. A normal run prints none today.
struct ExpectedWarning
{
    QRegularExpression line;
    const char *why;
};
const QList<ExpectedWarning> expectedWarnings;

// How often the output is looked at while the test waits.
const int readEveryMs = 100;

// The NUL-separated entries of a file under /proc (a process's environment or command line).
QList<QByteArray> procEntries(qint64 pid, const char *file)
{
    QFile entries(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!entries.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> list = entries.readAll().split('\0');
    if (!list.isEmpty() && list.constLast().isEmpty())
        list.removeLast();
    return list;
}

} // namespace

ClientProcess::ClientProcess(const QString &name, const QString &binaryPath)
    : label(name)
    , binary(binaryPath)
    , home(QDir::temp().filePath(QStringLiteral("zelvo-%1-XXXXXX").arg(name)))
{
    if (!home.isValid())
        return;
    for (const char *folder : folders)
        QDir(home.path()).mkpath(QLatin1String(folder));
    // Qt refuses a runtime folder that others may enter.
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A copy a client starts of itself is orphaned when the client ends: it becomes this
    // program's child, to be followed, reaped and never left behind.
    static const bool reaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    if (!reaper)
        qWarning("ClientProcess: cannot adopt the copies clients start of themselves");
}

ClientProcess::~ClientProcess()
{
    stop();
}

QString ClientProcess::outputFolder()
{
    QString program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (program.startsWith(QLatin1String("tst_")))
        program.remove(0, 4);
    return QStringLiteral(ZELVO_BUILD_DIR "/e2e-screens/") + program;
}

QString ClientProcess::faultOf(const QByteArray &line)
{
    const QString text = QString::fromUtf8(line);
    if (sanitizerLine.match(text).hasMatch())
        return QStringLiteral("a sanitizer report");
    if (!warningLine.match(text).hasMatch())
        return QString();
    for (const auto &expected : expectedWarnings) {
        if (expected.line.match(text).hasMatch())
            return QString();
    }
    return QStringLiteral("a warning");
}

QString ClientProcess::dataPath() const
{
    return home.filePath(QStringLiteral("data/zelvo"));
}

QString ClientProcess::logPath() const
{
    return QDir(outputFolder()).filePath(label + QStringLiteral(".log"));
}

void ClientProcess::setEnvironment(const QString &name, const QString &value)
{
    extra.insert(name, value);
}

bool ClientProcess::start(const QStringList &arguments)
{
    stop();
    if (!log.isOpen()) {
        QDir().mkpath(outputFolder());
        log.setFileName(logPath());
        // One log per copy and test run, over its restarts; the client appends to it too.
        QFile::remove(logPath());
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
            qWarning() << "Cannot keep the output of" << label << "in" << logPath() << log.errorString();
        readAt = 0;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QLatin1String(messagePattern));
    env.insert(QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("halt_on_error=1:print_stacktrace=1"));
    env.insert(extra);
    lastArguments = arguments;
    child = std::make_unique<QProcess>();
    child->setProcessEnvironment(env);
    child->setProgram(binary);
    child->setArguments(arguments);
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->setStandardOutputFile(logPath(), QIODevice::Append);
    log.write(QStringLiteral("--- start: %1 %2\n").arg(binary, arguments.join(QLatin1Char(' '))).toUtf8());
    log.flush();
    if (!reader) {
        reader = std::make_unique<QTimer>();
        QObject::connect(reader.get(), &QTimer::timeout, reader.get(), [this] { takeOutput(); });
    }
    reader->start(readEveryMs);
    child->start();
    mainWindow.clear();
    return child->waitForStarted(10000);
}

bool ClientProcess::restart()
{
    return start(lastArguments);
}

QStringList ClientProcess::arguments() const
{
    if (!followed)
        return lastArguments;
    QStringList arguments;
    const QList<QByteArray> entries = procEntries(followed, "cmdline");
    for (int i = 1; i < entries.size(); ++i)
        arguments << QString::fromLocal8Bit(entries.at(i));
    return arguments;
}

QList<qint64> ClientProcess::copiesOfItself() const
{
    const QString program = QFileInfo(binary).canonicalFilePath();
    const QByteArray ownHome = "HOME=" + QFile::encodeName(home.filePath(QStringLiteral("home")));
    const qint64 started = child ? child->processId() : 0;
    QList<qint64> copies;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == started || pid == followed)
            continue;
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != program)
            continue;
        if (procEntries(pid, "environ").contains(ownHome))
            copies << pid;
    }
    return copies;
}

bool ClientProcess::followRestart(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    if (child && child->state() != QProcess::NotRunning && !child->waitForFinished(int(deadline.remainingTime())))
        return false;
    QList<qint64> copies;
    // Orphaned, the copy is this program's child: one that is not yet is still being started.
    const auto adopted = [&] {
        copies = copiesOfItself();
        for (auto it = copies.begin(); it != copies.end();) {
            const QList<QByteArray> stat = procEntries(*it, "stat").value(0).split(' ');
            it = stat.size() > 3 && stat.at(3).toLongLong() == getpid() ? it + 1 : copies.erase(it);
        }
        return !copies.isEmpty();
    };
    if (!QTest::qWaitFor(adopted, int(qMax<qint64>(0, deadline.remainingTime()))))
        return false;
    endFollowed();
    followed = copies.constFirst();
    followedEnded = false;
    followedStatus = 0;
    log.write(QStringLiteral("--- followed its restart: %1\n").arg(followed).toUtf8());
    log.flush();
    mainWindow.clear();
    return true;
}

bool ClientProcess::followedRunning() const
{
    if (!followed || followedEnded)
        return false;
    int status = 0;
    const pid_t reaped = waitpid(pid_t(followed), &status, WNOHANG);
    if (reaped == 0)
        return true;
    followedEnded = true;
    // Not reaped here: how it ended is not known, so it did not end cleanly.
    followedStatus = reaped == pid_t(followed) ? status : SIGKILL;
    return false;
}

void ClientProcess::endFollowed()
{
    if (followedRunning()) {
        kill(pid_t(followed), SIGKILL);
        (void)QTest::qWaitFor([this] { return !followedRunning(); }, 5000);
    }
}

bool ClientProcess::isRunning() const
{
    return (child && child->state() != QProcess::NotRunning) || followedRunning();
}

qint64 ClientProcess::pid() const
{
    if (followed)
        return followed;
    return child ? child->processId() : 0;
}

bool ClientProcess::waitForCleanExit(int timeoutMs)
{
    if (followed) {
        const bool ended = QTest::qWaitFor([this] { return !followedRunning(); }, timeoutMs);
        takeOutput();
        return ended && WIFEXITED(followedStatus) && WEXITSTATUS(followedStatus) == 0;
    }
    if (!child)
        return false;
    const bool ended = child->state() == QProcess::NotRunning || child->waitForFinished(timeoutMs);
    takeOutput();
    if (!ended)
        return false;
    return child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0;
}

void ClientProcess::stop()
{
    if (child && child->state() != QProcess::NotRunning) {
        child->kill();
        child->waitForFinished(5000);
    }
    endFollowed();
    followed = 0;
    // A copy the client started of itself and nobody followed.
    for (const qint64 copy : copiesOfItself()) {
        kill(pid_t(copy), SIGKILL);
        waitpid(pid_t(copy), nullptr, 0);
    }
    takeOutput();
    if (reader)
        reader->stop();
}

QByteArray ClientProcess::output()
{
    takeOutput();
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void ClientProcess::takeOutput()
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(readAt))
        return;
    const QByteArray output = file.readAll();
    readAt += output.size();
    pending += output;
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        checkLine(pending.left(end));
        pending.remove(0, end + 1);
    }
    // A copy that ended leaves no line for later.
    if (!isRunning() && !pending.isEmpty()) {
        checkLine(pending);
        pending.clear();
    }
}

void ClientProcess::checkLine(const QByteArray &line)
{
    const QString fault = faultOf(line);
    if (fault.isEmpty())
        return;
    const QString text =
        QStringLiteral("client %1 printed %2: \"%3\" (its output: %4)").arg(label, fault, QString::fromUtf8(line), logPath());
    // As QVERIFY reports, so that a test of the kit can expect the failure.
    if (QTest::currentTestFunction())
        QTest::qVerify(false, "client output without faults", qPrintable(text), __FILE__, __LINE__);
    else
        qCritical("%s", qPrintable(text));
}
