/*
 * Runs the connection to the server: resolve, TCP connect, an optional proxy step, TLS, WebSocket
 * upgrade, then a read loop beside a write queue. Each stage starts the next from its completion
 * handler, and the handlers hold shared pointers to the engine and their connection, so both live
 * until the last one has run. reconnect() swaps in a new Connection, and set-up handlers of the
 * old one learn from isCurrent() that they must stop. m_open goes up with the finished upgrade and
 * gates write(), ping() and close(). Results leave through the helper.
 */
#include "transport/WebSocketWrapper_p.h"

#include "core/Logging.h"
#include "transport/WebSocketHelper_p.h"

#include <QDebug>

#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <sys/socket.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

namespace {

std::atomic<int> closeTimeoutMs{WebSocketWrapper::CloseTimeoutMs};
std::atomic<std::size_t> messageLimit{WebSocketWrapper::MaxMessageBytes};

// A read buffer grown beyond this by one large message is given back.
constexpr std::size_t largeReadBuffer = 1024 * 1024;

// Every ping carries this payload.
const websocket::ping_data pingPayload;

// Opens the socket close-on-exec, which asio does not: a program the client starts (the
// password helper, a file opener) must not hold the connection to the server.
error_code openCloseOnExec(tcp::socket &socket, const tcp &protocol)
{
    error_code ec;
    // The flag comes with the descriptor in one call, which leaves no moment in which another
    // thread could start a program that inherits it.
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0)
        return error_code(errno, boost::system::system_category());
    socket.assign(protocol, fd, ec);
    // The asio socket owns the descriptor only after a successful assign(); without this it would
    // leak.
    if (ec)
        ::close(fd);
    return ec;
}

} // namespace

WebSocketWrapper::Connection::Connection(asio::io_context &ioc, asio::ssl::context &tls)
    : stream(ioc, tls)
    , closeTimer(ioc)
{
}

namespace {

// io thread: whether its loop announces received messages after each round of ready
// handlers, and the engines holding messages not announced yet.
thread_local bool announcingInRounds = false;
thread_local std::vector<std::shared_ptr<WebSocketWrapper>> unannouncedEngines;

} // namespace

WebSocketWrapper::WebSocketWrapper(asio::io_context &ioc, asio::ssl::context &tls)
    : m_ioc(ioc)
    , m_tls(tls)
    , m_resolver(ioc)
    , m_helper(new WebSocketHelper)
{
}

WebSocketWrapper::~WebSocketWrapper()
{
    delete m_helper;
    qCDebug(lcTransport) << "Websocket destroyed";
}

void WebSocketWrapper::setCloseTimeoutForTesting(int ms)
{
    closeTimeoutMs = ms;
}

void WebSocketWrapper::setMessageLimitForTesting(std::size_t bytes)
{
    messageLimit = bytes;
}

void WebSocketWrapper::run(const char *host, const char *port)
{
    m_host = host;
    m_port = port;
    reconnect();
}

WebSocketWrapper::ConnectionPtr WebSocketWrapper::newConnection()
{
    // A TLS stream cannot be used for a second session, so each attempt gets a fresh Connection
    // with its own buffer, queue and flags.
    auto connection = std::make_shared<Connection>(m_ioc, m_tls);
    Stream &stream = connection->stream;

    // Compression is offered in the client role. Window sizes are powers of two: 15 bits give
    // 32768 bytes for what the server sends, 11 bits give 2048 for what the client sends. Context
    // takeover stays on, so later messages can refer back to earlier ones.
    websocket::permessage_deflate deflate;
    deflate.client_enable = true;
    deflate.server_enable = false;
    deflate.server_max_window_bits = 15;
    deflate.client_max_window_bits = 11;
    deflate.server_no_context_takeover = false;
    deflate.client_no_context_takeover = false;
    deflate.compLevel = 3;
    deflate.memLevel = 7;
    stream.set_option(deflate);

    stream.auto_fragment(true);
    stream.write_buffer_bytes(16384);
    stream.text(true);
    // The library's own cap would end the connection with a misleading error; the read loop
    // enforces the limit and keeps the connection instead.
    stream.read_message_max(0);

    // The stream stores the callback and this engine owns the stream through m_connection, so a
    // strong pointer would form a cycle that is never freed.
    std::weak_ptr<WebSocketWrapper> weak = weak_from_this();
    stream.control_callback([weak](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::pong)
            return;
        if (auto self = weak.lock())
            self->m_helper->invokePong();
    });

    // Peer verification against the context's CA, with the host checked by name or
    // address. No server name indication is sent.
    auto &tls = stream.next_layer();
    tls.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    tls.set_verify_callback(asio::ssl::host_name_verification(m_host));
    return connection;
}

