#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The process-wide log handler: while "writeDebugLogs" is on, every message
// becomes one line queued to the store's log ring; nothing is ever printed.

// Any thread. Looks at the settings and the store without creating them, and
// drops the message when either is gone (program exit) or the switch is off.
void myMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Local wall-clock time as "HH:MM:SS.mmm", e.g. "09:05:07.042".
QByteArray time_in_HH_MM_SS_MMM();

// "[" + timeStamp + "] - " + the level word of the type + message, the message
// taken as it is; an empty line for a type outside the five Qt message types.
QString formatDebugLogLine(QtMsgType type, const QString &timeStamp, const QString &message);
