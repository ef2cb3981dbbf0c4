// The program as a process: the options, the single-instance guard between two
// real copies, the connection to the stand-in server and the way out through
// the tray. Under a real X server (xvfb-run) with xdotool; what needs one is
// skipped without.
#include "tests/testsupport/DesktopDriver.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "core/Locker.h"
#include "ui/platform/MacApplication.h"
#include "ui/platform/NativeProxyObject.h"
#include "ui/main/LoginWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Sound.h"
#include "tools/testserver/ProtocolActions.h"
#include "tools/testserver/TestServer.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

// QSKIP for a helper that returns bool.
#define QSKIP_RETURN(reason)                                                                       \
    do {                                                                                           \
        QTest::qSkip(reason, __FILE__, __LINE__);                                                  \
        return false;                                                                              \
    } while (false)

namespace {

// A sign-up derives the keys (Argon2i, RSA-4096): about 10 s of CPU, minutes beside a loaded
// machine's other derivations.
const int signUpMs = 300000;

QString binaryDir()
{
    return QStringLiteral(ZELVO_BUILD_DIR);
}

bool haveX()
{
    return DesktopDriver::missing().isEmpty();
}

QStringList visibleWindows(qint64 pid)
{
    return DesktopDriver::visibleWindows(pid);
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

    // Quit in the tray menu, tried again (with screenshots) when the panel drops a click.
    bool quitFromTheTray(QProcess *process)
    {
        QString error;
        const auto ended = [process] { return process->state() == QProcess::NotRunning; };
        if (!driver.quitFromTray(process->processId(), ended, 20000, &error)) {
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
            return false;
        }
        return true;
    }

    static QString mainWindowOf(qint64 pid) { return DesktopDriver::mainWindowOf(pid); }

    // A system tray (trayer) and the stand-in server with the certificate the
    // program trusts; false (and a skip) when either cannot be had.
    bool startTrayAndServer()
    {
        if (!haveX())
            QSKIP_RETURN("needs an X server (xvfb-run) and xdotool");
        const QString devCa = QStringLiteral(ZELVO_DEV_CA_DIR);
        if (!QFile::exists(devCa + QStringLiteral("/server.pem")))
            QSKIP_RETURN("built with an outside CA: the stand-in server has no certificate the program trusts");
        QString trayError;
        if (!driver.startTray(&trayError))
            QSKIP_RETURN(qPrintable(trayError));
        driver.setScreenshotFolder(binaryDir() + QStringLiteral("/e2e-screens/zelvoprocess"));
        ServerOptions options;
        options.certPath = devCa + QStringLiteral("/server.pem");
        options.keyPath = devCa + QStringLiteral("/server.key");
        server = std::make_unique<TestServer>(options);
        registerProtocolActions(*server);
        QString error;
        if (!server->start(&error)) {
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
            return false;
        }
        return true;
    }

    QStringList serverArguments() const { return {"-t", QStringLiteral("127.0.0.1:%1").arg(server->port())}; }

    bool connected() const
    {
        const auto opened = [](const QJsonObject &entry) { return entry.value("kind").toString() == "open"; };
        return !server->log().waitFor(opened, 20000).isEmpty();
    }

    // Quits from the tray and checks the way out: status 0, the connection closed
    // with 1000, the guard's socket gone.
    void quitsCleanly(QProcess *zelvo)
    {
        if (!quitFromTheTray(zelvo))
            return;
        QVERIFY(ended(zelvo, 5000));
        QCOMPARE(zelvo->exitStatus(), QProcess::NormalExit);
        QCOMPARE(zelvo->exitCode(), 0);
        const auto closedNormally = [](const QJsonObject &entry) {
            return entry.value("kind").toString() == "close" && entry.value("code").toInt() == 1000;
        };
        // The server may note the frame a moment after the process has gone.
        if (server->log().waitFor(closedNormally, 5000).isEmpty()) {
            for (const QJsonObject &entry : server->log().entries())
                qWarning() << entry.value("kind").toString() << entry.value("code") << entry.value("reason")
                           << entry.value("frame").toObject().value("action") << entry.value("time").toDouble();
        }
        QCOMPARE(server->log().count(closedNormally), 1);
        QVERIFY(!QFile::exists(serverName()));
    }

    static QImage grab(const QString &window) { return DesktopDriver::grab(window); }

    void screenshot(const QString &window, const QString &name) { QVERIFY(!driver.screenshot(window, name).isEmpty()); }

    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<TestServer> server;
    QList<QProcess *> started;
    DesktopDriver driver;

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
        server.reset();
        home.reset();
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
        const auto answers = [this] {
            QLocalSocket probe;
            probe.connectToServer(serverName());
            return probe.waitForConnected(200);
        };
        QTRY_VERIFY_WITH_TIMEOUT(answers(), 20000);
        QCOMPARE(second->state(), QProcess::Running);
    }

