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

// Whether c may be part of an address, a host or a word: letters, digits and the signs that
// join them in an address ("10.0.0.1", "[fe80::1%eth0]", "a+b@c-d.org", "/a~b/c_d"). Every
// other character ends whatever went before it.
bool joinsAddress(QChar c)
{
    static const QString joiners = QStringLiteral(".:@/\\%+-_~[]");
    // A half of a character outside the first plane is taken as part of a word.
    return c.isLetterOrNumber() || c.isMark() || c.isSurrogate() || joiners.contains(c);
}

// The part of a message that a line of the ring can hold: a peer's frame may be megabytes,
// and what the ring would drop is neither scrubbed nor copied nor queued. The cut goes back
// to the last character that ends a word, a blank or any other: the rest of the word it went
// through could complete an address ("10.0.0" of "10.0.0.1"), so that word goes too. A
// message with no such character before the cut is one word, and hidden.
QString keptPart(const QString &message)
{
    if (message.size() <= maxDebugLogLineBytes)
        return message;
    int end = maxDebugLogLineBytes;
    while (end > 0 && joinsAddress(message.at(end - 1)) && joinsAddress(message.at(end)))
        --end;
    if (end == 0)
        return QStringLiteral("<hidden>");
    return message.left(end);
}

// A line of ours: logged in one of our categories ("zelvo.*").
bool isOwnLine(const QMessageLogContext &context)
{
    return context.category && qstrncmp(context.category, "zelvo.", 6) == 0;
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

void myMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    GlobalSettings *settings = GlobalSettings::existingInstance();
    if (!settings || !settings->getWriteDebugLogs())
        return;
    const DebugLogSink sink = debugLogSink.load();
    if (!sink)
        return;
    // The ring goes out with a problem report. Our own lines name no file or link (they log
    // its tag); Qt's and the libraries' may, and quote it: a quoted address or path goes whole.
    const QString kept = keptPart(message);
    const QString safe = isOwnLine(context) ? LogSafe::withoutAddresses(kept) : LogSafe::foreignWithoutAddresses(kept);
    QByteArray line = formatDebugLogLine(type, QString::fromUtf8(time_in_HH_MM_SS_MMM()), safe).toUtf8();
    cutToRing(&line);
    sink(line);
}
