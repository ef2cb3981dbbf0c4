#pragma once

#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/TestServer.h"

#include <QByteArray>
#include <QString>

// Helpers shared by the transport tests.
namespace TransportTestSupport {

QString portOf(const TestServer &server);
// The test CA as PEM text.
QString caPem();

QByteArray echoRequest(int requestId, const QString &payload);
QString payloadOf(const QString &reply);

} // namespace TransportTestSupport
