#include "store/KeyHashCalculator.h"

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

void KeyHashCalculator::startCalculation()
{
    stopFlag.exchange(false);
    QElapsedTimer timer;
    timer.start();

    QHash<quint32, QByteArray> entries;
    {
        QMutexLocker locker(&keyMapMutex);
        entries.swap(keyMap);
    }
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (stopFlag.load())
            break;
        const QByteArray digest = QCryptographicHash::hash(it.value(), QCryptographicHash::Sha1);
        emit calculationFinished(it.key(), QString::fromLatin1(digest.toHex()));
    }
    qDebug() << "hash calculation time" << timer.elapsed();
    // Entries skipped after a stop are dropped with the rest: the next contact-list
    // exchange hands them over again.
    emit finished();
}

void KeyHashCalculator::stop()
{
    stopFlag.exchange(true);
}
