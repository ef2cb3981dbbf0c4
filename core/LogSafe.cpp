#include "core/LogSafe.h"

#include "core/Utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace {

const QByteArray &processKey()
{
    static const QByteArray key = [] {
        QByteArray bytes(32, Qt::Uninitialized);
        QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                             reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
        return bytes;
    }();
    return key;
}

} // namespace

QString LogSafe::tag(const QString &value)
{
    const QByteArray mac = QMessageAuthenticationCode::hash(value.toUtf8(), processKey(), QCryptographicHash::Sha256);
    return QLatin1Char('#') + QString::fromLatin1(mac.left(4).toHex());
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

QString LogSafe::withoutAddresses(const QString &text)
{
    // Every address holds a ":", an "@" or a dot; most lines are passed over at once.
    if (!text.contains(QLatin1Char(':')) && !text.contains(QLatin1Char('@')) && !text.contains(QLatin1Char('.')))
        return text;
    // A link ends at the first blank, quote or angle bracket, as QUrl, QDebug and Qt's
    // messages write it; QDebug's QUrl("...") is taken whole, since it may hold blanks.
    static const QRegularExpression address(
        QStringLiteral(R"re(QUrl\("(?<qurl>(?:[^"\\]|\\.)*)"\))re"
                       R"re(|(?<link>\b[a-z][a-z0-9+.-]*:/[^\s"'<>]*)re"
                       R"re(|\b(?:file|mailto|tel|sms|data|magnet|xmpp|sips?|news|urn|geo|callto|javascript):[^\s"'<>]+))re"
                       R"re(|(?<mail>\b[a-z0-9._%+-]+@[a-z0-9-]+(?:\.[a-z0-9-]+)+))re"
                       R"re(|(?<bracketed>\[[0-9a-f]*:[0-9a-f:.%\w]*\](?::\d{1,5})?))re"
                       R"re(|(?<hostport>\b(?:localhost|(?:[a-z0-9-]+\.)+[a-z][a-z0-9-]*|(?:\d{1,3}\.){3}\d{1,3}):\d{1,5}(?![\d.]*\w)))re"
                       R"re(|(?<ip4>(?<![\w.])(?:\d{1,3}\.){3}\d{1,3}(?!\.?\w)))re"
                       R"re(|(?<ip6>(?<![\w:.])(?:[0-9a-f]{0,4}:){2,7}[0-9a-f]{0,4}(?:\.\d{1,3}){0,3}(?![\w:])))re"),
        QRegularExpression::CaseInsensitiveOption);
    return Utils::replaceMatches(text, address, [](const QRegularExpressionMatch &match) {
        const QString found = match.captured();
        if (match.capturedStart(QStringLiteral("qurl")) >= 0) {
            QString url = match.captured(QStringLiteral("qurl"));
            url.replace(QLatin1String("\\\""), QLatin1String("\"")).replace(QLatin1String("\\\\"), QLatin1String("\\"));
            return link(QUrl(url));
        }
        if (match.capturedStart(QStringLiteral("link")) >= 0)
            return link(QUrl(found));
        if (match.capturedStart(QStringLiteral("ip6")) >= 0) {
            // Clock times and "a:b:c" forms are not addresses: an IPv6 address has a "::"
            // or all eight groups, and a digit.
            const bool groups = found.contains(QLatin1String("::")) || found.count(QLatin1Char(':')) == 7;
            if (!groups || std::none_of(found.begin(), found.end(), [](QChar c) { return c.isDigit(); }))
                return found;
        }
        // The program's version has four parts too; support needs it in the report.
        if (match.capturedStart(QStringLiteral("ip4")) >= 0 && found == QCoreApplication::applicationVersion())
            return found;
        return QStringLiteral("address ") + tag(found);
    });
}
