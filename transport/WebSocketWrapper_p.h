#pragma once

// Private header of the transport library: it pulls in Boost.Beast, so only the
// transport sources include it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class WebSocketHelper;

// The connection engine: resolve, TCP connect, TLS 1.2 handshake, WebSocket upgrade,
// then a read loop and a queue of writes with one write in flight. It has no thread of
// its own; every handler runs on the io thread, and it reports only through its relay.
class WebSocketWrapper : public std::enable_shared_from_this<WebSocketWrapper>
{
public:
    struct Proxy
    {
        std::string host;
        std::string port;
        int type = 0; // 0 none, 1 HTTP CONNECT, 2 SOCKS5
        std::string user;
        std::string password;
        std::string boundAddress;
        std::string boundPort;
    };

    WebSocketWrapper(boost::asio::io_context &ioc, boost::asio::ssl::context &tls);
    ~WebSocketWrapper();

    WebSocketWrapper(const WebSocketWrapper &) = delete;
    WebSocketWrapper &operator=(const WebSocketWrapper &) = delete;

    // Worker thread, only while no io thread runs.
    void run(const char *host, const char *port);

    // io thread: the worker posts these.
    void reconnect();
    void close();
    void write(std::string message);
    void ping();
    void setProxy(const Proxy &proxy);
    // Drops everything for good; called on an engine that has been replaced.
    void shutdown();

    // Any thread: adds a message for writeQueued(); true when none was waiting, and the
    // caller must then post writeQueued() (one hand-off per burst of messages).
    bool queueOutgoing(std::string message);
    // io thread: writes every message waiting, in order.
    void writeQueued();

    // io thread. With announceInRounds(true), the messages an engine reads wait until the
    // loop calls announceRound() after each round of ready handlers: a burst read from what
    // had already arrived then wakes the worker once. Off, each is announced as it is read.
    static void announceInRounds(bool on);
    static void announceRound();

    // Any thread.
    bool isConnected() const;
    WebSocketHelper *getHelper() const;
    int getReconnectAttemts() const;
    void resetReconnectAttemts();

    // Bound on the close handshake, after which the TCP socket is closed.
    static constexpr int CloseTimeoutMs = 5000;
    static void setCloseTimeoutForTesting(int ms);

    // The largest message handed on. A larger one is read to its end and dropped, keeping
    // only ExcerptBytes of each end, and the connection goes on.
    static constexpr std::size_t MaxMessageBytes = 64 * 1024 * 1024;
    static constexpr std::size_t ExcerptBytes = 256;
    static void setMessageLimitForTesting(std::size_t bytes);

private:
    static constexpr std::size_t MaxProxyReply = 64 * 1024;
    using Stream = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::asio::ip::tcp::socket>>;

    // One connection attempt. A TLS stream cannot be reused after a handshake, and the
    // aborted operations of an earlier attempt must finish on their own objects, so
    // every attempt gets a fresh one; handlers hold it until they have run.
    struct Connection
    {
        Connection(boost::asio::io_context &ioc, boost::asio::ssl::context &tls);
        Stream stream;
        // One contiguous block: a message is handed on without being gathered first.
        boost::beast::flat_buffer readBuffer;
        // A message over the limit while it is read: its size so far and its two ends.
        bool oversized = false;
        std::size_t oversizedBytes = 0;
        std::string head;
        std::string tail;
        // The proxy's replies, emptied after each; bounded, as a proxy's header block is small.
        boost::asio::streambuf proxyBuffer{MaxProxyReply};
        boost::asio::steady_timer closeTimer;
        // A deque keeps its elements in place as messages are added and removed at the
        // ends, so the one in flight stays valid.
        std::deque<std::string> sendQueue;
        bool closing = false;
        bool pinging = false;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;
    using Endpoints = boost::asio::ip::tcp::resolver::results_type;

    ConnectionPtr newConnection();
    void closeSocket(Connection &connection);
    void resolveAndConnect(const ConnectionPtr &connection, const std::string &host, const std::string &port,
                           const char *resolveStep, const char *connectStep,
                           std::function<void(const ConnectionPtr &)> onConnected);
    // Connects to the endpoints from index on, each on a socket opened close-on-exec.
    static void connectFrom(const ConnectionPtr &connection, const Endpoints &endpoints, std::size_t index,
                            std::function<void(const boost::system::error_code &)> done);
    void onTcpConnected(const ConnectionPtr &connection);
    // Proxy tunnels (WebSocketWrapper_proxy.cpp); each ends in startTlsHandshake or a failure.
    bool proxyRequestFits();
    void startProxyHandshake(const ConnectionPtr &connection);
    void startHttpConnect(const ConnectionPtr &connection);
    void onHttpReply(const ConnectionPtr &connection, const boost::system::error_code &ec, std::size_t length);
    void startSocksGreeting(const ConnectionPtr &connection);
    void onSocksMethod(const ConnectionPtr &connection, const std::string &reply);
    void onSocksAuth(const ConnectionPtr &connection, const std::string &reply);
    void startSocksConnect(const ConnectionPtr &connection);
    void onSocksConnected(const ConnectionPtr &connection, const std::string &reply);
    void readFromProxy(const ConnectionPtr &connection, std::size_t length, const char *failStep,
                       void (WebSocketWrapper::*handler)(const ConnectionPtr &, const std::string &));
    void writeToProxy(const ConnectionPtr &connection, std::string request);
    void startTlsHandshake(const ConnectionPtr &connection);
    void onUpgraded(const ConnectionPtr &connection);
    void doRead(const ConnectionPtr &connection);
    void onRead(const ConnectionPtr &connection, const boost::system::error_code &ec);
    // The read buffer holds part of a message over the limit: keeps its ends and drops it.
    void dropOversizedPart(Connection &connection);

    void startWrite(const ConnectionPtr &connection);
    void onWrite(const ConnectionPtr &connection, const boost::system::error_code &ec);
    void onClosed(const ConnectionPtr &connection, const boost::system::error_code &ec);
    // Whether a step's handler goes on: false when the step failed (reported under step) or
    // belongs to an attempt that has been replaced.
    bool proceeds(const ConnectionPtr &connection, const char *step, const boost::system::error_code &ec);
    void fail(const ConnectionPtr &connection, const char *step, const boost::system::error_code &ec);
    bool isCurrent(const ConnectionPtr &connection) const { return connection == m_connection; }

    boost::asio::io_context &m_ioc;
    boost::asio::ssl::context &m_tls;
    Proxy m_proxy;
    boost::asio::ip::tcp::resolver m_resolver;
    ConnectionPtr m_connection;
    std::string m_host;
    std::string m_port;
    WebSocketHelper *m_helper;
    std::mutex m_sendMutex;
    std::mutex m_outgoingMutex;
    std::vector<std::string> m_outgoing;
    std::atomic<bool> m_open{false};
    std::atomic<int> m_attempts{0};
};
