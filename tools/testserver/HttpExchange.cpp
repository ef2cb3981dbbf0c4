/*
 * Serves the HTTP requests of one connection as a chain of asynchronous steps: header, body in
 * pieces, reply, then the next header if the connection is kept alive. The first header comes in
 * through start() and later ones through readHeader(); both paths meet in handleHeader(), which
 * picks the handler before the body is read. Each pending step holds a shared_ptr to the exchange,
 * and that keeps it alive between callbacks. The stream and the buffer are only references and
 * must outlive it. An I/O error ends the chain by dropping the connection.
 */
#include "tools/testserver/HttpExchange.h"

#include "tools/testserver/ServerConnection.h"
#include "tools/testserver/ServerEngine.h"

#include <QJsonObject>

#include <cstdint>
#include <limits>

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::size_t chunkSize = 64 * 1024;

// Copies the text, so the result stays valid after the parser it came from is moved or destroyed.
QByteArray bytesOf(beast::string_view text)
{
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

} // namespace

void HttpExchange::start(ServerEngine &engine, std::shared_ptr<ServerConnection> connection, Stream &stream,
                         beast::flat_buffer &buffer, HeaderParser &&parser)
{
    // Uploads may take long; the connection ends when the client or the server ends it.
    beast::get_lowest_layer(stream).expires_never();
    // Has to be owned by a shared_ptr before handleHeader() runs, because the steps started there
    // call shared_from_this().
    auto exchange = std::make_shared<HttpExchange>(engine, std::move(connection), stream, buffer);
    exchange->handleHeader(parser);
}

HttpExchange::HttpExchange(ServerEngine &engine, std::shared_ptr<ServerConnection> connection, Stream &stream,
                           beast::flat_buffer &buffer)
    : m_engine(engine)
    , m_connection(std::move(connection))
    , m_stream(stream)
    , m_buffer(buffer)
    , m_chunk(chunkSize)
{
}

void HttpExchange::readHeader()
{
    // A Beast parser reads a single message, so each request gets a fresh one.
    m_header.emplace();
    // Lifted before reading: Beast limits request bodies to 1 MB by default and checks a
    // Content-Length against the limit while parsing the header.
    m_header->body_limit(std::numeric_limits<std::uint64_t>::max());
    http::async_read_header(m_stream, m_buffer, *m_header,
                            beast::bind_front_handler(&HttpExchange::onHeader, shared_from_this()));
}

void HttpExchange::onHeader(beast::error_code ec, std::size_t)
{
    // A client that closes between two requests ends up here too, as an end-of-stream error.
    if (ec)
        return fail("http header", ec);
    handleHeader(*m_header);
}

void HttpExchange::handleHeader(HeaderParser &parser)
{
    const auto &request = parser.get();
    m_head = HttpRequestHead();
    m_head.method = bytesOf(request.method_string());
    m_head.target = bytesOf(request.target());
    m_head.connectionId = m_connection->id();
    QJsonObject logged;
    for (const auto &field : request) {
        // HTTP field names ignore case, so they are stored in lower case. In the log entry a
        // repeated field keeps its last value.
        const QByteArray name = bytesOf(field.name_string()).toLower();
        m_head.headers.insert(name, bytesOf(field.value()));
        logged.insert(QString::fromLatin1(name), QString::fromLatin1(bytesOf(field.value())));
    }
    m_keepAlive = request.keep_alive();
    const bool expectsContinue = beast::iequals(request[http::field::expect], "100-continue");

    QJsonObject entry = m_engine.logEntry(m_connection->info(), "http");
    entry.insert(QStringLiteral("method"), QString::fromLatin1(m_head.method));
    entry.insert(QStringLiteral("target"), QString::fromLatin1(m_head.target));
    entry.insert(QStringLiteral("path"), m_head.path());
    entry.insert(QStringLiteral("query"), QString::fromLatin1(m_head.query()));
    entry.insert(QStringLiteral("headers"), logged);
    m_engine.log().append(entry);

    const HttpRoute route = m_engine.httpRoute(m_head.target);
    m_handler = route ? route(m_engine.state(), m_head) : nullptr;
    // Covers both an unknown target and a route that returned no handler. The fixed reply stands
    // in as the handler, so the later steps need no special case.
    if (!m_handler) {
        HttpReply notFound;
        notFound.status = 404;
        m_handler = std::make_unique<HttpFixedReply>(notFound);
    }
    m_body.emplace(std::move(parser));
    // Set here as well, since the first request's header parser came from start()'s caller and not
    // from readHeader().
    m_body->body_limit(std::numeric_limits<std::uint64_t>::max());
    // The parser's message moved on with it: request is no longer to be read.
    if (!expectsContinue)
        return readBody();
    // The client may be waiting for this before it sends the body. The lambda holds the response
    // because async_write needs it until completion.
    auto proceed = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    http::async_write(m_stream, *proceed, [self = shared_from_this(), proceed](beast::error_code ec, std::size_t) {
        if (ec)
            return self->fail("http write", ec);
        self->readBody();
    });
}

