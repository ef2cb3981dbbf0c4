// What a user of the real client feels, against the stand-in server, printed and not asserted:
// - start-up: process start to the login window drawn (median of five cold starts, each from
//   an empty home), and to the contact list drawn with a stored session (median of five);
// - memory: RSS, PSS and USS after log-in with an empty list, with 50 contacts, with an empty
//   chat page open, with a chat of 1,000 messages shown, the peak, and a bare web view showing
//   the chat page file for reference;
// - GUI-thread stalls: the client runs a stall probe (ZELVO_STALL_PROBE), and the longest and
//   the 99th-percentile lateness of its timer are given for signing in, opening the first chat
//   window, receiving and showing a 1,000-message history, opening the window of a group of 20
//   users with two devices each, sending 100 texts into it, uploading a 64 MiB file, and
//   receiving a contact's 1 MB text of each shape the chat page benchmark draws in the open
//   chat window (with the CPU time the GUI thread spent on it). A step ends once
//   its window has not changed for a while and the client's GUI thread has been idle for a
//   while too (a long text that looks the same row after row is still going in while it
//   works); a hold of the thread that lasts past the step's end counts in that step, whole.
//   The steps of the client follow one another without a gap, so a window opened between two
//   of them counts in one.
// Run by tests/e2e/bench-client.sh under xvfb-run.
#include "tests/e2e/BusyWatch.h"
#include "tests/e2e/ClientDesk.h"
#include "tests/e2e/StallRecord.h"
#include "tests/testsupport/ClientProcess.h"
#include "tests/testsupport/DesktopDriver.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "ui/platform/MacApplication.h"
#include "ui/platform/NativeProxyObject.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/ProtocolActions.h"
#include "tools/testserver/TestServer.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/main/LoginWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Sound.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QUrl>
#include <QWebFrame>
#include <QWebView>

#include <algorithm>
#include <cstdio>

// The chat page's files, as ":/html/...".
static void initChatPageResources()
{
    Q_INIT_RESOURCE(html);
}

