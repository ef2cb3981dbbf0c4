/*
 * Hashes the queued key bytes of each user and reports every digest by signal. The mutex guards
 * only the shared map, never the hashing, so callers can queue entries during a run, while an
 * atomic flag ends that run between two entries.
 */
#include "store/KeyHashCalculator_p.h"

#include "core/Logging.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>

KeyHashCalculator::KeyHashCalculator(QObject *parent)
    : QObject(parent)
{
}

void KeyHashCalculator::reserve(int n)
{
    QMutexLocker locker(&keyMapMutex);
    keyMap.reserve(qMax(1, n));
}

void KeyHashCalculator::addKeyMap(uint userId, QByteArray data)
{
    QMutexLocker locker(&keyMapMutex);
    keyMap.insert(userId, data);
}

void KeyHashCalculator::clearKeyMap()
{
    QMutexLocker locker(&keyMapMutex);
    keyMap.clear();
}

void KeyHashCalculator::startCalculation()
{
    // Clears an earlier stop, so one that arrives before this line does not hold back this run.
    stopFlag.exchange(false);
    QElapsedTimer timer;
    timer.start();

    QHash<quint32, QByteArray> entries;
    {
        QMutexLocker locker(&keyMapMutex);
        // Swapping leaves keyMap empty without copying entries, which keeps the lock short.
        entries.swap(keyMap);
    }
    auto it = entries.cbegin();
    for (; it != entries.cend() && !stopFlag.load(); ++it) {
        const QByteArray digest = QCryptographicHash::hash(it.value(), QCryptographicHash::Sha1);
        emit calculationFinished(it.key(), QString::fromLatin1(digest.toHex()));
    }
    qCDebug(lcStore) << "hash calculation time" << timer.elapsed();
    // With three entries and a stop during the second, that one is still reported and only the
    // third goes back.
    if (it != entries.cend()) {
        // Stopped: what was not reached may have been queued for the restart that
        // stopped us, so it goes back unless newer data for the user came meanwhile.
        QMutexLocker locker(&keyMapMutex);
        for (; it != entries.cend(); ++it) {
            if (!keyMap.contains(it.key()))
                keyMap.insert(it.key(), it.value());
        }
    }
    emit finished();
}

void KeyHashCalculator::stop()
{
    stopFlag.exchange(true);
}
