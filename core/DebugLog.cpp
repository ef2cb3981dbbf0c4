#include "core/DebugLog.h"

#include "core/GlobalSettings.h"
#include "core/LogSafe.h"

#include <atomic>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <ctime>

namespace {
std::atomic<DebugLogSink> debugLogSink{nullptr};

// The part of a message that a line of the ring can hold: a peer's frame may be megabytes,
// and what the ring would drop is neither scrubbed nor copied nor queued.
QString keptPart(const QString &message)
{
    if (message.size() <= maxDebugLogLineBytes)
        return message;
    int end = maxDebugLogLineBytes;
    // The rest of the word the cut goes through could complete an address ("10.0.0" of
    // "10.0.0.1"), so that word goes too.
    if (!message.at(end).isSpace()) {
        while (end > 0 && !message.at(end - 1).isSpace())
            --end;
    }
    return message.left(end);
}

// Cut to maxDebugLogLineBytes at a character's start, so the line stays valid UTF-8.
void cutToRing(QByteArray *line)
{
    if (line->size() <= maxDebugLogLineBytes)
        return;
    int end = maxDebugLogLineBytes;
    while (end > 0 && (uchar(line->at(end)) & 0xC0) == 0x80)
        --end;
    line->truncate(end);
}
} // namespace

void setDebugLogSink(DebugLogSink sink)
{
    debugLogSink.store(sink);
}

QString formatDebugLogLine(QtMsgType type, const QString &timeStamp, const QString &message)
{
    // Indexed by the message type: debug 0, warning 1, critical 2, fatal 3, info 4.
    static const char *const levelWords[] = {"", "Warning: ", "Critical: ", "Fatal: ", "Info: "};
    static_assert(QtDebugMsg == 0 && QtWarningMsg == 1 && QtCriticalMsg == 2 && QtFatalMsg == 3 && QtInfoMsg == 4,
                  "level words follow the Qt message types");
    if (int(type) < 0 || int(type) >= int(std::size(levelWords)))
        return QString();
    // Plain concatenation: a "%1" inside the message must stay as it is.
    return QLatin1Char('[') + timeStamp + QLatin1String("] - ") + QLatin1String(levelWords[type]) + message;
}

QByteArray time_in_HH_MM_SS_MMM()
{
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::time_t seconds = std::time_t(micros / 1000000);
    const int millis = int(micros / 1000 - (long long)seconds * 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    const size_t length = std::strftime(text, sizeof(text), "%H:%M:%S", &local);
    std::snprintf(text + length, sizeof(text) - length, ".%03d", millis);
    return QByteArray(text);
}

void myMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    GlobalSettings *settings = GlobalSettings::existingInstance();
    if (!settings || !settings->getWriteDebugLogs())
        return;
    const DebugLogSink sink = debugLogSink.load();
    if (!sink)
        return;
    // Our own lines name no file or link; Qt's and the libraries' may, and the ring goes out with a problem report.
    QByteArray line = formatDebugLogLine(type, QString::fromUtf8(time_in_HH_MM_SS_MMM()),
                                         LogSafe::withoutAddresses(keptPart(message)))
                          .toUtf8();
    cutToRing(&line);
    sink(line);
}
