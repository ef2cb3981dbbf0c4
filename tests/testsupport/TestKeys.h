#pragma once

#include <QByteArray>
#include <QString>

typedef struct evp_pkey_st EVP_PKEY;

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
// The same with another private key.
QByteArray rsaUnwrap(EVP_PKEY *key, const QByteArray &wrapped);

// The public half of an RSA key as a PKCS#1 "RSA PUBLIC KEY" PEM; empty on failure.
QByteArray rsaPublicPem(EVP_PKEY *key);
// A new key object holding rsaKeyPair(), private half included; the caller frees it.
EVP_PKEY *rsaPrivateKey();

// A fresh Ed25519 key pair of a test account. Any thread.
struct SigningAccount
{
    SigningAccount();
    QByteArray publicKey;  // 32 bytes
    QByteArray secretKey;  // 64 bytes
    // The public key as the server hands it out: 64 lower-case hex digits.
    QString hex() const;
    // A detached signature over bytes (64 bytes), raw or as base64.
    QByteArray sign(const QByteArray &bytes) const;
    QString signBase64(const QByteArray &bytes) const;
};
// Whether a base64 Ed25519 signature over bytes checks out under a hex public key.
bool verifiesEd25519(const QString &signatureBase64, const QString &publicKeyHex, const QByteArray &bytes);

} // namespace TestSupport