namespace {

const int contacts = 50;
const int messages = 1000;
const int groupUsers = 20;
const int texts = 100;
const int textBytes = 1024 * 1024;
const qint64 fileBytes = 64 * 1024 * 1024;
const QString login = QStringLiteral("bench_user");
const QString password = QStringLiteral("bench password");
const QString groupName = QStringLiteral("bench group");
// Key generation (RSA-4096) on a loaded machine.
const int signUpMs = 180000;
const int answerMs = 30000;

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

qint64 nowUs()
{
    return StallRecord::nowUs();
}

// A line of /proc/<pid>/status in kB (VmHWM, RssAnon); -1 when it cannot be read.
qint64 statusKb(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QString megabytes(qint64 kb)
{
    return kb < 0 ? QStringLiteral("?") : QString::number(double(kb) / 1024, 'f', 1);
}

// A process's memory at one moment, in kB, from /proc/<pid>/smaps_rollup: the resident set
// (RSS: every page it maps, shared or not), the proportional set (PSS: a shared page divided
// among the processes that map it) and the unique set (USS: the pages no other process maps,
// Private_Clean + Private_Dirty). -1 where it cannot be read.
struct MemoryFigures {
    qint64 rssKb = -1;
    qint64 pssKb = -1;
    qint64 ussKb = -1;
};

MemoryFigures memoryOf(qint64 pid)
{
    MemoryFigures figures;
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return figures;
    qint64 privateKb = 0;
    int privateParts = 0;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        const qint64 kb = fields.value(1).toLongLong();
        if (fields.at(0) == "Rss:") {
            figures.rssKb = kb;
        } else if (fields.at(0) == "Pss:") {
            figures.pssKb = kb;
        } else if (fields.at(0) == "Private_Clean:" || fields.at(0) == "Private_Dirty:") {
            privateKb += kb;
            ++privateParts;
        }
    }
    if (privateParts == 2)
        figures.ussKb = privateKb;
    return figures;
}

QString memoryText(const MemoryFigures &figures)
{
    return QStringLiteral("RSS %1, PSS %2, USS %3 MB")
        .arg(megabytes(figures.rssKb), megabytes(figures.pssKb), megabytes(figures.ussKb));
}

// The resident set's parts: "anonymous A, files F, shared memory S MB" (RssAnon, RssFile,
// RssShmem). The file part is the programs' and libraries' pages the process has mapped, which
// the kernel maps in larger blocks where a file sits in the page cache in larger folios.
QString residentParts(qint64 pid)
{
    return QStringLiteral("anonymous %1, files %2, shared memory %3 MB")
        .arg(megabytes(statusKb(pid, "RssAnon")), megabytes(statusKb(pid, "RssFile")),
             megabytes(statusKb(pid, "RssShmem")));
}

// Every mapping of a process by resident size, with its anonymous part (written pages), kept
// beside the screenshots: where the memory of a step goes.
void keepMemoryMap(qint64 pid, const QString &step, const MemoryFigures &figures)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = smaps.readAll();
    const QString folder = QStringLiteral(ZELVO_BUILD_DIR "/e2e-screens/bench/");
    // Whole, for a look at single mappings (a thread's heap, the web engine's).
    QFile raw(folder + QStringLiteral("smaps-%1.txt").arg(step));
    if (raw.open(QIODevice::WriteOnly))
        raw.write(text);
    // Each thread keeps a stack, and may keep a heap of its own.
    QMap<QString, int> threads;
    for (const QString &tid : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(tid));
        if (comm.open(QIODevice::ReadOnly))
            ++threads[QString::fromUtf8(comm.readAll().trimmed())];
    }
    QStringList threadNames;
    for (auto it = threads.constBegin(); it != threads.constEnd(); ++it)
        threadNames << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    struct Resident {
        qint64 rss = 0;
        qint64 anonymous = 0;
    };
    QMap<QString, Resident> byName;
    QString name;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':'))
            name = fields.size() >= 6 ? QString::fromUtf8(fields.at(5)) : QStringLiteral("[anonymous]");
        else if (line.startsWith("Rss:"))
            byName[name].rss += fields.value(1).toLongLong();
        else if (line.startsWith("Anonymous:"))
            byName[name].anonymous += fields.value(1).toLongLong();
    }
    QList<QPair<Resident, QString>> sorted;
    for (auto it = byName.constBegin(); it != byName.constEnd(); ++it)
        sorted << qMakePair(it.value(), it.key());
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first.rss > b.first.rss; });
    QFile out(folder + QStringLiteral("memory-%1.txt").arg(step));
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write(memoryText(figures).toUtf8() + "\nresident: " + residentParts(pid).toUtf8() + "\nthreads: "
              + threadNames.join(QStringLiteral(", ")).toUtf8() + "\nkB resident, of it anonymous kB, mapping\n");
    for (const auto &entry : qAsConst(sorted)) {
        out.write(QByteArray::number(entry.first.rss) + ' ' + QByteArray::number(entry.first.anonymous) + ' '
                  + entry.second.toUtf8() + '\n');
    }
}

// The memory of a step, read once, with its maps kept beside the screenshots.
MemoryFigures stepMemory(qint64 pid, const QString &step)
{
    const MemoryFigures figures = memoryOf(pid);
    keepMemoryMap(pid, step, figures);
    return figures;
}

QString median(QList<qint64> values, QString *each = nullptr)
{
    if (each) {
        QStringList texts;
        for (const qint64 value : qAsConst(values))
            texts << QString::number(value);
        *each = texts.join(QLatin1Char(' '));
    }
    if (values.isEmpty())
        return QStringLiteral("?");
    std::sort(values.begin(), values.end());
    return QString::number(values.at(values.size() / 2));
}

using Stalls = StallRecord::Stalls;

Stalls stallsBetween(const QString &probeFile, qint64 fromUs, qint64 toUs)
{
    // The stretches are kept too, to lay the stalls beside a profile of the client.
    QFile stretches(QStringLiteral(ZELVO_BUILD_DIR "/e2e-screens/bench/stretches.txt"));
    if (stretches.open(QIODevice::Append))
        stretches.write(QFileInfo(probeFile).absolutePath().toUtf8() + ' ' + QByteArray::number(fromUs) + ' '
                        + QByteArray::number(toUs) + '\n');
    return StallRecord::between(probeFile, fromUs, toUs);
}

