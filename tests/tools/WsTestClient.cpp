/*
 * Drives an asynchronous Beast stream from blocking calls. Each operation is started with a
 * handler that stores its result, and runUntil() then runs the io context until that result is
 * there or time is up. After the upgrade one read is kept pending, which queues messages whenever
 * another call runs the context; nothing arrives between calls. connectTo() must succeed before
 * messages can be sent or read.
 */
#include "tests/tools/WsTestClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <QFile>
#include <QJsonDocument>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// The io context comes first so that it is destroyed last, after the stream that works on it.
struct WsTestClient::Private {
    net::io_context ioc;
    net::ssl::context tls{net::ssl::context::tlsv12_client};
    std::optional<websocket::stream<beast::ssl_stream<tcp::socket>>> ws;
    beast::flat_buffer buffer;
    websocket::response_type response;
    std::deque<std::pair<QByteArray, bool>> received;
    QString error;
    QString extensions;
    int pongs = 0;
    bool reading = false;
    bool failed = false;

    // Runs the io context until done() or the time is up.
    bool runUntil(const std::function<bool()> &done, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // A context that ran out of work stays stopped, and would run no handler without this
        // restart.
        ioc.restart();
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            // Zero handlers means either that the time passed or that no work was left; only the
            // second stops the context.
            if (ioc.run_one_for(deadline - now) == 0 && ioc.stopped())
                ioc.restart();
        }
        return true;
    }

    // Returns false so that a caller can store the error and leave in one statement.
    bool fail(const QString &step, const beast::error_code &ec)
    {
        error = step + QStringLiteral(": ") + QString::fromStdString(ec.message());
        return false;
    }

    void readLoop()
    {
        reading = true;
        // Each completed read starts the next, so one read at a time is pending. After an error
        // the chain ends and failed stays set.
        ws->async_read(buffer, [this](beast::error_code ec, std::size_t) {
            reading = false;
            if (ec) {
                failed = true;
                error = QStringLiteral("read: ") + QString::fromStdString(ec.message());
                return;
            }
            // got_binary() describes the message just read, so it is taken before the next read
            // starts.
            received.emplace_back(QByteArray::fromStdString(beast::buffers_to_string(buffer.data())),
                                  ws->got_binary());
            // Without this the next message would be appended to the bytes of this one.
            buffer.consume(buffer.size());
            readLoop();
        });
    }

    bool tlsConnect(quint16 port, const Options &options, int timeoutMs)
    {
        beast::error_code ec;
        tls.load_verify_file(QFile::encodeName(options.caPath).toStdString(), ec);
        if (ec)
            return fail(QStringLiteral("ca"), ec);
        ws.emplace(ioc, tls);
        auto &stream = ws->next_layer();
        stream.set_verify_mode(net::ssl::verify_peer | net::ssl::verify_fail_if_no_peer_cert);
        // The host is an IP address, so the certificate has to carry it as an address entry among
        // its alternative names.
        stream.set_verify_callback(net::ssl::host_name_verification("127.0.0.1"));
        if (!options.serverName.isEmpty())
            SSL_set_tlsext_host_name(stream.native_handle(), options.serverName.toUtf8().constData());

        beast::get_lowest_layer(*ws).connect(tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
        if (ec)
            return fail(QStringLiteral("connect"), ec);
        // Shared with the handler, which may still be pending when the wait times out and this
        // function has returned.
        auto result = std::make_shared<std::optional<beast::error_code>>();
        stream.async_handshake(net::ssl::stream_base::client, [result](beast::error_code e) { *result = e; });
        if (!runUntil([result] { return result->has_value(); }, timeoutMs)) {
            error = QStringLiteral("ssl: timed out");
            return false;
        }
        if (**result)
            return fail(QStringLiteral("ssl"), **result);
        return true;
    }
};

WsTestClient::WsTestClient()
    : d(std::make_unique<Private>())
{
}

// Drops the socket without a closing handshake. Handlers still pending never run, as nobody runs
// the context again.
WsTestClient::~WsTestClient()
{
    if (d->ws) {
        beast::error_code ignored;
        beast::get_lowest_layer(*d->ws).close(ignored);
        d->ws.reset();
    }
}

