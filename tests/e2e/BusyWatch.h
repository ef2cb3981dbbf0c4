#pragma once

#include <QPair>
#include <QVector>

// How busy one thread of a process has been lately, from the CPU time the kernel counts for it
// (/proc/<pid>/task/<tid>/stat). A step of the client benchmark ends only once the client's GUI
// thread has been idle for a while as well as its window unchanged: a window that looks the
// same row after row may still be taking a long text in.
//
// GUI thread of the test program.
class BusyWatch
{
public:
    // The thread tid of process pid; by default its main thread, a Qt program's GUI thread.
    explicit BusyWatch(qint64 pid, qint64 tid = -1);

    // The CPU time (user and system) the thread has used, in microseconds; -1 when it cannot be
    // read (the process ended).
    static qint64 cpuUs(qint64 pid, qint64 tid);

    // Takes a reading of the thread at atUs (StallRecord::nowUs()); an unreadable one is left out.
    void sample(qint64 atUs);
    // A reading taken elsewhere: the thread had used cpuUs of CPU at atUs.
    void add(qint64 atUs, qint64 cpuUs);

    // The thread used at most share of the time over the last windowUs before the last reading,
    // and the readings cover that long. With no reading at all (a thread that cannot be read)
    // there is nothing to wait for: true.
    bool idleFor(qint64 windowUs, double share) const;
    // The CPU time used between the first reading and the last, in microseconds.
    qint64 usedUs() const;

private:
    qint64 pid;
    qint64 tid;
    // (at, CPU time), oldest first.
    QVector<QPair<qint64, qint64>> readings;
};
