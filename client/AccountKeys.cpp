/*
 * Derives and makes an account's keys: a passkey and an Ed25519 signing key, both computed from
 * login and password with Argon2i, and an RSA key for the device. The secret keys go into the
 * shared context, the public halves and the signature over the device key into User, where the
 * log-in code picks them up. The signing key has to exist before the RSA key is made, because
 * making the RSA key signs its public PEM straight away. A failed step leaves its key null, which
 * is what callers test.
 */
#include "client/AccountKeys.h"

#include "client/MessageCodec.h"
#include "client/NetworkContext.h"
#include "client/ProtocolFields.h"
#include "core/Argon2i.h"
#include "core/Crypto.h"
#include "core/Logging.h"
#include "core/Secret.h"
#include "core/SecretBytes.h"
#include "core/ThreadCheck.h"
#include "core/User.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonObject>

#include <cstring>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sodium.h>

AccountKeys::AccountKeys(NetworkContext &ctx)
    : ctx(ctx)
    , nm(ctx.front)
{
}

namespace {

// The costs are part of the protocol: other clients must derive the same values.
constexpr unsigned long long passkeyOpsLimit = 3;
// In bytes: 128 MiB here, and 512 MiB for the seed below.
constexpr size_t passkeyMemLimit = 134217728;
constexpr unsigned long long seedOpsLimit = 10;
constexpr size_t seedMemLimit = 536870912;
constexpr size_t derivedLength = 32;

AccountKeys::KnownKeys knownKeys = nullptr;
EVP_PKEY *(*deviceKeySource)() = nullptr;

static_assert(crypto_pwhash_SALTBYTES == Argon2i::saltBytes, "the salt is the first 16 bytes of a SHA-256");
static_assert(crypto_sign_SEEDBYTES == derivedLength, "the Ed25519 seed is one derived value");

// Copies a run to out and moves out past it. An empty run may come with a null pointer, which
// memcpy must not be given even for length 0.
void append(unsigned char *&out, const void *data, size_t length)
{
    if (length)
        std::memcpy(out, data, length);
    out += length;
}

// SHA-256 over the concatenation of two byte runs; the joined input is wiped.
void sha256Of(const void *first, size_t firstLength, const void *second, size_t secondLength,
              unsigned char digest[crypto_hash_sha256_BYTES])
{
    SecretBytes joined(firstLength + secondLength);
    unsigned char *out = joined.udata();
    append(out, first, firstLength);
    append(out, second, secondLength);
    crypto_hash_sha256(digest, joined.uconstData(), joined.size());
}

// Shared by the passkey and the Ed25519 seed, so both change with the login.
void loginSalt(const QString &login, unsigned char salt[crypto_pwhash_SALTBYTES])
{
    const QByteArray text = (QLatin1String("morvi") + login).toUtf8();
    SecretBytes digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.udata(), reinterpret_cast<const unsigned char *>(text.constData()),
                       static_cast<unsigned long long>(text.size()));
    std::memcpy(salt, digest.uconstData(), crypto_pwhash_SALTBYTES);
}

bool argon2i(unsigned char *out, const void *password, size_t passwordLength,
             const unsigned char *salt, unsigned long long opsLimit, size_t memLimit)
{
    return Argon2i::derive(out, derivedLength, password, passwordLength, salt, opsLimit, memLimit);
}

} // namespace

// The passkey is Argon2i over h2, where h1 = SHA-256(login + password) and h2 = SHA-256(login +
// h1), with a salt made from the login. For a 5-byte login the second hash covers 5 + 32 = 37
// bytes.
QByteArray AccountKeys::generatePasshash(const QString &login, const char *password, size_t length)
{
    QElapsedTimer timer;
    timer.start();
    // sodium_init returns 1 when it has run before, so only a negative result is a failure. A null
    // password is accepted if its length is 0.
    if (sodium_init() < 0 || (!password && length)) {
        qCWarning(lcProtocol) << "Cannot derive the passkey";
        return QByteArray();
    }

    const QByteArray loginBytes = login.toUtf8();
    const size_t loginLength = static_cast<size_t>(loginBytes.size());
    SecretBytes h1(crypto_hash_sha256_BYTES);
    SecretBytes h2(crypto_hash_sha256_BYTES);
    sha256Of(loginBytes.constData(), loginLength, password, length, h1.udata());
    sha256Of(loginBytes.constData(), loginLength, h1.uconstData(), h1.size(), h2.udata());
    h1.clear();

    SecretBytes salt(crypto_pwhash_SALTBYTES);
    loginSalt(login, salt.udata());

    QByteArray passkey = knownKeys ? knownKeys(Derived::Passkey, login, QByteArray::fromRawData(password, int(length)))
                                   : QByteArray();
    SecretBytes out(derivedLength);
    // An answer of exactly 32 bytes skips the derivation; with no hook set the array is empty and
    // Argon2i runs.
    if (passkey.size() != int(derivedLength)
        && argon2i(out.udata(), h2.uconstData(), h2.size(), salt.uconstData(), passkeyOpsLimit, passkeyMemLimit))
        passkey = QByteArray(out.constData(), static_cast<int>(out.size()));

    qCDebug(lcProtocol) << "newhash time:" << timer.elapsed();
    return passkey;
}

