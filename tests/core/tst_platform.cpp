/*
 * Checks how the application answers its desktop: palette changes, activation, user input, screen
 * lock signals, opening a folder and a missing sound server. QTest runs the test slots in the
 * order they are declared, after a setup that starts a private D-Bus daemon and before a teardown
 * that ends it. The tests drive the real classes with Qt events, D-Bus messages or a made-up
 * clock, and read the outcome from signals, state and captured log lines. They share one
 * application object, so starting states are set inside the tests rather than assumed.
 */
#include "core/Singleton.h"
#include "ui/platform/AFKMonitor.h"
#include "ui/platform/MacApplication.h"
#include "ui/platform/MacLockScreenObserver.h"
#include "ui/platform/NativeProxyObject.h"
#include "ui/platform/SoundServer.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/NoSoundServer.h"

#include <QApplicationStateChangeEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {

QPalette paletteWithWindow(const QColor &window)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, window);
    return palette;
}

QString resourceText(const QString &path)
{
    // A resource that cannot be opened reads as an empty string, so callers have to check for that
    // before they compare texts.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Receives what QDesktopServices::openUrl would hand to the desktop.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Found by its name, since setUrlHandler takes "open" as a string: it has to stay a slot with
    // one QUrl argument.
    void open(const QUrl &url) { opened << url; }
};

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void styleSheetSwapsOnlyOnRealAppearanceChange();
    void clickedOnDock_data();
    void clickedOnDock();
    void idleMonitorMeasuresInput();
    void idleMonitorTimerChecks();
    void screenLockedFromSessionBus();
    void openInFolder_data();
    void openInFolder();
    void soundServerAskedAgainOnlyWhileMissing();
    void soundServerRefusalIsSeen();

private:
    void sendState(Qt::ApplicationState state)
    {
        // sendEvent delivers before it returns, so the event may live on the stack and its effects
        // can be checked on the next line.
        QApplicationStateChangeEvent event(state);
        QCoreApplication::sendEvent(qApp, &event);
    }

    // A member, because the daemon has to outlive initTestCase and serve the later tests.
    QProcess busDaemon;
    QString busAddress;
};

// With --nofork the daemon stays the direct child of busDaemon, so that kill() in cleanupTestCase
// reaches it. --print-address=1 makes it write its address to standard output, where it is read
// below.
void TestPlatform::initTestCase()
{
    // A private session bus, so the test neither needs nor disturbs a desktop's.
    busDaemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1")});
    QVERIFY2(busDaemon.waitForStarted(10000), "dbus-daemon could not be started");
    // Waits for a complete line; reading sooner could return half an address.
    QTRY_VERIFY_WITH_TIMEOUT(busDaemon.canReadLine(), 10000);
    busAddress = QString::fromUtf8(busDaemon.readLine()).trimmed();
    QVERIFY(!busAddress.isEmpty());
    // Qt opens the shared session bus connection on first use and keeps it, so the address must be
    // in the environment before sessionBus() is called.
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress.toUtf8());
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void TestPlatform::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("tst_sender"));
    busDaemon.kill();
    // Collects the killed process, so that busDaemon is not destroyed while its child still runs.
    busDaemon.waitForFinished(5000);
}

