#pragma once

#include "tools/testserver/TestServer.h"

#include <QByteArray>
#include <QString>

// Helpers shared by the transport tests.
namespace TransportTestSupport {

// How long a test waits to be sure that something does not happen.
constexpr int quietMs = 300;

QString portOf(const TestServer &server);
// The test CA as PEM text.
QString caPem();

QByteArray echoRequest(int requestId, const QString &payload);
QString payloadOf(const QString &reply);

} // namespace TransportTestSupport