bool WsTestClient::connectTls(quint16 port, const Options &options, int timeoutMs)
{
    return d->tlsConnect(port, options, timeoutMs);
}

bool WsTestClient::connectTo(quint16 port, const Options &options)
{
    if (!d->tlsConnect(port, options, options.timeoutMs))
        return false;
    // The extension is negotiated in the upgrade, so it must be set before the handshake.
    websocket::permessage_deflate pmd;
    pmd.client_enable = options.offerDeflate;
    d->ws->set_option(pmd);
    d->ws->auto_fragment(true);
    d->ws->write_buffer_bytes(16384);
    // Beast calls this from within a read, so pongs are counted only while the read loop has a
    // read pending.
    d->ws->control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong)
            ++d->pongs;
    });

    auto result = std::make_shared<std::optional<beast::error_code>>();
    d->ws->async_handshake(d->response, "127.0.0.1", "/", [result](beast::error_code e) { *result = e; });
    if (!d->runUntil([result] { return result->has_value(); }, options.timeoutMs)) {
        d->error = QStringLiteral("ssl_handshake: timed out");
        return false;
    }
    if (**result)
        return d->fail(QStringLiteral("ssl_handshake"), **result);
    const auto extensions = d->response[http::field::sec_websocket_extensions];
    d->extensions = QString::fromUtf8(extensions.data(), static_cast<int>(extensions.size()));
    // Started only after the upgrade; a connection made with connectTls() alone has no read loop.
    d->readLoop();
    return true;
}

QString WsTestClient::lastError() const
{
    return d->error;
}

QString WsTestClient::acceptedExtensions() const
{
    return d->extensions;
}

bool WsTestClient::sendText(const QByteArray &text)
{
    if (!d->ws || d->failed)
        return false;
    d->ws->text(true);
    auto result = std::make_shared<std::optional<beast::error_code>>();
    // The write needs its bytes until it completes, so the handler holds a copy that outlives a
    // timed-out call.
    auto data = std::make_shared<std::string>(text.toStdString());
    d->ws->async_write(net::buffer(*data), [result, data](beast::error_code e, std::size_t) { *result = e; });
    if (!d->runUntil([result] { return result->has_value(); }, 5000))
        return false;
    return !**result || d->fail(QStringLiteral("write"), **result);
}

bool WsTestClient::sendJson(const QJsonObject &object)
{
    return sendText(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

bool WsTestClient::read(QByteArray *message, bool *binary, int timeoutMs)
{
    if (!d->ws)
        return false;
    // The queue is looked at again after the wait, so messages that came before a failure can
    // still be read.
    if (!d->runUntil([this] { return !d->received.empty() || d->failed; }, timeoutMs) || d->received.empty())
        return false;
    if (message)
        *message = d->received.front().first;
    if (binary)
        *binary = d->received.front().second;
    d->received.pop_front();
    return true;
}

QJsonObject WsTestClient::readJson(int timeoutMs)
{
    QByteArray message;
    if (!read(&message, nullptr, timeoutMs))
        return QJsonObject();
    // Text that is not a JSON object gives an empty object too, the same as a time-out.
    return QJsonDocument::fromJson(message).object();
}

bool WsTestClient::ping(int timeoutMs)
{
    if (!d->ws || d->failed)
        return false;
    // Compared with a count taken before the ping, so earlier pongs do not satisfy the wait.
    const int before = d->pongs;
    d->ws->async_ping({}, [](beast::error_code) {});
    return d->runUntil([this, before] { return d->pongs > before; }, timeoutMs);
}

bool WsTestClient::close(int timeoutMs)
{
    if (!d->ws || d->failed)
        return false;
    auto result = std::make_shared<std::optional<beast::error_code>>();
    d->ws->async_close(websocket::close_code::normal, [result](beast::error_code e) { *result = e; });
    return d->runUntil([result] { return result->has_value(); }, timeoutMs) && !**result;
}

bool WsTestClient::failed() const
{
    return d->failed;
}