// Closes beneath TLS and WebSocket, with no farewell to the peer. Operations pending on the socket
// complete with an error; a second call does nothing.
void WebSocketWrapper::closeSocket(Connection &connection)
{
    auto &socket = beast::get_lowest_layer(connection.stream);
    if (socket.is_open()) {
        error_code ignored;
        socket.close(ignored);
    }
}

void WebSocketWrapper::reconnect()
{
    ++m_attempts;
    qCDebug(lcTransport) << "Connection attempt" << m_attempts.load();
    if (m_connection) {
        if (m_open)
            close();
        closeSocket(*m_connection);
    }
    m_open = false;
    m_resolver.cancel();
    // After the swap, late completions of the old connection can neither carry on its set-up nor
    // clear m_open.
    m_connection = newConnection();

    // Type 0 or an empty host means a direct connection. The lambdas capture a bare this, which
    // stays valid because resolveAndConnect() holds self in the handlers that call them.
    if (m_proxy.type != 0 && !m_proxy.host.empty()) {
        if (proxyRequestFits())
            resolveAndConnect(m_connection, m_proxy.host, m_proxy.port, "proxy resolve", "Proxy connect",
                              [this](const ConnectionPtr &connection) { startProxyHandshake(connection); });
    } else {
        resolveAndConnect(m_connection, m_host, m_port, "resolve", "connect",
                          [this](const ConnectionPtr &connection) { onTcpConnected(connection); });
    }
    qCDebug(lcTransport) << "Connection attempt" << m_attempts.load() << "under way";
}

void WebSocketWrapper::resolveAndConnect(const ConnectionPtr &connection, const std::string &host,
                                         const std::string &port, const char *resolveStep,
                                         const char *connectStep,
                                         std::function<void(const ConnectionPtr &)> onConnected)
{
    auto self = shared_from_this();
    m_resolver.async_resolve(
        host, port,
        [self, connection, resolveStep, connectStep, onConnected](const error_code &ec, const Endpoints &endpoints) {
            if (!self->proceeds(connection, resolveStep, ec))
                return;
            connectFrom(connection, endpoints, 0, [self, connection, connectStep, onConnected](const error_code &ec) {
                if (ec) {
                    self->fail(connection, connectStep, ec);
                    return;
                }
                // A reconnect() while this connect was under way makes the socket surplus, so it
                // is closed and the next stage is not started.
                if (!self->isCurrent(connection)) {
                    self->closeSocket(*connection);
                    return;
                }
                onConnected(connection);
            });
        });
}

void WebSocketWrapper::connectFrom(const ConnectionPtr &connection, const Endpoints &endpoints, std::size_t index,
                                   std::function<void(const error_code &)> done)
{
    // As asio::async_connect over the list: each address in turn until one takes the
    // connection, the last failure when none does.
    auto &socket = beast::get_lowest_layer(connection->stream);
    auto at = endpoints.begin();
    std::advance(at, std::ptrdiff_t(index));
    if (at == endpoints.end()) {
        done(asio::error::not_found);
        return;
    }
    const tcp::endpoint endpoint = at->endpoint();
    // With two addresses, index 0 gives 1 >= 2, so a failure moves on to the next; index 1 gives 2
    // >= 2, so its result is final.
    const bool last = index + 1 >= endpoints.size();
    error_code ec;
    // The socket of a failed attempt has to go first, as assign() refuses one that is already
    // open.
    socket.close(ec);
    ec = openCloseOnExec(socket, endpoint.protocol());
    if (ec) {
        if (last)
            done(ec);
        else
            connectFrom(connection, endpoints, index + 1, std::move(done));
        return;
    }
    socket.async_connect(endpoint, [connection, endpoints, index, last, done](const error_code &ec) {
        // Closed meanwhile: this attempt was given up, and so is the list.
        if (!ec || last || ec == asio::error::operation_aborted
            || !beast::get_lowest_layer(connection->stream).is_open()) {
            done(ec);
            return;
        }
        connectFrom(connection, endpoints, index + 1, done);
    });
}

void WebSocketWrapper::onTcpConnected(const ConnectionPtr &connection)
{
    m_helper->invokeTCPConnected();
    startTlsHandshake(connection);
}

void WebSocketWrapper::startTlsHandshake(const ConnectionPtr &connection)
{
    auto self = shared_from_this();
    connection->stream.next_layer().async_handshake(
        asio::ssl::stream_base::client, [self, connection](const error_code &ec) {
            if (!self->proceeds(connection, "ssl", ec))
                return;
            // Failures labelled "ssl_handshake" come from this WebSocket upgrade; those of the TLS
            // handshake itself are labelled "ssl".
            connection->stream.async_handshake(self->m_host, "/", [self, connection](const error_code &ec) {
                if (self->proceeds(connection, "ssl_handshake", ec))
                    self->onUpgraded(connection);
            });
        });
}

