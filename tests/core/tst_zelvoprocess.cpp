// The program as a process: the options, the single-instance guard between two
// real copies, the connection to the stand-in server and the way out through
// the tray. Under a real X server (xvfb-run) with xdotool; what needs one is
// skipped without.
#include "tests/testsupport/WidgetTestMain.h"

#include "core/Locker.h"
#include "tools/testserver/ProtocolActions.h"
#include "tools/testserver/TestServer.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

namespace {

QString binaryDir()
{
    return QStringLiteral(ZELVO_BUILD_DIR);
}

bool haveX()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Runs xdotool and gives its standard output; empty when it failed.
QString xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The visible top-level windows of a process.
QStringList visibleWindows(qint64 pid)
{
    return xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QRect geometryOf(const QString &window)
{
    // "WINDOW=..\nX=..\nY=..\nWIDTH=..\nHEIGHT=..\nSCREEN=.."
    QHash<QString, int> values;
    const QStringList lines = xdotool({"getwindowgeometry", "--shell", window}).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

} // namespace

class TestZelvoProcess : public QObject
{
    Q_OBJECT

private:
    QString dataPath() const { return home->filePath(QStringLiteral("data/zelvo")); }

    QProcess *startZelvo(const QStringList &arguments)
    {
        auto *process = new QProcess(this);
        process->setProgram(QStringLiteral(ZELVO_BINARY));
        process->setArguments(arguments);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start();
        process->waitForStarted();
        started << process;
        return process;
    }

    // The guard's socket path of the program, as the running copy computes it.
    QString serverName() const { return Locker::serverNameFor(QStringLiteral(ZELVO_BINARY)); }

    bool listening() const { return QFile::exists(serverName()); }

    static bool ended(QProcess *process, int timeoutMs)
    {
        return process->state() == QProcess::NotRunning || process->waitForFinished(timeoutMs);
    }

    // Opens the tray icon's menu and picks its last entry, Quit.
    void quitFromTheTray(QProcess *process)
    {
        QString icon;
        QTRY_VERIFY_WITH_TIMEOUT(!(icon = trayIconOf(process->processId())).isEmpty(), 10000);
        const QRect place = geometryOf(icon);
        xdotool({"mousemove", "--sync", QString::number(place.center().x()), QString::number(place.center().y())});
        xdotool({"click", "3"});
        QTest::qWait(500);
        xdotool({"key", "Up", "Return"});
    }

    // A small visible window of the process: its tray icon, docked in the panel.
    static QString trayIconOf(qint64 pid)
    {
        for (const QString &window : visibleWindows(pid)) {
            const QRect place = geometryOf(window);
            if (place.width() > 0 && place.width() <= 64 && place.height() <= 64)
                return window;
        }
        return {};
    }

    std::unique_ptr<QTemporaryDir> home;
    QList<QProcess *> started;
    QProcess *tray = nullptr;

private slots:
    void init()
    {
        // Every case gets fresh data, settings and runtime folders, shared with its copies.
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
        for (const char *folder : {"data", "config", "cache", "runtime"})
            QVERIFY(QDir(home->path()).mkpath(QLatin1String(folder)));
        QFile::setPermissions(home->filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                             | QFileDevice::ExeOwner);
        qputenv("XDG_DATA_HOME", QFile::encodeName(home->filePath("data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->filePath("config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home->filePath("cache")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home->filePath("runtime")));
    }

    void cleanup()
    {
        for (QProcess *process : qAsConst(started)) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        qDeleteAll(started);
        started.clear();
        home.reset();
    }

    void cleanupTestCase()
    {
        if (tray) {
            tray->kill();
            tray->waitForFinished(5000);
        }
    }

    // Help and version need no display; older releases' leftovers go at every
    // start, a "messages" folder with content stays.
    void versionAndHelpWithoutDisplay()
    {
        const QDir data(dataPath());
        QVERIFY(data.mkpath(QStringLiteral("messages")));
        QVERIFY(data.mkpath(QStringLiteral("img_cache")));
        QVERIFY(data.mkpath(QStringLiteral("web_cache/sub")));
        const QStringList legacy{"history", "contacts", "reply", "sess.sqlite", "log.log", "main.sqlite",
                                 "newContact"};
        for (const QString &name : legacy + QStringList{"messages/kept", "settings.ini", "db"}) {
            QFile file(data.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        QProcess version;
        version.setProcessEnvironment(env);
        version.start(QStringLiteral(ZELVO_BINARY), {"--version"});
        QVERIFY(version.waitForFinished(30000));
        QCOMPARE(version.exitStatus(), QProcess::NormalExit);
        QCOMPARE(version.exitCode(), 0);
        QCOMPARE(version.readAllStandardOutput(), QByteArray("zelvo 1.0.2.133\n"));

        for (const QString &name : legacy)
            QVERIFY2(!data.exists(name), qPrintable(name));
        QVERIFY(!data.exists(QStringLiteral("img_cache")));
        QVERIFY(data.exists(QStringLiteral("web_cache/sub")));  // not empty: kept
        QVERIFY(data.exists(QStringLiteral("messages/kept")));
        QVERIFY(data.exists(QStringLiteral("settings.ini")));
        QVERIFY(data.exists(QStringLiteral("db")));

        QProcess help;
        help.setProcessEnvironment(env);
        help.start(QStringLiteral(ZELVO_BINARY), {"--help"});
        QVERIFY(help.waitForFinished(30000));
        QCOMPARE(help.exitCode(), 0);
        const QString text = QString::fromUtf8(help.readAllStandardOutput());
        for (const char *line : {"-t, --test_server <test_server>", "Connect to test server", "-c, --clear",
                                 "-f, --force", "-m, --minimized", "-d, --debug", "debug options enable"})
            QVERIFY2(text.contains(QLatin1String(line)), qPrintable(text));
    }

    // A second start hands over to the running copy, whose hidden window comes up.
    void secondStartActivatesTheFirst()
    {
        if (!haveX())
            QSKIP("needs an X server (xvfb-run) and xdotool");
        // No server answers there: the window stays hidden until something shows it.
        QProcess *first = startZelvo({"-t", "127.0.0.1:1"});
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 20000);
        QTest::qWait(500);
        QVERIFY(visibleWindows(first->processId()).isEmpty());

        QProcess *second = startZelvo({});
        QVERIFY(ended(second, 20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(first->state(), QProcess::Running);
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(first->processId()).isEmpty(), 10000);
    }

    // The lock file of a copy that was killed is taken over at once.
    void lockOfAKilledCopyIsTakenOver()
    {
        if (!haveX())
            QSKIP("needs an X server (xvfb-run)");
        QProcess *first = startZelvo({"-t", "127.0.0.1:1"});
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 20000);
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(5000));
        QVERIFY(QFile::exists(dataPath() + QStringLiteral("/messanger.lock")));

        QProcess *second = startZelvo({"-t", "127.0.0.1:1"});
        QLocalSocket probe;
        QTRY_VERIFY_WITH_TIMEOUT((probe.connectToServer(serverName()), probe.waitForConnected(200)), 20000);
        QCOMPARE(second->state(), QProcess::Running);
    }

    // -t reaches the stand-in server; Quit in the tray menu closes the connection and
    // the store, stops the worker and ends the process with status 0.
    void connectsAndQuitsFromTheTray()
    {
        if (!haveX())
            QSKIP("needs an X server (xvfb-run) and xdotool");
        const QString devCa = QStringLiteral(ZELVO_DEV_CA_DIR);
        if (!QFile::exists(devCa + QStringLiteral("/server.pem")))
            QSKIP("built with an outside CA: the stand-in server has no certificate the program trusts");
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            QSKIP("needs trayer for a system tray");
        if (!tray) {
            tray = new QProcess(this);
            tray->start(QStringLiteral("trayer"), {"--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                                   "--width", "120", "--height", "32"});
        }
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);

        ServerOptions options;
        options.certPath = devCa + QStringLiteral("/server.pem");
        options.keyPath = devCa + QStringLiteral("/server.key");
        TestServer server(options);
        registerProtocolActions(server);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));

        QProcess *zelvo = startZelvo({"-t", QStringLiteral("127.0.0.1:%1").arg(server.port())});
        const auto opened = [](const QJsonObject &entry) { return entry.value("kind").toString() == "open"; };
        QVERIFY(!server.log().waitFor(opened, 20000).isEmpty());

        quitFromTheTray(zelvo);
        QVERIFY(ended(zelvo, 20000));
        QCOMPARE(zelvo->exitStatus(), QProcess::NormalExit);
        QCOMPARE(zelvo->exitCode(), 0);
        const auto closedNormally = [](const QJsonObject &entry) {
            return entry.value("kind").toString() == "close" && entry.value("code").toInt() == 1000;
        };
        QCOMPARE(server.log().count(closedNormally), 1);
        QVERIFY(!QFile::exists(serverName()));
    }
};

ZELVO_WIDGET_TEST_MAIN(TestZelvoProcess)
#include "tst_zelvoprocess.moc"