QString stallLine(const QString &scenario, const Stalls &stalls)
{
    if (stalls.samples == 0)
        return QStringLiteral("  %1: no probe samples").arg(scenario);
    return QStringLiteral("  %1: 99th percentile %2 ms, longest %3 ms, longest busy %4 ms (%5 samples)%6")
        .arg(scenario)
        .arg(stalls.p99, 0, 'f', 1)
        .arg(stalls.longest, 0, 'f', 1)
        .arg(stalls.longestBusy, 0, 'f', 1)
        .arg(stalls.samples)
        .arg(stalls.heldAtEnd ? QStringLiteral("; held at the step's end and still when read") : QString());
}

// Pixels that differ between two grabs of the same size; a size change counts as all.
int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height() + 1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column)
            count += p[column] != q[column];
    }
    return count;
}

// When the window of process pid last changed visibly (more than a blinking text cursor), in
// milliseconds from startUs, once it has stayed the same for settleMs and the process's GUI
// thread has used at most a tenth of the last second; -1 when that did not come in time.
qint64 drawnAfter(const QString &window, qint64 pid, qint64 startUs, int settleMs = 1500, int timeoutMs = 60000)
{
    constexpr int cursorPixels = 60;
    // A client at rest: its stall probe's timer and the page's own use 2-3 % of the thread.
    constexpr qint64 idleUs = 1000000;
    constexpr double idleShare = 0.1;
    BusyWatch gui(pid);
    gui.sample(nowUs());
    QImage shown = DesktopDriver::grab(window);
    qint64 changedUs = nowUs();
    while (nowUs() - changedUs < qint64(settleMs) * 1000 || !gui.idleFor(idleUs, idleShare)) {
        if (nowUs() - startUs > qint64(timeoutMs) * 1000)
            return -1;
        QTest::qWait(8);
        const qint64 at = nowUs();
        gui.sample(at);
        const QImage next = DesktopDriver::grab(window);
        if (differingPixels(next, shown) > cursorPixels) {
            shown = next;
            changedUs = at;
        }
    }
    return (changedUs - startUs) / 1000;
}

// Milliseconds from the start of a client with an empty home to its login window drawn.
qint64 coldStart(ClientDesk &desk, int round)
{
    ClientProcess client(QStringLiteral("bench-start-%1").arg(round), QStringLiteral(ZELVO_BINARY));
    const qint64 start = nowUs();
    if (!client.start(desk.serverArguments()))
        return -1;
    QString window;
    if (!QTest::qWaitFor([&] { return !(window = DesktopDriver::mainWindowOf(client.pid())).isEmpty(); }, 30000))
        return -1;
    return drawnAfter(window, client.pid(), start);
}

