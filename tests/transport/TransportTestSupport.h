#pragma once

#include "tests/testsupport/TlsKit.h"
#include "tools/testserver/TestServer.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Helpers shared by the transport tests.
namespace TransportTestSupport {

// How long a test waits to be sure that something does not happen.
constexpr int quietMs = 300;

// The stand-in server on 127.0.0.1 with a certificate of the TLS kit (the test CA's
// server certificate unless told otherwise).
std::unique_ptr<TestServer> startServer(ServerOptions options = ServerOptions(),
                                        TlsKit::Item cert = TlsKit::Item::Server);
QString portOf(const TestServer &server);
// The test CA as PEM text.
QString caPem();

QByteArray echoRequest(int requestId, const QString &payload);
QString payloadOf(const QString &reply);

} // namespace TransportTestSupport
