#include "bench/BenchSupport.h"
#include "tests/client/ClientDriverProcess.h"
#include "tests/testsupport/TlsKit.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

// A backlog after a reconnection as a user runs it: the client, the stand-in server keeping its
// state (--state, as scripts/run-client.sh starts it) and the devices of the client's contacts,
// each a process of its own (the client and the contacts are client drivers: the client's code
// without windows). Texts left at Sending go when the log-in completes, and the user types a
// text to another chat right then; its way to the contact's device with a backlog of 1,000
// against with none, in turns, and what the backlog costs the client's disk.

using namespace BenchSupport;

namespace {

constexpr int backlogSize = 1000;
constexpr int setUpWaitMs = 120000;
// A turn that takes longer is a failure.
constexpr int turnWaitMs = 600000;
constexpr int activeChat = 3;
// With nothing new for this long, a delivery mark still missing is not coming.
constexpr qint64 quietUs = 3000000;

qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The stand-in program on a state folder of its own, with the test kit's certificate (the
// drivers trust the kit's CA). ZELVO_TESTSERVER in the environment runs another build's, as
// ZELVO_CLIENT_DRIVER does the driver.
class StandInProgram
{
public:
    StandInProgram()
    {
        process.start(qEnvironmentVariable("ZELVO_TESTSERVER", QStringLiteral(ZELVO_TESTSERVER_PROGRAM)),
                      {QStringLiteral("--state"), state.path(), QStringLiteral("--cert"),
                       TlsKit::certPath(TlsKit::Item::Server), QStringLiteral("--key"),
                       TlsKit::keyPath(TlsKit::Item::Server)});
        if (!process.waitForStarted(10000))
            return;
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {
        }
        const QByteArray first = process.readLine().trimmed();
        if (first.startsWith("listening on 127.0.0.1:"))
            port = first.mid(first.lastIndexOf(':') + 1).toUShort();
    }
    ~StandInProgram()
    {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }

    QTemporaryDir state;
    QProcess process;
    quint16 port = 0;
};

// A process's CPU seconds, every thread, from /proc/PID/stat.
double cpuSecondsOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Runs the event loop until done() holds, looked at as each line of a driver comes and every
// 100 ms; false after timeoutMs. (ClientDriverProcess::waitFor looks every 20 ms: too coarse
// for a time.)
bool waitUntil(const std::vector<ClientDriverProcess *> &drivers, const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    bool held = false;
    const auto look = [&] {
        if (!held && done()) {
            held = true;
            loop.quit();
        }
    };
    for (ClientDriverProcess *driver : drivers)
        QObject::connect(&driver->process, &QProcess::readyReadStandardOutput, &loop, look);
    QTimer again;
    QObject::connect(&again, &QTimer::timeout, &loop, look);
    again.start(100);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return held || done();
}

// The driver's account, signed up: its user id, 0 when the sign-up failed. The accounts'
// keys are known (tests/data/key_vectors.json): nothing is derived.
qint64 signUp(ClientDriverProcess &driver, const QString &login, const QString &password)
{
    const int from = driver.mark();
    driver.send({{"cmd", "signup"}, {"login", login}, {"password", password}});
    return number(driver.waitEvent("login", [](const QJsonObject &line) { return line.value("ok").toBool(); }, from,
                                   setUpWaitMs),
                  "user_id");
}

// The chat of the two accounts once both see it active; 0 when that does not come about.
qint64 meet(ClientDriverProcess &me, qint64 myId, ClientDriverProcess &contact, qint64 contactId)
{
    const int from = contact.mark();
    me.send({{"cmd", "add_contact"}, {"user_id", contactId}});
    const qint64 chatId =
        number(contact.waitEvent("chat_added", [](const QJsonObject &) { return true; }, from, setUpWaitMs), "chat_id");
    if (chatId == 0)
        return 0;
    contact.send({{"cmd", "add_contact"}, {"user_id", myId}});
    const bool active = QTest::qWaitFor(
        [&] { return me.statusOf(quint64(chatId)) == activeChat && contact.statusOf(quint64(chatId)) == activeChat; },
        setUpWaitMs);
    return active ? chatId : 0;
}

// The user's client ("alice"), the contact the text is typed to ("bob") and the backlog's
// contacts, one chat each, all online.
struct World
{
    StandInProgram server;
    std::unique_ptr<ClientDriverProcess> client;
    std::unique_ptr<ClientDriverProcess> talkPeer;
    std::vector<std::unique_ptr<ClientDriverProcess>> backlogPeers;
    qint64 talkChat = 0;
    std::vector<qint64> backlogChats;

