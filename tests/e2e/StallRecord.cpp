#include "tests/e2e/StallRecord.h"

#include "core/StallProbe.h"
#include "tests/testsupport/ClientProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QTest>
#include <QVector>

#include <algorithm>
#include <chrono>

namespace {

struct Firing {
    qint64 at = -1;
    qint64 late = 0;
    qint64 busy = 0;
};

// A probe line "<at> <late> <busy>"; at stays -1 for anything else.
Firing parseFiring(const QByteArray &line)
{
    Firing firing;
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 3)
        return firing;
    bool ok[3] = {};
    const qint64 at = fields.at(0).toLongLong(&ok[0]);
    firing.late = fields.at(1).toLongLong(&ok[1]);
    firing.busy = fields.at(2).toLongLong(&ok[2]);
    if (ok[0] && ok[1] && ok[2])
        firing.at = at;
    return firing;
}

// The stamp of the last whole line the probe wrote; -1 when there is none. Reads the file's
// tail only: it is polled while the probe keeps writing.
qint64 lastStamp(const QString &probeFile)
{
    QFile file(probeFile);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    file.seek(std::max<qint64>(0, file.size() - 512));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The text after the last line feed is a line still being written.
    for (int i = lines.size() - 2; i >= 0; --i) {
        const Firing firing = parseFiring(lines.at(i));
        if (firing.at >= 0)
            return firing.at;
    }
    return -1;
}

} // namespace

qint64 StallRecord::nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString StallRecord::attachTo(ClientProcess &client)
{
    const QString probe = client.homePath() + QStringLiteral("/stalls.txt");
    client.setEnvironment(QStringLiteral("ZELVO_STALL_PROBE"), probe);
    return probe;
}

StallRecord::Stalls StallRecord::between(const QString &probeFile, qint64 fromUs, qint64 toUs, int waitMs)
{
    // A hold running at the end is stamped by the firing that ends it.
    const QDeadlineTimer deadline(waitMs);
    while (lastStamp(probeFile) < toUs && !deadline.hasExpired())
        QTest::qWait(20);
    const qint64 readUs = nowUs();

    QFile file(probeFile);
    Stalls result;
    if (!file.open(QIODevice::ReadOnly))
        return result;
    QVector<qint64> late;
    qint64 busy = -1;
    qint64 lastAt = -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const Firing firing = parseFiring(line);
        if (firing.at < 0)
            continue;
        lastAt = std::max(lastAt, firing.at);
        // The firing is stamped at the end of the hold it reports, which began when it was due.
        if (firing.at >= fromUs && firing.at - firing.late <= toUs) {
            late << firing.late;
            busy = std::max(busy, firing.busy);
        }
    }
    if (lastAt < 0)
        return result;
    if (lastAt < toUs) {
        // Silent since before the end: a window that froze and never changed again.
        result.heldAtEnd = true;
        late << std::max<qint64>(0, readUs - lastAt - StallProbe::intervalMs * 1000);
    }
    std::sort(late.begin(), late.end());
    result.samples = late.size();
    result.longest = double(late.last()) / 1000;
    result.longestBusy = busy < 0 ? -1 : double(busy) / 1000;
    result.p99 = double(late.at(std::min(late.size() - 1, int(late.size() * 0.99)))) / 1000;
    return result;
}
