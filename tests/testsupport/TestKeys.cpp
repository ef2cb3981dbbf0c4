/*
 * Makes key material for tests with OpenSSL and libsodium and does the matching private-key work.
 * The RSA side rests on one lazily built, program-wide key pair: its three PEM texts are written
 * once from the same key object, which rsaUnwrap(wrapped) then decrypts with. Every PEM goes
 * through pemOf(), which takes the format as a writer function. The Ed25519 side holds raw keys in
 * byte arrays that are sized before libsodium fills them, and converts to hex or base64 only at
 * the edges.
 */
#include "tests/testsupport/TestKeys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sodium.h>

namespace TestSupport {

namespace {

// The BIO keeps ownership of the memory that data points to, so the bytes are copied out here,
// before the caller frees the BIO.
QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<int>(length));
}

// The writer must return exactly 1 for success; with any other result the text stays empty, so a
// half-written PEM is not returned.
QByteArray pemOf(EVP_PKEY *key, int (*write)(BIO *, EVP_PKEY *))
{
    BIO *bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (bio && write(bio, key) == 1)
        pem = bioText(bio);
    BIO_free(bio);
    return pem;
}

int writePrivatePkcs1(BIO *bio, EVP_PKEY *key)
{
    return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}

int writePublicPkcs1(BIO *bio, EVP_PKEY *key)
{
    // A null pointer makes i2d_PublicKey allocate the buffer itself, so it is released below with
    // OPENSSL_free, which also accepts the null left by a failure.
    unsigned char *der = nullptr;
    const int length = i2d_PublicKey(key, &der);
    const int ok = length > 0 && PEM_write_bio(bio, PEM_STRING_RSA_PUBLIC, "", der, length) > 0;
    OPENSSL_free(der);
    // PEM_write_bio gives a byte count, not a flag, so the result is mapped to the 1 that pemOf()
    // tests for.
    return ok ? 1 : 0;
}

int writeSpki(BIO *bio, EVP_PKEY *key)
{
    return PEM_write_bio_PUBKEY(bio, key);
}

struct Keys
{
    RsaKeyPair pair;
    EVP_PKEY *key = nullptr;  // kept for the whole program

    Keys()
    {
        // When generation fails the pair keeps its empty texts and key stays null, which the users
        // of keys() pass on as empty or null results.
        key = EVP_RSA_gen(4096);
        if (!key)
            return;
        pair.privatePem = pemOf(key, writePrivatePkcs1);
        pair.publicPem = pemOf(key, writePublicPkcs1);
        pair.spkiPem = pemOf(key, writeSpki);
    }
};

const Keys &keys()
{
    // Initialisation of a local static runs once even when several threads arrive together: the
    // others wait until the key is made.
    static const Keys instance;
    return instance;
}

} // namespace

const RsaKeyPair &rsaKeyPair()
{
    return keys().pair;
}

QByteArray rsaPublicPem(EVP_PKEY *key)
{
    return pemOf(key, writePublicPkcs1);
}

EVP_PKEY *rsaPrivateKey()
{
    // Parsing the cached PEM again gives an object independent of the cached one, so the caller's
    // free leaves keys().key intact.
    const QByteArray &pem = keys().pair.privatePem;
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return key;
}

QByteArray rsaUnwrap(const QByteArray &wrapped)
{
    return rsaUnwrap(keys().key, wrapped);
}

QByteArray rsaUnwrap(EVP_PKEY *key, const QByteArray &wrapped)
{
    EVP_PKEY_CTX *ctx = key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr;
    // RSA output needs room for a whole modulus: 4096 bits / 8 = 512 bytes. On entry length tells
    // OpenSSL this capacity, on return it holds the size of the plain text, for example 32 for a
    // wrapped 32-byte key.
    QByteArray plain(512, '\0');
    size_t length = static_cast<size_t>(plain.size());
    const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1
        && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(plain.data()), &length,
                            reinterpret_cast<const unsigned char *>(wrapped.constData()),
                            static_cast<size_t>(wrapped.size())) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return QByteArray();
    plain.resize(static_cast<int>(length));
    return plain;
}

} // namespace TestSupport

namespace TestSupport {

SigningAccount::SigningAccount()
    : publicKey(crypto_sign_PUBLICKEYBYTES, '\0')
    , secretKey(crypto_sign_SECRETKEYBYTES, '\0')
{
    // sodium_init() returns 1 when the library was already started, so only a negative value is a
    // failure.
    if (sodium_init() < 0)
        qFatal("libsodium cannot start");
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                        reinterpret_cast<unsigned char *>(secretKey.data()));
}

QString SigningAccount::hex() const
{
    return QString::fromLatin1(publicKey.toHex());
}

QByteArray SigningAccount::sign(const QByteArray &bytes) const
{
    QByteArray signature(crypto_sign_BYTES, '\0');
    // The length pointer may be null because a detached Ed25519 signature has a fixed size,
    // crypto_sign_BYTES.
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(bytes.constData()),
                         static_cast<unsigned long long>(bytes.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return signature;
}

QString SigningAccount::signBase64(const QByteArray &bytes) const
{
    return QString::fromLatin1(sign(bytes).toBase64());
}

} // namespace TestSupport
bool TestSupport::verifiesEd25519(const QString &signatureBase64, const QString &publicKeyHex, const QByteArray &bytes)
{
    const QByteArray signature = QByteArray::fromBase64(signatureBase64.toLatin1());
    const QByteArray publicKey = QByteArray::fromHex(publicKeyHex.toLatin1());
    // Both sizes are checked before the verify call, which takes no lengths for the signature and
    // the key and would read past the end of shorter arrays. Decoding drops invalid characters, so
    // malformed text mostly ends up failing here.
    return sodium_init() >= 0 && signature.size() == crypto_sign_BYTES
        && publicKey.size() == crypto_sign_PUBLICKEYBYTES
        && crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(bytes.constData()),
                                       static_cast<unsigned long long>(bytes.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}
