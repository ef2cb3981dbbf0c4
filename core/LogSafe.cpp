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
#include <vector>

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
    // A link goes from the start of the run of signs its scheme may follow ("-https://...",
    // "bob@https://...", "%bob@https://..."), a login and password before it included
    // ("bob:pw@https://..."); a scheme of these may also be followed by no "/". The run holds
    // every sign a mail address does, or the mail address would take the scheme and leave the rest.
    pattern += QStringLiteral(R"re(|(?<![\w+.@%-])(?<link>(?:[\w+.%-]*+:[\w+.%-]*+@)?(?:[\w+.@%-]*+:/)re")
        + QStringLiteral(
            R"re(|(?:[\w+.@%-]*?[+.@%-])?(?:file|mailto|tel|sms|data|magnet|xmpp|sips?|news|urn|geo|callto|javascript):(?=[^\s"'<>])))re")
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
    pattern += QStringLiteral(R"re(|(?<![\w:.])(?<ip6>(?:[0-9a-f]{0,4}:){2,7}[0-9a-f]{0,4}(?:\.\d{1,3}){0,3}(?![\w:]|\.\d)))re");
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

// One stretch of a text and what it is written as.
struct Cut {
    int start;
    int end;
    QString with;
    // A link: Qt writes its %20 as a blank, so where it ends cannot be told.
    bool link = false;
    // The rest of the text, which the matcher did not read.
    bool hidden = false;
};

bool isProgramVersion(const QString &text)
{
    return text == QCoreApplication::applicationVersion();
}

// A link as a tag; one that QUrl cannot read ("-https://...") tagged as it is written, so that
// two such links still get two tags.
QString linkTag(const QString &text)
{
    const QUrl url(text);
    return url.isValid() ? LogSafe::link(url) : QStringLiteral("link ") + LogSafe::tag(text);
}

// What an address found becomes; a cut with a null text for what only looks like one.
Cut cutOf(const QRegularExpressionMatch &match)
{
    const auto has = [&match](const char *group) { return match.capturedStart(QLatin1String(group)) >= 0; };
    const QString found = match.captured();
    Cut cut{match.capturedStart(), match.capturedEnd(), QString()};
    if (has("qurl")) {
        cut.with = linkTag(unescaped(match.captured(QStringLiteral("qurl"))));
    } else if (has("link") || has("relative")) {
        cut.with = linkTag(unescaped(found));
        cut.link = true;
    } else if (has("userfolder")) {
        cut.with = LogSafe::file(unescaped(found));
    } else if (has("bracketed")) {
        // "[12:30:45.123]" is a time; "[192.168.1.20]" and "[dead::beef]:443" are addresses.
        const QString inside = match.captured(QStringLiteral("inside"));
        if (isIp6(inside, true) || (isIp4(QStringRef(&inside)) && !isProgramVersion(inside)))
            cut.with = QStringLiteral("address ") + LogSafe::tag(found);
    } else if (has("ip6") && !isIp6(found, false)) {
        // Not one, but what follows its last ":" may be: "at 12:30:10.1.2.3".
        const int last = found.lastIndexOf(QLatin1Char(':')) + 1;
        const QString ip4 = found.mid(last);
        if (isIp4(QStringRef(&ip4)) && !isProgramVersion(ip4))
            cut = {cut.start + last, cut.end, QStringLiteral("address ") + LogSafe::tag(ip4)};
    } else if (has("hostport") && isSourceLocation(match.captured(QStringLiteral("host")))) {
        // Left as it is.
    } else if (has("ip4") && isProgramVersion(found)) {
        // The program's version has four parts too; support needs it in the report.
    } else {
        cut.with = QStringLiteral("address ") + LogSafe::tag(found);
    }
    return cut;
}

// The closing quotes, in the order closingQuoteOf gives them an index.
const QString &closingQuotes()
{
    static const QString quotes = QStringLiteral("'\"\u2019\u201D");
    return quotes;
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

// What may stand before an address in the run of characters that holds it: "(/media/...".
bool isOpeningSign(QChar c)
{
    return c == QLatin1Char('(') || c == QLatin1Char('{') || c == QLatin1Char('<') || c == QLatin1Char('=')
        || c == QLatin1Char(',') || c == QLatin1Char(';') || !closingQuoteOf(c).isNull();
}

// The run of characters a position stands in, read once from the start of the text: it
// begins after a blank and the opening signs that follow it, as in Qt's lines, and in our
// own also after a quote of QDebug or JSON ("), which a password is not written with.
struct RunReader
{
    int at = 0;
    int begin = 0;
    // The last ":" of the run; -1 for none.
    int lastColon = -1;

    void readTo(const QString &text, int to)
    {
        for (; at < to; ++at) {
            const QChar c = text.at(at);
            if (c.isSpace() || (c == QLatin1Char('"') && (at == 0 || text.at(at - 1) != QLatin1Char('\\')))) {
                begin = at + 1;
                lastColon = -1;
            } else if (at == begin && isOpeningSign(c)) {
                begin = at + 1;
            } else if (c == QLatin1Char(':')) {
                lastColon = at;
            }
        }
    }
};

// Whether a login goes with the address: an "@" before it ("!@proxy.example:3128"), or in it
// before its first "/" ("x@https://...", "pw:x@https://...", "%bob@tel:...", a mail address).
bool followsLogin(const QString &text, const Cut &cut)
{
    if (cut.start > 0 && text.at(cut.start - 1) == QLatin1Char('@'))
        return true;
    // A QUrl as QDebug writes it holds its login inside its quotes.
    for (int i = cut.start; i < cut.end; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('"'))
            return false;
        if (c == QLatin1Char('@'))
            return true;
    }
    return false;
}

// A login and password before an address ("bob:Hunter2!x@https://...", "bob:p(ss)@...",
// "bob:p@ss!@..."): a password may hold any sign, an "@" too, so the whole run before the
// address goes with it when that run holds a ":", the cuts in it as well. Its tag is made
// once the cut is whole (a run of many addresses would otherwise hash its start again and again).
void takeCredentials(const QString &text, Cut &cut, QVector<Cut> &cuts, RunReader &run)
{
    // Most begin a run of their own ("to anna@example.org"): nothing to read then.
    if (cut.start == 0 || text.at(cut.start - 1).isSpace())
        return;
    run.readTo(text, cut.start);
    if (run.lastColon < run.begin)
        return;
    int start = run.begin;
    while (!cuts.isEmpty() && cuts.last().end > run.begin) {
        start = std::min(start, cuts.last().start);
        cut.link = cut.link || cuts.last().link;
        cuts.removeLast();
    }
    cut.start = start;
    cut.with.clear();
}

// The tags of the cuts that took a login and password along.
QVector<Cut> tagged(const QString &text, QVector<Cut> cuts)
{
    for (Cut &cut : cuts) {
        if (!cut.with.isNull())
            continue;
        const QString found = text.mid(cut.start, cut.end - cut.start);
        cut.with = cut.link ? linkTag(unescaped(found)) : QStringLiteral("address ") + LogSafe::tag(found);
    }
    return cuts;
}

// The addresses of the text, in order, each with its tag; should the matcher give up, a last
// cut hides the rest of the text.
QVector<Cut> addressCuts(const QString &text)
{
    QVector<Cut> cuts;
    RunReader run;
    int from = 0;
    for (QRegularExpressionMatchIterator it = addressExpression().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() == text.size())
            return tagged(text, std::move(cuts));
        Cut cut = cutOf(match);
        if (!cut.with.isNull()) {
            if (followsLogin(text, cut))
                takeCredentials(text, cut, cuts, run);
            cuts.append(std::move(cut));
        }
        from = match.capturedEnd();
    }
    cuts.append({from, int(text.size()), QStringLiteral("<hidden>"), false, true});
    return tagged(text, std::move(cuts));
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

// The contents of a quoted span, and whether it surely ends at its closing quote.
struct Span {
    int start;
    int end;
    bool certain;
};

// The contents of the quoted spans of a text: 'x', "x", ‘x’, “x”. A quote opens a span only
// where no letter or digit goes before it and closes one only where none follows, so the
// apostrophe of "can't" does neither; a backslash escapes what follows it, as QDebug writes
// a quote inside a string. A span that is not closed (a message cut short) runs to the end.
// Its end is sure only where no other quote of its kind stands inside it or anywhere after:
// Qt quotes a link as it is, and a link may hold an apostrophe ("'https://h/a' b.pdf'").
QVector<Span> quotedSpans(const QString &text)
{
    const int size = text.size();
    const QString &quotes = closingQuotes();
    int lastQuote[4] = {-1, -1, -1, -1};
    for (int i = 0; i < size; ++i) {
        if (text.at(i) == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        const int kind = quotes.indexOf(text.at(i));
        if (kind >= 0)
            lastQuote[kind] = i;
    }
    const auto wordAt = [&text, size](int i) {
        return i >= 0 && i < size && (text.at(i).isLetterOrNumber() || text.at(i) == QLatin1Char('_'));
    };
    QVector<Span> spans;
    for (int i = 0; i < size; ++i) {
        if (text.at(i) == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        const QChar closing = closingQuoteOf(text.at(i));
        if (closing.isNull() || wordAt(i - 1))
            continue;
        int end = i + 1;
        bool quoteInside = false;
        while (end < size && !(text.at(end) == closing && !wordAt(end + 1))) {
            quoteInside = quoteInside || text.at(end) == closing;
            end += text.at(end) == QLatin1Char('\\') ? 2 : 1;
        }
        end = std::min(end, size);
        spans.append({i + 1, end, end < size && !quoteInside && lastQuote[quotes.indexOf(closing)] == end});
        i = end;
    }
    return spans;
}

// The scheme at the start of the text when it is one of the well-known ones, lower case;
// any other text before a ":" may be a host or a login ("proxy.example:3128", "bob:pw@host").
QString knownScheme(const QString &text)
{
    static const QStringList schemes{
        QStringLiteral("http"),  QStringLiteral("https"),  QStringLiteral("ftp"),    QStringLiteral("sftp"),
        QStringLiteral("file"),  QStringLiteral("mailto"), QStringLiteral("qrc"),    QStringLiteral("ws"),
        QStringLiteral("wss"),   QStringLiteral("data"),   QStringLiteral("tel"),    QStringLiteral("sms"),
        QStringLiteral("magnet"), QStringLiteral("xmpp"),  QStringLiteral("sip"),    QStringLiteral("sips"),
        QStringLiteral("news"),  QStringLiteral("urn"),    QStringLiteral("geo"),    QStringLiteral("callto"),
        QStringLiteral("javascript"), QStringLiteral("about"), QStringLiteral("blob"), QStringLiteral("smb"),
        QStringLiteral("ftps")};
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0 || colon > 10)
        return QString();
    const QString scheme = text.left(colon).toLower();
    return schemes.contains(scheme) ? scheme : QString();
}

// A stretch of a line of Qt's that holds an address or a path, as one tag.
QString spanTag(const QString &content)
{
    const QString plain = unescaped(content);
    if (!knownScheme(plain).isEmpty())
        return linkTag(plain);
    if (plain.contains(QLatin1Char('/')))
        return LogSafe::file(plain);
    return QStringLiteral("address ") + LogSafe::tag(plain);
}

// What every address and path holds.
bool isAddressSign(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('@') || c == QLatin1Char('.');
}

// The stretches of a line of Qt's or a library's to write as tags. Such a line cannot say
// where an address or a path ends (Qt writes a link's %20 as a blank and quotes the link as
// it is, apostrophes and all), so each stretch fails closed: from the first character that
// may begin an address or a path, a quoted one to the end of its span, one whose end is not
// certain (a link, a path outside quotes, a span whose end is not sure) to the end of the
// line, an address (a mail or an IP address, a host and port) with the whole run of
// characters it stands in ("bob:pw@host:3128"). Time linear in the text's length.
QVector<Cut> foreignCuts(const QString &text, const QVector<Cut> &cuts, const QVector<Span> &spans)
{
    const int size = text.size();
    // signs[i]: the address signs before i; begins[i]: where an address that holds i may
    // begin; runEnds[i]: where the run of characters that holds i ends.
    std::vector<int> signs(size_t(size) + 1, 0);
    std::vector<int> begins(size_t(size), 0);
    int begin = 0;
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        signs[i + 1] = signs[i] + (isAddressSign(c) ? 1 : 0);
        if (c.isSpace() || (begin == i && isOpeningSign(c)))
            begin = i + 1;
        begins[i] = begin;
    }
    std::vector<int> runEnds(size_t(size), size);
    for (int i = size - 1; i >= 0; --i)
        runEnds[i] = text.at(i).isSpace() ? i : (i + 1 < size ? runEnds[i + 1] : size);

    QVector<Cut> found;
    for (const Span &span : spans) {
        const int end = span.certain ? span.end : size;
        if (signs[end] > signs[span.start])
            found.append({span.start, end, QString()});
    }
    // The first "/" outside the spans and the addresses: a path, its end not certain.
    int nextSpan = 0;
    int nextCut = 0;
    for (int i = 0; i < size; ++i) {
        while (nextSpan < spans.size() && spans.at(nextSpan).end <= i)
            ++nextSpan;
        while (nextCut < cuts.size() && cuts.at(nextCut).end <= i)
            ++nextCut;
        const bool inside = (nextSpan < spans.size() && spans.at(nextSpan).start <= i)
            || (nextCut < cuts.size() && cuts.at(nextCut).start <= i);
        if (!inside && text.at(i) == QLatin1Char('/')) {
            found.append({begins[i], size, QString()});
            break;
        }
    }
    nextSpan = 0;
    for (const Cut &cut : cuts) {
        while (nextSpan < spans.size() && spans.at(nextSpan).end <= cut.start)
            ++nextSpan;
        // A quoted one goes with its span.
        if (cut.hidden || (nextSpan < spans.size() && spans.at(nextSpan).start <= cut.start)) {
            found.append(cut);
            continue;
        }
        const int end = cut.link ? size : std::max(cut.end, runEnds[cut.end - 1]);
        const int start = std::min(cut.start, begins[cut.start]);
        found.append({start, end, start == cut.start && end == cut.end ? cut.with : QString(), cut.link});
    }
    std::sort(found.begin(), found.end(), [](const Cut &a, const Cut &b) {
        return a.start < b.start || (a.start == b.start && a.end > b.end);
    });

    QVector<Cut> merged;
    for (const Cut &next : found) {
        if (merged.isEmpty() || next.start >= merged.last().end) {
            merged.append(next);
            continue;
        }
        // One that holds the other ("QUrl(\"...\")" its quotes) stays as it is.
        Cut &last = merged.last();
        last.hidden = last.hidden || next.hidden;
        if (next.end > last.end) {
            last.end = next.end;
            last.with.clear();
        }
    }
    for (Cut &cut : merged) {
        if (cut.hidden)
            cut.with = QStringLiteral("<hidden>");
        else if (cut.with.isEmpty())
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
    // What QUrl takes for a scheme may be a host or a login: "bob:pw@host", "proxy.example:3128".
    const QString scheme = url.scheme().isEmpty() ? QString() : knownScheme(url.scheme() + QLatin1Char(':'));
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
    return applied(text, foreignCuts(text, addressCuts(text), quotedSpans(text)));
}

void LogSafe::setMatchLimitForTesting(int limit)
{
    addressExpression() = QRegularExpression(
        addressPattern(limit), QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}
