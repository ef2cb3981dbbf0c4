/*
 * Starts and stops the test server for client tests. The trusted variant swaps the built-in CA
 * process-wide before starting, so each startTrusted() needs a stopTrusted() to undo it. A server
 * that failed to start is still returned, never null.
 */
#include "tests/testsupport/StandInServer.h"

#include "tests/testsupport/BuiltInCaTesting.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QtGlobal>

namespace StandInServer {

std::unique_ptr<TestServer> start(ServerOptions options, TlsKit::Item cert)
{
    options.certPath = TlsKit::certPath(cert);
    options.keyPath = TlsKit::keyPath(cert);
    auto server = std::make_unique<TestServer>(options);
    QString error;
    if (!server->start(&error))
        qWarning("server did not start: %s", qPrintable(error));
    return server;
}

std::unique_ptr<TestServer> startTrusted()
{
    BuiltInCa::setPemForTesting(TlsKit::certPem(TlsKit::Item::Ca));
    return start();
}

void stopTrusted(std::unique_ptr<TestServer> &server)
{
    server.reset();
    BuiltInCa::setPemForTesting(QByteArray());
}

quint64 newestConnection(const TestServer &server)
{
    QDeadlineTimer deadline(5000);
    QList<quint64> ids = server.connectionIds();
    // qWait() keeps this thread's event loop running, so a client living on it can finish
    // connecting meanwhile.
    while (ids.isEmpty() && !deadline.hasExpired()) {
        QTest::qWait(10);
        ids = server.connectionIds();
    }
    return ids.isEmpty() ? 0 : ids.constLast();
}

} // namespace StandInServer
