#pragma once

#include <QByteArray>
#include <QString>

// Certificates for TLS tests, made once per build directory by scripts/make-certs.sh.
// Every server certificate is for 127.0.0.1 and localhost unless named otherwise.
namespace TlsKit {

enum class Item {
    Ca,             // the test CA
    Server,         // signed by the test CA
    OtherCa,        // a second, unrelated CA
    OtherServer,    // signed by the second CA
    Expired,        // signed by the test CA, no longer valid
    WrongHost,      // signed by the test CA, for wrong.example.invalid only
    SelfSigned,     // its own issuer
};

QString certPath(Item item);
QString keyPath(Item item);
QByteArray certPem(Item item);
QByteArray keyPem(Item item);

} // namespace TlsKit
