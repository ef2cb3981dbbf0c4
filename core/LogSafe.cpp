#include "core/LogSafe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <sodium.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace {

const QByteArray &processKey()
{
    static const QByteArray key = [] {
        QByteArray bytes(crypto_shorthash_KEYBYTES, Qt::Uninitialized);
        QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                             reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
        return bytes;
    }();
    return key;
}

// The login as the system knows it (Qt names its fallback runtime folder after it).
QString loginName()
{
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) != 0 || !found || !found->pw_name)
        return QString();
    return QFile::decodeName(found->pw_name);
}

// Folders whose path names the user: the home folder (as set, and with links resolved) and
// the runtime folder Qt takes without XDG_RUNTIME_DIR, which its warning at start-up names
// ("/tmp/runtime-<login>"). Never the root, which every absolute path starts with.
const QStringList &userFolders()
{
    static const QStringList folders = [] {
        const QString home = QDir::homePath();
        const QString login = loginName();
        QStringList candidates{home, QFileInfo(home).canonicalFilePath()};
        if (!login.isEmpty())
            candidates << QDir::tempPath() + QStringLiteral("/runtime-") + login;
        QStringList found;
        for (const QString &folder : candidates) {
            if (folder.size() > 1 && !found.contains(folder))
                found << folder;
        }
        return found;
    }();
    return folders;
}

// Every part of the pattern reads the text once: a part starts only where the run of
// characters it takes starts (a look-behind, not \b, which holds inside "a.b.c" at every
// label), and takes its run possessively, so a long hostile line costs what a plain one
// does. A link, a path or a QDebug string goes on over an escaped character ("\"").
QString addressPattern(int matchLimit)
{
    const QString tail = QStringLiteral(R"re([^\s"'<>\\]*+(?:\\.[^\s"'<>\\]*+)*+)re");
    QString pattern;
    if (matchLimit > 0)
        pattern += QStringLiteral("(*LIMIT_MATCH=%1)").arg(matchLimit);
    pattern += QStringLiteral(R"re(QUrl\("(?<qurl>[^"\\]*+(?:\\.[^"\\]*+)*+)"?\)?)re");
    pattern += QStringLiteral(R"re(|(?<![\w+.-])(?<link>[a-z][a-z0-9+.-]*+:/)re") + tail
        + QStringLiteral(R"re(|(?:file|mailto|tel|sms|data|magnet|xmpp|sips?|news|urn|geo|callto|javascript):(?=[^\s"'<>]))re")
        + tail + QLatin1Char(')');
    // A link without its scheme: "//cdn.example.net/...", "//myserver:8443/...".
    pattern += QStringLiteral(R"re(|(?<![\w:/])(?<relative>//[\w-]++(?:(?:\.[\w-]++)++|(?=:\d)))re") + tail
        + QLatin1Char(')');
    // The host of a mail address may be an address in brackets: "bob@[192.168.0.9]".
    pattern += QStringLiteral(
        R"re(|(?<![\w.%+-])(?<mail>[\w.%+-]++@(?:[\w-]++(?:\.[\w-]++)*+|\[(?:ipv6:)?[0-9a-f:.]{2,45}+\])))re");
    pattern += QStringLiteral(R"re(|(?<bracketed>\[(?<inside>[0-9a-f:.]{2,45}+(?:%[\w.-]{1,32}+)?)\](?::\d{1,5})?))re");
    pattern += QStringLiteral(R"re(|(?<![\w.])(?<ip4>(?:\d{1,3}\.){3}\d{1,3}(?!\.?\w)(?::\d{1,5}(?!\w))?))re");
    // A host name with a letter, and a port: "example.org:443", "myserver:8443".
    pattern += QStringLiteral(
        R"re(|(?<![\w.-])(?=[\d.-]*+[^\W\d])(?<hostport>(?<host>[\w-]++(?:\.[\w-]++)*+):\d{1,5}(?![\d.]*\w)))re");
    pattern += QStringLiteral(R"re(|(?<![\w:.])(?<ip6>(?:[0-9a-f]{0,4}:){2,7}[0-9a-f]{0,4}(?:\.\d{1,3}){0,3}(?![\w:])))re");
    const QStringList folders = userFolders();
    if (!folders.isEmpty()) {
        QStringList escaped;
        for (const QString &folder : folders)
            escaped << QRegularExpression::escape(folder);
        const QString folder = QStringLiteral("(?:") + escaped.join(QLatin1Char('|')) + QLatin1Char(')');
        // A path there may hold blanks: a quoted one ends at its closing quote, a bare one
        // takes the rest of its line along.
        pattern += QStringLiteral("|(?<userfolder>(?<=\")") + folder
            + QStringLiteral(R"re((?![^/"\\\s])[^"\\]*+(?:\\.[^"\\]*+)*+|(?<='))re") + folder
            + QStringLiteral(R"re((?![^/'\s])[^']*+|)re") + folder + QStringLiteral(R"re((?![\w.-])[^\n]*+))re");
    }
    // Matches at the end of every text: a search that finds nothing at all has failed.
    pattern += QStringLiteral(R"re(|\z)re");
    return pattern;
}