void TestPlatform::styleSheetSwapsOnlyOnRealAppearanceChange()
{
    auto *app = static_cast<MacApplication *>(qApp);
    // Each appearance's own sheet goes on top of the shared one.
    const QString shared = resourceText(QStringLiteral(":/qss/mainstyle.css"));
    const QString light = shared + resourceText(QStringLiteral(":/qss/mainstyle_light.css"));
    const QString dark = shared + resourceText(QStringLiteral(":/qss/mainstyle_dark.css"));
    // If a resource were missing, the light and dark sheets could be equal or empty and the
    // comparisons below would prove nothing.
    QVERIFY(!shared.isEmpty() && light != shared && dark != shared && light != dark);

    // The light starting point is set before the log capture starts, so getting there is not
    // counted as a swap.
    QApplication::setPalette(paletteWithWindow(QColor(0xef, 0xef, 0xef)));
    QVERIFY(!NativeProxyObject::isDarkMode());
    MacApplication::applyStyleSheet(false);
    QVERIFY(!app->darkFlag());

    LogCapture::start();
    // Light to dark: one swap. Another dark palette: no swap. Back to light: one more.
    QApplication::setPalette(paletteWithWindow(QColor(0x20, 0x20, 0x20)));
    // Read straight after setPalette with no event loop in between, so the swap has to happen
    // within that call. The captured lines add up: the counts expected here are 1, 1 and then 2.
    QCOMPARE(LogCapture::linesStartingWith(QStringLiteral("Appearance switched: style sheet replaced")).size(), 1);
    QVERIFY(app->darkFlag());
    QCOMPARE(app->styleSheet(), dark);

    // A different dark colour, so that the palette really changes while the appearance does not.
    QApplication::setPalette(paletteWithWindow(QColor(0x35, 0x30, 0x30)));
    QCOMPARE(LogCapture::linesStartingWith(QStringLiteral("Appearance switched: style sheet replaced")).size(), 1);
    QCOMPARE(app->styleSheet(), dark);

    QApplication::setPalette(paletteWithWindow(QColor(0xf8, 0xf8, 0xf8)));
    QCOMPARE(LogCapture::linesStartingWith(QStringLiteral("Appearance switched: style sheet replaced")).size(), 2);
    QVERIFY(!app->darkFlag());
    QCOMPARE(app->styleSheet(), light);
    // The events themselves are not logged: every one of them would be a line.
    QVERIFY(LogCapture::linesStartingWith(QStringLiteral("QEvent::")).isEmpty());
    LogCapture::stop();
}

void TestPlatform::clickedOnDock_data()
{
    QTest::addColumn<Qt::ApplicationState>("before");
    QTest::addColumn<Qt::ApplicationState>("after");
    QTest::addColumn<int>("clicks");
    QTest::newRow("inactive to active") << Qt::ApplicationInactive << Qt::ApplicationActive << 0;
    QTest::newRow("hidden to active") << Qt::ApplicationHidden << Qt::ApplicationActive << 0;
    // The one row that expects a click: activation while the application is already active. Coming
    // from inactive or hidden is an ordinary switch to it.
    QTest::newRow("active to active") << Qt::ApplicationActive << Qt::ApplicationActive << 1;
    QTest::newRow("active to inactive") << Qt::ApplicationActive << Qt::ApplicationInactive << 0;
}

void TestPlatform::clickedOnDock()
{
    QFETCH(Qt::ApplicationState, before);
    QFETCH(Qt::ApplicationState, after);
    QFETCH(int, clicks);
    // Puts the application in a known state whatever the previous row left behind. The spy is made
    // only after "before" has been sent, so just the last transition is counted.
    sendState(Qt::ApplicationInactive);
    sendState(before);
    QSignalSpy spy(static_cast<MacApplication *>(qApp), &MacApplication::clickedOnDock);
    sendState(after);
    QCOMPARE(spy.count(), clicks);
}

