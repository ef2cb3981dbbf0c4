#include "app/RunApp.h"

#include "client/NetworkManager.h"
#include "app/AppCommandLine.h"
#include "app/AppStartup.h"
#include "core/BuiltInCa.h"
#include "core/RunOnThread.h"
#include "core/Crypto.h"
#include "core/DebugLog.h"
#include "core/GlobalSettings.h"
#include "app/HostIdentity.h"
#include "core/Locker.h"
#include "core/LogSafe.h"
#include "client/Tester.h"
#include "core/Logging.h"
#include "core/PrivateFiles.h"
#include "core/StallProbe.h"
#include "core/Argon2i.h"
#include "ui/platform/DockStandIn.h"
#include "ui/platform/MacApplication.h"
#include "ui/platform/MacLockScreenObserver.h"
#include "ui/platform/NativeProxyObject.h"
#include "services/FileTransferer.h"
#include "services/ImageCache.h"
#include "services/ImageLinkChecker.h"
#include "services/StickerManager.h"
#include "store/SQLiteManager.h"
#include "transport/NetworkAccessManager.h"
#include "ui/main/MainWindow.h"
#include "ui/chat/ChatWarmUp.h"
#include "ui/chat/StickerWidget.h"
#include "ui/main/StartupWiring.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLocalSocket>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

namespace {

const int lockAttempts = 61;
const int lockWaitMs = 1000;
const int connectWaitMs = 1000;
const int leaveDelayMs = 50;
const int chatWarmUpDelayMs = 500;

// Per thread, for whatever still draws from qrand().
void seedRandom()
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(uint(QDateTime::currentMSecsSinceEpoch() % 4294967295LL));
    QT_WARNING_POP
}

// Runs the event loop just long enough to let the quit happen, as the ending copy.
int leave(QApplication &application)
{
    QTimer::singleShot(leaveDelayMs, &application, &QCoreApplication::quit);
    return application.exec();
}

