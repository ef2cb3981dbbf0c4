#pragma once

// Private to the server: one client's TLS WebSocket connection.

#include "tools/testserver/ConnectionInfo.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <QString>

#include <deque>
#include <memory>
#include <string>
#include <utility>

class ServerEngine;

// Everything here runs on the server thread.
class ServerConnection : public std::enable_shared_from_this<ServerConnection>
{
public:
    ServerConnection(ServerEngine &engine, quint64 id, boost::asio::ip::tcp::socket &&socket,
                     boost::asio::ssl::context &tls);

    // TLS handshake, upgrade, then the read loop.
    void start(bool deflate, std::size_t maxMessageSize);
    // Queues one message once the server's changes so far are saved (ServerEngine::whenSaved);
    // dropped when the connection is not open.
    void send(std::string data, bool binary);
    // Ends the connection by closing the TCP socket.
    void drop(const QString &reason);
    // Starts reading again after the stop-reading knob was turned off.
    void resumeReading();

    quint64 id() const { return m_info.id; }
    const ConnectionInfo &info() const { return m_info; }
    void setUserId(quint32 userId) { m_info.userId = userId; }
    bool ended() const { return m_ended; }

private:
    void onTlsHandshake(boost::beast::error_code ec);
    void onUpgradeRequest(boost::beast::error_code ec, std::size_t bytes);
    void onAccepted(boost::beast::error_code ec);
    void onControlFrame(boost::beast::websocket::frame_type kind, boost::beast::string_view payload);
    void readNext();
    void onRead(boost::beast::error_code ec, std::size_t bytes);
    // Queues it for writing now.
    void queue(std::string data, bool binary);
    void writeNext();
    void onWritten(boost::beast::error_code ec, std::size_t bytes);
    void end(const QString &reason);

    ServerEngine &m_engine;
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> m_ws;
    boost::beast::flat_buffer m_httpBuffer;
    boost::beast::http::request_parser<boost::beast::http::empty_body> m_request;  // the header; bodies go to HTTP routes
    boost::beast::flat_buffer m_buffer;
    std::deque<std::pair<std::string, bool>> m_queue;  // message, binary; the front is being written
    ConnectionInfo m_info;
    bool m_deflate = false;
    bool m_reading = false;
    bool m_ended = false;
};
