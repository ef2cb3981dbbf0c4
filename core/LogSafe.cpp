#include "core/LogSafe.h"

#include "core/Utils.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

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

QString LogSafe::withoutFileLinks(const QString &text)
{
    if (!text.contains(QLatin1String("file:"), Qt::CaseInsensitive))
        return text;
    // Up to the first blank or quote: an address as QUrl and QDebug write it.
    static const QRegularExpression fileLink(QStringLiteral(R"((?i)\bfile:[^\s"'<>]*)"));
    return Utils::replaceMatches(text, fileLink, [](const QRegularExpressionMatch &match) {
        return QStringLiteral("file link ") + tag(match.captured());
    });
}