void WebSocketWrapper::onUpgraded(const ConnectionPtr &connection)
{
    // The flag goes up before the signal, so a receiver that answers by sending finds write()
    // open. The run of unsuccessful attempts ends here too.
    m_attempts = 0;
    m_open = true;
    m_helper->invokeConnected();
    doRead(connection);
}

void WebSocketWrapper::doRead(const ConnectionPtr &connection)
{
    auto self = shared_from_this();
    // Part by part, so that a message over the limit never has to be held whole.
    connection->stream.async_read_some(connection->readBuffer, 0, [self, connection](const error_code &ec, std::size_t) {
        self->onRead(connection, ec);
    });
}

void WebSocketWrapper::onRead(const ConnectionPtr &connection, const error_code &ec)
{
    Connection &current = *connection;
    beast::flat_buffer &buffer = current.readBuffer;
    if (ec) {
        buffer.consume(buffer.size());
        current.oversized = false;
        // A close this side started reports its own outcome; the read it ends is no failure.
        if (current.closing)
            return;
        fail(connection, "read", ec);
        return;
    }
    // Parts gather in the buffer until the message is done or too long; after that, its further
    // parts are dropped whatever their size. With a limit of 1000, parts of 600, 600 and 200 bytes
    // trip it at 1200 and are reported as 1400.
    if (current.oversized || buffer.size() > messageLimit.load())
        dropOversizedPart(current);
    if (!current.stream.is_message_done()) {
        doRead(connection);
        return;
    }
    if (current.oversized) {
        current.oversized = false;
        const std::size_t size = current.oversizedBytes;
        const std::string head = std::move(current.head);
        const std::string tail = std::move(current.tail);
        if (buffer.capacity() > largeReadBuffer)
            buffer.shrink_to_fit();
        doRead(connection);
        m_helper->invokeMessageTooLarge(head, tail, size);
        return;
    }
    const auto data = buffer.cdata();
    const bool first = m_helper->queueTextMessage(static_cast<const char *>(data.data()), data.size());
    buffer.consume(buffer.size());
    // A large history page must not keep its memory for the rest of the connection.
    if (buffer.capacity() > largeReadBuffer)
        buffer.shrink_to_fit();
    doRead(connection);
    // Outside rounds nobody comes back for the message, so it is announced at once. Within rounds
    // the engine is listed on the first message of a burst and announceRound() does the rest.
    if (!announcingInRounds)
        m_helper->announceTextMessages();
    else if (first)
        unannouncedEngines.push_back(shared_from_this());
}

void WebSocketWrapper::dropOversizedPart(Connection &connection)
{
    beast::flat_buffer &buffer = connection.readBuffer;
    const auto data = buffer.cdata();
    const char *bytes = static_cast<const char *>(data.data());
    const std::size_t size = data.size();
    if (!connection.oversized) {
        connection.oversized = true;
        connection.oversizedBytes = 0;
        // Nothing of this message has been consumed yet, so the buffer still starts with its first
        // byte.
        connection.head.assign(bytes, std::min(size, ExcerptBytes));
        connection.tail.clear();
    }
    connection.oversizedBytes += size;
    // A long part replaces the tail, a shorter one is appended and the front trimmed. If
    // ExcerptBytes were 300, a tail of 250 and a part of 100 make 350, so the first 50 bytes go.
    if (size >= ExcerptBytes) {
        connection.tail.assign(bytes + size - ExcerptBytes, ExcerptBytes);
    } else {
        connection.tail.append(bytes, size);
        if (connection.tail.size() > ExcerptBytes)
            connection.tail.erase(0, connection.tail.size() - ExcerptBytes);
    }
    buffer.consume(size);
}

void WebSocketWrapper::announceInRounds(bool on)
{
    announcingInRounds = on;
}

void WebSocketWrapper::announceRound()
{
    if (unannouncedEngines.empty())
        return;
    std::vector<std::shared_ptr<WebSocketWrapper>> engines;
    // The swap leaves an empty list for new entries and lets go of the engines when this call
    // ends. An engine can be listed twice if another event announced its messages in between; its
    // second turn then does nothing.
    engines.swap(unannouncedEngines);
    for (const std::shared_ptr<WebSocketWrapper> &engine : engines)
        engine->m_helper->announceTextMessages();
}

void WebSocketWrapper::write(std::string message)
{
    // A message that finds no open connection is reported and dropped, not kept for the next one.
    if (!m_open || !m_connection) {
        m_helper->invokeError("write", "websocket is not open", 0);
        return;
    }
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_connection->sendQueue.push_back(std::move(message));
    // The stream takes one write at a time. Of three quick messages the first starts writing, and
    // onWrite() starts the other two in turn.
    if (m_connection->sendQueue.size() == 1)
        startWrite(m_connection);
}

