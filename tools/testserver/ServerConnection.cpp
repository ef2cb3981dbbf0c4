/*
 * Carries one client from the TLS handshake through the HTTP header to either a WebSocket session
 * or a plain HTTP exchange. Each asynchronous step starts the next from its completion handler,
 * and the handlers hold a shared pointer that keeps the object alive meanwhile. Once open, a read
 * loop feeds messages to the engine while a separate queue writes outgoing ones in order.
 * Failures, closes and drops all meet in one ending routine that runs its work once.
 */
#include "tools/testserver/ServerConnection.h"

#include "tools/testserver/HttpExchange.h"
#include "tools/testserver/ServerEngine.h"

#include <openssl/ssl.h>

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <limits>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Clients that connect but never finish TLS or the upgrade do not hold a slot for long.
constexpr std::chrono::seconds setupTimeout(30);

QString fromView(beast::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QString errorText(const beast::error_code &ec)
{
    return QString::fromStdString(ec.message());
}

} // namespace

ServerConnection::ServerConnection(ServerEngine &engine, quint64 id, net::ip::tcp::socket &&socket,
                                   net::ssl::context &tls)
    : m_engine(engine)
    , m_ws(std::move(socket), tls)
{
    m_info.id = id;
}

// Needs an object already owned by a shared_ptr, since shared_from_this is used below. The options
// are set before the handshake because they must be in place when the upgrade is accepted.
void ServerConnection::start(bool deflate, std::size_t maxMessageSize)
{
    m_deflate = deflate;
    websocket::permessage_deflate pmd;
    pmd.server_enable = deflate;
    m_ws.set_option(pmd);
    m_ws.read_message_max(maxMessageSize);
    // A plain this is enough: the stream that stores the callback is a member, and a shared
    // pointer here would make the connection keep itself alive.
    m_ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        onControlFrame(kind, payload);
    });

    // One deadline spans both the handshake and the header read, as it is not renewed between
    // them: a handshake of 20 seconds leaves 10 for the header.
    beast::get_lowest_layer(m_ws).expires_after(setupTimeout);
    m_ws.next_layer().async_handshake(
        net::ssl::stream_base::server,
        beast::bind_front_handler(&ServerConnection::onTlsHandshake, shared_from_this()));
}

void ServerConnection::onTlsHandshake(beast::error_code ec)
{
    if (ec)
        return end(QStringLiteral("tls: ") + errorText(ec));
    SSL *ssl = m_ws.next_layer().native_handle();
    m_info.tlsVersion = QString::fromLatin1(SSL_get_version(ssl));
    // The name is null when the client sent no SNI; serverName then keeps its initial value.
    if (const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name))
        m_info.serverName = QString::fromUtf8(name);

    // A body is the HTTP route's to read. (Boost 1.74 treats an unset limit as exceeded.)
    m_request.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::async_read_header(m_ws.next_layer(), m_httpBuffer, m_request,
                     beast::bind_front_handler(&ServerConnection::onUpgradeRequest, shared_from_this()));
}

void ServerConnection::onUpgradeRequest(beast::error_code ec, std::size_t)
{
    if (ec)
        return end(QStringLiteral("upgrade request: ") + errorText(ec));
    const auto &request = m_request.get();
    m_info.target = fromView(request.target());
    m_info.host = fromView(request[http::field::host]);
    m_info.extensions = fromView(request[http::field::sec_websocket_extensions]);
    // A plain HTTP request takes the stream, any bytes already read past the header and the parser
    // with it. The connection is not marked open on this path, so send discards messages.
    if (!websocket::is_upgrade(request))
        return HttpExchange::start(m_engine, shared_from_this(), m_ws.next_layer(), m_httpBuffer, std::move(m_request));

    // The WebSocket stream runs its own timers, and the TCP deadline left on would cut a healthy
    // session. The new setting limits the upgrade and the closing handshake but not idle time, and
    // sends no keep-alive pings.
    beast::get_lowest_layer(m_ws).expires_never();
    m_ws.set_option(websocket::stream_base::timeout{setupTimeout, websocket::stream_base::none(), false});
    m_ws.async_accept(request, beast::bind_front_handler(&ServerConnection::onAccepted, shared_from_this()));
}

void ServerConnection::onAccepted(beast::error_code ec)
{
    if (ec)
        return end(QStringLiteral("upgrade: ") + errorText(ec));
    m_info.open = true;
    // True only if the server allows compression and the client offered it; an offer to a server
    // with deflate off gives false.
    m_info.deflate = m_deflate && m_info.extensions.contains(QLatin1String("permessage-deflate"));
    m_engine.onOpened(*this);
    // When reading is stopped, m_reading stays false, which lets resumeReading start the loop
    // later.
    if (!m_engine.stopReading())
        readNext();
}

