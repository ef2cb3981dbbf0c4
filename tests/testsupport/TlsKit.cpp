/*
 * Turns each item into a base file name, from which the certificate and key paths in the kit's
 * folder are built. The PEM getters read those files afresh on each call and give an empty array
 * when reading fails.
 */
#include "tests/testsupport/TlsKit.h"

#include "tests/testsupport/TestSupport.h"

namespace TlsKit {

static QString baseName(Item item)
{
    switch (item) {
    case Item::Ca: return QStringLiteral("ca");
    case Item::Server: return QStringLiteral("server");
    case Item::OtherCa: return QStringLiteral("other-ca");
    case Item::OtherServer: return QStringLiteral("other-server");
    case Item::Expired: return QStringLiteral("expired");
    case Item::WrongHost: return QStringLiteral("wronghost");
    case Item::SelfSigned: return QStringLiteral("selfsigned");
    }
    return QString();
}

QString certPath(Item item)
{
    // The folder macro is a string literal joined to "/" at compile time; Item::Ca then ends in
    // "/ca.pem".
    return QStringLiteral(ZELVO_TLS_KIT_DIR "/") + baseName(item) + QStringLiteral(".pem");
}

QString keyPath(Item item)
{
    return QStringLiteral(ZELVO_TLS_KIT_DIR "/") + baseName(item) + QStringLiteral(".key");
}

QByteArray certPem(Item item)
{
    return TestSupport::readFile(certPath(item));
}

QByteArray keyPem(Item item)
{
    return TestSupport::readFile(keyPath(item));
}

} // namespace TlsKit
