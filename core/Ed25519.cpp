/*
 * Checks signatures through libsodium after testing the lengths, singly or as a batch shared with
 * the thread pool. All of it comes down to verify, which keeps no state between calls.
 */
#include "core/Ed25519.h"

#include "core/ThreadPool.h"

#include <sodium.h>

// The header writes the lengths as plain numbers; a mismatch with libsodium stops the build here.
static_assert(Ed25519::signatureLength == crypto_sign_BYTES, "Ed25519 signature length");
static_assert(Ed25519::publicKeyLength == crypto_sign_PUBLICKEYBYTES, "Ed25519 key length");

bool Ed25519::verify(const QByteArray &signature, const QByteArray &message, const QByteArray &publicKey)
{
    if (signature.size() != signatureLength || publicKey.size() != publicKeyLength)
        return false;
    // Returns 1 when already initialised, so only a negative result is a failure and repeated
    // calls are fine.
    if (sodium_init() < 0)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}

void Ed25519::verifyAll(std::vector<Check> &checks)
{
    // A check takes about 50 µs: below a few milliseconds of checks per thread, waking the
    // pool costs more than it saves on a busy machine.
    constexpr size_t minChecksPerWorker = 64;
    // Writes to its own entry only, so threads working on different indexes need no lock; the
    // vector must not be resized meanwhile.
    const auto run = [&checks](size_t i) {
        Check &check = checks[i];
        check.valid = verify(check.signature, check.message, check.publicKey);
    };
    const size_t helpers = ThreadPool::helpersFor(checks.size(), minChecksPerWorker);
    // No helpers means the calling thread does the whole batch, an empty one included.
    if (helpers == 0) {
        for (size_t i = 0; i < checks.size(); ++i)
            run(i);
        return;
    }
    ThreadPool::shared().runBatch(checks.size(), helpers, run);
}

bool Ed25519::verifyTrust(const QByteArray &signature, const QByteArray &signingKey, const QByteArray &trusterKey)
{
    // Without this a signature over an empty key would vouch for a user who has none.
    return signingKey.size() == publicKeyLength && verify(signature, signingKey, trusterKey);
}

QByteArray Ed25519::keyFromHex(const QString &hex)
{
    if (hex.size() != 2 * publicKeyLength)
        return QByteArray();
    // fromHex skips characters that are not hexadecimal digits, so without this loop 64 characters
    // with one "x" would give a key of the wrong length.
    for (const QChar c : hex) {
        const bool digit = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!digit)
            return QByteArray();
    }
    return QByteArray::fromHex(hex.toLatin1());
}
