// A stand-in for the program around the main window: the single-instance guard
// as the entry point uses it, one MainWindow wired to it, and a language-change
// restart on request. Driven by tst_restart through files in ZELVO_RESTART_DIR:
// "log" gets "running PID ARGS..." or "activated PID"; a "restart-request" file
// makes the copy that finds it restart itself once.
#include "tests/testsupport/WidgetTestMain.h"

#include "core/Locker.h"
#include "ui/main/MainWindow.h"
#include "ui/main/StartupWiring.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>

namespace {
void note(const QDir &dir, const char *what, const QStringList &arguments = {})
{
    QFile log(dir.filePath(QStringLiteral("log")));
    QByteArray line = QByteArray(what) + ' ' + QByteArray::number(QCoreApplication::applicationPid());
    for (const QString &argument : arguments)
        line += ' ' + argument.toUtf8();
    if (log.open(QIODevice::Append | QIODevice::Text))
        log.write(line + '\n');
}
} // namespace

int main(int argc, char *argv[])
{
    WidgetTest::prepareEnvironment();
    QApplication app(argc, argv);
    WidgetTest::prepareApplication();
    // As the program: closing the window only hides it; the quit chain ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    const QDir dir(qEnvironmentVariable("ZELVO_RESTART_DIR"));
    Locker guard(dir.filePath(QStringLiteral("messanger.lock")));
    guard.setServerName(dir.filePath(QStringLiteral("s")));

    // As the entry point: take the lock, or hand over to the running copy.
    bool locked = false;
    for (int attempt = 0; attempt < 20 && !locked; ++attempt) {
        locked = guard.tryLock(250);
        if (locked)
            break;
        QLocalSocket socket;
        socket.connectToServer(guard.getServerName());
        if (socket.waitForConnected(1000)) {
            note(dir, "activated");
            return 0;
        }
    }
    if (!locked)
        return 3;
    guard.listen();

    MainWindow window;
    StartupPeers peers;
    peers.locker = &guard;
    wireStartup(&window, peers);
    // The real shut-down chain closes the server connection and the store first:
    // the ending copy stays around for a while, as it does there.
    QObject::connect(&window, &TrayWidget::closed, &app, [] { QTimer::singleShot(2000, qApp, &QCoreApplication::quit); });
    note(dir, "running", QCoreApplication::arguments().mid(1));

    if (QFile::remove(dir.filePath(QStringLiteral("restart-request"))))
        QTimer::singleShot(100, &window, [&window] { QMetaObject::invokeMethod(&window, "changeLanguage"); });
    return app.exec();
}
