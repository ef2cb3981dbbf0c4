// Start-up time and peak memory of the real client against the stand-in server, printed and
// not asserted: the time from process start to the login window mapped (median of five cold
// starts, each from an empty home), and the peak resident memory with 50 contacts in the
// list and one chat window holding 1,000 messages. Run by scripts beside it under xvfb-run.
#include "tests/e2e/ClientDesk.h"
#include "tests/testsupport/ClientProcess.h"
#include "tests/testsupport/DesktopDriver.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "ui/platform/MacApplication.h"
#include "ui/platform/NativeProxyObject.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/ProtocolActions.h"
#include "tools/testserver/TestServer.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/main/Sound.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>

namespace {

const int contacts = 50;
const int messages = 1000;
const QString login = QStringLiteral("bench_user");
const QString password = QStringLiteral("bench password");

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Milliseconds from the start of a client with an empty home to its first mapped window,
// which shows the login page.
qint64 coldStart(ClientDesk &desk, int round)
{
    ClientProcess client(QStringLiteral("bench-start-%1").arg(round), QStringLiteral(ZELVO_BINARY));
    QElapsedTimer elapsed;
    elapsed.start();
    if (!client.start(desk.serverArguments()))
        return -1;
    while (DesktopDriver::visibleWindows(client.pid()).isEmpty()) {
        if (elapsed.elapsed() > 30000 || !client.isRunning())
            return -1;
        QTest::qWait(5);
    }
    return elapsed.elapsed();
}

// The peak resident set of a process in kB (VmHWM); -1 when it cannot be read.
qint64 peakResidentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// 50 contacts of the account, one of them a real device that keeps 1,000 messages in the
// chat's history; the chat's id.
quint32 seed(TestServer &server, quint32 me, ScriptedPeer &talker)
{
    QByteArray myDeviceKey;
    quint32 talkerChat = 0;
    const TestSupport::SigningAccount fake;
    const QByteArray talkerKey = talker.devicePublicPem();
    server.runInServerThread([&] {
        ServerState &state = server.state();
        AccountRegistry &accounts = state.part<AccountRegistry>();
        ContactRegistry &registry = state.part<ContactRegistry>();
        if (const AccountRegistry::Account *mine = accounts.findByUserId(me); mine && !mine->devices.isEmpty())
            myDeviceKey = mine->devices.constBegin()->publicKey.toUtf8();
        for (int n = 1; n <= contacts; ++n) {
            const QString name = QStringLiteral("peer_%1").arg(n, 2, 10, QLatin1Char('0'));
            AccountRegistry::Account &peer = accounts.create(n == 1 ? talker.userId() : quint32(state.nextId("user")),
                                                             name, QString(64, QLatin1Char('0')));
            const QString pem = QString::fromUtf8(talkerKey);
            peer.signingKey = n == 1 ? talker.signingKey() : fake.hex();
            peer.devices[1] = {1, QString(), QString(), pem, n == 1 ? QString() : fake.signBase64(pem.toUtf8()), false};
            ContactRegistry::Chat &chat = registry.create(state, false);
            chat.participants = {me, peer.userId};
            chat.requester = peer.userId;
            chat.accepted = true;
            if (n == 1)
                talkerChat = chat.id;
        }
    });
    talker.setRecipientKey(myDeviceKey);
    for (int n = 1; n <= messages; ++n)
        talker.store(server, talkerChat, QByteArray("message number ") + QByteArray::number(n) + " of the benchmark");
    return talkerChat;
}

int run()
{
    if (const QString missing = DesktopDriver::missing(); !missing.isEmpty()) {
        say(QStringLiteral("cannot run: ") + missing);
        return 1;
    }
    ServerOptions options;
    options.certPath = QStringLiteral(ZELVO_DEV_CA_DIR "/server.pem");
    options.keyPath = QStringLiteral(ZELVO_DEV_CA_DIR "/server.key");
    TestServer server(options);
    registerProtocolActions(server);
    QString error;
    if (!server.start(&error)) {
        say(QStringLiteral("cannot run: ") + error);
        return 1;
    }
    // User 1 is the service's notification account.
    server.runInServerThread([&server] {
        ServerState &state = server.state();
        state.part<AccountRegistry>().create(quint32(state.nextId(QStringLiteral("user"))), QStringLiteral("zelvo"),
                                             QString(64, QLatin1Char('0')));
    });
    DesktopDriver driver;
    driver.setScreenshotFolder(QStringLiteral(ZELVO_BUILD_DIR "/e2e-screens/bench"));
    ClientDesk desk(server, driver);

    QList<qint64> starts;
    for (int round = 1; round <= 5; ++round) {
        const qint64 ms = coldStart(desk, round);
        if (ms < 0) {
            say(QStringLiteral("cold start %1: no window came up").arg(round));
            return 1;
        }
        starts << ms;
    }
    QList<qint64> sorted = starts;
    std::sort(sorted.begin(), sorted.end());
    QStringList each;
    for (const qint64 ms : qAsConst(starts))
        each << QString::number(ms);
    say(QStringLiteral("start to login window: median %1 ms of 5 cold starts (%2 ms); target at most 1000 ms")
            .arg(sorted.at(2))
            .arg(each.join(QLatin1Char(' '))));

    Sound::setPlayerForTests([](const QString &) {});
    MacApplication::applyStyleSheet(NativeProxyObject::isDarkMode());
    ClientProcess client(QStringLiteral("bench-memory"), QStringLiteral(ZELVO_BINARY));
    if (!desk.startClient(client, QPoint(0, 0)) || !desk.signUp(client, login, password)) {
        say(QStringLiteral("memory: the sign-up did not go through"));
        return 1;
    }
    quint32 me = 0;
    if (!QTest::qWaitFor([&] { return (me = desk.userIdOf(login)) != 0; }, 20000)
        || desk.waitForRequest(me, QStringLiteral("get_contacts"), 120000).isEmpty()) {
        say(QStringLiteral("memory: the account did not log in"));
        return 1;
    }
    ScriptedPeer talker(quint32(9000), 1);
    seed(server, me, talker);

    // Again from the stored session, now with the contacts and the history on the server.
    const int contactsBefore = desk.requestsOf(me, QStringLiteral("get_contacts")).size();
    client.stop();
    if (!desk.startClient(client, QPoint(0, 0))
        || desk.waitForRequest(me, QStringLiteral("get_contacts"), 30000, contactsBefore).isEmpty()) {
        say(QStringLiteral("memory: the client did not come back"));
        return 1;
    }
    QTest::qWait(1000);
    // The chat with the peer that wrote: found with the contact filter, opened with Return.
    const QString window = client.mainWindow;
    const QPoint search = desk.mainWindowSpot(window, MainWindow::MainPage,
                                              [](MainWindow &twin) { return twin.getSearchLine(); });
    DesktopDriver::click(window, search);
    DesktopDriver::type(window, QStringLiteral("peer_01"));
    QTest::qWait(500);
    DesktopDriver::keys(window, {"Return"});
    const QString chatWindow = DesktopDriver::waitForWindow(client.pid(), QStringLiteral("peer_01"), 20000);
    if (chatWindow.isEmpty()) {
        say(QStringLiteral("memory: the chat window did not open"));
        return 1;
    }
    DesktopDriver::move(chatWindow, QPoint(300, 0));
    // Scrolled to the top, the history asks for the page above, until the first message is in.
    int pages = 0;
    for (int round = 0; round < 30; ++round) {
        const int asked = desk.requestsOf(me, QStringLiteral("get_history")).size();
        DesktopDriver::raise(chatWindow);
        DesktopDriver::xdotool({"mousemove", "--sync", "--window", chatWindow, "200", "200"});
        DesktopDriver::xdotool({"click", "--repeat", "400", "--delay", "4", "4"});
        if (!QTest::qWaitFor([&] { return desk.requestsOf(me, QStringLiteral("get_history")).size() > asked; }, 10000))
            break;
        pages = desk.requestsOf(me, QStringLiteral("get_history")).size();
        QTest::qWait(800);
    }
    QTest::qWait(2000);
    driver.screenshot(chatWindow, QStringLiteral("bench-chat"));
    const qint64 peak = peakResidentKb(client.pid());
    say(QStringLiteral("peak resident memory with %1 contacts and a chat window of %2 messages (%3 history pages "
                       "asked): %4 MB; target at most 150 MB")
            .arg(contacts)
            .arg(messages)
            .arg(pages)
            .arg(double(peak) / 1024, 0, 'f', 1));
    client.stop();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    WidgetTest::prepareEnvironment();
    QApplication app(argc, argv);
    WidgetTest::prepareApplication();
    return run();
}
