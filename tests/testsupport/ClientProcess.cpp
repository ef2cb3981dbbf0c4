#include "tests/testsupport/ClientProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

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
        // One log per copy and test run, over its restarts.
        if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qWarning() << "Cannot keep the output of" << label << "in" << logPath() << log.errorString();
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
    child = std::make_unique<QProcess>();
    child->setProcessEnvironment(env);
    child->setProgram(binary);
    child->setArguments(arguments);
    child->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(child.get(), &QProcess::readyReadStandardOutput, child.get(), [this] { takeOutput(); });
    log.write(QStringLiteral("--- start: %1 %2\n").arg(binary, arguments.join(QLatin1Char(' '))).toUtf8());
    child->start();
    mainWindow.clear();
    return child->waitForStarted(10000);
}

bool ClientProcess::isRunning() const
{
    return child && child->state() != QProcess::NotRunning;
}

qint64 ClientProcess::pid() const
{
    return child ? child->processId() : 0;
}

bool ClientProcess::waitForCleanExit(int timeoutMs)
{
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
    takeOutput();
}

void ClientProcess::takeOutput()
{
    if (!child)
        return;
    const QByteArray output = child->readAllStandardOutput();
    log.write(output);
    log.flush();
    pending += output;
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        checkLine(pending.left(end));
        pending.remove(0, end + 1);
    }
    // A copy that ended leaves no line for later.
    if (child->state() == QProcess::NotRunning && !pending.isEmpty()) {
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