    // With debugLog, the client keeps its log in its database ("Write debug information" on);
    // the contacts' devices do not, as by default.
    bool start(int chats, bool debugLog)
    {
        if (server.port == 0)
            return false;
        // The drivers log as the application does: not to their standard error, a file here.
        qputenv("ZELVO_DRIVER_DEBUG_LOG", debugLog ? "1" : "0");
        client = startConnectedDriver(QStringLiteral("backlog-alice"), server.port);
        qputenv("ZELVO_DRIVER_DEBUG_LOG", "0");
        talkPeer = startConnectedDriver(QStringLiteral("backlog-bob"), server.port);
        if (!client || !talkPeer)
            return false;
        const qint64 me = signUp(*client, QStringLiteral("alice"), alicePassword);
        const qint64 bob = signUp(*talkPeer, QStringLiteral("bob"), bobPassword);
        if (me == 0 || bob == 0)
            return false;
        const QString logins[] = {QStringLiteral("dave"), QStringLiteral("erin"), QStringLiteral("frank")};
        for (int i = 0; i < chats; ++i) {
            auto peer = startConnectedDriver(QStringLiteral("backlog-") + logins[i], server.port);
            const QString password = QStringLiteral("%1 password %2").arg(logins[i]).arg(i + 4);
            const qint64 id = peer ? signUp(*peer, logins[i], password) : 0;
            const qint64 chat = id ? meet(*client, me, *peer, id) : 0;
            if (chat == 0)
                return false;
            backlogPeers.push_back(std::move(peer));
            backlogChats.push_back(chat);
        }
        // The newest chat, after the backlog's: the client's outbox goes through its chats in
        // the order of their ids.
        talkChat = meet(*client, me, *talkPeer, bob);
        return talkChat != 0;
    }

