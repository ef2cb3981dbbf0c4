/*
 * Builds and reads the JSON texts of the echo exchange and gives the test server's port and CA as
 * strings.
 */
#include "tests/transport/TransportTestSupport.h"

#include "tests/testsupport/TlsKit.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace TransportTestSupport {

QString portOf(const TestServer &server)
{
    return QString::number(server.port());
}

QString caPem()
{
    return QString::fromUtf8(TlsKit::certPem(TlsKit::Item::Ca));
}

QByteArray echoRequest(int requestId, const QString &payload)
{
    const QJsonObject request{{QStringLiteral("action"), QStringLiteral("echo")},
                              {QStringLiteral("request_id"), requestId},
                              {QStringLiteral("payload"), payload}};
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

QString payloadOf(const QString &reply)
{
    // Text that is not a JSON object, or has no string under "payload", gives an empty string, so
    // a comparison with the sent text fails.
    return QJsonDocument::fromJson(reply.toUtf8()).object().value(QStringLiteral("payload")).toString();
}

} // namespace TransportTestSupport