// Lets the client reach the stand-in server's port for files (in place of 443) and, with a
// machine id file, pass for another device; keeps its stall probe in its home.
QString prepareClient(ClientProcess &client, quint16 port, const QString &machineId = QString())
{
    QString preload = QStringLiteral(ZELVO_E2E_PORT_SHIM);
    if (!machineId.isEmpty()) {
        preload = QStringLiteral(ZELVO_E2E_MACHINE_ID_SHIM ":") + preload;
        client.setEnvironment(QStringLiteral("ZELVO_E2E_MACHINE_ID"), machineId);
    }
    client.setEnvironment(QStringLiteral("LD_PRELOAD"), preload);
    client.setEnvironment(QStringLiteral("ZELVO_E2E_HTTPS_PORT"), QString::number(port));
    client.setEnvironment(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    return StallRecord::attachTo(client);
}

// The probe's lines stay beside the screenshots, to lay the stalls beside a profile.
void keepProbe(const QString &probeFile, const QString &name)
{
    const QString kept = QStringLiteral(ZELVO_BUILD_DIR "/e2e-screens/bench/stalls-%1.txt").arg(name);
    QFile::remove(kept);
    QFile::copy(probeFile, kept);
}

// 50 contacts of the account; peer_01 is a real device that keeps 1,000 messages in the chat's
// history, peer_02 has written nothing. A group of the account and 19 users, each with two
// devices, none of whom the account lists as a contact.
// Returns the chat with peer_01.
quint32 seed(ClientDesk &desk, TestServer &server, quint32 me, ScriptedPeer &talker)
{
    const quint32 talkerChat = desk.addScriptedContact(me, talker, QStringLiteral("peer_01"));
    const TestSupport::SigningAccount fake;
    const QString pem = QString::fromUtf8(talker.devicePublicPem());
    server.runInServerThread([&] {
        ServerState &state = server.state();
        AccountRegistry &accounts = state.part<AccountRegistry>();
        ContactRegistry &registry = state.part<ContactRegistry>();
        for (int n = 2; n <= contacts; ++n) {
            const QString name = QStringLiteral("peer_%1").arg(n, 2, 10, QLatin1Char('0'));
            AccountRegistry::Account &peer = accounts.create(quint32(state.nextId("user")), name, QString(64, QLatin1Char('0')));
            peer.signingKey = fake.hex();
            peer.devices[1] = {1, QString(), QString(), pem, fake.signBase64(pem.toUtf8()), false};
            ContactRegistry::Chat &chat = registry.create(state, false);
            chat.participants = {me, peer.userId};
            chat.requester = peer.userId;
            chat.accepted = true;
        }
        ContactRegistry::Chat &group = registry.create(state, true);
        group.name = groupName;
        group.participants = {me};
        for (int n = 1; n < groupUsers; ++n) {
            AccountRegistry::Account &member = accounts.create(
                quint32(state.nextId("user")), QStringLiteral("member_%1").arg(n, 2, 10, QLatin1Char('0')),
                QString(64, QLatin1Char('0')));
            member.signingKey = fake.hex();
            const QString signature = fake.signBase64(pem.toUtf8());
            member.devices[1] = {1, QString(), QString(), pem, signature, false};
            member.devices[2] = {2, QString(), QString(), pem, signature, false};
            group.participants << member.userId;
        }
    });
    for (int n = 1; n <= messages; ++n)
        talker.store(server, talkerChat, QByteArray("message number ") + QByteArray::number(n) + " of the benchmark");
    return talkerChat;
}

// Opens the chat of the row that the search line finds for text; its window, or empty.
QString openChat(ClientDesk &desk, ClientProcess &client, const QString &text, const QString &title)
{
    const QString window = client.mainWindow;
    const QPoint search = desk.mainWindowSpot(window, MainWindow::MainPage,
                                              [](MainWindow &twin) { return twin.getSearchLine(); });
    DesktopDriver::click(window, search);
    DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
    DesktopDriver::type(window, text);
    QTest::qWait(500);
    DesktopDriver::keys(window, {"Return"});
    return DesktopDriver::waitForWindow(client.pid(), title, 20000);
}

QPoint inputSpot(const QString &window)
{
    // The input box fills the bottom of the window.
    const QRect place = DesktopDriver::geometryOf(window);
    return QPoint(place.width() / 2, place.height() - 30);
}

// Restarts the client with its stored session; milliseconds from the process start to its
// contact list drawn, -1 when it did not come.
qint64 startWithSession(ClientDesk &desk, ClientProcess &client, quint32 me)
{
    const int listsBefore = desk.requestsOf(me, QStringLiteral("get_contacts")).size();
    client.stop();
    const qint64 start = nowUs();
    if (!desk.startClient(client, QPoint(0, 0))
        || desk.waitForRequest(me, QStringLiteral("get_contacts"), answerMs, listsBefore).isEmpty())
        return -1;
    return drawnAfter(client.mainWindow, client.pid(), start);
}

// The memory of a bare web view showing the chat page file, as a child process of this program
// reports it: "<RSS> <PSS> <USS>" in kB before the view, then the same with the page shown.
QString bareWebViewMemory()
{
    QProcess child;
    // The same windowing as the client's, which loads no GL driver.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("QT_XCB_GL_INTEGRATION")))
        environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare-web-view")});
    if (!child.waitForFinished(60000))
        return QString();
    return QString::fromLatin1(child.readAllStandardOutput()).trimmed();
}

// The owner of a copied file, as a file manager is: a process of its own that answers the
// client's clipboard requests at once. (This program would answer only between its own steps,
// and the client's paste would wait for it.) Says "ready" once the clipboard is its own.
int runClipboardOwner(const QString &path)
{
    auto *data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), QUrl::fromLocalFile(path).toEncoded() + "\r\n");
    QGuiApplication::clipboard()->setMimeData(data);
    if (!QTest::qWaitFor([] { return QGuiApplication::clipboard()->ownsClipboard(); }, 5000))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int runBareWebView()
{
    initChatPageResources();
    QFile page(QStringLiteral(ZELVO_SOURCE_DIR "/resources/html/styles.html"));
    if (!page.open(QIODevice::ReadOnly))
        return 1;
    const qint64 pid = QCoreApplication::applicationPid();
    const MemoryFigures before = memoryOf(pid);
    QWebView view;
    view.resize(500, 600);
    bool loaded = false;
    QObject::connect(&view, &QWebView::loadFinished, [&loaded] { loaded = true; });
    // The page's own files come from the resources, as in the client.
    view.setHtml(QString::fromUtf8(page.readAll()), QUrl());
    view.show();
    if (!QTest::qWaitFor([&loaded] { return loaded; }, 20000))
        return 1;
    QTest::qWait(1500);
    const MemoryFigures shown = memoryOf(pid);
    std::printf("%lld %lld %lld %lld %lld %lld\n", before.rssKb, before.pssKb, before.ussKb, shown.rssKb, shown.pssKb,
                shown.ussKb);
    return 0;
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
    DesktopDriver driver;
    driver.setScreenshotFolder(QStringLiteral(ZELVO_BUILD_DIR "/e2e-screens/bench"));
    ClientDesk desk(server, driver);
    Sound::setPlayerForTests([](const QString &) {});
    MacApplication::applyStyleSheet(NativeProxyObject::isDarkMode());

    // --- Start-up with an empty home ---
    QList<qint64> starts;
    for (int round = 1; round <= 5; ++round) {
        const qint64 ms = coldStart(desk, round);
        if (ms < 0) {
            say(QStringLiteral("cold start %1: no window came up").arg(round));
            return 1;
        }
        starts << ms;
    }
    QString each;
    const QString startMedian = median(starts, &each);
    say(QStringLiteral("start to login window: median %1 ms of 5 cold starts (%2 ms); target at most 1000 ms")
            .arg(startMedian, each));

    // --- The account, and the memory of an empty list ---
    ClientProcess client(QStringLiteral("bench-main"), QStringLiteral(ZELVO_BINARY));
    const QString probe = prepareClient(client, server.port());
    if (!desk.startClient(client, QPoint(0, 0)) || !desk.signUp(client, login, password)) {
        say(QStringLiteral("the sign-up did not go through"));
        return 1;
    }
    quint32 me = 0;
    if (!QTest::qWaitFor([&] { return (me = desk.userIdOf(login)) != 0; }, 20000)
        || desk.waitForRequest(me, QStringLiteral("get_contacts"), signUpMs).isEmpty()) {
        say(QStringLiteral("the account did not log in"));
        return 1;
    }
    if (startWithSession(desk, client, me) < 0) {
        say(QStringLiteral("the client did not come back with its session"));
        return 1;
    }
    const MemoryFigures emptyList = stepMemory(client.pid(), QStringLiteral("1-empty-list"));

    ScriptedPeer talker(quint32(9000), 1);
    const quint32 talkerChat = seed(desk, server, me, talker);

    // --- Start-up with a stored session and 50 contacts ---
    QList<qint64> sessionStarts;
    for (int round = 1; round <= 5; ++round) {
        const qint64 ms = startWithSession(desk, client, me);
        if (ms < 0) {
            say(QStringLiteral("session start %1: no contact list came").arg(round));
            return 1;
        }
        sessionStarts << ms;
    }
    const QString sessionMedian = median(sessionStarts, &each);
    say(QStringLiteral("start to contact list with a stored session: median %1 ms of 5 starts (%2 ms); "
                       "target at most 1500 ms")
            .arg(sessionMedian, each));
    driver.screenshot(client.mainWindow, QStringLiteral("bench-contacts"));
    QTest::qWait(1000);
    const MemoryFigures withContacts = stepMemory(client.pid(), QStringLiteral("2-contacts"));

    // From here on each step of this client starts where the one before it ended: whatever the
    // client does between two (a window it opens, a pop-up) counts in one.
    qint64 stepFrom = nowUs();
    const auto endStep = [&] {
        const qint64 to = nowUs();
        const Stalls stalls = stallsBetween(probe, stepFrom, to);
        stepFrom = to;
        return stalls;
    };

    // --- An empty chat page, the first chat window of the process ---
    const QString quietWindow = openChat(desk, client, QStringLiteral("peer_02"), QStringLiteral("peer_02"));
    if (quietWindow.isEmpty()) {
        say(QStringLiteral("the chat window of peer_02 did not open"));
        return 1;
    }
    DesktopDriver::move(quietWindow, QPoint(300, 0));
    drawnAfter(quietWindow, client.pid(), nowUs());
    const Stalls firstChatStalls = endStep();
    const MemoryFigures emptyChat = stepMemory(client.pid(), QStringLiteral("3-empty-chat"));

    // --- Receiving and showing a 1,000-message history ---
    const QString chatWindow = openChat(desk, client, QStringLiteral("peer_01"), QStringLiteral("peer_01"));
    if (chatWindow.isEmpty()) {
        say(QStringLiteral("the chat window of peer_01 did not open"));
        return 1;
    }
    DesktopDriver::move(chatWindow, QPoint(300, 0));
    // Scrolled to the top, the history asks for the page above, until the first message is in.
    int pages = 0;
    for (int round = 0; round < 30; ++round) {
        const int asked = desk.requestsOf(me, QStringLiteral("get_history")).size();
        DesktopDriver::raise(chatWindow);
        DesktopDriver::pointTo(chatWindow, QPoint(200, 200));
        DesktopDriver::xdotool({"click", "--repeat", "400", "--delay", "4", "4"});
        if (!QTest::qWaitFor([&] { return desk.requestsOf(me, QStringLiteral("get_history")).size() > asked; }, 10000))
            break;
        pages = desk.requestsOf(me, QStringLiteral("get_history")).size();
        QTest::qWait(800);
    }
    drawnAfter(chatWindow, client.pid(), nowUs());
    const Stalls historyStalls = endStep();
    driver.screenshot(chatWindow, QStringLiteral("bench-chat"));
    const MemoryFigures history = stepMemory(client.pid(), QStringLiteral("4-history"));
    const QString historyParts = residentParts(client.pid());
    const qint64 peakKb = statusKb(client.pid(), "VmHWM");

    // --- A group's chat window, opened ---
    const QString groupWindow = openChat(desk, client, groupName, groupName);
    Stalls groupOpenStalls;
    if (!groupWindow.isEmpty()) {
        DesktopDriver::move(groupWindow, QPoint(300, 0));
        drawnAfter(groupWindow, client.pid(), nowUs());
        groupOpenStalls = endStep();
    }

    // --- 100 texts into a group of 20 users with two devices each ---
    Stalls groupStalls;
    int sentTexts = 0;
    if (!groupWindow.isEmpty()) {
        const int before = desk.requestsOf(me, QStringLiteral("send_message")).size();
        DesktopDriver::click(groupWindow, inputSpot(groupWindow));
        for (int n = 1; n <= texts; ++n) {
            DesktopDriver::xdotool({"type", "--delay", "2", QStringLiteral("text %1 to the group").arg(n)});
            DesktopDriver::xdotool({"key", "Return"});
        }
        // Fewer than all are reported below with the count that went out.
        (void)QTest::qWaitFor(
            [&] { return desk.requestsOf(me, QStringLiteral("send_message")).size() >= before + texts; }, 120000);
        sentTexts = desk.requestsOf(me, QStringLiteral("send_message")).size() - before;
        drawnAfter(groupWindow, client.pid(), nowUs());
        groupStalls = endStep();
        driver.screenshot(groupWindow, QStringLiteral("bench-group"));
    }

    // --- Uploading a 64 MiB file into the group ---
    const QString source = client.homePath() + QStringLiteral("/upload-64MiB.bin");
    bool uploaded = false;
    Stalls uploadStalls;
    if (!groupWindow.isEmpty() && TestSupport::writeFile(source, TestSupport::randomBytes(int(fileBytes)))) {
        const int before = desk.requestsOf(me, QStringLiteral("send_message")).size();
        QProcess owner;
        owner.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--own-clipboard"), source});
        if (!QTest::qWaitFor([&owner] { return owner.canReadLine(); }, 10000))
            say(QStringLiteral("the clipboard's owner did not start"));
        QTest::qWait(300);
        DesktopDriver::focus(groupWindow);
        // In the history, not the input box: the box would take the text only.
        DesktopDriver::click(groupWindow, QPoint(4, 90));
        DesktopDriver::keys(groupWindow, {"ctrl+v"});
        uploaded = QTest::qWaitFor(
            [&] { return desk.requestsOf(me, QStringLiteral("send_message")).size() > before; }, 300000);
        if (uploaded)
            drawnAfter(groupWindow, client.pid(), nowUs());
        uploadStalls = endStep();
        driver.screenshot(groupWindow, QStringLiteral("bench-upload"));
        owner.kill();
        owner.waitForFinished(5000);
    }
    // --- A contact's 1 MB text of each shape, received in the chat window that shows it (last:
    // what is still going in would weigh on the steps after it) ---
    QList<QPair<QString, Stalls>> textStalls;
    // When the window last changed as the text went in (its scroll bar moves while it grows),
    // from the text's push; and the CPU time the GUI thread used in the step.
    QList<qint64> textShown;
    QList<qint64> textCpuMs;
    for (const QString &shape : TestSupport::textShapes()) {
        const QList<quint64> connections = server.connectionsOfUser(me);
        if (connections.isEmpty())
            break;
        const qint64 cpuBeforeUs = BusyWatch::cpuUs(client.pid(), client.pid());
        // At the end of the history, where a text that comes in shows; the user is in another
        // window (the text comes with a pop-up then).
        DesktopDriver::raise(chatWindow);
        DesktopDriver::click(chatWindow, QPoint(4, 200));
        DesktopDriver::keys(chatWindow, {"End"});
        DesktopDriver::raise(client.mainWindow);
        QTest::qWait(1000);
        const int delivered = desk.requestsOf(me, QStringLiteral("set_messages_delivered")).size();
        const qint64 from = nowUs();
        talker.push(server, connections.first(), talkerChat, TestSupport::textOfShape(shape, textBytes).toUtf8());
        if (desk.waitForRequest(me, QStringLiteral("set_messages_delivered"), answerMs, delivered).isEmpty())
            break;
        // Slice by slice, a text goes in for up to half a minute.
        textShown << drawnAfter(chatWindow, client.pid(), from, 3000, 300000);
        textStalls << qMakePair(shape, endStep());
        textCpuMs << (BusyWatch::cpuUs(client.pid(), client.pid()) - cpuBeforeUs) / 1000;
        driver.screenshot(chatWindow, QStringLiteral("bench-text-") + shape);
    }

    keepProbe(probe, QStringLiteral("main"));
    client.stop();

    // --- Signing in on another device ---
    ClientProcess second(QStringLiteral("bench-second"), QStringLiteral(ZELVO_BINARY));
    const QString machineId = second.homePath() + QStringLiteral("/machine-id");
    Stalls signInStalls;
    bool signedIn = false;
    if (TestSupport::writeFile(machineId, "00112233445566778899aabbccddeeff\n")) {
        const QString secondProbe = prepareClient(second, server.port(), machineId);
        if (desk.startClient(second, QPoint(0, 0))) {
            const QString window = second.mainWindow;
            const auto spot = [&](const char *name) {
                return desk.mainWindowSpot(window, MainWindow::LoginPage, [name](MainWindow &twin) {
                    return twin.getLoginWindow()->findChild<QWidget *>(QLatin1String(name));
                });
            };
            const int lists = desk.requestsOf(me, QStringLiteral("get_contacts")).size();
            const int signIns = desk.requestsOf(0, QStringLiteral("sign_in")).size();
            QTest::qWait(1000);
            const qint64 from = nowUs();
            DesktopDriver::retry(
                [&] {
                    DesktopDriver::click(window, spot("loginTabButton"));
                    DesktopDriver::click(window, spot("loginEdit"));
                    DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
                    DesktopDriver::type(window, login);
                    DesktopDriver::click(window, spot("passwordEdit"));
                    DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
                    DesktopDriver::type(window, password);
                    DesktopDriver::keys(window, {"Return"});
                },
                [&] { return desk.requestsOf(0, QStringLiteral("sign_in")).size() > signIns; }, 4, 8000);
            signedIn = !desk.waitForRequest(me, QStringLiteral("get_contacts"), signUpMs, lists).isEmpty();
            if (signedIn)
                drawnAfter(window, second.pid(), nowUs());
            signInStalls = stallsBetween(secondProbe, from, nowUs());
            driver.screenshot(window, QStringLiteral("bench-signed-in"));
            keepProbe(secondProbe, QStringLiteral("second"));
        }
    }
    second.stop();

    // --- The table ---
    const QStringList bare = bareWebViewMemory().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString bareFigure = QStringLiteral("could not be measured: the page did not load");
    if (bare.size() == 6) {
        const MemoryFigures before{bare.at(0).toLongLong(), bare.at(1).toLongLong(), bare.at(2).toLongLong()};
        const MemoryFigures shown{bare.at(3).toLongLong(), bare.at(4).toLongLong(), bare.at(5).toLongLong()};
        bareFigure = QStringLiteral("adds %1 (%2 in a process of its own)")
                         .arg(memoryText({shown.rssKb - before.rssKb, shown.pssKb - before.pssKb,
                                          shown.ussKb - before.ussKb}),
                              memoryText(shown));
    }
    // The kernel keeps a high-water mark of the resident set alone.
    const QList<MemoryFigures> moments{emptyList, withContacts, emptyChat, history};
    qint64 highestPssKb = -1;
    qint64 highestUssKb = -1;
    for (const MemoryFigures &moment : moments) {
        highestPssKb = std::max(highestPssKb, moment.pssKb);
        highestUssKb = std::max(highestUssKb, moment.ussKb);
    }
    say(QStringLiteral("memory (smaps_rollup; USS is Private_Clean + Private_Dirty):"));
    say(QStringLiteral("  after log-in with an empty list: %1").arg(memoryText(emptyList)));
    say(QStringLiteral("  with %1 contacts: %2").arg(contacts).arg(memoryText(withContacts)));
    say(QStringLiteral("  with an empty chat page: %1").arg(memoryText(emptyChat)));
    say(QStringLiteral("  with a chat of %1 messages (%2 history pages asked): %3 (resident: %4)")
            .arg(messages)
            .arg(pages)
            .arg(memoryText(history), historyParts));
    say(QStringLiteral("  peak: RSS %1 MB (VmHWM), target at most 110 MB; the highest PSS %2 MB and USS %3 MB of "
                       "the moments above")
            .arg(megabytes(peakKb), megabytes(highestPssKb), megabytes(highestUssKb)));
    say(QStringLiteral("  a bare web view showing the chat page %1").arg(bareFigure));
    say(QStringLiteral("GUI-thread stalls (probe timer every 4 ms; targets: 99th percentile at most 16 ms, "
                       "longest at most 50 ms):"));
    say(stallLine(signedIn ? QStringLiteral("signing in") : QStringLiteral("signing in (did not complete)"),
                  signInStalls));
    say(stallLine(QStringLiteral("opening a group's chat window"), groupOpenStalls));
    say(stallLine(QStringLiteral("%1 texts into a group of %2 users with 2 devices each (%3 sent)")
                      .arg(texts)
                      .arg(groupUsers)
                      .arg(sentTexts),
                  groupStalls));
    say(stallLine(QStringLiteral("opening the first chat window"), firstChatStalls));
    say(stallLine(QStringLiteral("receiving and showing a %1-message history").arg(messages), historyStalls));
    say(stallLine(uploaded ? QStringLiteral("uploading a 64 MiB file")
                           : QStringLiteral("uploading a 64 MiB file (did not complete)"),
                  uploadStalls));
    for (int i = 0; i < textStalls.size(); ++i) {
        say(stallLine(QStringLiteral("receiving a contact's 1 MB text (%1) in its chat window, last change at %2 ms, "
                                     "GUI thread %3 ms of CPU")
                          .arg(textStalls.at(i).first)
                          .arg(textShown.value(i, -1))
                          .arg(textCpuMs.value(i, -1)),
                      textStalls.at(i).second));
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    WidgetTest::prepareEnvironment();
    QApplication app(argc, argv);
    WidgetTest::prepareApplication();
    if (app.arguments().contains(QStringLiteral("--bare-web-view")))
        return runBareWebView();
    if (app.arguments().value(1) == QLatin1String("--own-clipboard"))
        return runClipboardOwner(app.arguments().value(2));
    return run();
}