QRegularExpression &addressExpression()
{
    static QRegularExpression expression(
        addressPattern(0), QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

// The text with each unpaired surrogate made U+FFFD: the matcher refuses a text with one
// (a peer's JSON can carry "\ud800"), and the line's UTF-8 cannot hold it anyway.
QString withoutLoneSurrogates(const QString &text)
{
    QString fixed;
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (fixed.isNull())
            fixed = text;
        fixed[i] = QChar::ReplacementCharacter;
    }
    return fixed.isNull() ? text : fixed;
}

// Four numbers joined by dots: "10.1.2.3".
bool isIp4(const QStringRef &text)
{
    const QVector<QStringRef> parts = text.split(QLatin1Char('.'));
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const QStringRef &part) {
               return !part.isEmpty() && part.size() <= 3
                   && std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); });
           });
}

// An IPv6 address has a "::" or all eight groups (six and an IPv4 address in the last two:
// "0:0:0:0:0:ffff:10.1.2.3"). Outside brackets it needs a digit too: "Face::add" and other
// names of code are none, nor are clock times and "a:b:c" forms.
bool isIp6(const QString &text, bool bracketed)
{
    const int colons = text.count(QLatin1Char(':'));
    const bool groups = text.contains(QLatin1String("::")) || colons == 7
        || (colons == 6 && isIp4(text.midRef(text.lastIndexOf(QLatin1Char(':')) + 1)));
    return groups && (bracketed || std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }));
}

// "Chat.cpp:123", "qlist.h:571", "jsscripts.js:120": where Qt, the page or our code says a
// fault is. None of these endings is a top-level domain.
bool isSourceLocation(const QString &host)
{
    static const QStringList sourceEndings{QStringLiteral("c"),   QStringLiteral("h"),    QStringLiteral("cpp"),
                                           QStringLiteral("cxx"), QStringLiteral("hpp"),  QStringLiteral("hxx"),
                                           QStringLiteral("hh"),  QStringLiteral("js"),   QStringLiteral("qml"),
                                           QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("css"),
                                           QStringLiteral("ui")};
    const int dot = host.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && sourceEndings.contains(host.mid(dot + 1), Qt::CaseInsensitive);
}

QString unescaped(QString text)
{
    // One pass: "\\\"" is a backslash and a quote.
    QString plain;
    plain.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size())
            ++i;
        plain += text.at(i);
    }
    return plain;
}

// What an address found becomes; a null text for what only looks like one.
QString masked(const QRegularExpressionMatch &match)
{
    const auto has = [&match](const char *group) { return match.capturedStart(QLatin1String(group)) >= 0; };
    if (has("qurl"))
        return LogSafe::link(QUrl(unescaped(match.captured(QStringLiteral("qurl")))));
    const QString found = match.captured();
    if (has("link") || has("relative"))
        return LogSafe::link(QUrl(unescaped(found)));
    if (has("userfolder"))
        return LogSafe::file(unescaped(found));
    if (has("bracketed")) {
        // "[12:30:45.123]" is a time; "[192.168.1.20]" and "[dead::beef]:443" are addresses.
        const QString inside = match.captured(QStringLiteral("inside"));
        if (!isIp6(inside, true) && !(isIp4(QStringRef(&inside)) && inside != QCoreApplication::applicationVersion()))
            return QString();
    }
    if (has("ip6") && !isIp6(found, false))
        return QString();
    if (has("hostport") && isSourceLocation(match.captured(QStringLiteral("host"))))
        return QString();
    // The program's version has four parts too; support needs it in the report.
    if (has("ip4") && found == QCoreApplication::applicationVersion())
        return QString();
    return QStringLiteral("address ") + LogSafe::tag(found);
}

