#include "tests/testsupport/LogCapture.h"

#include <QtGlobal>

#include <cstdio>
#include <mutex>

namespace LogCapture {

namespace {

std::mutex logMutex;
QStringList recorded;

void recordLog(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    std::lock_guard<std::mutex> lock(logMutex);
    recorded << message;
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

void start()
{
    {
        std::lock_guard<std::mutex> lock(logMutex);
        recorded.clear();
    }
    qInstallMessageHandler(recordLog);
}

void stop()
{
    qInstallMessageHandler(nullptr);
}

QStringList lines()
{
    std::lock_guard<std::mutex> lock(logMutex);
    return recorded;
}

QStringList linesStartingWith(const QString &prefix)
{
    QStringList matching;
    for (const QString &line : lines()) {
        if (line.startsWith(prefix))
            matching << line;
    }
    return matching;
}

} // namespace LogCapture
