#include "tests/testsupport/DesktopDriver.h"

#include "tests/testsupport/XWindows.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

namespace {

const int xdotoolTimeoutMs = 10000;
const int focusAttempts = 3;
const int focusWaitMs = 1000;

QString number(int value)
{
    return QString::number(value);
}

} // namespace

DesktopDriver::DesktopDriver() = default;

DesktopDriver::~DesktopDriver()
{
    if (tray) {
        tray->kill();
        tray->waitForFinished(5000);
        delete tray;
    }
}

QString DesktopDriver::missing()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return QStringLiteral("needs an X server (xvfb-run)");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return QStringLiteral("needs xdotool");
    if (!XWindows::available())
        return QStringLiteral("cannot reach the X server");
    return {};
}

bool DesktopDriver::managed()
{
    return XWindows::managed();
}

namespace {

// Runs a tool of the X desktop and gives its standard output; empty when it failed.
QString runTool(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(xdotoolTimeoutMs)) {
        qWarning() << "DesktopDriver:" << tool << arguments << "did not end in" << xdotoolTimeoutMs << "ms";
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

QString DesktopDriver::xdotool(const QStringList &arguments)
{
    return runTool(QStringLiteral("xdotool"), arguments);
}

bool DesktopDriver::hasSoundServer()
{
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER");
}

QList<qint64> DesktopDriver::soundServerClients()
{
    // "application.process.id = "1234"" in each client's properties.
    QList<qint64> clients;
    for (const QString &line : runTool(QStringLiteral("pactl"), {"list", "clients"}).split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("application.process.id = ")))
            clients << line.section(QLatin1Char('"'), 1, 1).toLongLong();
    }
    return clients;
}

QStringList DesktopDriver::visibleWindows(qint64 pid)
{
    return XWindows::ofProcess(pid, true);
}

QString DesktopDriver::windowNamed(qint64 pid, const QString &title)
{
    for (const QString &window : visibleWindows(pid)) {
        if (XWindows::name(window) == title)
            return window;
    }
    return {};
}

QString DesktopDriver::minimizedWindowNamed(qint64 pid, const QString &title)
{
    for (const QString &window : XWindows::ofProcess(pid, false)) {
        if (XWindows::minimized(window) && XWindows::name(window) == title)
            return window;
    }
    return {};
}

QString DesktopDriver::waitForWindow(qint64 pid, const QString &title, int timeoutMs)
{
    QString window;
    (void)QTest::qWaitFor([&] { return !(window = windowNamed(pid, title)).isEmpty(); }, timeoutMs);
    return window;
}

QString DesktopDriver::mainWindowOf(qint64 pid)
{
    for (const QString &window : visibleWindows(pid)) {
        // Not the tray icon, which may be wider than high while it docks.
        const QRect place = geometryOf(window);
        if (place.width() > 100 && place.height() > 100)
            return window;
    }
    return {};
}

QString DesktopDriver::trayIconOf(qint64 pid)
{
    for (const QString &window : visibleWindows(pid)) {
        const QRect place = geometryOf(window);
        if (place.width() > 0 && place.width() <= 64 && place.height() <= 64)
            return window;
    }
    return {};
}

QRect DesktopDriver::geometryOf(const QString &window)
{
    return XWindows::geometry(window);
}

QRect DesktopDriver::frameOf(const QString &window)
{
    return geometryOf(window).marginsAdded(XWindows::frameExtents(window));
}

void DesktopDriver::move(const QString &window, const QPoint &topLeft)
{
    // xdotool's --sync would wait for good for a window already there, and can return before
    // the server has the place: wait for the place instead.
    if (frameOf(window).topLeft() == topLeft)
        return;
    // A window manager places a window by the reference point of its gravity: the frame's top
    // left, or for static gravity the window's own.
    const QMargins frame = XWindows::frameExtents(window);
    const QPoint asked = XWindows::staticGravity(window) ? topLeft + QPoint(frame.left(), frame.top()) : topLeft;
    xdotool({"windowmove", window, number(asked.x()), number(asked.y())});
    if (!QTest::qWaitFor([&] { return frameOf(window).topLeft() == topLeft; }, 2000))
        qWarning() << "DesktopDriver: window" << window << "did not move to" << topLeft << "but to"
                   << frameOf(window).topLeft();
}

void DesktopDriver::pointTo(const QPoint &onScreen)
{
    // --sync waits until the pointer leaves where it was: already there, it would wait for good.
    if (XWindows::pointer() != onScreen)
        xdotool({"mousemove", "--sync", number(onScreen.x()), number(onScreen.y())});
}

void DesktopDriver::pointTo(const QString &window, const QPoint &point)
{
    pointTo(geometryOf(window).topLeft() + point);
}

void DesktopDriver::raise(const QString &window)
{
    if (!managed()) {
        xdotool({"windowraise", window});
        return;
    }
    // A raise from outside the manager restacks the window inside its frame only: ask the
    // manager, as a pager does, and wait until it is done so that a click lands on the window.
    xdotool({"windowactivate", window});
    (void)QTest::qWaitFor([&] { return XWindows::activeWindow() == window; }, focusWaitMs);
}