    std::vector<ClientDriverProcess *> drivers() const
    {
        std::vector<ClientDriverProcess *> all{client.get(), talkPeer.get()};
        for (const auto &peer : backlogPeers)
            all.push_back(peer.get());
        return all;
    }
};

struct Turn
{
    double peerMs = 0;
    double shownMs = 0;
    // From the log-in until the backlog's last answer is shown.
    double confirmedMs = 0;
    // Per message of the backlog, until each is confirmed and marked delivered: the client's
    // and the stand-in's writes and CPU time.
    WrittenBytes client;
    WrittenBytes server;
    double clientCpuUs = 0;
    double serverCpuUs = 0;
    // Backlog messages their contact's device received that the client never marked delivered.
    int lostMarks = 0;
    bool ok = false;
};

// Lines of one driver from a mark on, each read once.
class LineReader
{
public:
    explicit LineReader(ClientDriverProcess &driver)
        : driver(driver)
        , next(driver.mark())
    {
    }
    template <typename Function>
    void forNew(Function each)
    {
        for (; next < driver.lines.size(); ++next)
            each(driver.lines.at(next));
    }

private:
    ClientDriverProcess &driver;
    int next;
};

// The client reconnects with backlog texts at Sending, spread over the backlog's chats, and
// the user types to bob as soon as the log-in completes.
Turn reconnectAndType(World &world, int backlog)
{
    static int typedCount = 0;
    Turn turn;
    ClientDriverProcess &client = *world.client;
    const int chats = int(world.backlogChats.size());
    QSet<qint64> backlogChats;
    for (int i = 0; i < chats && backlog > 0; ++i) {
        const qint64 chat = world.backlogChats[size_t(i)];
        backlogChats.insert(chat);
        const int count = backlog / chats + (i < backlog % chats ? 1 : 0);
        if (!client.ask({{"cmd", "queue"}, {"chat_id", chat}, {"count", count}, {"text", "Written while offline, a line of a few words"}},
                        "queued")
                 .value("ok")
                 .toBool())
            return turn;
    }
    const QString text = QStringLiteral("Typed right after the log-in, number %1").arg(++typedCount);
    LineReader clientLines(client);
    LineReader peerLines(*world.talkPeer);
    std::vector<LineReader> backlogPeerLines;
    for (const auto &peer : world.backlogPeers)
        backlogPeerLines.emplace_back(*peer);

    const qint64 clientPid = world.client->process.processId();
    const qint64 serverPid = world.server.process.processId();
    const WrittenBytes clientBefore = WrittenBytes::of(QString::number(clientPid));
    const WrittenBytes serverBefore = WrittenBytes::of(QString::number(serverPid));
    const double serverCpuBefore = cpuSecondsOf(serverPid);
    const double clientCpuBefore = cpuSecondsOf(clientPid);
    client.send({{"cmd", "reconnect"}});

    qint64 loginUs = 0;
    qint64 typedUs = 0;
    qint64 shownUs = 0;
    qint64 peerUs = 0;
    qint64 lastConfirmedUs = 0;
    int confirmed = 0;
    int received = 0;
    QSet<qint64> delivered;
    // The bench's time of the last line that told of the backlog.
    qint64 lastNewsUs = nowUs();
    WrittenBytes clientAfter;
    WrittenBytes serverAfter;
    double serverCpu = 0;
    double clientCpu = 0;
    const auto done = [&] {
        clientLines.forNew([&](const QJsonObject &line) {
            const QString ev = line.value("ev").toString();
            const qint64 chat = number(line, "chat_id");
            if (ev == QLatin1String("login") && line.value("ok").toBool() && loginUs == 0) {
                loginUs = number(line, "at_us");
            } else if (ev == QLatin1String("send_result")) {
                shownUs = number(line, "at_us");
            } else if (ev == QLatin1String("server_id") && backlogChats.contains(chat)) {
                ++confirmed;
                lastConfirmedUs = number(line, "at_us");
                lastNewsUs = nowUs();
            } else if (ev == QLatin1String("statuses") && backlogChats.contains(chat)) {
                const QJsonObject statuses = line.value("statuses").toObject();
                for (auto it = statuses.constBegin(); it != statuses.constEnd(); ++it) {
                    if (it.value().toInt() >= 4)
                        delivered.insert(it.key().toLongLong());
                }
                lastNewsUs = nowUs();
            }
        });
        // As a user does: the text goes the moment the log-in shows.
        if (loginUs != 0 && typedUs == 0) {
            typedUs = nowUs();
            client.send({{"cmd", "send"}, {"chat_id", world.talkChat}, {"text", text}});
        }
        peerLines.forNew([&](const QJsonObject &line) {
            if (line.value("ev").toString() == QLatin1String("received") && line.value("text").toString() == text)
                peerUs = number(line, "at_us");
        });
        for (LineReader &lines : backlogPeerLines) {
            lines.forNew([&](const QJsonObject &line) {
                if (line.value("ev").toString() == QLatin1String("received") && !line.value("mine").toBool()) {
                    ++received;
                    lastNewsUs = nowUs();
                }
            });
        }
        // A mark that has not come within a quiet while is lost (turn.lostMarks).
        const bool backlogDone = confirmed >= backlog && received >= backlog
            && (delivered.size() >= backlog || nowUs() - lastNewsUs > quietUs);
        if (backlogDone && clientAfter.calls == 0) {
            clientAfter = WrittenBytes::of(QString::number(clientPid));
            serverAfter = WrittenBytes::of(QString::number(serverPid));
            serverCpu = cpuSecondsOf(serverPid) - serverCpuBefore;
            clientCpu = cpuSecondsOf(clientPid) - clientCpuBefore;
        }
        return backlogDone && shownUs != 0 && peerUs != 0;
    };
    if (!waitUntil(world.drivers(), done, turnWaitMs))
        return turn;
    turn.peerMs = double(peerUs - typedUs) / 1000.0;
    turn.shownMs = double(shownUs - typedUs) / 1000.0;
    if (backlog > 0) {
        turn.lostMarks = backlog - int(delivered.size());
        turn.confirmedMs = double(lastConfirmedUs - loginUs) / 1000.0;
        turn.client = {(clientAfter.storage - clientBefore.storage) / backlog, (clientAfter.calls - clientBefore.calls) / backlog};
        turn.server = {(serverAfter.storage - serverBefore.storage) / backlog, (serverAfter.calls - serverBefore.calls) / backlog};
        turn.clientCpuUs = clientCpu * 1e6 / backlog;
        turn.serverCpuUs = serverCpu * 1e6 / backlog;
    }
    turn.ok = true;
    return turn;
}

} // namespace