// One stretch of a text and what it is written as.
struct Cut {
    int start;
    int end;
    QString with;
    // A quoted span, written as one tag once it is known where it ends.
    bool span = false;
    // The rest of the text, which the matcher did not read.
    bool hidden = false;
};

// The addresses of the text, in order, each with its tag; should the matcher give up, a last
// cut hides the rest of the text.
QVector<Cut> addressCuts(const QString &text)
{
    QVector<Cut> cuts;
    int from = 0;
    for (QRegularExpressionMatchIterator it = addressExpression().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() == text.size())
            return cuts;
        QString with = masked(match);
        if (!with.isNull())
            cuts.append({match.capturedStart(), match.capturedEnd(), std::move(with)});
        from = match.capturedEnd();
    }
    cuts.append({from, int(text.size()), QStringLiteral("<hidden>"), false, true});
    return cuts;
}

QString applied(const QString &text, const QVector<Cut> &cuts)
{
    QString result;
    result.reserve(text.size());
    int from = 0;
    for (const Cut &cut : cuts) {
        result += text.midRef(from, cut.start - from);
        result += cut.with;
        from = cut.end;
    }
    result += text.midRef(from);
    return result;
}

QChar closingQuoteOf(QChar c)
{
    switch (c.unicode()) {
    case '\'':
    case '"':
        return c;
    case 0x2018: // ‘
        return QChar(0x2019);
    case 0x201C: // “
        return QChar(0x201D);
    default:
        return QChar();
    }
}

