#pragma once

#include "tests/testsupport/TlsKit.h"
#include "tools/testserver/TestServer.h"

#include <memory>

namespace StandInServer {

// The stand-in server started on 127.0.0.1 with a certificate of the TLS kit (the test CA's
// server certificate unless told otherwise); a failed start is logged as a warning.
std::unique_ptr<TestServer> start(ServerOptions options = ServerOptions(),
                                  TlsKit::Item cert = TlsKit::Item::Server);

// start() for clients that must trust the server: from now on the built-in CA is the TLS
// kit's CA. stopTrusted() ends the server and gives the built-in CA back.
std::unique_ptr<TestServer> startTrusted();
void stopTrusted(std::unique_ptr<TestServer> &server);

// The id of the newest connection the server counts, waiting up to 5 s for one: a client
// sees its upgrade finish a moment before the server has counted the connection. 0 when none.
quint64 newestConnection(const TestServer &server);

} // namespace StandInServer
