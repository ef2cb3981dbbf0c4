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
    pattern += QStringLiteral(R"re(|(?<![\w.%+-])(?<mail>[\w.%+-]++@[\w-]++(?:\.[\w-]++)*+))re");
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

// An IPv6 address has a "::" or all eight groups, and a digit; clock times and "a:b:c"
// forms are none.
bool isIp6(const QString &text)
{
    const bool groups = text.contains(QLatin1String("::")) || text.count(QLatin1Char(':')) == 7;
    return groups && std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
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

QString masked(const QRegularExpressionMatch &match)
{
    const QString found = match.captured();
    const auto has = [&match](const char *group) { return match.capturedStart(QLatin1String(group)) >= 0; };
    if (has("qurl"))
        return LogSafe::link(QUrl(unescaped(match.captured(QStringLiteral("qurl")))));
    if (has("link") || has("relative"))
        return LogSafe::link(QUrl(unescaped(found)));
    if (has("userfolder"))
        return LogSafe::file(unescaped(found));
    if (has("bracketed") && !isIp6(match.captured(QStringLiteral("inside"))))
        return found;
    if (has("ip6") && !isIp6(found))
        return found;
    if (has("hostport") && isSourceLocation(match.captured(QStringLiteral("host"))))
        return found;
    // The program's version has four parts too; support needs it in the report.
    if (has("ip4") && found == QCoreApplication::applicationVersion())
        return found;
    return QStringLiteral("address ") + LogSafe::tag(found);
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
    const QStringList &folders = userFolders();
    if (!original.contains(QLatin1Char(':')) && !original.contains(QLatin1Char('@'))
        && !original.contains(QLatin1Char('.'))
        && std::none_of(folders.begin(), folders.end(), [&](const QString &folder) { return original.contains(folder); }))
        return original;
    const QString text = withoutLoneSurrogates(original);
    QString result;
    int from = 0;
    for (QRegularExpressionMatchIterator it = addressExpression().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() == text.size()) {
            result += text.midRef(from);
            return result;
        }
        result += text.midRef(from, match.capturedStart() - from);
        result += masked(match);
        from = match.capturedEnd();
    }
    // The matcher gave up (one of its limits): what it did not read may hold anything.
    result += QLatin1String("<hidden>");
    return result;
}

void LogSafe::setMatchLimitForTesting(int limit)
{
    addressExpression() = QRegularExpression(
        addressPattern(limit), QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}