    // -t reaches the stand-in server; Quit in the tray menu closes the connection and
    // the store, stops the worker and ends the process with status 0.
    void connectsAndQuitsFromTheTray()
    {
        if (!startTrayAndServer())
            return;
        QProcess *zelvo = startZelvo(serverArguments());
        QVERIFY(connected());
        // The window comes up once the program holds the connection.
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindowOf(zelvo->processId()).isEmpty(), 20000);
        quitsCleanly(zelvo);
    }

    // The window comes up with the login page on the first connection; an account
    // made there with typed keys reaches the contact list.
    void signUpThroughTheLoginPage()
    {
        {
            LoginWindow page;
            if (!page.findChild<QWidget *>(QStringLiteral("loginEdit")))
                QSKIP("the login page has no fields yet");
        }
        if (!startTrayAndServer())
            return;
        QProcess *zelvo = startZelvo(serverArguments());
        QVERIFY(connected());
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = mainWindowOf(zelvo->processId())).isEmpty(), 20000);
        const QRect place = DesktopDriver::geometryOf(window);

        // A twin of the window, styled alike and at the same size, tells where the
        // page's parts are.
        Sound::setPlayerForTests([](const QString &) {});
        MacApplication::applyStyleSheet(NativeProxyObject::isDarkMode());
        MainWindow twin;
        twin.getPages()->setCurrentIndex(MainWindow::LoginPage);
        twin.resize(place.size());
        // Laid out, never mapped: it must not take the keyboard focus.
        twin.setAttribute(Qt::WA_DontShowOnScreen);
        twin.show();
        const auto spot = [&twin](const char *name) {
            auto *part = twin.getLoginWindow()->findChild<QWidget *>(QLatin1String(name));
            return part ? part->mapTo(&twin, part->rect().center()) : QPoint(-1, -1);
        };
        const QPoint tab = spot("registrationTabButton");
        const QPoint login = spot("loginEdit");
        const QPoint password = spot("passwordEdit");
        twin.hide();
        screenshot(window, QStringLiteral("zelvo_login_page"));

        DesktopDriver::focus(window);
        // Until the tab switches (the page changes) the program is not answering clicks yet.
        const QImage before = grab(window);
        bool switched = false;
        for (int attempt = 0; attempt < 8 && !switched; ++attempt) {
            DesktopDriver::click(window, tab);
            switched = QTest::qWaitFor([&] { return grab(window) != before; }, 5000);
        }
        QVERIFY2(switched, "the page did not answer the click on the registration tab");
        // Typed keys can still get lost right after start: type again (over the login,
        // after the password) until the request comes; a sent form is disabled.
        bool sent = false;
        for (int attempt = 0; attempt < 4 && !sent; ++attempt) {
            DesktopDriver::click(window, login);
            DesktopDriver::keys(window, {"ctrl+a"});
            DesktopDriver::type(window, QStringLiteral("alice_e2e"));
            DesktopDriver::click(window, password);
            DesktopDriver::type(window, QStringLiteral("secret password"));
            DesktopDriver::keys(window, {"Return"});
            sent = !server->log().waitForRequest(QStringLiteral("sign_up"), 10000).isEmpty();
        }
        if (!sent) {
            const QString shot = driver.screenshot(window, QStringLiteral("zelvo_sign_up_failed"));
            QFAIL(qPrintable("no sign_up came (the page as it was: " + shot + ")"));
        }
        // Keys are made and uploaded, then the contact list is asked for.
        QVERIFY(!server->log().waitForRequest(QStringLiteral("get_contacts"), signUpMs).isEmpty());
        const QJsonObject signUp = server->log().requests(QStringLiteral("sign_up")).constFirst();
        QCOMPARE(signUp.value("login").toString(), QStringLiteral("alice_e2e"));
        QTest::qWait(500);
        screenshot(window, QStringLiteral("zelvo_contact_list"));

        quitsCleanly(zelvo);
    }
};

ZELVO_WIDGET_TEST_MAIN(TestZelvoProcess)
#include "tst_zelvoprocess.moc"
