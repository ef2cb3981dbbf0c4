#include "tests/testsupport/DesktopDriver.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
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
    return {};
}

QString DesktopDriver::xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(xdotoolTimeoutMs)) {
        qWarning() << "DesktopDriver: xdotool" << arguments << "did not end in" << xdotoolTimeoutMs << "ms";
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QHash<QString, int> DesktopDriver::shellValues(const QStringList &arguments)
{
    QHash<QString, int> values;
    for (const QString &line : xdotool(arguments).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    return values;
}

QStringList DesktopDriver::visibleWindows(qint64 pid)
{
    return xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString DesktopDriver::windowNamed(qint64 pid, const QString &title)
{
    // xdotool matches names as regular expressions: compare exactly here.
    for (const QString &window : visibleWindows(pid)) {
        if (xdotool({"getwindowname", window}) == title)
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
        if (geometryOf(window).width() > 100)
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
    // "WINDOW=..\nX=..\nY=..\nWIDTH=..\nHEIGHT=..\nSCREEN=.."
    const QHash<QString, int> values = shellValues({"getwindowgeometry", "--shell", window});
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

void DesktopDriver::move(const QString &window, const QPoint &topLeft)
{
    // As with the pointer, --sync would wait for good for a window already there.
    if (geometryOf(window).topLeft() == topLeft)
        return;
    xdotool({"windowmove", "--sync", window, number(topLeft.x()), number(topLeft.y())});
    // Without a window manager --sync can return before the server has it: wait for the place.
    (void)QTest::qWaitFor([&] { return geometryOf(window).topLeft() == topLeft; }, 2000);
}

void DesktopDriver::pointTo(const QPoint &onScreen)
{
    // --sync waits until the pointer leaves where it was: already there, it would wait for good.
    const QHash<QString, int> now = shellValues({"getmouselocation", "--shell"});
    if (QPoint(now.value("X", -1), now.value("Y", -1)) != onScreen)
        xdotool({"mousemove", "--sync", number(onScreen.x()), number(onScreen.y())});
}

void DesktopDriver::pointTo(const QString &window, const QPoint &point)
{
    pointTo(geometryOf(window).topLeft() + point);
}

void DesktopDriver::raise(const QString &window)
{
    xdotool({"windowraise", window});
}

bool DesktopDriver::focus(const QString &window)
{
    // Keys go wherever the X focus is, and another client's window can take it meanwhile:
    // typed into a chat window, Return sends them. Nothing is typed until it is here.
    for (int attempt = 0; attempt < focusAttempts; ++attempt) {
        raise(window);
        xdotool({"windowfocus", window});
        if (QTest::qWaitFor([&] { return xdotool({"getwindowfocus"}) == window; }, focusWaitMs))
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

bool DesktopDriver::quitFromTray(QProcess *process, int timeoutMs, QString *error)
{
    const qint64 pid = process->processId();
    const auto ended = [process] { return process->state() == QProcess::NotRunning; };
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