void HttpExchange::readBody()
{
    // Already true for a request without a body, which is then answered without another read.
    if (m_body->is_done())
        return respond();
    // Reading moves these two fields along, so both are set back to the whole chunk before each
    // read.
    m_body->get().body().data = m_chunk.data();
    m_body->get().body().size = m_chunk.size();
    http::async_read(m_stream, m_buffer, *m_body,
                     beast::bind_front_handler(&HttpExchange::onBody, shared_from_this()));
}

void HttpExchange::onBody(beast::error_code ec, std::size_t)
{
    // Only says that the chunk is full, with more of the body to come.
    if (ec == http::error::need_buffer)
        ec = {};
    // size is now the space left over: 65536 minus 1536 left gives 64000 bytes received.
    const std::size_t received = m_chunk.size() - m_body->get().body().size;
    // What arrived before a failure still reaches the handler, as a server keeps it.
    const bool goOn = received == 0 || m_handler->body(m_chunk.data(), received);
    if (ec) {
        // An upload cut short keeps what came, as the file server does.
        m_engine.stateChanged();
        return fail("http body", ec);
    }
    // When the handler returns false, no further read starts and no reply is written here.
    if (goOn)
        readBody();
}

void HttpExchange::respond()
{
    const HttpReply reply = m_handler->finish();
    m_handler.reset();
    // An upload is answered once what it stored is saved.
    m_engine.stateChanged();
    m_engine.whenSaved(m_connection, [self = shared_from_this(), reply] { self->write(reply); });
}

void HttpExchange::write(const HttpReply &reply)
{
    const bool head = m_head.method == "HEAD";
    m_response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), 11);
    for (const auto &header : reply.headers)
        m_response->set(beast::string_view(header.first.constData(), static_cast<std::size_t>(header.first.size())),
                        beast::string_view(header.second.constData(), static_cast<std::size_t>(header.second.size())));
    // With a body of 1000 bytes and sendOnly 300, 300 bytes go out under a Content-Length of 1000.
    // A negative sendOnly, or one not below the body's size, cuts nothing.
    const bool cut = !head && reply.sendOnly >= 0 && reply.sendOnly < reply.body.size();
    const QByteArray body = cut ? reply.body.left(static_cast<int>(reply.sendOnly)) : reply.body;
    if (!head)
        m_response->body().assign(body.constData(), static_cast<std::size_t>(body.size()));
    m_response->keep_alive(m_keepAlive);
    // Sets Content-Length from the body as assigned, so the overrides below have to come after it.
    m_response->prepare_payload();
    if (head)
        m_response->content_length(0);
    if (cut) {
        m_response->content_length(static_cast<std::uint64_t>(reply.body.size()));
        m_afterCut = reply.holdOpen ? AfterCut::Hold : AfterCut::Drop;
    }
    // The response is a member because it must outlive this call; onWritten() releases it.
    http::async_write(m_stream, *m_response, beast::bind_front_handler(&HttpExchange::onWritten, shared_from_this()));
}

void HttpExchange::onWritten(beast::error_code ec, std::size_t)
{
    m_response.reset();
    if (ec)
        return fail("http write", ec);
    // The connection itself keeps the socket: a held one stays open, unread.
    if (m_afterCut == AfterCut::Hold)
        return;
    if (m_afterCut == AfterCut::Drop)
        return m_connection->drop(QStringLiteral("http: body cut"));
    if (!m_keepAlive)
        return m_connection->drop(QStringLiteral("http: done"));
    // m_buffer is used again as it is, since it may already hold the start of the next request.
    readHeader();
}

void HttpExchange::fail(const char *step, const beast::error_code &ec)
{
    m_connection->drop(QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromStdString(ec.message())));
}
