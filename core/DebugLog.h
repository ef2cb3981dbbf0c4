#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The process-wide log handler: while "writeDebugLogs" is on, every message
// becomes one line queued to the store's log ring; nothing is ever printed.

// What the ring keeps of a line: its first 65535 bytes.
constexpr int maxDebugLogLineBytes = 65535;

// Any thread. Looks at the settings without creating them, and drops the message
// when they or the sink are gone (program exit) or the switch is off. Every address
// in a message is written as a tag (LogSafe::withoutAddresses); in a message of Qt's or a
// library's (a category not ours) a quoted address or path goes whole as one tag
// (LogSafe::foreignWithoutAddresses). A message longer than the ring keeps is cut first,
// before the word that the cut goes through (it may be part of an address), at a blank or
// any other sign that ends a word; the line is then cut to maxDebugLogLineBytes whole
// characters.
void myMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Where the handler's lines go: the store hands in a function that queues one line to
// its ring (the store sits above this library). Any thread; null drops every line.
using DebugLogSink = void (*)(const QByteArray &line);
void setDebugLogSink(DebugLogSink sink);

// Local wall-clock time as "HH:MM:SS.mmm", e.g. "09:05:07.042".
QByteArray time_in_HH_MM_SS_MMM();

// "[" + timeStamp + "] - " + the level word of the type + message, the message
// taken as it is; an empty line for a type outside the five Qt message types.
QString formatDebugLogLine(QtMsgType type, const QString &timeStamp, const QString &message);
