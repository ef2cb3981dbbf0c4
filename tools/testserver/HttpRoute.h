#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

class ServerState;

// Plain HTTPS requests on the server's port (anything that is not a WebSocket upgrade) go
// to the route whose path prefix matches the request target. Server thread only.

struct HttpRequestHead {
    QByteArray method;                      // "GET", "HEAD", "POST", ...
    QByteArray target;                      // as sent, still percent-encoded
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    quint64 connectionId = 0;

    QByteArray header(const char *lowerCaseName) const { return headers.value(QByteArray(lowerCaseName)); }
    // The target's path, percent-decoded, and its query as sent (both without the "?").
    QString path() const
    {
        const int mark = target.indexOf('?');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(mark < 0 ? target : target.left(mark)));
    }
    QByteArray query() const
    {
        const int mark = target.indexOf('?');
        return mark < 0 ? QByteArray() : target.mid(mark + 1);
    }
};

struct HttpReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;                        // not sent for HEAD
    // Test knob: only the first sendOnly bytes of the body go out, under a header that
    // announces the whole body; then the connection is dropped, or held open (holdOpen)
    // until it ends. Negative: the whole body.
    qint64 sendOnly = -1;
    bool holdOpen = false;
};

// One request's handling: made when its header arrives, fed its body piece by piece, then
// asked for the reply.
class HttpHandler
{
public:
    virtual ~HttpHandler() = default;
    // False stops reading this connection: it is held open, unanswered, until it ends.
    virtual bool body(const char *data, std::size_t size)
    {
        (void)data;
        (void)size;
        return true;
    }
    virtual HttpReply finish() = 0;
};

using HttpRoute = std::function<std::unique_ptr<HttpHandler>(ServerState &state, const HttpRequestHead &head)>;

// A handler that answers at once and ignores the body.
class HttpFixedReply : public HttpHandler
{
public:
    explicit HttpFixedReply(HttpReply reply) : m_reply(std::move(reply)) {}
    HttpReply finish() override { return m_reply; }

private:
    HttpReply m_reply;
};

// The simple form of a route for endpoints that read the whole request at once: the body is
// collected, then the function answers with a status, a content type and a body.
struct HttpRequest {
    QString method;         // "GET", "POST", ...
    QString path;           // decoded path, e.g. "/update/version.json"
    QString query;          // the encoded query without "?", empty when none
    QByteArray contentType;
    QByteArray body;
};

struct HttpResponse {
    int status = 404;
    QByteArray contentType = "application/octet-stream";
    QByteArray body;
};

using WholeHttpRoute = std::function<HttpResponse(ServerState &state, const HttpRequest &request)>;

class WholeHttpHandler : public HttpHandler
{
public:
    WholeHttpHandler(ServerState &state, const HttpRequestHead &head, WholeHttpRoute route)
        : m_state(state), m_route(std::move(route))
    {
        m_request.method = QString::fromLatin1(head.method);
        m_request.path = head.path();
        m_request.query = QString::fromLatin1(head.query());
        m_request.contentType = head.header("content-type");
    }
    bool body(const char *data, std::size_t size) override
    {
        m_request.body.append(data, int(size));
        return true;
    }
    HttpReply finish() override
    {
        const HttpResponse response = m_route(m_state, m_request);
        HttpReply reply;
        reply.status = response.status;
        reply.headers.append({QByteArrayLiteral("Content-Type"), response.contentType});
        reply.body = response.body;
        return reply;
    }

private:
    ServerState &m_state;
    WholeHttpRoute m_route;
    HttpRequest m_request;
};
