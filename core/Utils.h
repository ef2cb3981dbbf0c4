#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>

class QObject;
class QRegularExpression;
class QRegularExpressionMatch;

// Stateless helpers shared by every subsystem.
class Utils
{
public:
    // Custom deleter of every QSharedPointer to a User, Chat, Message or Device:
    // the object dies on its own thread's event loop.
    static void deleteLaterDeleter(QObject *object);

    // n characters from [a-z0-9], drawn from a cryptographic generator.
    static QString randomString(int n);

    static QIcon getScaledIcon(const QString &path, const QSize &size);
    static QString languageFromCode(const QString &code);
    static QString seconds_to_DHMS(int seconds, bool longForm = true);
    static double pointToPixelSize(double points, int dpi);
    static double pixelToPointSize(double pixels, int dpi);
    static bool fileExists(const QString &path);
    // text with every match of pattern replaced by what replacement makes of it.
    static QString replaceMatches(const QString &text, const QRegularExpression &pattern,
                                  const std::function<QString(const QRegularExpressionMatch &)> &replacement);

    // Same as getScaledIcon, with the device pixel ratio given (the testable core).
    static QIcon getScaledIcon(const QString &path, const QSize &size, qreal devicePixelRatio);
    // The picture of getScaledIcon alone (null when the file cannot be read), and the icon
    // made of such a picture: callers that draw one file many times keep the picture.
    static QPixmap scaledPixmap(const QString &path, const QSize &size, qreal devicePixelRatio);
    static QIcon iconOf(const QPixmap &pixmap);
};