bool DesktopDriver::focus(const QString &window)
{
    // Keys go wherever the X focus is, and another client's window can take it meanwhile:
    // typed into a chat window, Return sends them. Nothing is typed until it is here.
    for (int attempt = 0; attempt < focusAttempts; ++attempt) {
        // A window manager focuses the window it activates.
        raise(window);
        if (!managed() || attempt > 0)
            xdotool({"windowfocus", window});
        if (QTest::qWaitFor([&] { return XWindows::focusWindow() == window; }, focusWaitMs))
            return true;
    }
    qWarning() << "DesktopDriver: window" << window << "did not take the keyboard focus";
    return false;
}

void DesktopDriver::click(const QString &window, const QPoint &point, int button, int repeat)
{
    raise(window);
    pointTo(window, point);
    xdotool({"click", "--repeat", number(repeat), "--delay", "80", number(button)});
    QTest::qWait(150);
}

void DesktopDriver::type(const QString &window, const QString &text)
{
    if (focus(window))
        xdotool({"type", "--delay", "30", text});
}

void DesktopDriver::keys(const QString &window, const QStringList &keys)
{
    if (focus(window))
        xdotool(QStringList{"key", "--delay", "60"} + keys);
}

QImage DesktopDriver::grab(const QString &window)
{
    return QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong())).toImage();
}

bool DesktopDriver::waitForChange(const QString &window, const QImage &before, int timeoutMs)
{
    return QTest::qWaitFor([&] { return grab(window) != before; }, timeoutMs);
}

bool DesktopDriver::retry(const std::function<void()> &act, const std::function<bool()> &done, int tries,
                          int tryMs)
{
    for (int attempt = 0; attempt < tries; ++attempt) {
        act();
        if (QTest::qWaitFor(done, tryMs))
            return true;
    }
    return false;
}

QPoint DesktopDriver::spotOf(const QWidget *part)
{
    if (!part)
        return {-1, -1};
    return part->mapTo(part->window(), part->rect().center());
}

void DesktopDriver::layOutTwin(QWidget *twin, const QSize &size)
{
    twin->setAttribute(Qt::WA_DontShowOnScreen);
    twin->resize(size);
    twin->show();
    // The layout settles over a few posted events.
    QTest::qWait(50);
    twin->resize(size);
    QCoreApplication::processEvents();
}

void DesktopDriver::setScreenshotFolder(const QString &path)
{
    folder = path;
    QDir().mkpath(folder);
}

QString DesktopDriver::screenshot(const QString &window, const QString &name)
{
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong()));
    const QString path = QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(++taken, 2, 10, QLatin1Char('0')).arg(name));
    if (picture.isNull() || !picture.save(path))
        return {};
    last = path;
    return path;
}

QString DesktopDriver::screenshotScreen(const QString &name)
{
    return screenshot(QStringLiteral("0"), name);
}

bool DesktopDriver::startTray(QString *error)
{
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
        *error = QStringLiteral("needs trayer for a system tray");
        return false;
    }
    return tray || restartTray(error);
}

bool DesktopDriver::restartTray(QString *error)
{
    if (tray) {
        tray->kill();
        tray->waitForFinished(5000);
        delete tray;
        tray = nullptr;
        // The old panel's selection must be gone before the new one takes it.
        (void)QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 3000);
    }
    tray = new QProcess;
    tray->start(QStringLiteral("trayer"), {"--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                           "--width", "160", "--height", "32"});
    if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) {
        *error = QStringLiteral("no system tray came up");
        return false;
    }
    return true;
}

bool DesktopDriver::quitFromTray(qint64 pid, const std::function<bool()> &ended, int timeoutMs, QString *error)
{
    QString reason;
    for (int attempt = 0; attempt < 6 && !ended(); ++attempt) {
        QString icon;
        if (!QTest::qWaitFor([&] { return ended() || !(icon = trayIconOf(pid)).isEmpty(); }, 10000)) {
            // The icon never docked: a new panel makes the program dock it again.
            reason = QStringLiteral("the tray icon did not dock");
            screenshotScreen(QStringLiteral("tray-no-icon"));
            if (!restartTray(error))
                return false;
            continue;
        }
        if (ended())
            break;
        const QStringList before = visibleWindows(pid);
        const QPoint middle = geometryOf(icon).center();
        if (attempt % 2 == 0) {
            pointTo(middle);
            xdotool({"click", "3"});
        } else {
            // The panel now and then keeps the pointer's clicks: this one goes to the icon itself.
            pointTo(middle);
            xdotool({"click", "--window", icon, "3"});
        }
        QString menu;
        const auto menuShown = [&] {
            for (const QString &window : visibleWindows(pid)) {
                if (!before.contains(window)) {
                    menu = window;
                    return true;
                }
            }
            return ended();
        };
        if (!QTest::qWaitFor(menuShown, 3000)) {
            reason = QStringLiteral("the tray menu did not open");
            screenshotScreen(QStringLiteral("tray-no-menu"));
            continue;
        }
        if (ended())
            break;
        screenshot(menu, QStringLiteral("tray-menu"));
        // With nothing picked yet, Up picks the last entry: Quit.
        xdotool({"key", "--delay", "60", "Up", "Return"});
        if (QTest::qWaitFor(ended, timeoutMs))
            break;
        reason = QStringLiteral("the process did not end after Quit");
        screenshotScreen(QStringLiteral("tray-quit-ignored"));
    }
    if (ended())
        return true;
    *error = reason + QStringLiteral(" (last screenshot: %1)").arg(last);
    return false;
}
