/*
 * Measures the project's WebSocket client against a plain Boost.Beast client, both talking TLS to
 * one test server inside this process. The two benchmarks at the end differ only in pipelining,
 * turn length and iteration count and share one driver, which lets the clients take turns and
 * wraps a turn in readings of wall time, CPU time and context switches. A client connects in its
 * constructor and keeps that connection for its turns, so handshakes stay outside the figures. It
 * reports a failed turn as a duration of zero, which the driver checks for.
 */
#include "bench/BenchSupport.h"
#include "tests/testsupport/TlsKit.h"
#include "tools/testserver/TestServer.h"
#include "transport/WebSocket.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const int roundTrips = 10000; // per client and iteration
const std::string request = R"({"action": "echo", "request_id": 123456, "payload": "a short request of the usual size"})";

void discardLog(QtMsgType, const QMessageLogContext &, const QString &) {}

// CPU time in seconds (user + system) of the whole process, every thread, and its context
// switches (a thread that sleeps and is woken again costs one).
struct ProcessUsage
{
    double cpu = 0;
    double switches = 0;
};

// The counters run from process start, so a cost is the difference of two readings. User and
// system time are added: 1 s 500000 us of user time and 250000 us of system time give 1.75.
ProcessUsage processUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6,
            double(usage.ru_nvcsw + usage.ru_nivcsw)};
}

double clockSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// What one client's run of round trips cost.
struct Cost
{
    Clock::duration wall{};
    double processCpu = 0; // seconds, every thread of the process
    double serverCpu = 0;  // seconds, the stand-in server's thread alone
    double switches = 0;   // context switches of the process
};

// Round trips through our client; the replies come back through the worker's event loop.
class OurClient
{
public:
    // Blocks until the socket reports connected or 10 seconds have passed; isConnected tells the
    // two apart afterwards.
    explicit OurClient(const QString &port)
        : m_socket(QString::fromUtf8(TlsKit::certPem(TlsKit::Item::Ca)))
    {
        QEventLoop loop;
        QObject::connect(&m_socket, &WebSocket::connected, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        m_socket.open(QStringLiteral("127.0.0.1"), port);
        loop.exec();
    }
    bool isConnected() const { return m_socket.isConnected(); }

    // Sends count requests and waits for count replies; zero means it fell short. Pipelined, the
    // requests are all handed over before the loop starts. Otherwise one goes out and each reply
    // but the last sends the next: with count 3, replies 1 and 2 send requests 2 and 3, and reply
    // 3 ends the loop.
    Clock::duration run(bool pipelined, int count)
    {
        const QByteArray bytes = QByteArray::fromStdString(request);
        int received = 0;
        QEventLoop loop;
        // Tied to the local loop, so the connection disappears with it and a later run does not
        // also count into this one's variables.
        QObject::connect(&m_socket, &WebSocket::textMessageReceived, &loop, [&](const QString &) {
            if (++received == count)
                loop.quit();
            else if (!pipelined)
                m_socket.sendTextMessage(bytes);
        });
        QObject::connect(&m_socket, &WebSocket::error, &loop, &QEventLoop::quit);
        const auto start = Clock::now();
        for (int i = 0; i < (pipelined ? count : 1); ++i)
            m_socket.sendTextMessage(bytes);
        loop.exec();
        const auto elapsed = Clock::now() - start;
        return received == count ? elapsed : Clock::duration::zero();
    }

private:
    WebSocket m_socket;
};

// The same round trips by a plain Beast client with the same stream and options.
class BeastClient
{
public:
    // Uses Boost's throwing overloads, so a failed resolve, connect or handshake leaves the
    // constructor as an exception. That is why the driver asks only the other client whether it is
    // connected.
    explicit BeastClient(const QString &port)
        : m_tls(asio::ssl::context::tlsv12_client)
        , m_ws(m_ioc, m_tls)
    {
        const QByteArray ca = TlsKit::certPem(TlsKit::Item::Ca);
        m_tls.add_certificate_authority(asio::buffer(ca.constData(), std::size_t(ca.size())));
        m_ws.next_layer().set_verify_mode(asio::ssl::verify_peer);
        m_ws.next_layer().set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
        websocket::permessage_deflate deflate;
        deflate.client_enable = true;
        deflate.client_max_window_bits = 11;
        deflate.compLevel = 3;
        deflate.memLevel = 7;
        // Compression is negotiated in the WebSocket handshake, so the option has to be set before
        // it. Window bits of 11 mean 2^11 = 2048 bytes of history.
        m_ws.set_option(deflate);
        m_ws.auto_fragment(true);
        m_ws.write_buffer_bytes(16384);

        tcp::resolver resolver(m_ioc);
        asio::connect(beast::get_lowest_layer(m_ws), resolver.resolve("127.0.0.1", port.toStdString()));
        m_ws.next_layer().handshake(asio::ssl::stream_base::client);
        m_ws.handshake("127.0.0.1", "/");
    }

