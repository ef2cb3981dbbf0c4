/*
 * Runs a small TLS WebSocket server on a thread of its own, for tests of a client. Each accepted
 * socket becomes a Session, which goes through the TLS handshake, the HTTP upgrade and then a loop
 * of one read and one write. Messages are recorded and echoed, except for two texts that make the
 * server stop reading or answer in binary. The public methods are called from other threads, so
 * what they share with the server thread is atomic or guarded by the mutex.
 */
#include "tests/transport/MiniServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

struct Session;

} // namespace

struct MiniServer::Private
{
    Private(TlsKit::Item cert, bool deflate)
        : tls(asio::ssl::context::tlsv12_server)
        , acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
        , deflate(deflate)
    {
        tls.use_certificate_chain_file(TlsKit::certPath(cert).toStdString());
        tls.use_private_key_file(TlsKit::keyPath(cert).toStdString(), asio::ssl::context::pem);
    }

    void accept();
    void record(const std::string &message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        received << QString::fromStdString(message);
    }

    asio::io_context ioc;
    // Keeps ioc.run() from returning when no operation is pending, for example after accepting has
    // ended on an error.
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    asio::ssl::context tls;
    tcp::acceptor acceptor;
    bool deflate;
    std::thread thread;
    // Counts TCP connections before their TLS handshake, so attempts that fail in the handshake
    // are included.
    std::atomic<int> accepted{0};
    std::vector<std::shared_ptr<Session>> sessions; // server thread
    mutable std::mutex mutex;
    QStringList received;
    QString offer;
};

namespace {

struct Session : std::enable_shared_from_this<Session>
{
    Session(tcp::socket socket, MiniServer::Private *server)
        : ws(std::move(socket), server->tls)
        , server(server)
    {
    }

    void start()
    {
        auto self = shared_from_this();
        websocket::permessage_deflate deflate;
        deflate.server_enable = server->deflate;
        ws.set_option(deflate);
        // The upgrade request is read by hand, and not by the WebSocket stream, so that upgrade()
        // can look at its headers. The captured self keeps the session alive while an operation is
        // pending.
        ws.next_layer().async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
            if (!ec)
                http::async_read(self->ws.next_layer(), self->buffer, self->request,
                                 [self](beast::error_code ec, std::size_t) { self->upgrade(ec); });
        });
    }

    void upgrade(beast::error_code ec)
    {
        if (ec)
            return;
        {
            // Stored before the upgrade is accepted, so a client whose connection is open can rely
            // on lastOffer() being set.
            std::lock_guard<std::mutex> lock(server->mutex);
            server->offer = QString::fromStdString(std::string(request[http::field::sec_websocket_extensions]));
        }
        auto self = shared_from_this();
        ws.async_accept(request, [self](beast::error_code ec) {
            if (!ec)
                self->read();
        });
    }

    void read()
    {
        auto self = shared_from_this();
        ws.async_read(buffer, [self](beast::error_code ec, std::size_t) {
            if (!ec)
                self->answer();
        });
    }

    void answer()
    {
        // The text is kept in a member because async_write does not copy it. The buffer is
        // emptied, or the next message would be appended to this one.
        reply = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        server->record(reply);
        if (reply == "stop-reading")
            return;
        const bool binary = reply == "send-binary";
        ws.binary(binary);
        if (binary)
            reply = "binary \xc3\xa9";
        auto self = shared_from_this();
        ws.async_write(asio::buffer(reply), [self](beast::error_code ec, std::size_t) {
            if (!ec)
                self->read();
        });
    }

    websocket::stream<beast::ssl_stream<tcp::socket>> ws;
    MiniServer::Private *server;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    std::string reply;
};

} // namespace

void MiniServer::Private::accept()
{
    // Accepts one socket and then asks for the next. An error ends the chain, and no further
    // connections are taken.
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec)
            return;
        ++accepted;
        // Held here so that a session that stops reading keeps its connection.
        sessions.push_back(std::make_shared<Session>(std::move(socket), this));
        sessions.back()->start();
        accept();
    });
}

MiniServer::MiniServer(TlsKit::Item cert, bool deflate)
    : d(std::make_unique<Private>(cert, deflate))
{
    // The first accept is queued before the thread exists, so nothing else is using the acceptor
    // yet.
    d->accept();
    d->thread = std::thread([this] { d->ioc.run(); });
}

MiniServer::~MiniServer()
{
    d->work.reset();
    d->ioc.stop();
    // After the join no handler is running, so the sessions, which belong to the server thread,
    // can be cleared from here.
    d->thread.join();
    d->sessions.clear();
}

QString MiniServer::port() const
{
    return QString::number(d->acceptor.local_endpoint().port());
}

int MiniServer::accepted() const
{
    return d->accepted;
}

QStringList MiniServer::received() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->received;
}

QString MiniServer::lastOffer() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->offer;
}