QStringList argumentList(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The device id from the host's identity; false after telling on standard error why it
// cannot be read.
bool readDeviceId(QByteArray *deviceId)
{
    QByteArray uuid;
    const HostIdentity::UuidResult uuidResult = HostIdentity::readHostUuid(&uuid);
    if (uuidResult != HostIdentity::UuidResult::Ok) {
        std::fputs(HostIdentity::failureText(uuidResult).constData(), stderr);
        std::fflush(stderr);
        return false;
    }
    *deviceId = HostIdentity::deviceId(uuid);
    return true;
}

// What Qt must know before the application object exists.
void prepareQt(int argc, char *argv[])
{
    // Help, version and a wrong option end the process before any window: they
    // must work without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && AppCommandLine::endsAtParsing(argumentList(argc, argv)))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing draws with OpenGL: on X11 Qt would otherwise load the GL driver for every
    // window's visual, tens of megabytes of resident memory for nothing.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
}

void findArgon2iHelper()
{
    const QString argon2iHelper = QCoreApplication::applicationDirPath() + QStringLiteral("/zelvo-argon2i");
    if (QFileInfo(argon2iHelper).isExecutable())
        Argon2i::setHelperProgram(argon2iHelper);
    else
        qCWarning(lcCrypto) << "No zelvo-argon2i beside the program - password hashing runs in this process";
}

void prepareDataFolders(const QString &dataPath)
{
    AppStartup::removeLegacyFiles(dataPath);
    // The lock file lives here: on a first run the folder does not exist yet. The folders
    // are the user's alone, and so is what earlier versions left in them.
    for (const QString &folder : PrivateFiles::applicationFolders())
        PrivateFiles::restrictTree(folder);
    // Taken now, while no library has narrowed the umask for a file of its own.
    PrivateFiles::userFileMode();
    // Every writer of the settings rewrites the file and keeps its mode.
    PrivateFiles::makeFile(GlobalSettings::getSettingsPath());
}

// Takes the one-copy lock; while another copy holds it, asks that copy to come forward.
// False when this copy is to end.
bool takeOneCopyLock(Locker &locker)
{
    QLocalSocket probe;
    for (int attempt = 0; attempt < lockAttempts; ++attempt) {
        if (locker.tryLock(lockWaitMs))
            return true;
        probe.connectToServer(locker.getServerName(), QIODevice::ReadWrite);
        qCInfo(lcApp) << "Another copy of the application is running; asking it to come forward, attempt" << attempt;
        if (probe.waitForConnected(connectWaitMs)) {
            qCInfo(lcApp) << "Successfully activated";
            return false;
        }
        probe.abort();
    }
    qCDebug(lcApp) << "The one-copy lock is taken, but no other copy of the application answered";
    return false;
}

// Moves the client's services to the worker thread and starts it; the thread hands them back
// to the GUI thread when it ends, and its end ends the event loop.
void startWorker(QThread &worker, const QByteArray &guid, QApplication &application)
{
    NetworkManager *network = NetworkManager::instance();
    SQLiteManager *store = SQLiteManager::instance();
    FileTransferer *transferer = FileTransferer::instance();
    network->moveToThread(&worker);
    store->moveToThread(&worker);
    queueOnThreadOf(store, [store] { store->init(); });
    queueOnThreadOf(store, [store, guid] { store->setGuid(guid); });
    transferer->moveToThread(&worker);
    ImageLinkChecker::setAccessManager(qobject_cast<NetworkAccessManager *>(transferer->getManager()));

    // Before any chat window: pickers made after the first load fill at once. Runs on the
    // sticker manager's thread.
    if (StickerManager *stickers = StickerManager::instance())
        QObject::connect(stickers, &StickerManager::initFinished, stickers, [] { StickerWidget::iconMapInit(); },
                         Qt::DirectConnection);
    qCDebug(lcApp) << "GUI thread" << QThread::currentThreadId();
    QObject::connect(&worker, &QThread::started, &worker, [] {
        qCDebug(lcApp) << "Worker thread started:" << QThread::currentThreadId();
        seedRandom();
    }, Qt::DirectConnection);
    // The services outlive the thread and are deleted at exit on this one: hand
    // them back while the worker still runs (finished is emitted there).
    QThread *guiThread = QThread::currentThread();
    QObject::connect(&worker, &QThread::finished, &worker, [=] {
        for (QObject *service : {static_cast<QObject *>(network), static_cast<QObject *>(store),
                                 static_cast<QObject *>(transferer)})
            service->moveToThread(guiThread);
    }, Qt::DirectConnection);
    QObject::connect(&worker, &QThread::finished, &application, &QCoreApplication::quit, Qt::QueuedConnection);
    worker.start(QThread::InheritPriority);
}

void trustBuiltInCa()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromData(BuiltInCa::pem(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(tls);
}

} // namespace

int runApp(int argc, char *argv[])
{
    AppStartup::disableBearerPolling();
    seedRandom();
    const QString hostName = HostIdentity::hostName();
    const QString loginName = HostIdentity::loginName();
    const QString osText = HostIdentity::osText();
    QByteArray deviceId;
    if (!readDeviceId(&deviceId))
        return 1;

    thread_setup();
    prepareQt(argc, argv);
    MacApplication application(argc, argv);

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/main_icon.icns")));
    findArgon2iHelper();
    MacApplication::applyStyleSheet(NativeProxyObject::isDarkMode());

    const QString dataPath = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    prepareDataFolders(dataPath);

    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationVersion(AppStartup::applicationVersion());
    AppStartup::registerMetaTypes();

    AppCommandLine commandLine;
    commandLine.process(application);
    const QUrl serverUrl = commandLine.serverUrl();
    if (commandLine.isTestServer())
        qCDebug(lcApp) << "Connect to test server" << LogSafe::link(serverUrl);

    QByteArray guid = HostIdentity::deviceGuid(deviceId);
    NetworkManager *network = NetworkManager::instance();
    network->setGuid(guid);
    network->setHardwareDeviceInfo(hostName, HostIdentity::hardwareDescription(loginName, hostName, osText));
    network->setOldGuid(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256));

    qInstallMessageHandler(myMessageHandler);

    Locker locker(dataPath + QStringLiteral("/messanger.lock"));
    locker.setServerName(Locker::serverNameFor(QCoreApplication::applicationFilePath()));

    QTranslator zelvoTranslator, qtTranslator, qtbaseTranslator;
    QTranslator *translators[3] = {&zelvoTranslator, &qtTranslator, &qtbaseTranslator};
    AppStartup::loadTranslators(translators, GlobalSettings::instance()->getLanguage());

    if (!takeOneCopyLock(locker))
        return leave(application);

    if (commandLine.isDebug())
        Tester::init(true);

    QThread worker;
    worker.setObjectName(QStringLiteral("worker"));
    startWorker(worker, guid, application);

    auto *window = new MainWindow;
    MacLockScreenObserver lockObserver;
    StartupPeers peers;
    peers.network = network;
    peers.store = SQLiteManager::instance();
    peers.locker = &locker;
    peers.application = &application;
    peers.lockObserver = &lockObserver;
    peers.files = FileTransferer::instance();
    DockStandIn dockStandIn(window);
    peers.dockStandIn = &dockStandIn;
    wireStartup(window, peers);
    QObject::connect(network, &NetworkManager::closed, &worker, &QThread::quit, Qt::QueuedConnection);
    // A password derivation under way would hold the worker, and so the quit, until it ends.
    QObject::connect(window, &TrayWidget::closed, &application, &Argon2i::shutDown, Qt::DirectConnection);

    queueOnThreadOf(network, [network, serverUrl] { network->open(serverUrl); });
    dockStandIn.start();

    locker.listen();
    guid.fill('\0');
    guid.clear();
    trustBuiltInCa();

    qCDebug(lcApp) << "Data folder" << LogSafe::file(dataPath);
    StallProbe::startFromEnvironment(&application);
    // Once the first window is drawn (about 300 ms into a start here), so that its scan and
    // reads do not hold up the drawing, and well before a user opens a chat.
    QTimer::singleShot(chatWarmUpDelayMs, &application, &ChatWarmUp::start);
    application.exec();
    ChatWarmUp::finish();

    Argon2i::shutDown();
    stopThread(&worker);
    ImageCache::stopConversionThread();
    thread_cleanup();
    return 0;
}