// The contents of the quoted spans of a text: 'x', "x", ‘x’, “x”. A quote opens a span only
// where no letter or digit goes before it and closes one only where none follows, so the
// apostrophe of "can't" does neither; a backslash escapes what follows it, as QDebug writes
// a quote inside a string. A span that is not closed (a message cut short) runs to the end.
QVector<Cut> quotedSpans(const QString &text)
{
    const int size = text.size();
    const auto wordAt = [&text, size](int i) {
        return i >= 0 && i < size && (text.at(i).isLetterOrNumber() || text.at(i) == QLatin1Char('_'));
    };
    QVector<Cut> spans;
    for (int i = 0; i < size; ++i) {
        if (text.at(i) == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        const QChar closing = closingQuoteOf(text.at(i));
        if (closing.isNull() || wordAt(i - 1))
            continue;
        int end = i + 1;
        while (end < size && !(text.at(end) == closing && !wordAt(end + 1)))
            end += text.at(end) == QLatin1Char('\\') ? 2 : 1;
        end = std::min(end, size);
        spans.append({i + 1, end, QString(), true});
        i = end;
    }
    return spans;
}

bool startsWithScheme(const QString &text)
{
    const auto schemeCharacter = [](QChar c) {
        return (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('+') || c == QLatin1Char('.')
            || c == QLatin1Char('-');
    };
    if (text.isEmpty() || !text.at(0).isLetter() || text.at(0).unicode() >= 128)
        return false;
    int i = 1;
    while (i < text.size() && schemeCharacter(text.at(i)))
        ++i;
    return i < text.size() && text.at(i) == QLatin1Char(':');
}

// A quoted span that holds an address or a path, as one tag.
QString spanTag(const QString &content)
{
    const QString plain = unescaped(content);
    if (startsWithScheme(plain))
        return LogSafe::link(QUrl(plain));
    if (plain.contains(QLatin1Char('/')))
        return LogSafe::file(plain);
    return QStringLiteral("address ") + LogSafe::tag(plain);
}

// The cuts of the addresses and the spans that hold an address (a cut inside) or a path (a
// "/"), in one ordered list; a span takes the addresses it overlaps with it.
QVector<Cut> withSpans(const QString &text, const QVector<Cut> &cuts, const QVector<Cut> &spans)
{
    QVector<Cut> merged;
    int nextCut = 0;
    int nextSpan = 0;
    // Cuts overlapping the span in hand, the first of them included.
    int firstOverlap = 0;
    while (nextCut < cuts.size() || nextSpan < spans.size()) {
        const bool takeSpan = nextSpan < spans.size()
            && (nextCut == cuts.size() || spans.at(nextSpan).start < cuts.at(nextCut).start);
        if (takeSpan) {
            const Cut &span = spans.at(nextSpan++);
            while (firstOverlap < cuts.size() && cuts.at(firstOverlap).end <= span.start)
                ++firstOverlap;
            const bool holds = (firstOverlap < cuts.size() && cuts.at(firstOverlap).start < span.end)
                || text.midRef(span.start, span.end - span.start).contains(QLatin1Char('/'));
            if (!holds)
                continue;
        }
        const Cut &next = takeSpan ? spans.at(nextSpan - 1) : cuts.at(nextCut++);
        if (merged.isEmpty() || next.start >= merged.last().end) {
            merged.append(next);
            continue;
        }
        // Cuts never overlap each other, nor spans: one of the two is a span. One that holds
        // the other ("QUrl(\"...\")" its quotes) stays as it is.
        Cut &last = merged.last();
        last.hidden = last.hidden || next.hidden;
        if (next.end > last.end) {
            last.end = next.end;
            last.span = true;
        }
    }
    for (Cut &cut : merged) {
        if (cut.hidden)
            cut.with = QStringLiteral("<hidden>");
        else if (cut.span)
            cut.with = spanTag(text.mid(cut.start, cut.end - cut.start));
    }
    return merged;
}

// Whether the text could hold an address, a path or a user's folder at all.
bool mayHoldAddress(const QString &text, bool paths)
{
    const QStringList &folders = userFolders();
    return text.contains(QLatin1Char(':')) || text.contains(QLatin1Char('@')) || text.contains(QLatin1Char('.'))
        || (paths && text.contains(QLatin1Char('/')))
        || std::any_of(folders.begin(), folders.end(), [&](const QString &folder) { return text.contains(folder); });
}

} // namespace

QString LogSafe::tag(const QString &value)
{
    // SipHash: a keyed hash made for short values, some hundred times quicker than an HMAC,
    // which a hostile line of thousands of addresses would otherwise pay for each one.
    const QByteArray bytes = value.toUtf8();
    unsigned char mac[crypto_shorthash_BYTES];
    crypto_shorthash(mac, reinterpret_cast<const unsigned char *>(bytes.constData()), quint64(bytes.size()),
                     reinterpret_cast<const unsigned char *>(processKey().constData()));
    return QLatin1Char('#') + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(mac), 4).toHex());
}

QString LogSafe::file(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("no file");
    return QStringLiteral("file ") + tag(path);
}

QString LogSafe::link(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const QString kind = scheme.isEmpty() ? QStringLiteral("link") : scheme + QStringLiteral(" link");
    return kind + QLatin1Char(' ') + tag(url.toString());
}

QString LogSafe::withoutAddresses(const QString &original)
{
    // Every address holds a ":", an "@" or a dot, and a path in the user's folders that
    // folder; most lines are passed over at once.
    if (!mayHoldAddress(original, false))
        return original;
    const QString text = withoutLoneSurrogates(original);
    return applied(text, addressCuts(text));
}

QString LogSafe::foreignWithoutAddresses(const QString &original)
{
    if (!mayHoldAddress(original, true))
        return original;
    const QString text = withoutLoneSurrogates(original);
    return applied(text, withSpans(text, addressCuts(text), quotedSpans(text)));
}

void LogSafe::setMatchLimitForTesting(int limit)
{
    addressExpression() = QRegularExpression(
        addressPattern(limit), QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}