void TestPlatform::idleMonitorMeasuresInput()
{
    Singleton<AFKMonitor>::resetForTesting();
    AFKMonitor *monitor = AFKMonitor::instance();
    QVERIFY(monitor);
    qint64 now = 1000000;
    // The clock reads the local variable by reference, so a test moves time by adding to it, and
    // the monitor must not ask for the time after this function has returned.
    monitor->setClock([&now] { return now; });
    QSignalSpy woke(monitor, &AFKMonitor::wakedUp);
    QWidget widget;
    const qint64 minute = 60000;

    // The limit lies between the two checks: 19 minutes without input is still present, 19 + 2 =
    // 21 minutes is away.
    now += 19 * minute;
    monitor->checkIdle();
    QVERIFY(!monitor->isAFK());
    now += 2 * minute;
    monitor->checkIdle();
    QVERIFY(monitor->isAFK());

    LogCapture::start();
    // A key click is a press and a release, yet the return is announced once.
    QTest::keyClick(&widget, Qt::Key_A);
    QCOMPARE(woke.count(), 1);
    QVERIFY(!monitor->isAFK());
    QCOMPARE(LogCapture::linesStartingWith(QStringLiteral("The user is back after being away")).size(), 1);
    QTest::keyClick(&widget, Qt::Key_B);
    QCOMPARE(woke.count(), 1);
    LogCapture::stop();

    // Away again with no timer check since: the input itself measures the gap.
    now += 21 * minute;
    QTest::mouseClick(&widget, Qt::LeftButton);
    QCOMPARE(woke.count(), 2);

    // Input within the limit keeps the user present.
    now += 19 * minute;
    // This key restarts the measurement: 38 minutes have passed since the mouse click at the check
    // below, but only 19 since the key, so the user is still present.
    QTest::keyClick(&widget, Qt::Key_C);
    now += 19 * minute;
    monitor->checkIdle();
    QVERIFY(!monitor->isAFK());
    QCOMPARE(woke.count(), 2);
    Singleton<AFKMonitor>::resetForTesting();
}

void TestPlatform::idleMonitorTimerChecks()
{
    Singleton<AFKMonitor>::resetForTesting();
    AFKMonitor *monitor = AFKMonitor::instance();
    qint64 now = 0;
    monitor->setClock([&now] { return now; });
    // The made-up clock jumps 21 minutes at once and then stands still. The wait below runs the
    // event loop in real time, with room for about three rounds of the timer.
    now += 21 * 60000;
    // Nobody calls checkIdle here: the monitor's own 5-second timer must.
    QTRY_VERIFY_WITH_TIMEOUT(monitor->isAFK(), 15000);
    Singleton<AFKMonitor>::resetForTesting();
}

void TestPlatform::screenLockedFromSessionBus()
{
    MacLockScreenObserver observer;
    QSignalSpy locked(&observer, &MacLockScreenObserver::screenLocked);
    // A second connection under its own name, so the signals travel through the daemon as they
    // would from another program.
    QDBusConnection sender = QDBusConnection::connectToBus(busAddress, QStringLiteral("tst_sender"));
    QVERIFY(sender.isConnected());
    auto announce = [&sender](const char *path, const char *interface, bool active) {
        QDBusMessage message = QDBusMessage::createSignal(QLatin1String(path), QLatin1String(interface),
                                                          QStringLiteral("ActiveChanged"));
        message << active;
        QVERIFY(sender.send(message));
    };

    LogCapture::start();
    announce("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", true);
    // Delivery is asynchronous, so the signal is waited for; the log line can be read directly
    // afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(locked.count(), 1, 10000);
    QCOMPARE(LogCapture::linesStartingWith(QStringLiteral("Screen locked")).size(), 1);

    // GNOME announcing the same lock is not a second lock; the unlock that follows
    // on the same connection arrives after it, so once it is logged the count is final.
    announce("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", true);
    announce("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", false);
    QTRY_COMPARE_WITH_TIMEOUT(LogCapture::linesStartingWith(QStringLiteral("Screen Unlocked")).size(), 1, 10000);
    QCOMPARE(locked.count(), 1);

    // The next lock, announced on KDE's path, fires again.
    announce("/ScreenSaver", "org.freedesktop.ScreenSaver", true);
    // The unlock in between makes this a new lock, so the count goes from 1 to 2.
    QTRY_COMPARE_WITH_TIMEOUT(locked.count(), 2, 10000);
    LogCapture::stop();
}

void TestPlatform::openInFolder_data()
{
    QTest::addColumn<QString>("entry");    // made inside a temporary folder; "" for none
    QTest::addColumn<QString>("argument"); // the path passed, relative to that folder
    QTest::addColumn<bool>("opens");
    QTest::newRow("existing file") << "sub/file.txt" << "sub/file.txt" << true;
    // In a URL a "#" starts the fragment, so this row fails if the path is pasted into a URL as
    // text instead of being converted.
    QTest::newRow("name with blanks and #") << "a b/c #1.txt" << "a b/c #1.txt" << true;
    QTest::newRow("missing file") << "" << "sub/missing.txt" << false;
    QTest::newRow("folder") << "sub/file.txt" << "sub" << false;
    QTest::newRow("empty path") << "" << "" << false;
}