// The key depends on nothing but login and password, so another device derives the same pair. A
// caller learns of a failure from eddsaSecretKey being null.
void AccountKeys::generateEddsaKey()
{
    ZELVO_CHECK_THREAD(&nm);
    // A failed derivation must not leave an older key to sign with.
    ctx.eddsaSecretKey.clear();
    if (ctx.heldPassword.isNull()) {
        // Deriving from "no password" would make a key nobody can derive again.
        qCWarning(lcProtocol) << "No password held: the account key is not derived";
        return;
    }
    if (sodium_init() < 0) {
        qCWarning(lcProtocol) << "libsodium could not start: the account key is not derived";
        return;
    }

    SecretBytes salt(crypto_pwhash_SALTBYTES);
    loginSalt(User::getMyLogin(), salt.udata());
    SecretBytes seed(derivedLength);
    // fromRawData wraps the held password without copying it, so the array is good only while
    // heldPassword is unchanged.
    const QByteArray known = knownKeys ? knownKeys(Derived::Seed, User::getMyLogin(),
                                                   QByteArray::fromRawData(ctx.heldPassword.constData(),
                                                                           int(ctx.heldPassword.size())))
                                       : QByteArray();
    if (known.size() == int(derivedLength))
        std::memcpy(seed.udata(), known.constData(), derivedLength);
    const bool derived = known.size() == int(derivedLength)
        || argon2i(seed.udata(), ctx.heldPassword.constData(), ctx.heldPassword.size(), salt.uconstData(),
                   seedOpsLimit, seedMemLimit);
    salt.clear();
    if (!derived)
        return;

    // Allocated only once the seed is known, so the earlier returns leave the key null.
    ctx.eddsaSecretKey = SecretBytes(crypto_sign_SECRETKEYBYTES);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_seed_keypair(publicKey, ctx.eddsaSecretKey.udata(), seed.uconstData());
    User::setMyPublicEddsaKey(
        ProtocolFields::hexOf(QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey)));
    // An existing signature over the device key was made with the former account key, so it has to
    // be renewed with this one.
    signMyPublicKey();
}

void AccountKeys::generateRsaKey()
{
    ZELVO_CHECK_THREAD(&nm);
    emit nm.serverAnswer(NetworkManager::tr("Authorization completed. Generating RSA keys, please wait"), true, true);
    // Freeing a null key is allowed; the pointer is overwritten on the next line and so does not
    // dangle.
    EVP_PKEY_free(ctx.rsaKey);
    ctx.rsaKey = deviceKeySource ? deviceKeySource() : generateRSAKeys();
    if (!ctx.rsaKey) {
        // Publish nothing rather than a key or signature this device cannot use.
        qCWarning(lcProtocol) << "Could not generate the device's RSA key";
        User::setMyPublicKey(QString());
        User::setMyPublicKeySign(QString());
        return;
    }
    User::setMyPublicKey(publicKeyFromRsa(ctx.rsaKey));
    // signMyPublicKey reads the PEM back from User, so the PEM has to be set first.
    signMyPublicKey();
}

void AccountKeys::setKnownKeysForTesting(KnownKeys known)
{
    knownKeys = known;
}

void AccountKeys::setDeviceKeySourceForTesting(EVP_PKEY *(*make)())
{
    deviceKeySource = make;
}

QString AccountKeys::publicKeyFromRsa(EVP_PKEY *key)
{
    if (!key)
        return QString();
    if (!EVP_PKEY_is_a(key, "RSA")) {
        qCWarning(lcProtocol) << "Not an RSA key: no PEM written";
        return QString();
    }
    // i2d_PublicKey gives the PKCS#1 RSAPublicKey form, the block peers expect,
    // not SubjectPublicKeyInfo.
    unsigned char *der = nullptr;
    // With a null der, i2d_PublicKey allocates the buffer itself; it is released with OPENSSL_free
    // below.
    const int derLength = i2d_PublicKey(key, &der);
    BIO *bio = BIO_new(BIO_s_mem());
    QString pem;
    if (derLength > 0 && bio && PEM_write_bio(bio, PEM_STRING_RSA_PUBLIC, "", der, derLength) > 0) {
        char *data = nullptr;
        // data points into the BIO's own memory, so the text is copied before BIO_free.
        const long length = BIO_get_mem_data(bio, &data);
        pem = QString::fromUtf8(data, static_cast<int>(length));
    } else {
        handle_crypto_errors();
    }
    BIO_free(bio);
    OPENSSL_free(der);
    return pem;
}

void AccountKeys::signMyPublicKey()
{
    ZELVO_CHECK_THREAD(&nm);
    const QString pem = User::getMyPublicKey();
    if (ctx.eddsaSecretKey.isNull() || pem.isEmpty())
        return;
    User::setMyPublicKeySign(signatureOf(pem.toUtf8(), ctx.eddsaSecretKey.uconstData()));
}

QString AccountKeys::signatureOf(const QByteArray &bytes, const unsigned char *secretKey)
{
    return MessageCodec::sign(bytes, secretKey);
}

void AccountKeys::releaseSessionKeys()
{
    EVP_PKEY_free(ctx.rsaKey);
    // Other code tests this pointer and frees it again, so it must not keep the old address.
    ctx.rsaKey = nullptr;
    ctx.eddsaSecretKey.clear();
}

void AccountKeys::releaseAccountKeys()
{
    releaseSessionKeys();
    ctx.heldPassword.clear();
}

bool AccountKeys::addPasskey(QJsonObject &request, const char *member, char *pass, int passlen)
{
    // A negative length counts as an empty password.
    const size_t length = passlen > 0 ? size_t(passlen) : 0;
    const SecretBytes passkey(generatePasshash(User::getMyLogin(), pass, length));
    // Comes after the derivation, which reads pass, and before the check, so a failure releases it
    // too.
    releaseSecret(pass, length);
    if (passkey.size() == 0)
        return false;
    request.insert(QLatin1String(member), ProtocolFields::hexOf(passkey.view()));
    return true;
}
