// The proxy tunnels of the connection engine: HTTP CONNECT and SOCKS5 (RFC 1928, with
// user name and password authentication by RFC 1929). All of it runs on the io thread.

#include "transport/HttpRespone.h"
#include "transport/WebSocketHelper_p.h"
#include "transport/WebSocketWrapper_p.h"

#include "core/Logging.h"

#include <QByteArray>
#include <QDebug>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// Longest user name, password or host name the one-byte SOCKS5 length fields can carry.
constexpr std::size_t maxSocksField = 255;

// The port text as a number, or -1 when it is no decimal port.
int portNumber(const std::string &text)
{
    if (text.empty() || text.size() > 5)
        return -1;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 65535 ? value : -1;
}

// Everything the proxy has sent so far; the buffer is left empty.
std::string takeReply(asio::streambuf &buffer)
{
    const auto data = buffer.data();
    std::string bytes(asio::buffers_begin(data), asio::buffers_end(data));
    buffer.consume(buffer.size());
    return bytes;
}

QByteArray hexOf(const std::string &bytes)
{
    return QByteArray::fromStdString(bytes).toHex();
}

} // namespace

// SOCKS5 carries the user name, the password and the host in one-byte length fields and
// the port in two bytes; settings that do not fit are refused before anything is sent.
bool WebSocketWrapper::proxyRequestFits()
{
    if (m_proxy.type != 2)
        return true;
    if (m_proxy.user.size() > maxSocksField || m_proxy.password.size() > maxSocksField) {
        m_helper->invokeError("proxy auth", "user name or password longer than 255 bytes", 0);
        return false;
    }
    if (m_host.size() > maxSocksField) {
        m_helper->invokeError("connect to socks", "host name longer than 255 bytes", 0);
        return false;
    }
    // An empty host is reported by the CONNECT step itself.
    if (!m_host.empty() && portNumber(m_port) < 0) {
        m_helper->invokeError("connect to socks", "invalid port", 0);
        return false;
    }
    return true;
}

void WebSocketWrapper::startProxyHandshake(const ConnectionPtr &connection)
{
    if (m_proxy.type == 1)
        startHttpConnect(connection);
    else
        startSocksGreeting(connection);
}

void WebSocketWrapper::startHttpConnect(const ConnectionPtr &connection)
{
    std::string request = "CONNECT " + m_host + ":" + m_port + " HTTP/1.1\r\n"
                          "Proxy-Connection: keep-alive\r\n"
                          "Connection: keep-alive\r\n";
    if (!m_proxy.user.empty()) {
        request += "Proxy-Authorization: Basic "
            + WebSocketHelper::base64Encode(m_proxy.user + ":" + m_proxy.password) + "\r\n\r\n";
    } else {
        request += "\r\n";
    }

    // The whole header block, not just the status line: header bytes left unread would be
    // taken for the start of the TLS handshake.
    auto self = shared_from_this();
    asio::async_read_until(beast::get_lowest_layer(connection->stream), connection->proxyBuffer, "\r\n\r\n",
                           [self, connection](const error_code &ec, std::size_t length) {
                               self->onHttpReply(connection, ec, length);
                           });
    writeToProxy(connection, std::move(request));
}

void WebSocketWrapper::onHttpReply(const ConnectionPtr &connection, const error_code &ec, std::size_t length)
{
    if (!proceeds(connection, "proxy read", ec))
        return;
    std::string raw = takeReply(connection->proxyBuffer);
    raw.resize(length);
    const HttpRespone reply(raw);
    const int code = reply.getCode();
    if (code >= 200 && code <= 202) {
        startTlsHandshake(connection);
        return;
    }
    if (code == 407)
        qCDebug(lcTransport) << "Proxy-Authenticate:" << reply.getHeader("Proxy-Authenticate").c_str();
    m_helper->invokeError("proxy error", reply.getText(), 0);
}

void WebSocketWrapper::startSocksGreeting(const ConnectionPtr &connection)
{
    // Both methods are offered: no authentication (00) and user name and password (02).
    readFromProxy(connection, 2, "proxy read", &WebSocketWrapper::onSocksMethod);
    writeToProxy(connection, std::string("\x05\x02\x00\x02", 4));
}

