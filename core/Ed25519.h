#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// The one check of Ed25519 material: a signature is exactly 64 bytes and a public key exactly
// 32, anything else fails before libsodium sees it. Any thread.
class Ed25519
{
public:
    static constexpr int signatureLength = 64;
    static constexpr int publicKeyLength = 32;

    // One detached signature to check; verifyAll sets valid.
    struct Check
    {
        QByteArray signature;
        QByteArray message;
        QByteArray publicKey;
        bool valid = false;
    };

    // Detached signature over message with publicKey.
    static bool verify(const QByteArray &signature, const QByteArray &message, const QByteArray &publicKey);
    // Every check, as verify() would; a batch of thousands (a contact list's device keys)
    // runs on the shared pool's threads as well as the calling one.
    static void verifyAll(std::vector<Check> &checks);
    // A trust signature: made with trusterKey over the raw 32-byte signing key it vouches for.
    // A key-less user (empty signing key) is never trusted.
    static bool verifyTrust(const QByteArray &signature, const QByteArray &signingKey,
                            const QByteArray &trusterKey);
    // The 32 bytes of a key written as exactly 64 hexadecimal digits; empty for anything else.
    static QByteArray keyFromHex(const QString &hex);
};
