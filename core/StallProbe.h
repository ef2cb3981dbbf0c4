#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

// Measures how late a short timer fires on the thread it lives on, so a benchmark can tell
// how long that thread's event loop was kept from running. It exists only when the
// environment variable ZELVO_STALL_PROBE names a file; each firing appends a line
// "<steady clock, microseconds> <late by, microseconds> <CPU time the thread used since the
// last firing, microseconds>": the last tells a hold of the thread's own from a machine too
// busy to run it.
//
// GUI thread (any thread with an event loop).
class StallProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int intervalMs = 4;

    // A running probe writing to the file ZELVO_STALL_PROBE names, or null when it is unset
    // or the file cannot be opened.
    static StallProbe *startFromEnvironment(QObject *parent);

private:
    StallProbe(const QString &path, QObject *parent);
    void onTimeout();
    void flush();

    QFile file;
    QTimer timer;
    QByteArray pending;
    qint64 lastFired = 0;
    qint64 lastCpu = 0;
    QElapsedTimer sinceFlush;
};
