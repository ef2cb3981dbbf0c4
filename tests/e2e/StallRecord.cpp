#include "tests/e2e/StallRecord.h"

#include "tests/testsupport/ClientProcess.h"

#include <QFile>
#include <QList>
#include <QVector>

#include <algorithm>
#include <chrono>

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

StallRecord::Stalls StallRecord::between(const QString &probeFile, qint64 fromUs, qint64 toUs)
{
    QFile file(probeFile);
    Stalls result;
    if (!file.open(QIODevice::ReadOnly))
        return result;
    QVector<qint64> late;
    qint64 busy = -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3)
            continue;
        const qint64 at = fields.at(0).toLongLong();
        // A firing after a stall is stamped at its end: the stall belongs where it ended.
        if (at >= fromUs && at <= toUs) {
            late << fields.at(1).toLongLong();
            busy = std::max(busy, fields.at(2).toLongLong());
        }
    }
    if (late.isEmpty())
        return result;
    std::sort(late.begin(), late.end());
    result.samples = late.size();
    result.longest = double(late.last()) / 1000;
    result.longestBusy = double(busy) / 1000;
    result.p99 = double(late.at(std::min(late.size() - 1, int(late.size() * 0.99)))) / 1000;
    return result;
}