void WebSocketWrapper::onSocksMethod(const ConnectionPtr &connection, const std::string &reply)
{
    if (reply[0] != '\x05') {
        m_helper->invokeError("proxy read", "unknown socks version", 0);
        return;
    }
    if (reply[1] == '\x00') {
        startSocksConnect(connection);
        return;
    }
    if (reply[1] != '\x02') {
        m_helper->invokeError("proxy read", "authorization error", 0);
        return;
    }
    std::string request(1, '\x01');
    request += char(m_proxy.user.size());
    request += m_proxy.user;
    request += char(m_proxy.password.size());
    request += m_proxy.password;
    readFromProxy(connection, 2, "proxy auth", &WebSocketWrapper::onSocksAuth);
    writeToProxy(connection, std::move(request));
}

void WebSocketWrapper::onSocksAuth(const ConnectionPtr &connection, const std::string &reply)
{
    if (reply[0] != '\x01') {
        m_helper->invokeError("proxy auth", "unknown protocol version", 0);
        return;
    }
    if (reply[1] != '\x00') {
        m_helper->invokeError("proxy auth", "authorization error", 0);
        return;
    }
    startSocksConnect(connection);
}

void WebSocketWrapper::startSocksConnect(const ConnectionPtr &connection)
{
    if (m_host.empty()) {
        m_helper->invokeError("connect to socks", "unknown error", 0);
        return;
    }
    // proxyRequestFits has checked the host's length and the port.
    const int port = portNumber(m_port);
    std::string request("\x05\x01\x00\x03", 4);
    request += char(m_host.size());
    request += m_host;
    request += char(port >> 8);
    request += char(port & 0xff);
    readFromProxy(connection, 10, "proxy complete", &WebSocketWrapper::onSocksConnected);
    writeToProxy(connection, std::move(request));
}

void WebSocketWrapper::onSocksConnected(const ConnectionPtr &connection, const std::string &reply)
{
    // Only an IPv4 bound address fits the ten bytes read.
    if (reply[1] != '\x00' || reply[3] != '\x01') {
        m_helper->invokeError("proxy complete", "", 0);
        return;
    }
    const auto byte = [&reply](int i) { return unsigned(static_cast<unsigned char>(reply[std::size_t(i)])); };
    m_proxy.boundAddress = std::to_string(byte(4)) + "." + std::to_string(byte(5)) + "." + std::to_string(byte(6))
        + "." + std::to_string(byte(7));
    m_proxy.boundPort = std::to_string(byte(8) << 8 | byte(9));
    startTlsHandshake(connection);
}

// Reads exactly length bytes of a SOCKS5 reply and hands them on; a failed read is
// reported under failStep.
void WebSocketWrapper::readFromProxy(const ConnectionPtr &connection, std::size_t length, const char *failStep,
                                     void (WebSocketWrapper::*handler)(const ConnectionPtr &, const std::string &))
{
    auto self = shared_from_this();
    asio::async_read(beast::get_lowest_layer(connection->stream), connection->proxyBuffer,
                     asio::transfer_exactly(length),
                     [self, connection, failStep, handler](const error_code &ec, std::size_t) {
                         if (!self->proceeds(connection, failStep, ec))
                             return;
                         const std::string reply = takeReply(connection->proxyBuffer);
                         // The version and the answer; what follows may be an address (the
                         // one the proxy bound).
                         qCDebug(lcTransport) << "proxy reply of" << reply.size() << "bytes:" << hexOf(reply.substr(0, 2));
                         ((*self).*handler)(connection, reply);
                     });
}

// A failed write is not reported: the read that waits for the reply fails too and says so.
// Only the size is logged: a request names the server's host or carries the credentials.
void WebSocketWrapper::writeToProxy(const ConnectionPtr &connection, std::string request)
{
    auto bytes = std::make_shared<const std::string>(std::move(request));
    asio::async_write(beast::get_lowest_layer(connection->stream), asio::buffer(*bytes),
                      [connection, bytes](const error_code &ec, std::size_t written) {
                          if (!ec)
                              qCDebug(lcTransport) << "write to proxy" << written << "bytes";
                      });
}