void TestPlatform::openInFolder()
{
    QFETCH(QString, entry);
    QFETCH(QString, argument);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!entry.isEmpty()) {
        // For "sub/file.txt" this makes "sub"; for a bare name the path is "." and nothing new is
        // needed. Opening the file for writing then creates it empty.
        QVERIFY(QDir(dir.path()).mkpath(QFileInfo(entry).path()));
        QFile file(dir.filePath(entry));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    // An empty argument is passed on as an empty string, because dir.filePath("") would name the
    // temporary folder itself.
    NativeProxyObject::openInFolder(argument.isEmpty() ? QString() : dir.filePath(argument));
    // Removed before the checks, since a failing check returns at once and would leave a handler
    // pointing at a destroyed recorder.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    if (!opens) {
        QVERIFY(recorder.opened.isEmpty());
        return;
    }
    QCOMPARE(recorder.opened.size(), 1);
    // What opens is the folder around the file: "sub/file.txt" has to give the absolute path of
    // "sub".
    QCOMPARE(recorder.opened.first(), QUrl::fromLocalFile(QFileInfo(dir.filePath(argument)).absolutePath()));
}

// Missing: one line, and no new question before the retry interval; found: on for good.
void TestPlatform::soundServerAskedAgainOnlyWhileMissing()
{
    int asked = 0;
    bool there = false;
    qint64 now = 1000;
    SoundServer::setForTests([&] { ++asked; return there; }, [&] { return now; });
    LogCapture::start();
    QVERIFY(!SoundServer::available());
    // The first question is asked at 1000. One millisecond before the interval ends the old answer
    // still stands; at exactly 1000 + retryMs the second question is asked.
    now += SoundServer::retryMs - 1;
    QVERIFY(!SoundServer::available());
    QCOMPARE(asked, 1);
    now += 1;
    QVERIFY(!SoundServer::available());
    QCOMPARE(asked, 2);
    there = true;
    // The server is there now, but the time has not moved, so the last "no" is still returned
    // until another interval has passed.
    QVERIFY(!SoundServer::available());
    now += SoundServer::retryMs;
    QVERIFY(SoundServer::available());
    QCOMPARE(asked, 3);
    now += 10 * SoundServer::retryMs;
    QVERIFY(SoundServer::available());
    QCOMPARE(asked, 3);
    const QStringList missing = LogCapture::linesStartingWith(QStringLiteral("No sound server"));
    const QStringList found = LogCapture::linesStartingWith(QStringLiteral("A sound server is there"));
    LogCapture::stop();
    // Replaces the functions that refer to this test's locals, ahead of the comparisons that may
    // return early.
    SoundServer::setForTests({});
    QCOMPARE(missing.size(), 1);
    QCOMPARE(found.size(), 1);
}

// The real check against a server address where nothing listens, as Qt's sound effects
// would be told: no, and nothing of Qt's PulseAudio lines.
void TestPlatform::soundServerRefusalIsSeen()
{
    QStringList lines;
    // Starts as true, so the check below passes only if available() really answered no.
    bool available = true;
    {
        NoSoundServer none;
        SoundServer::setForTests({});
        LogCapture::start();
        available = SoundServer::available();
        lines = LogCapture::lines();
        LogCapture::stop();
    }
    SoundServer::setForTests({});
    QVERIFY(!available);
    // Compares the whole captured output, so one extra line from elsewhere fails the test too.
    QCOMPARE(lines, QStringList({"No sound server: sounds stay off until one is there"}));
}

int main(int argc, char *argv[])
{
    // Written out instead of using QTEST_MAIN, because the tests cast qApp to MacApplication.
    MacApplication app(argc, argv);
    TestPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_platform.moc"
