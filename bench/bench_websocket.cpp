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

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const int roundTrips = 10000; // per client and iteration
const std::string request = R"({"action": "echo", "request_id": 123456, "payload": "a short request of the usual size"})";

void discardLog(QtMsgType, const QMessageLogContext &, const QString &) {}

// Round trips through our client; the replies come back through the worker's event loop.
class OurClient
{
public:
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

    Clock::duration run(bool pipelined, int count)
    {
        const QByteArray bytes = QByteArray::fromStdString(request);
        int received = 0;
        QEventLoop loop;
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
        m_ws.set_option(deflate);
        m_ws.auto_fragment(true);
        m_ws.write_buffer_bytes(16384);

        tcp::resolver resolver(m_ioc);
        asio::connect(beast::get_lowest_layer(m_ws), resolver.resolve("127.0.0.1", port.toStdString()));
        m_ws.next_layer().handshake(asio::ssl::stream_base::client);
        m_ws.handshake("127.0.0.1", "/");
    }

    Clock::duration run(bool pipelined, int count)
    {
        int sent = 0;
        int received = 0;
        bool failed = false;
        std::function<void()> writeNext = [&] {
            m_ws.async_write(asio::buffer(request), [&](beast::error_code ec, std::size_t) {
                failed = failed || ec;
                if (!ec && ++sent < count && pipelined)
                    writeNext();
            });
        };
        std::function<void()> readNext = [&] {
            m_ws.async_read(m_buffer, [&](beast::error_code ec, std::size_t) {
                failed = failed || ec;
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
// is our whole time over Beast's.
void webSocketAgainstBeast(benchmark::State &state, bool pipelined, int blockSize)
{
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
    Clock::duration oursTime{};
    Clock::duration beastTime{};
    std::vector<double> ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        for (int done = 0; done < roundTrips; done += blockSize) {
            Clock::duration pair[2]{};
            for (int pass = 0; pass < 2; ++pass) {
                const bool runOurs = (pass == 0) == oursFirst;
                const Clock::duration elapsed = runOurs ? ours.run(pipelined, blockSize)
                                                        : beast.run(pipelined, blockSize);
                if (elapsed == Clock::duration::zero())
                    state.SkipWithError("round trips failed");
                pair[runOurs ? 0 : 1] = elapsed;
            }
            oursTime += pair[0];
            beastTime += pair[1];
            if (pair[1].count() > 0)
                ratios.push_back(double(pair[0].count()) / double(pair[1].count()));
            oursFirst = !oursFirst;
        }
    }
    qInstallMessageHandler(previous);
    std::sort(ratios.begin(), ratios.end());
    state.SetItemsProcessed(int64_t(state.iterations()) * roundTrips * 2);
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.counters["total_ratio"] = double(oursTime.count()) / double(beastTime.count());
    state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(oursTime).count() / double(state.iterations());
    state.counters["beast_ms"] = std::chrono::duration<double, std::milli>(beastTime).count() / double(state.iterations());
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

BENCHMARK(BM_WebSocketVsBeast_OneAtATime_10k)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_WebSocketVsBeast_Pipelined_10k)->Unit(benchmark::kMillisecond)->Iterations(9);
