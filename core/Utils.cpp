/*
 * Independent helpers for object deletion, random names, icons, durations, font sizes and text
 * replacement; none keeps state that callers can change. The icon functions form a chain:
 * getScaledIcon finds the screen ratio, scaledPixmap loads and scales the picture, and iconOf
 * wraps it. An unreadable picture passes through that chain as a null pixmap and ends as an empty
 * icon.
 */
#include "core/Utils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QObject>
#include <QPixmap>
#include <QRegularExpression>
#include <QStringList>

#include <sodium.h>

#include <cmath>

// The last shared pointer may be dropped on any thread or within one of the object's own slots;
// deleteLater postpones the deletion until neither matters.
void Utils::deleteLaterDeleter(QObject *object)
{
    if (object)
        object->deleteLater();
}

QString Utils::randomString(int n)
{
    // These strings name attachments on the file server: they must not be guessable.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Repeated calls are harmless: sodium_init returns 1 once the library is ready and a negative
    // value on failure. Callers must expect an empty string then.
    if (sodium_init() < 0)
        return QString();
    QString result;
    result.reserve(qMax(n, 0));
    // The alphabet has 26 letters and 10 digits, so the drawn index runs from 0 to 35 and never
    // reaches the closing null character. randombytes_uniform avoids the bias of a plain
    // remainder.
    for (int i = 0; i < n; ++i)
        result.append(QLatin1Char(alphabet[randombytes_uniform(36)]));
    return result;
}

QIcon Utils::getScaledIcon(const QString &path, const QSize &size)
{
    // Stays 1.0 without a GUI application, where qGuiApp cannot be used.
    qreal ratio = 1.0;
    // The desktop's ratio, as a window not yet shown has it.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        ratio = qGuiApp->devicePixelRatio();
    return getScaledIcon(path, size, ratio);
}

QIcon Utils::getScaledIcon(const QString &path, const QSize &size, qreal devicePixelRatio)
{
    return iconOf(scaledPixmap(path, size, devicePixelRatio));
}

QPixmap Utils::scaledPixmap(const QString &path, const QSize &size, qreal devicePixelRatio)
{
    QPixmap pixmap(path);
    if (pixmap.isNull())
        return pixmap;
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // scaled works in device pixels: 15 x 15 at ratio 1.5 asks for 23 x 23, as 22.5 is rounded up.
    // The aspect ratio is kept, so a wide picture ends up lower than the box.
    const QSize scaled(qRound(size.width() * devicePixelRatio), qRound(size.height() * devicePixelRatio));
    return pixmap.scaled(scaled, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QIcon Utils::iconOf(const QPixmap &pixmap)
{
    QIcon icon;
    if (pixmap.isNull())
        return icon;
    icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    // Without a Selected picture Qt would derive a tinted one for selected items; giving the same
    // pixmap keeps the icon unchanged there.
    icon.addPixmap(pixmap, QIcon::Selected, QIcon::Off);
    return icon;
}

QString Utils::languageFromCode(const QString &code)
{
    if (code == QLatin1String("ru"))
        return QStringLiteral("Русский");
    if (code == QLatin1String("en"))
        return QStringLiteral("English");
    // An unlisted code is returned as it came, so there is still something to show.
    return code;
}

QString Utils::seconds_to_DHMS(int seconds, bool longForm)
{
    // The limit is 365 days. Exactly 365 days is still spelled out, as 12 months of 30 days and 5
    // days.
    if (seconds > 31536000)
        return QStringLiteral("∞");

    // Negative input counts as 0, and units that are zero are left out, so both give an empty
    // string.
    const int total = qMax(seconds, 0);
    const int secs = total % 60;
    const int minutes = (total / 60) % 60;
    const int hours = (total / 3600) % 24;
    const int allDays = total / 86400;

    int months = 0;
    int weeks = 0;
    int days = 0;
    // A month is 30 days, and weeks are used below that only. 45 days become 1 month and 15 days;
    // 10 days become 1 week and 3 days.
    if (total >= 2592000) {
        months = total / 2592000;
        days = allDays % 30;
    } else {
        if (total >= 604800)
            weeks = total / 604800;
        days = allDays % 7;
    }

    // QT_TRANSLATE_NOOP only marks a text for the translation tools; this lookup must name the
    // same context, "QObject", to find it. Long units carry their own leading space, short ones
    // none: 93784 seconds in short form is "1d 2h 3m 4s".
    auto unit = [](const char *text) { return QCoreApplication::translate("QObject", text); };

    QStringList parts;
    if (months)
        parts << QString::number(months) + (longForm ? unit(QT_TRANSLATE_NOOP("QObject", " month")) : unit(QT_TRANSLATE_NOOP("QObject", "M")));
    if (weeks)
        parts << QString::number(weeks)
                     + (longForm ? (total < 1209600 ? unit(QT_TRANSLATE_NOOP("QObject", " week")) : unit(QT_TRANSLATE_NOOP("QObject", " weeks"))) : unit(QT_TRANSLATE_NOOP("QObject", "w")));
    if (days)
        parts << QString::number(days) + (longForm ? (days == 1 ? unit(QT_TRANSLATE_NOOP("QObject", " day")) : unit(QT_TRANSLATE_NOOP("QObject", " days"))) : unit(QT_TRANSLATE_NOOP("QObject", "d")));
    if (hours)
        parts << QString::number(hours)
                     + (longForm ? (hours == 1 ? unit(QT_TRANSLATE_NOOP("QObject", " hour")) : unit(QT_TRANSLATE_NOOP("QObject", " hours"))) : unit(QT_TRANSLATE_NOOP("QObject", "h")));
    if (minutes)
        parts << QString::number(minutes)
                     + (longForm ? (minutes == 1 ? unit(QT_TRANSLATE_NOOP("QObject", " minute")) : unit(QT_TRANSLATE_NOOP("QObject", " minutes"))) : unit(QT_TRANSLATE_NOOP("QObject", "m")));
    if (secs)
        parts << QString::number(secs)
                     + (longForm ? (secs == 1 ? unit(QT_TRANSLATE_NOOP("QObject", " second")) : unit(QT_TRANSLATE_NOOP("QObject", " seconds"))) : unit(QT_TRANSLATE_NOOP("QObject", "s")));
    return parts.join(QLatin1Char(' '));
}

// A point is 1/72 inch, so 12 points at 96 dpi are 16 pixels. pixelToPointSize is the inverse and
// needs a dpi other than 0.
double Utils::pointToPixelSize(double points, int dpi)
{
    return points * dpi / 72.0;
}

double Utils::pixelToPointSize(double pixels, int dpi)
{
    return pixels * 72.0 / dpi;
}

// Also true for a folder.
bool Utils::fileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

QString Utils::replaceMatches(const QString &text, const QRegularExpression &pattern,
                              const std::function<QString(const QRegularExpressionMatch &)> &replacement)
{
    QString result;
    int from = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    // Copies the text between matches and appends each replacement literally, without searching it
    // again. Bracketing the digit runs of "a1b22c" moves from through 0, 2 and 5 and gives
    // "a[1]b[22]c". Without a match the final append returns the whole text.
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += text.midRef(from, match.capturedStart() - from);
        result += replacement(match);
        from = match.capturedEnd();
    }
    result += text.midRef(from);
    return result;
}
