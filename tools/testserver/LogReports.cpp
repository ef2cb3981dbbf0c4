#include "tools/testserver/LogReports.h"

#include "tools/testserver/TestServer.h"

namespace {

HttpResponse receiveReport(ServerState &state, const HttpRequest &request)
{
    HttpResponse response;
    if (request.method != QLatin1String("POST") || request.path != QLatin1String("/logs")) {
        response.status = 404;
        return response;
    }
    LogReports &reports = state.part<LogReports>();
    reports.reports.append({request.query, request.contentType, request.body});
    response.status = reports.status;
    return response;
}

} // namespace

void registerLogReports(TestServer &server)
{
    server.registerHttpRoute(QStringLiteral("/logs"), WholeHttpRoute(receiveReport));
}