    // Runs two chains of asynchronous calls on this thread, one writing and one reading, until
    // both run out of work. The two function objects and the counters are locals captured by
    // reference, which holds because the handlers run inside m_ioc.run below.
    Clock::duration run(bool pipelined, int count)
    {
        int sent = 0;
        int received = 0;
        bool failed = false;
        std::function<void()> writeNext = [&] {
            m_ws.async_write(asio::buffer(request), [&](beast::error_code ec, std::size_t) {
                failed = failed || ec;
                // A Beast stream allows one outstanding write, so even the pipelined mode starts
                // the next write from the completion of the last. In the other mode the read
                // handler starts it.
                if (!ec && ++sent < count && pipelined)
                    writeNext();
            });
        };
        std::function<void()> readNext = [&] {
            m_ws.async_read(m_buffer, [&](beast::error_code ec, std::size_t) {
                failed = failed || ec;
                // async_read appends to the buffer; emptying it keeps one reply from piling up on
                // another.
                m_buffer.consume(m_buffer.size());
                if (ec || ++received == count)
                    return;
                if (!pipelined)
                    writeNext();
                readNext();
            });
        };
        const auto start = Clock::now();
        readNext();
        writeNext();
        // run leaves the context stopped once its work is done, and without a restart the next
        // turn's run would return at once.
        m_ioc.restart();
        m_ioc.run();
        const auto elapsed = Clock::now() - start;
        return failed ? Clock::duration::zero() : elapsed;
    }

private:
    asio::io_context m_ioc;
    asio::ssl::context m_tls;
    websocket::stream<beast::ssl_stream<tcp::socket>> m_ws;
    beast::flat_buffer m_buffer;
};

// Both clients against the same server, in turns of blockSize round trips, alternating
// which goes first. This machine's speed drifts by more than the difference measured, so
// "ratio" is the median of the turns' ratios (each pair runs back to back); "total_ratio"
// is our whole time over Beast's. CPU per round trip is the whole process's (the stand-in
// server runs in it too) and, as "client", the process's without the server's thread.
// state.range(0) = 1 runs it all beside one busy thread per core (the CPU figures then
// count those threads too and mean nothing).
void webSocketAgainstBeast(benchmark::State &state, bool pipelined, int blockSize)
{
    // The return paths below put the former handler back; until then log output is dropped and its
    // writing costs neither client time.
    const QtMessageHandler previous = qInstallMessageHandler(discardLog);
    ServerOptions options;
    options.certPath = TlsKit::certPath(TlsKit::Item::Server);
    options.keyPath = TlsKit::keyPath(TlsKit::Item::Server);
    options.keepLogInMemory = false;
    TestServer server(options);
    if (!server.start()) {
        state.SkipWithError("the stand-in server did not start");
        qInstallMessageHandler(previous);
        return;
    }
    const QString port = QString::number(server.port());
    OurClient ours(port);
    BeastClient beast(port);
    if (!ours.isConnected()) {
        state.SkipWithError("no connection");
        qInstallMessageHandler(previous);
        return;
    }
    clockid_t serverClock{};
    // pthread_self names the calling thread, so the clock id has to be fetched on the server's own
    // thread; this thread can then read that clock.
    server.runInServerThread([&serverClock] { pthread_getcpuclockid(pthread_self(), &serverClock); });
    const bool loaded = state.range(0) != 0;
    const BenchSupport::MachineLoad load(loaded);
    const auto measure = [&](auto &client) {
        const ProcessUsage before = processUsage();
        const double serverCpu = clockSeconds(serverClock);
        Cost cost;
        cost.wall = client.run(pipelined, blockSize);
        const ProcessUsage after = processUsage();
        cost.processCpu = after.cpu - before.cpu;
        cost.switches = after.switches - before.switches;
        cost.serverCpu = clockSeconds(serverClock) - serverCpu;
        return cost;
    };
    Cost oursTotal;
    Cost beastTotal;
    std::vector<double> ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        for (int done = 0; done < roundTrips; done += blockSize) {
            Cost pair[2];
            for (int pass = 0; pass < 2; ++pass) {
                // True in pass 0 when oursFirst is set and in pass 1 when it is not. Either way
                // pair[0] holds our cost and pair[1] Beast's.
                const bool runOurs = (pass == 0) == oursFirst;
                const Cost cost = runOurs ? measure(ours) : measure(beast);
                if (cost.wall == Clock::duration::zero())
                    state.SkipWithError("round trips failed");
                pair[runOurs ? 0 : 1] = cost;
            }
            for (int k = 0; k < 2; ++k) {
                Cost &total = k == 0 ? oursTotal : beastTotal;
                total.wall += pair[k].wall;
                total.processCpu += pair[k].processCpu;
                total.serverCpu += pair[k].serverCpu;
                total.switches += pair[k].switches;
            }
            if (pair[1].wall.count() > 0)
                ratios.push_back(double(pair[0].wall.count()) / double(pair[1].wall.count()));
            oursFirst = !oursFirst;
        }
    }
    qInstallMessageHandler(previous);
    std::sort(ratios.begin(), ratios.end());
    const double iterations = double(state.iterations());
    const double trips = iterations * roundTrips;
    // Both clients made the trips, hence the factor 2. blockSize must divide roundTrips evenly for
    // trips to be right, as 1000 and 10000 do.
    state.SetItemsProcessed(int64_t(trips) * 2);
    // With an even number of turns this takes the upper of the two middle values: 4 iterations of
    // 10 turns give 40 ratios and index 20. The pipelined run has 9 ratios and takes index 4, the
    // true middle.
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.counters["total_ratio"] = double(oursTotal.wall.count()) / double(beastTotal.wall.count());
    state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(oursTotal.wall).count() / iterations;
    state.counters["beast_ms"] = std::chrono::duration<double, std::milli>(beastTotal.wall).count() / iterations;
    if (loaded)
        return;
    state.counters["ours_cpu_us"] = oursTotal.processCpu * 1e6 / trips;
    state.counters["beast_cpu_us"] = beastTotal.processCpu * 1e6 / trips;
    state.counters["cpu_ratio"] = beastTotal.processCpu > 0 ? oursTotal.processCpu / beastTotal.processCpu : 0.0;
    const double oursClient = oursTotal.processCpu - oursTotal.serverCpu;
    const double beastClient = beastTotal.processCpu - beastTotal.serverCpu;
    state.counters["client_cpu_ratio"] = beastClient > 0 ? oursClient / beastClient : 0.0;
    state.counters["ours_switches"] = oursTotal.switches / trips;
    state.counters["beast_switches"] = beastTotal.switches / trips;
}

void BM_WebSocketVsBeast_OneAtATime_10k(benchmark::State &state)
{
    webSocketAgainstBeast(state, false, 1000);
}

void BM_WebSocketVsBeast_Pipelined_10k(benchmark::State &state)
{
    webSocketAgainstBeast(state, true, roundTrips);
}

} // namespace

BENCHMARK(BM_WebSocketVsBeast_OneAtATime_10k)->Unit(benchmark::kMillisecond)->Iterations(4)->ArgName("loaded")->Arg(0)->Arg(1);
BENCHMARK(BM_WebSocketVsBeast_Pipelined_10k)->Unit(benchmark::kMillisecond)->Iterations(9)->ArgName("loaded")->Arg(0)->Arg(1);
