#pragma once

#include <QString>
#include <QStringList>

// Records every log line of the process between start() and stop(); warnings and errors still
// go to stderr, critical messages to the handler that was installed before (the test's). The io threads log too, so the record is shared under a lock. start() and
// stop() on the test thread; lines from any thread.
namespace LogCapture {

// Clears the record and installs the recording handler.
void start();
// Puts the handler installed before start() back.
void stop();
QStringList lines();
// The recorded lines that start with prefix.
QStringList linesStartingWith(const QString &prefix);

} // namespace LogCapture
