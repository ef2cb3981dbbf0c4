#include "bench/BenchSupport.h"
#include "tests/testsupport/TlsKit.h"
#include "tests/tools/StandInPeer.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageRegistry.h"
#include "tools/testserver/ProtocolActions.h"
#include "tools/testserver/TestServer.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <pthread.h>

// The stand-in server keeping its state (--state), as the README runs it: a send's round trip
// against one holding a long history and against an empty one, in the same run.

using namespace BenchSupport;

namespace {

constexpr int historySize = 100000;
constexpr int sendsPerServer = 600;
constexpr int blockSize = 50;
// A reply that takes longer is a failure.
constexpr int replyWaitMs = 60000;

const QString messageText = QString::fromLatin1(QByteArray(48, 't').toBase64());

// A stand-in keeping its state in a folder, with one account and its chat with itself.
class KeptStandIn
{
public:
    // False when it did not come up. With history, that many messages of the account are in
    // the chat first. Either way the server is started again on its folder, so what it holds
    // comes from the file, as for a stand-in started with --state.
    bool start(int history)
    {
        if (!folder.isValid() || !run())
            return false;
        const QJsonObject up = peer->signUp(QStringLiteral("ada"));
        sessionKey = up.value(QStringLiteral("session_key")).toString();
        const quint32 user = quint32(up.value(QStringLiteral("user_id")).toDouble());
        chat = qint64(peer->request({{"action", "add_contact"}, {"user_id", qint64(user)}}).value("chat_id").toDouble());
        if (chat == 0)
            return false;
        server->runInServerThread([&] {
            ServerState &state = server->state();
            MessageRegistry &registry = state.part<MessageRegistry>();
            for (int i = 0; i < history; ++i) {
                HistoryStore::Message message;
                message.fromId = user;
                message.text = messageText;
                const quint64 id = state.part<HistoryStore>().addMessage(state, quint32(chat), message);
                registry.add(MessageRegistry::Entry{id, quint32(chat), user});
                registry.noteSent(user, quint32(up.value(QStringLiteral("device_id")).toDouble()), quint64(nextClientId++), id);
            }
        });
        peer.reset();
        server.reset();
        return run()
            && peer->request({{"action", "authorize"}, {"protocol", 10}, {"session_key", sessionKey}, {"guid", ""}}, replyWaitMs)
                       .value("event")
                       .toString()
            == QLatin1String("authorized");
    }

    // Wall seconds of each round trip of count sends; empty when one failed.
    std::vector<double> send(int count)
    {
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            const Clock::time_point start = Clock::now();
            const QJsonObject reply = peer->request({{"action", "send_message"},
                                                     {"client_message_id", nextClientId++},
                                                     {"chat_id", chat},
                                                     {"text", messageText}},
                                                    replyWaitMs);
            times.push_back(secondsSince(start));
            if (reply.value(QStringLiteral("event")).toString() != QLatin1String("message_sent"))
                return {};
        }
        return times;
    }

    clockid_t serverClock = {};

private:
    bool run()
    {
        ServerOptions options;
        options.certPath = TlsKit::certPath(TlsKit::Item::Server);
        options.keyPath = TlsKit::keyPath(TlsKit::Item::Server);
        options.keepLogInMemory = false;
        options.stateDir = folder.path();
        server = std::make_unique<TestServer>(options);
        if (!server->start())
            return false;
        registerProtocolActions(*server);
        server->runInServerThread([this] { pthread_getcpuclockid(pthread_self(), &serverClock); });
        peer = std::make_unique<StandInPeer>();
        return peer->connectTo(server->port());
    }

    QTemporaryDir folder;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<StandInPeer> peer;
    QString sessionKey;
    qint64 chat = 0;
    qint64 nextClientId = 1;
};

void discardLog(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

// Sends into a chat of 100,000 messages (full_ms, median round trip) and into an empty one
// (empty_ms), in turns of 50 that alternate which goes first; ratio = full_ms / empty_ms.
// full_server_us and empty_server_us: CPU time of the stand-in's thread per send.
static void BM_StandInSendWithLongHistory(benchmark::State &state)
{
    const QtMessageHandler previous = qInstallMessageHandler(discardLog);
    KeptStandIn empty;
    KeptStandIn full;
    const Clock::time_point loading = Clock::now();
    if (!empty.start(0) || !full.start(historySize)) {
        state.SkipWithError("the stand-in did not come up");
        qInstallMessageHandler(previous);
        return;
    }
    const double setupSeconds = secondsSince(loading);
    std::vector<double> emptyTimes;
    std::vector<double> fullTimes;
    double emptyCpu = 0;
    double fullCpu = 0;
    bool fullFirst = true;
    for (auto _ : state) {
        for (int done = 0; done < sendsPerServer; done += blockSize) {
            for (int pass = 0; pass < 2; ++pass) {
                const bool runFull = (pass == 0) == fullFirst;
                KeptStandIn &standIn = runFull ? full : empty;
                const double cpu = cpuSeconds(standIn.serverClock);
                const std::vector<double> times = standIn.send(blockSize);
                (runFull ? fullCpu : emptyCpu) += cpuSeconds(standIn.serverClock) - cpu;
                if (times.empty())
                    state.SkipWithError("a send failed");
                std::vector<double> &all = runFull ? fullTimes : emptyTimes;
                all.insert(all.end(), times.begin(), times.end());
            }
            fullFirst = !fullFirst;
        }
    }
    qInstallMessageHandler(previous);
    const double emptyMs = median(emptyTimes) * 1000.0;
    const double fullMs = median(fullTimes) * 1000.0;
    state.counters["empty_ms"] = emptyMs;
    state.counters["full_ms"] = fullMs;
    state.counters["ratio"] = emptyMs > 0 ? fullMs / emptyMs : 0.0;
    state.counters["empty_server_us"] = emptyTimes.empty() ? 0.0 : emptyCpu * 1e6 / double(emptyTimes.size());
    state.counters["full_server_us"] = fullTimes.empty() ? 0.0 : fullCpu * 1e6 / double(fullTimes.size());
    state.counters["setup_s"] = setupSeconds;
}
BENCHMARK(BM_StandInSendWithLongHistory)->Unit(benchmark::kMillisecond)->Iterations(1);
