/*
 * Turns manifest keys into local paths and digests files for the updater, rejecting keys that
 * would lead outside a given folder.
 */
#include "services/UpdaterPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace UpdaterPaths {

bool isSafeKey(const QString &key)
{
    if (key.isEmpty() || QDir::isAbsolutePath(key) || key.contains(QLatin1Char('\\')))
        return false;
    const QStringList segments = key.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        // An empty segment comes from "a//b" or a trailing slash as in "a/".
        if (segment.isEmpty() || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

QString pathUnder(const QString &base, const QString &key)
{
    QString root = QDir::cleanPath(base);
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    // Comparing after cleaning catches climbing keys: base "/app" with "../app2/f" gives
    // "/app2/f", which lacks the prefix "/app/". The size test rejects a key that names the base
    // itself when the base is "/".
    const QString path = QDir::cleanPath(root + key);
    return path.startsWith(root) && path.size() > root.size() ? path : QString();
}

QString joined(const QStringList &parts)
{
    QStringList kept;
    for (const QString &part : parts) {
        if (!part.isEmpty())
            kept << part;
    }
    return kept.join(QLatin1Char('/'));
}

QString fileMd5(const QString &path)
{
    QFile file(path);
    // An empty path, as pathUnder() returns for a rejected key, counts as unreadable.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace UpdaterPaths
