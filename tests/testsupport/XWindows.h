#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

// What the X server knows of the desktop's windows, asked over a connection of the test
// program's own: on a loaded machine a tool process per question (xdotool, xwininfo, xprop)
// costs a third of a second. Windows go by their X id in decimal, as xdotool names them; a
// window that is gone reads as empty.
//
// GUI thread of the test program.
class XWindows
{
public:
    // Whether the display ($DISPLAY) answers.
    static bool available();
    // Whether a window manager runs that says so (_NET_SUPPORTING_WM_CHECK).
    static bool managed();

    // The windows of a process (_NET_WM_PID) anywhere in the tree, top-level windows inside
    // their frames and icons inside the tray included; only those shown (viewable) or every one.
    static QStringList ofProcess(qint64 pid, bool shownOnly);
    // _NET_WM_NAME, else WM_NAME.
    static QString name(const QString &window);
    // The window's contents on the screen.
    static QRect geometry(const QString &window);
    // The window manager's frame around it (_NET_FRAME_EXTENTS); none without one.
    static QMargins frameExtents(const QString &window);
    // Whether it asks to be placed by its own top left rather than its frame's (static gravity).
    static bool staticGravity(const QString &window);
    // Whether the window manager keeps it minimized (WM_STATE Iconic).
    static bool minimized(const QString &window);
    // The window the manager made active (_NET_ACTIVE_WINDOW); empty when none.
    static QString activeWindow();
    // The window that has the keyboard focus; empty when none.
    static QString focusWindow();
    // Where the pointer is on the screen.
    static QPoint pointer();
};
