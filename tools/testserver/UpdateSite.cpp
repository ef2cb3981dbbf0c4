/*
 * Keeps published files in memory and answers HTTP requests from them, with the store living in
 * the server state as a part that the route looks up per request.
 */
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
    // The pointer leads into the hash, so use it before the next publish() or unpublishAll().
    return found == m_files.cend() ? nullptr : &found.value();
}

void registerUpdateSite(TestServer &server)
{
    server.registerHttpRoute(UpdateSite::prefix(), [](ServerState &state, const HttpRequest &request) {
        UpdateSite &site = state.part<UpdateSite>();
        // "/update/a/b" becomes "a/b".
        const QString path = request.path.mid(UpdateSite::prefix().size());
        // Tested before the GET check, which would answer this POST with 405.
        if (request.method == QLatin1String("POST") && path == QLatin1String("installed"))
            return HttpResponse{site.reportStatus(), "text/plain", QByteArray()};
        if (request.method != QLatin1String("GET"))
            return HttpResponse{405, "text/plain", QByteArray()};
        const QByteArray *content = site.file(path);
        if (!content)
            return HttpResponse{404, "text/plain", QByteArray()};
        return HttpResponse{200, "application/octet-stream", *content};
    });
}