// A text typed to a contact right after the log-in, while a backlog of 1,000 texts (in one chat,
// or spread over three) goes, against the same with nothing queued, in turns, five of each:
// the typed text's time until the client's chat shows it (shown_ms) and until the contact's
// device has it (peer_ms), medians, and ratio of the two peer_ms (at or below 2);
// backlog_confirmed_ms, from the log-in until the backlog's last answer is shown. Per message
// of the backlog, until each is confirmed and marked delivered: the client process's bytes
// written to storage (write_kb_per_message, /proc/PID/io write_bytes) and handed to write calls
// (wchar_kb_per_message), the stand-in's bytes written to storage (standin_write_kb_per_message),
// and each one's CPU time (client_cpu_us_per_message, standin_cpu_us_per_message);
// lost_delivery_marks, the backlog's messages their contact's device had that the client never
// showed as delivered, in all turns.
static void BM_TypedTextBehindBacklogProcesses(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("ZELVO_TEST_DATA"))
        qputenv("ZELVO_TEST_DATA", ZELVO_TEST_DATA_DIR);
    World world;
    if (!world.start(int(state.range(0)), state.range(1) != 0)) {
        state.SkipWithError("the accounts did not come up");
        return;
    }
    TypedTextTurns turns;
    std::vector<double> serverWriteKb, clientCpuUs, serverCpuUs;
    int lostMarks = 0;
    for (auto _ : state) {
        const Turn empty = reconnectAndType(world, 0);
        const Turn full = reconnectAndType(world, backlogSize);
        if (!empty.ok || !full.ok) {
            state.SkipWithError("a text did not arrive");
            break;
        }
        turns.emptyPeerMs.push_back(empty.peerMs);
        turns.emptyShownMs.push_back(empty.shownMs);
        turns.backlogPeerMs.push_back(full.peerMs);
        turns.backlogShownMs.push_back(full.shownMs);
        turns.confirmedMs.push_back(full.confirmedMs);
        turns.writeKb.push_back(full.client.storage / 1024.0);
        turns.wcharKb.push_back(full.client.calls / 1024.0);
        serverWriteKb.push_back(full.server.storage / 1024.0);
        clientCpuUs.push_back(full.clientCpuUs);
        serverCpuUs.push_back(full.serverCpuUs);
        lostMarks += full.lostMarks;
    }
    turns.report(state, backlogSize);
    state.counters["standin_write_kb_per_message"] = median(serverWriteKb);
    state.counters["client_cpu_us_per_message"] = median(clientCpuUs);
    state.counters["standin_cpu_us_per_message"] = median(serverCpuUs);
    state.counters["lost_delivery_marks"] = lostMarks;
}
BENCHMARK(BM_TypedTextBehindBacklogProcesses)
    ->ArgNames({"chats", "debug_log"})
    ->ArgsProduct({{1, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
