/*
 * Collects the body of a request under "/logs" and, once it is complete, appends it as a report to
 * the server state's LogReports part, whose status and drop members are read at that moment to
 * choose the answer.
 */
#include "tools/testserver/LogReports.h"

#include "tools/testserver/TestServer.h"

namespace {

class ReportHandler : public HttpHandler
{
public:
    ReportHandler(ServerState &state, const HttpRequestHead &head)
        : m_state(state)
    {
        m_report.query = QString::fromLatin1(head.query());
        m_report.contentType = head.header("content-type");
        // Decided from the header but answered in finish, so a wrong request still has its body
        // read. Routes match by prefix: "/logs/x" gets here too and ends in 404.
        m_wrongRequest = head.method != "POST" || head.path() != QLatin1String("/logs");
    }
    bool body(const char *data, std::size_t size) override
    {
        m_report.body.append(data, int(size));
        return true;
    }
    HttpReply finish() override
    {
        HttpReply reply;
        if (m_wrongRequest) {
            reply.status = 404;
            return reply;
        }
        LogReports &reports = m_state.part<LogReports>();
        if (reports.drop) {
            // The status line goes out, the announced body does not.
            reply.body = QByteArrayLiteral("lost");
            // None of the four announced bytes goes out, and as holdOpen stays false the
            // connection is then dropped.
            reply.sendOnly = 0;
            return reply;
        }
        reports.reports.append(m_report);
        reply.status = reports.status;
        return reply;
    }

private:
    ServerState &m_state;
    LogReports::Report m_report;
    bool m_wrongRequest = false;
};

} // namespace

void registerLogReports(TestServer &server)
{
    server.registerHttpRoute(QByteArrayLiteral("/logs"), [](ServerState &state, const HttpRequestHead &head) {
        return std::unique_ptr<HttpHandler>(new ReportHandler(state, head));
    });
}
