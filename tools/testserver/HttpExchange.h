#pragma once

// Private to the server: plain HTTP/1.1 requests on a TLS connection whose first request
// was not a WebSocket upgrade. Requests are answered one after another (keep-alive) by
// the routes registered with TestServer::registerHttpRoute; bodies stream to the route's
// handler in pieces, so a connection cut mid-body leaves what arrived with the handler.

#include "tools/testserver/HttpRoute.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <memory>
#include <optional>
#include <vector>

class ServerConnection;
class ServerEngine;

// Everything here runs on the server thread.
class HttpExchange : public std::enable_shared_from_this<HttpExchange>
{
public:
    using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    using HeaderParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

    // Takes over the connection after its first request header was read into parser.
    static void start(ServerEngine &engine, std::shared_ptr<ServerConnection> connection, Stream &stream,
                      boost::beast::flat_buffer &buffer, HeaderParser &&parser);

    HttpExchange(ServerEngine &engine, std::shared_ptr<ServerConnection> connection, Stream &stream,
                 boost::beast::flat_buffer &buffer);

private:
    void readHeader();
    void onHeader(boost::beast::error_code ec, std::size_t bytes);
    // Moves the parser's state into the body parser.
    void handleHeader(HeaderParser &parser);
    void readBody();
    void onBody(boost::beast::error_code ec, std::size_t bytes);
    void respond();
    void write(const HttpReply &reply);
    void onWritten(boost::beast::error_code ec, std::size_t bytes);
    void fail(const char *step, const boost::beast::error_code &ec);

    ServerEngine &m_engine;
    std::shared_ptr<ServerConnection> m_connection;
    Stream &m_stream;
    boost::beast::flat_buffer &m_buffer;
    std::optional<HeaderParser> m_header;
    std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> m_body;
    std::unique_ptr<HttpHandler> m_handler;
    HttpRequestHead m_head;
    std::vector<char> m_chunk;
    std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> m_response;
    bool m_keepAlive = false;
    // What follows a body cut short by HttpReply::sendOnly.
    enum class AfterCut { None, Drop, Hold } m_afterCut = AfterCut::None;
};
