#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;
class QWidget;

// Drives real client processes under an X server the way a user would: finds their windows
// by process and title with xdotool, moves, focuses, clicks and types into them, and takes
// screenshots. The desktop of the e2e tests (tests/desktop-session.sh) has a window manager,
// which frames, stacks and focuses the windows: the driver asks it to, as a user's clicks
// would. Without one (bare xvfb-run) the driver raises and focuses the windows itself. Either
// way every click raises its window first and typing focuses it.
//
// GUI thread of the test program.
class DesktopDriver
{
public:
    DesktopDriver();
    ~DesktopDriver();
    DesktopDriver(const DesktopDriver &) = delete;
    DesktopDriver &operator=(const DesktopDriver &) = delete;

    // Why driving cannot work here (no X server, no xdotool); empty when it can.
    static QString missing();
    // Whether a window manager runs on the display (one that answers for the desktops).
    static bool managed();
    // Whether the desktop has a sound server (PULSE_SERVER, as desktop-session.sh sets it).
    static bool hasSoundServer();
    // The processes connected to the sound server: a client connects when it first plays.
    static QList<qint64> soundServerClients();

    // Runs xdotool and gives its standard output; empty when it failed.
    static QString xdotool(const QStringList &arguments);

    // The visible top-level windows of a process.
    static QStringList visibleWindows(qint64 pid);
    // A visible window of the process whose title is exactly title; empty when none.
    static QString windowNamed(qint64 pid, const QString &title);
    // Waits up to timeoutMs for such a window.
    static QString waitForWindow(qint64 pid, const QString &title, int timeoutMs);
    // A window of the process whose title is exactly title and that the window manager keeps
    // minimized (iconified: not shown); empty when none.
    static QString minimizedWindowNamed(qint64 pid, const QString &title);
    // The large visible window of the process: its main window while no other is open.
    static QString mainWindowOf(qint64 pid);
    // A small visible window of the process: its tray icon, docked in the panel.
    static QString trayIconOf(qint64 pid);
    // The window's place on the screen: its contents, without the window manager's frame.
    // Points in a window's own coordinates count from its top left.
    static QRect geometryOf(const QString &window);
    // The window with its frame (title bar and borders), as a user sees it on the screen.
    static QRect frameOf(const QString &window);

    // Moves the window so that its frame's top left is at topLeft.
    static void move(const QString &window, const QPoint &topLeft);
    // Moves the pointer to a point on the screen, or in a window's own coordinates.
    static void pointTo(const QPoint &onScreen);
    static void pointTo(const QString &window, const QPoint &point);
    // Brings the window to the top (with a window manager: activates it, as a click would).
    static void raise(const QString &window);
    // Raises the window and gives it the keyboard focus; false when it did not take it.
    static bool focus(const QString &window);
    // Raises the window and clicks (button 1 left, 3 right) at a point in its own coordinates.
    static void click(const QString &window, const QPoint &point, int button = 1, int repeat = 1);
    // Focuses the window and types text or presses keys ("Return", "ctrl+a"); nothing when
    // the window does not take the focus.
    static void type(const QString &window, const QString &text);
    static void keys(const QString &window, const QStringList &keys);

    static QImage grab(const QString &window);
    // Waits until the window looks different from before.
    static bool waitForChange(const QString &window, const QImage &before, int timeoutMs);
    // Repeats act until done() holds (each try waits up to tryMs for it): a process that
    // has just mapped its window may not answer input yet.
    static bool retry(const std::function<void()> &act, const std::function<bool()> &done, int tries, int tryMs);

    // The center of part, in the coordinates of its top-level widget: a twin of a client's
    // window, made in the test program at the real window's size, tells where to click.
    static QPoint spotOf(const QWidget *part);
    // Lays a twin out at size without mapping it (it must not take the keyboard focus).
    static void layOutTwin(QWidget *twin, const QSize &size);

    // Screenshots go to folder, named "<number>-<name>.png" in the order they are taken.
    void setScreenshotFolder(const QString &folder);
    // Saves a picture of the window; the path, or empty when it could not be taken.
    QString screenshot(const QString &window, const QString &name);
    // Saves a picture of the whole screen.
    QString screenshotScreen(const QString &name);
    QString lastScreenshot() const { return last; }

    // A system tray (trayer) at the bottom right of the screen; false with a reason when none
    // came up.
    bool startTray(QString *error);
    // Picks Quit in the tray menu of the process pid and waits up to timeoutMs for ended() to
    // hold. Every try leaves a screenshot; false with a reason when the process did not end.
    bool quitFromTray(qint64 pid, const std::function<bool()> &ended, int timeoutMs, QString *error);

private:
    bool restartTray(QString *error);

    QString folder;
    QString last;
    int taken = 0;
    QProcess *tray = nullptr;
};
