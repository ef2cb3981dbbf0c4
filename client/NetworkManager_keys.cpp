/*
 * Derives an account's secrets from login and password, and makes the device's RSA key. Passkey
 * and Ed25519 seed both come from Argon2i with a salt hashed from the login, so any client with
 * the same login and password gets the same values; the RSA key is new on each call. The Ed25519
 * key signs the PEM text of the RSA public key, and both generators end in signMyPublicKey, which
 * does its work once both halves exist. User holds the public results, while the secret keys stay
 * in members until the release methods free them.
 */
#include "client/NetworkManager.h"

#include "client/MessageCodec.h"
#include "client/ProtocolFields.h"
#include "core/Crypto.h"
#include "core/User.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <cstring>

namespace {

// The costs are part of the protocol: other clients must derive the same values.
constexpr unsigned long long passkeyOpsLimit = 3;
constexpr size_t passkeyMemLimit = 134217728;
constexpr unsigned long long seedOpsLimit = 10;
constexpr size_t seedMemLimit = 536870912;
// Both the Argon2i output size and the size of the passkey; argon2i() writes this many bytes, so
// every output buffer must hold at least 32.
constexpr size_t derivedLength = 32;

static_assert(crypto_pwhash_SALTBYTES == 16, "the salt is the first 16 bytes of a SHA-256");
static_assert(crypto_sign_SEEDBYTES == derivedLength, "the Ed25519 seed is one derived value");

// A heap buffer that is wiped before it is freed, on every path out.
class WipedBuffer
{
public:
    explicit WipedBuffer(size_t size) : bytes(new unsigned char[size]), length(size) {}
    ~WipedBuffer()
    {
        sodium_memzero(bytes, length);
        delete[] bytes;
    }
    // A copy would wipe and free the same block a second time.
    WipedBuffer(const WipedBuffer &) = delete;
    WipedBuffer &operator=(const WipedBuffer &) = delete;

    unsigned char *data() { return bytes; }
    size_t size() const { return length; }

private:
    unsigned char *bytes;
    size_t length;
};

// The pointer is taken by reference and moved on, so successive calls lay their runs end to end.
// The caller must have sized the buffer for all of them.
void append(unsigned char *&out, const void *data, size_t length)
{
    // memcpy may not be given a null pointer even for zero bytes, and an empty password can arrive
    // as null.
    if (length)
        std::memcpy(out, data, length);
    out += length;
}

// SHA-256 over the concatenation of two byte runs; the joined input is wiped.
void sha256Of(const void *first, size_t firstLength, const void *second, size_t secondLength,
              unsigned char digest[crypto_hash_sha256_BYTES])
{
    WipedBuffer joined(firstLength + secondLength);
    unsigned char *out = joined.data();
    append(out, first, firstLength);
    append(out, second, secondLength);
    crypto_hash_sha256(digest, joined.data(), joined.size());
}

// Shared by the passkey and the Ed25519 seed, so both change with the login.
void loginSalt(const QString &login, unsigned char salt[crypto_pwhash_SALTBYTES])
{
    // The login is used exactly as spelled: "Ann" and "ann" give different salts, hence different
    // passkeys and account keys.
    const QByteArray text = (QLatin1String("morvi") + login).toUtf8();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(text.constData()),
                       static_cast<unsigned long long>(text.size()));
    std::memcpy(salt, digest, crypto_pwhash_SALTBYTES);
    sodium_memzero(digest, sizeof digest);
}

// On false, the contents of out must not be used. The call blocks for the whole derivation and
// needs memLimit bytes of memory meanwhile.
bool argon2i(unsigned char *out, const void *password, size_t passwordLength,
             const unsigned char *salt, unsigned long long opsLimit, size_t memLimit)
{
    if (crypto_pwhash(out, derivedLength, static_cast<const char *>(password), passwordLength, salt,
                      opsLimit, memLimit, crypto_pwhash_ALG_ARGON2I13) != 0) {
        qDebug() << "out of memory while argon2";
        return false;
    }
    return true;
}

void releaseSecretKey(unsigned char *&key)
{
    safe_deleter(key, crypto_sign_SECRETKEYBYTES);
    key = nullptr;
}

} // namespace

// Computes h1 = SHA-256(login + password), h2 = SHA-256(login + h1), then Argon2i over h2. The
// result is 32 raw bytes, or empty on failure, which callers must test for. The password buffer is
// only read here; releasing it is left to the caller.
QByteArray NetworkManager::generatePasshash(const QString &login, const char *password, size_t length)
{
    QElapsedTimer timer;
    timer.start();
    // sodium_init returns 1 when the library is already running, so repeated calls pass. A null
    // password is accepted only with length 0 and then hashes as an empty one.
    if (sodium_init() < 0 || (!password && length)) {
        qWarning() << "Cannot derive the passkey";
        return QByteArray();
    }

    const QByteArray loginBytes = login.toUtf8();
    const size_t loginLength = static_cast<size_t>(loginBytes.size());
    unsigned char h1[crypto_hash_sha256_BYTES];
    unsigned char h2[crypto_hash_sha256_BYTES];
    sha256Of(loginBytes.constData(), loginLength, password, length, h1);
    // Takes the digest rather than the password: a 5-byte login gives 5 + 32 = 37 bytes of input.
    sha256Of(loginBytes.constData(), loginLength, h1, sizeof h1, h2);
    sodium_memzero(h1, sizeof h1);

    unsigned char salt[crypto_pwhash_SALTBYTES];
    loginSalt(login, salt);

    QByteArray passkey;
    WipedBuffer out(derivedLength);
    if (argon2i(out.data(), h2, sizeof h2, salt, passkeyOpsLimit, passkeyMemLimit))
        passkey = QByteArray(reinterpret_cast<const char *>(out.data()), static_cast<int>(out.size()));
    sodium_memzero(h2, sizeof h2);
    sodium_memzero(salt, sizeof salt);

    qDebug() << "newhash time:" << timer.elapsed();
    return passkey;
}

