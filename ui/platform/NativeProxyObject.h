#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Static desktop helpers; never instantiated.
//
// GUI thread.
class NativeProxyObject : public QObject
{
public:
    NativeProxyObject() = delete;

    // True when the application palette's window colour is dark (lightness
    // below 128), unless a test override is set.
    static bool isDarkMode();

    // Tests only: forces isDarkMode() to the value; nullopt goes back to the palette.
    static void overrideDarkMode(std::optional<bool> dark);

    // Opens the folder holding an existing file in the desktop's file manager.
    // Does nothing for an empty path, a missing file or a folder. The path only
    // ever becomes a file URL: no shell, no command line.
    static void openInFolder(const QString &path);
};
