#pragma once

#include <QByteArray>

namespace TestSupport {

struct RsaKeyPair
{
    QByteArray privatePem;  // PKCS#1 "RSA PRIVATE KEY"
    QByteArray publicPem;   // PKCS#1 "RSA PUBLIC KEY", the form peers exchange
    QByteArray spkiPem;     // the same public key as SubjectPublicKeyInfo "PUBLIC KEY"
};

// One RSA-4096 key pair per test program, made on first use (seconds) and then cached.
// Any thread.
const RsaKeyPair &rsaKeyPair();

// Unwraps a PKCS#1 v1.5 block made under rsaKeyPair().publicPem; empty on failure.
QByteArray rsaUnwrap(const QByteArray &wrapped);

} // namespace TestSupport
