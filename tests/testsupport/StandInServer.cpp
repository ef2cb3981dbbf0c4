#include "tests/testsupport/StandInServer.h"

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

} // namespace StandInServer
