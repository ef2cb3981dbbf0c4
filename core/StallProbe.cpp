#include "core/StallProbe.h"

#include "core/LogSafe.h"
#include "core/Logging.h"

#include <QDebug>

#include <chrono>

#include <time.h>

namespace {

// The machine's monotonic clock, which other processes read too.
qint64 steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The CPU time this thread has used: how long it was busy, whether or not the machine let it run.
qint64 threadCpuMicroseconds()
{
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0;
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

constexpr int flushEveryMs = 200;

} // namespace

StallProbe *StallProbe::startFromEnvironment(QObject *parent)
{
    const QString path = qEnvironmentVariable("ZELVO_STALL_PROBE");
    if (path.isEmpty())
        return nullptr;
    auto *probe = new StallProbe(path, parent);
    if (!probe->file.isOpen()) {
        qCWarning(lcUi) << "Stall probe: cannot write" << LogSafe::file(path);
        delete probe;
        return nullptr;
    }
    return probe;
}

StallProbe::StallProbe(const QString &path, QObject *parent)
    : QObject(parent)
    , file(path)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(intervalMs);
    connect(&timer, &QTimer::timeout, this, &StallProbe::onTimeout);
    lastFired = steadyMicroseconds();
    lastCpu = threadCpuMicroseconds();
    sinceFlush.start();
    timer.start();
}

void StallProbe::onTimeout()
{
    const qint64 now = steadyMicroseconds();
    const qint64 late = qMax<qint64>(0, now - lastFired - intervalMs * 1000);
    lastFired = now;
    const qint64 cpu = threadCpuMicroseconds();
    const qint64 busy = cpu - lastCpu;
    lastCpu = cpu;
    pending += QByteArray::number(now) + ' ' + QByteArray::number(late) + ' ' + QByteArray::number(busy) + '\n';
    // In batches: the reader polls the file, and a write per firing would be load of its own.
    if (sinceFlush.elapsed() >= flushEveryMs)
        flush();
}

void StallProbe::flush()
{
    file.write(pending);
    file.flush();
    pending.clear();
    sinceFlush.restart();
}
