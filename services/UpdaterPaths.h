#pragma once

#include <QString>
#include <QStringList>

// Private to the updater: the file paths it builds from the manifest. Any thread.
namespace UpdaterPaths {

// Whether a manifest key (or folder) is a plain relative path: not absolute, no "\", no "..",
// no empty segment.
bool isSafeKey(const QString &key);

// base + "/" + key, cleaned; empty when that lands outside base.
QString pathUnder(const QString &base, const QString &key);

// The non-empty parts joined with "/".
QString joined(const QStringList &parts);

// The lower-case hexadecimal MD5 of a file's content; a null string when it cannot be read.
QString fileMd5(const QString &path);

} // namespace UpdaterPaths