bool WebSocketWrapper::queueOutgoing(std::string message)
{
    std::lock_guard<std::mutex> lock(m_outgoingMutex);
    m_outgoing.push_back(std::move(message));
    return m_outgoing.size() == 1;
}

void WebSocketWrapper::writeQueued()
{
    std::vector<std::string> messages;
    {
        std::lock_guard<std::mutex> lock(m_outgoingMutex);
        messages.swap(m_outgoing);
    }
    for (std::string &message : messages)
        write(std::move(message));
}

// Called with the send mutex held.
void WebSocketWrapper::startWrite(const ConnectionPtr &connection)
{
    auto self = shared_from_this();
    // asio::buffer() refers to the string without copying it, so the string must stay in the queue
    // until onWrite() pops it.
    const std::string &front = connection->sendQueue.front();
    connection->stream.async_write(asio::buffer(front), [self, connection](const error_code &ec, std::size_t) {
        self->onWrite(connection, ec);
    });
}

void WebSocketWrapper::onWrite(const ConnectionPtr &connection, const error_code &ec)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (ec) {
        // Messages waiting behind the failed one are dropped with it.
        connection->sendQueue.clear();
        fail(connection, "on_write", ec);
        return;
    }
    qCDebug(lcTransport, "Sent");
    connection->sendQueue.pop_front();
    if (!connection->sendQueue.empty())
        startWrite(connection);
}

void WebSocketWrapper::ping()
{
    const ConnectionPtr connection = m_connection;
    // Only on an open stream (a ping must not cut into the upgrade), one at a time and
    // none alongside a close.
    if (!m_open || !connection || connection->closing || connection->pinging)
        return;
    connection->pinging = true;
    auto self = shared_from_this();
    connection->stream.async_ping(pingPayload, [self, connection](const error_code &ec) {
        connection->pinging = false;
        if (ec)
            self->fail(connection, "on_ping", ec);
    });
}

void WebSocketWrapper::close()
{
    const ConnectionPtr connection = m_connection;
    if (!m_open || !connection || connection->closing)
        return;
    // Set before the handshake starts: closing keeps out a ping or a second close and lets the
    // read loop end silently, while the lowered m_open turns new writes away.
    connection->closing = true;
    m_open = false;

    auto self = shared_from_this();
    // A peer that never answers the close frame would keep it pending for ever.
    connection->closeTimer.expires_after(std::chrono::milliseconds(closeTimeoutMs.load()));
    connection->closeTimer.async_wait([self, connection](const error_code &ec) {
        if (ec)
            return;
        qCInfo(lcTransport) << "Close handshake timed out";
        // This makes the pending async_close finish with an error, so onClosed() still runs and
        // reports the end.
        self->closeSocket(*connection);
    });
    connection->stream.async_close(websocket::close_code::normal, [self, connection](const error_code &ec) {
        self->onClosed(connection, ec);
    });
}

void WebSocketWrapper::onClosed(const ConnectionPtr &connection, const error_code &ec)
{
    connection->closeTimer.cancel();
    if (ec) {
        fail(connection, "on_close", ec);
        return;
    }
    m_helper->invokeDisconnected();
}

// A stage goes on only without an error and on the current connection. Success on a replaced
// connection stops silently, while an error is reported either way.
bool WebSocketWrapper::proceeds(const ConnectionPtr &connection, const char *step, const error_code &ec)
{
    if (ec) {
        fail(connection, step, ec);
        return false;
    }
    return isCurrent(connection);
}

void WebSocketWrapper::fail(const ConnectionPtr &connection, const char *step, const error_code &ec)
{
    // A late failure of a replaced connection must not mark its successor as closed.
    if (isCurrent(connection))
        m_open = false;
    m_helper->invokeError(step, ec.message(), ec.value());
}

void WebSocketWrapper::setProxy(const Proxy &proxy)
{
    m_proxy = proxy;
}

// Ends the connection without a close handshake. Cancelling the lookup and the timer and closing
// the socket lets the pending handlers finish and release the engine they hold.
void WebSocketWrapper::shutdown()
{
    m_open = false;
    m_resolver.cancel();
    if (m_connection) {
        m_connection->closeTimer.cancel();
        closeSocket(*m_connection);
    }
}

bool WebSocketWrapper::isConnected() const
{
    return m_open;
}

WebSocketHelper *WebSocketWrapper::getHelper() const
{
    return m_helper;
}

// Counts the attempts begun since the last finished upgrade or reset, including the one under way.
int WebSocketWrapper::getReconnectAttemts() const
{
    return m_attempts;
}

void WebSocketWrapper::resetReconnectAttemts()
{
    m_attempts = 0;
}
