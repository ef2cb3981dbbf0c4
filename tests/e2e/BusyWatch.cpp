#include "tests/e2e/BusyWatch.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

BusyWatch::BusyWatch(qint64 pid, qint64 tid)
    : pid(pid)
    , tid(tid < 0 ? pid : tid)
{
}

qint64 BusyWatch::cpuUs(qint64 pid, qint64 tid)
{
    QFile stat(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The thread's name, in parentheses, may hold blanks and parentheses itself: the fields
    // are counted from after its last closing one, where the third field follows.
    const int nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return -1;
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    // utime and stime, fields 14 and 15 of the line.
    constexpr int utime = 14 - 3;
    if (fields.size() <= utime + 1)
        return -1;
    bool userOk = false;
    bool systemOk = false;
    const qint64 ticks = fields.at(utime).toLongLong(&userOk) + fields.at(utime + 1).toLongLong(&systemOk);
    const long perSecond = sysconf(_SC_CLK_TCK);
    if (!userOk || !systemOk || perSecond <= 0)
        return -1;
    return ticks * 1000000 / perSecond;
}

void BusyWatch::sample(qint64 atUs)
{
    const qint64 used = cpuUs(pid, tid);
    if (used >= 0)
        add(atUs, used);
}

void BusyWatch::add(qint64 atUs, qint64 cpuUs)
{
    readings.append(qMakePair(atUs, cpuUs));
}

bool BusyWatch::idleFor(qint64 windowUs, double share) const
{
    if (readings.isEmpty())
        return true;
    const QPair<qint64, qint64> &last = readings.last();
    // The latest reading at least windowUs before the last one.
    for (int i = readings.size() - 1; i >= 0; --i) {
        const QPair<qint64, qint64> &reading = readings.at(i);
        if (last.first - reading.first >= windowUs)
            return last.second - reading.second <= share * double(last.first - reading.first);
    }
    return false;
}

qint64 BusyWatch::usedUs() const
{
    return readings.isEmpty() ? 0 : readings.last().second - readings.first().second;
}