void ServerConnection::onControlFrame(websocket::frame_type kind, beast::string_view payload)
{
    const char *name = "close";
    if (kind == websocket::frame_type::ping) {
        ++m_info.pingsReceived;
        name = "ping";
    } else if (kind == websocket::frame_type::pong) {
        ++m_info.pongsReceived;
        name = "pong";
    } else {
        return;  // the close frame is logged when the read ends, with its code
    }
    // Only the record is made here; the WebSocket stream answers pings itself.
    QJsonObject entry = m_engine.logEntry(m_info, name);
    entry.insert(QStringLiteral("payload"), fromView(payload));
    m_engine.log().append(entry);
}

void ServerConnection::readNext()
{
    // The stream allows one read at a time, so resumeReading checks this flag before starting
    // another.
    m_reading = true;
    m_ws.async_read(m_buffer, beast::bind_front_handler(&ServerConnection::onRead, shared_from_this()));
}

void ServerConnection::resumeReading()
{
    if (m_info.open && !m_ended && !m_reading)
        readNext();
}

void ServerConnection::onRead(beast::error_code ec, std::size_t)
{
    m_reading = false;
    if (ec == websocket::error::closed) {
        QJsonObject entry = m_engine.logEntry(m_info, "close");
        entry.insert(QStringLiteral("code"), static_cast<int>(m_ws.reason().code));
        entry.insert(QStringLiteral("reason"), QString::fromUtf8(m_ws.reason().reason.data(),
                                                                   static_cast<int>(m_ws.reason().reason.size())));
        m_engine.log().append(entry);
        return end(QStringLiteral("closed by the client"));
    }
    if (ec)
        return end(QStringLiteral("read: ") + errorText(ec));

    ++m_info.messagesReceived;
    const bool text = m_ws.got_text();
    // The flat buffer holds the message in one piece: copy it once, straight into the bytes
    // the log and the JSON parser take (the size is bounded well below 2 GiB).
    const QByteArray data(static_cast<const char *>(m_buffer.data().data()), static_cast<int>(m_buffer.size()));
    // Emptied before the next read, which would otherwise append its message to this one.
    m_buffer.consume(m_buffer.size());
    m_engine.onMessage(shared_from_this(), data, text);
    // Handling the message may have ended the connection or stopped reading, so both are checked
    // afterwards.
    if (!m_ended && !m_engine.stopReading())
        readNext();
}

void ServerConnection::send(std::string data, bool binary)
{
    if (!m_info.open || m_ended)
        return;
    if (!m_engine.holdsAnswers())
        return queue(std::move(data), binary);
    // Nothing goes out before the change it tells of is saved.
    m_engine.whenSaved(shared_from_this(), [self = shared_from_this(), data = std::move(data), binary]() mutable {
        self->queue(std::move(data), binary);
    });
}

void ServerConnection::queue(std::string data, bool binary)
{
    if (!m_info.open || m_ended)
        return;
    m_queue.emplace_back(std::move(data), binary);
    // A size of one means no write was in flight. With three messages queued in a row, the first
    // starts writing and the other two wait for onWritten.
    if (m_queue.size() == 1)
        writeNext();
}

void ServerConnection::writeNext()
{
    // The type is a setting of the stream, not of the write, so it is set anew for each message.
    m_ws.binary(m_queue.front().second);
    m_ws.async_write(net::buffer(m_queue.front().first),
                     beast::bind_front_handler(&ServerConnection::onWritten, shared_from_this()));
}

void ServerConnection::onWritten(beast::error_code ec, std::size_t)
{
    if (m_ended)
        return;
    if (ec)
        return end(QStringLiteral("write: ") + errorText(ec));
    // The front is removed only now because the write used its bytes in place; adding to the back
    // of a deque does not move them.
    m_queue.pop_front();
    if (!m_queue.empty())
        writeNext();
}

void ServerConnection::drop(const QString &reason)
{
    end(reason);
}

void ServerConnection::end(const QString &reason)
{
    if (m_ended)
        return;
    // Set before the socket closes, so that pending operations, which then complete with an error,
    // find the connection ended and do nothing more.
    m_ended = true;
    m_info.open = false;
    // The queue stays: a write in flight still points into its front message.
    beast::error_code ignored;
    beast::get_lowest_layer(m_ws).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(m_ws).socket().close(ignored);
    // Comes last because the engine logs the end and gives up its own reference; the caller must
    // still hold one.
    m_engine.onEnded(*this, reason);
}
