#include "tests/testsupport/ClientProcess.h"

#include <QDir>
#include <QFile>

namespace {

const char *const folders[] = {"home", "data", "config", "cache", "runtime", "tmp"};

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

QString ClientProcess::dataPath() const
{
    return home.filePath(QStringLiteral("data/zelvo"));
}

QString ClientProcess::logPath() const
{
    return home.filePath(QStringLiteral("output.log"));
}

void ClientProcess::setEnvironment(const QString &name, const QString &value)
{
    extra.insert(name, value);
}

bool ClientProcess::start(const QStringList &arguments)
{
    stop();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
    env.insert(extra);
    child = std::make_unique<QProcess>();
    child->setProcessEnvironment(env);
    child->setProgram(binary);
    child->setArguments(arguments);
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->setStandardOutputFile(logPath(), QIODevice::Append);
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
    if (child->state() != QProcess::NotRunning && !child->waitForFinished(timeoutMs))
        return false;
    return child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0;
}

void ClientProcess::stop()
{
    if (child && child->state() != QProcess::NotRunning) {
        child->kill();
        child->waitForFinished(5000);
    }
}
