#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

// Computes the device-key hash of each user (lower-case hex SHA-1 of the bytes
// handed over) away from the worker thread. Lives on the store's key-hash thread;
// one calculation per start of that thread.
class KeyHashCalculator : public QObject
{
    Q_OBJECT
public:
    explicit KeyHashCalculator(QObject *parent = nullptr);

    // --- Worker thread (guarded: a calculation may be running) ---
    // Room for n entries (at least 1) in the map of the next calculation.
    void reserve(int n);
    // Queues data for hashing under userId, replacing an earlier entry.
    void addKeyMap(uint userId, QByteArray data);
    // Drops every queued entry (log-out: nothing of this account is hashed later).
    void clearKeyMap();

public slots:
    // Key-hash thread: hashes every entry queued so far. The map is taken over at
    // the start, so entries added meanwhile wait for the next calculation; after a
    // stop the entries not reached wait for it too.
    void startCalculation();
    // Any thread: the running calculation hashes no further entry.
    void stop();

signals:
    void calculationFinished(uint id, QString hash);
    // Also after a stop.
    void finished();

private:
    std::atomic<bool> stopFlag{false};
    QMutex keyMapMutex;
    QHash<quint32, QByteArray> keyMap;
};