// Unlike the passkey, the seed is derived from the held password directly. The login in User and
// the held password must be set beforehand. After a failure there is no secret key, while the
// public key in User keeps its earlier value.
void NetworkManager::generateEddsaKey()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // A failed derivation must not leave an older key to sign with.
    releaseSecretKey(eddsaSecretKey);
    if (!heldPassword) {
        // Deriving from "no password" would make a key nobody can derive again.
        qWarning() << "No password held: the account key is not derived";
        return;
    }
    if (sodium_init() < 0) {
        qWarning() << "libsodium could not start: the account key is not derived";
        return;
    }

    unsigned char salt[crypto_pwhash_SALTBYTES];
    loginSalt(User::getMyLogin(), salt);
    WipedBuffer seed(derivedLength);
    const bool derived =
        argon2i(seed.data(), heldPassword, heldPasswordLength, salt, seedOpsLimit, seedMemLimit);
    sodium_memzero(salt, sizeof salt);
    if (!derived)
        return;

    eddsaSecretKey = new unsigned char[crypto_sign_SECRETKEYBYTES];
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_seed_keypair(publicKey, eddsaSecretKey, seed.data());
    User::setMyPublicEddsaKey(
        ProtocolFields::hexOf(QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey)));
    // An RSA key may already be published with a signature by the previous account key, so it is
    // signed again.
    signMyPublicKey();
}

void NetworkManager::generateRsaKey()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Emitted first because the generation below keeps this thread busy.
    emit serverAnswer(tr("Authorization completed. Generating RSA keys, please wait"), true, true);
    // Does nothing on null, so the first call needs no special case.
    EVP_PKEY_free(rsaKey);
    rsaKey = generateRSAKeys();
    if (!rsaKey) {
        // Publish nothing rather than a key or signature this device cannot use.
        qWarning() << "Could not generate the device's RSA key";
        User::setMyPublicKey(QString());
        User::setMyPublicKeySign(QString());
        return;
    }
    // Must come before the signing, which reads the PEM back from User.
    User::setMyPublicKey(publicKeyFromRsa(rsaKey));
    signMyPublicKey();
}

QString NetworkManager::publicKeyFromRsa(EVP_PKEY *key)
{
    if (!key)
        return QString();
    if (!EVP_PKEY_is_a(key, "RSA")) {
        qWarning() << "Not an RSA key: no PEM written";
        return QString();
    }
    // i2d_PublicKey gives the PKCS#1 RSAPublicKey form, the block peers expect,
    // not SubjectPublicKeyInfo.
    unsigned char *der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself; it is freed below with
    // OPENSSL_free.
    const int derLength = i2d_PublicKey(key, &der);
    BIO *bio = BIO_new(BIO_s_mem());
    QString pem;
    if (derLength > 0 && bio && PEM_write_bio(bio, PEM_STRING_RSA_PUBLIC, "", der, derLength) > 0) {
        char *data = nullptr;
        // data points into the BIO's own memory, so the text has to be copied before BIO_free.
        const long length = BIO_get_mem_data(bio, &data);
        pem = QString::fromUtf8(data, static_cast<int>(length));
    } else {
        handle_crypto_errors();
    }
    BIO_free(bio);
    OPENSSL_free(der);
    return pem;
}

// Does nothing until both the account key and the PEM exist, so the two generators may run in
// either order. The signature covers the UTF-8 bytes of the whole PEM text, the same bytes
// parseParticipants verifies.
void NetworkManager::signMyPublicKey()
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QString pem = User::getMyPublicKey();
    if (!eddsaSecretKey || pem.isEmpty())
        return;
    User::setMyPublicKeySign(signatureOf(pem.toUtf8(), eddsaSecretKey));
}

QString NetworkManager::signatureOf(const QByteArray &bytes, const unsigned char *secretKey)
{
    return MessageCodec::sign(bytes, secretKey);
}

void NetworkManager::releaseSessionKeys()
{
    EVP_PKEY_free(rsaKey);
    // Message decoding tests this pointer and stops on null; it also keeps a second release
    // harmless.
    rsaKey = nullptr;
    releaseSecretKey(eddsaSecretKey);
}

void NetworkManager::releaseAccountKeys()
{
    releaseSessionKeys();
    releaseHeldPassword();
}
