#include "tools/testserver/UpdateSite.h"

#include "tools/testserver/TestServer.h"

void UpdateSite::publish(const QString &path, const QByteArray &content)
{
    m_files.insert(path, content);
}

void UpdateSite::unpublishAll()
{
    m_files.clear();
}

const QByteArray *UpdateSite::file(const QString &path) const
{
    const auto found = m_files.constFind(path);
    return found == m_files.cend() ? nullptr : &found.value();
}

void registerUpdateSite(TestServer &server)
{
    server.registerHttpRoute(UpdateSite::prefix().toUtf8(),
                             [](ServerState &state, const HttpRequestHead &head) -> std::unique_ptr<HttpHandler> {
        UpdateSite &site = state.part<UpdateSite>();
        const QString path = head.path().mid(UpdateSite::prefix().size());
        HttpReply reply;
        reply.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain")});
        if (head.method == "POST" && path == QLatin1String("installed")) {
            reply.status = site.reportStatus();
        } else if (head.method != "GET") {
            reply.status = 405;
        } else if (const QByteArray *content = site.file(path)) {
            reply.headers.first().second = QByteArrayLiteral("application/octet-stream");
            reply.body = *content;
        } else {
            reply.status = 404;
        }
        return std::make_unique<HttpFixedReply>(reply);
    });
}
