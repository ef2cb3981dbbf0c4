/*
 * Records the text of each Qt message between start() and stop() under a mutex, as messages may
 * come from several threads. Debug and info messages are only recorded; the others are also passed
 * on or printed.
 */
#include "tests/testsupport/LogCapture.h"

#include <QtGlobal>

#include <cstdio>
#include <mutex>

namespace LogCapture {

namespace {

std::mutex logMutex;
QStringList recorded;
QtMessageHandler previousHandler = nullptr;

void recordLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        std::lock_guard<std::mutex> lock(logMutex);
        recorded << message;
    }
    // The test's own handler still sees critical messages, so they fail the test.
    if (type == QtCriticalMsg && previousHandler)
        previousHandler(type, context, message);
    else if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

void start()
{
    {
        std::lock_guard<std::mutex> lock(logMutex);
        recorded.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(recordLog);
    // A second start() without a stop() gets recordLog itself back; keeping that would make a
    // critical message call it without end.
    if (previous != recordLog)
        previousHandler = previous;
}

void stop()
{
    // Without a start() before it, this passes null, which restores Qt's default handler. The
    // recorded lines stay readable until the next start().
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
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
