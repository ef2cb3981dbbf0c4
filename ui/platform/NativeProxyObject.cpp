/*
 * Judges the appearance from the palette, unless the file-wide override holds a value, and opens a
 * file's folder through Qt's desktop services.
 */
#include "NativeProxyObject.h"

#include "core/Logging.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QUrl>

namespace {
std::optional<bool> darkOverride;
}

bool NativeProxyObject::isDarkMode()
{
    if (darkOverride)
        return *darkOverride;
    // Lightness runs from 0 to 255, so 128 is the middle: a grey window colour of 50 counts as
    // dark, one of 240 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void NativeProxyObject::overrideDarkMode(std::optional<bool> dark)
{
    darkOverride = dark;
}

void NativeProxyObject::openInFolder(const QString &path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!info.isFile())
        return;
    const QString folder = info.absolutePath();
    if (folder.isEmpty())
        return;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        qCWarning(lcApp) << "Could not open the folder of a file in the file manager";
}
