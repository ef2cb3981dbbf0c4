/*
 * Wraps OpenSSL for AES-256-CBC, RSA key wrapping and generation, SHA-2 digests and the check of a
 * certificate against the built-in CA. encrypt and decrypt share runCipher and differ in how they
 * report its failures; encryptKey runs its stages through runKeyStep, which retries each one.
 * OpenSSL collects errors in a queue per thread, so the functions here empty it or take entries
 * from it to keep an old error from being blamed on a later call. Callers supply the output
 * buffers, and these must be large enough beforehand.
 */
#include "core/Crypto.h"

#include "core/BuiltInCa.h"
#include "core/Logging.h"

#include <QDateTime>
#include <QDebug>
#include <QString>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <sodium.h>

#include <cstring>
#include <memory>

namespace {

const int wrappedKeyInput = 32;
// A 4096-bit modulus gives 4096 / 8 = 512 bytes of output.
const int wrappedKeyCapacity = 512;
const int rsaBits = 4096;
const unsigned long rsaExponent = 65537;

template<typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};

// BIO_free returns an int and so does not fit Deleter's void function parameter; this wrapper
// drops the result.
void freeBio(BIO *bio) { BIO_free(bio); }

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, freeBio>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using X509Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using X509StoreCtx = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Set by thread_setup; OpenSSL 3 locks for itself, so no lock table is needed.
bool threadsSetUp = false;

// Returns the output length, -1 when OpenSSL failed, -2 for unusable arguments.
int runCipher(bool encrypting, const unsigned char *in, int inLength, const unsigned char *key,
              const unsigned char *iv, unsigned char *out, bool padding)
{
    if ((!in && inLength != 0) || !key || !iv || !out || inLength < 0)
        return -2;
    // An empty input may come as a null pointer; it is the same empty input.
    static const unsigned char noInput = 0;
    if (!in)
        in = &noInput;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // With padding, encryption adds 1 to 16 bytes: 20 bytes become 32, and 16 become 32 too, so
    // out needs that room. Without padding the input must be a multiple of 16 bytes, or the final
    // call fails and the result is -1.
    if (!ctx
        || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypting ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1
        || EVP_CipherUpdate(ctx.get(), out, &length, in, inLength) != 1
        || EVP_CipherFinal_ex(ctx.get(), out + length, &finalLength) != 1)
        return -1;
    return length + finalLength;
}

QString errorText(unsigned long code)
{
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    return QString::fromLatin1(buffer);
}

// A step of encryptKey: on failure it is logged, the error queue cleared, and the
// step run once more before giving up.
template<typename Step>
bool runKeyStep(const char *name, Step step)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (step()) {
            ERR_clear_error();
            return true;
        }
        // ERR_get_error takes the oldest entry, normally the root cause; the clear below drops the
        // rest before the next attempt.
        if (attempt == 0)
            qCWarning(lcCrypto) << name << errorText(ERR_get_error());
        ERR_clear_error();
    }
    return false;
}

// Reads the first PKCS#1 "RSA PUBLIC KEY" block, skipping blocks of other kinds, as
// PEM_read_bio_RSAPublicKey does; a SubjectPublicKeyInfo "PUBLIC KEY" is not accepted.
EVP_PKEY *readRsaPublicKey(BIO *bio)
{
    char *name = nullptr;
    char *header = nullptr;
    unsigned char *der = nullptr;
    long derLength = 0;
    EVP_PKEY *key = nullptr;
    while (!key && PEM_read_bio(bio, &name, &header, &der, &derLength) == 1) {
        if (std::strcmp(name, PEM_STRING_RSA_PUBLIC) == 0) {
            const unsigned char *p = der;
            // d2i_PublicKey advances the pointer it is given, so it gets a copy and der still
            // points at the block to free.
            key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, derLength);
            if (!key)
                ERR_raise(ERR_LIB_PEM, ERR_R_ASN1_LIB);
        }
        // PEM_read_bio allocates all three anew for each block, so they are freed before the next
        // round.
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(der);
        // A queued error means an RSA block that did not parse, which ends the search. A skipped
        // block of another kind queues nothing, so the loop reads on. This relies on the queue
        // being empty at the start.
        if (!key && ERR_peek_error() != 0)
            break;
    }
    return key;
}

} // namespace

int encrypt(const unsigned char *plaintext, int plaintextLength, const unsigned char *key,
            const unsigned char *iv, unsigned char *ciphertext, bool padding)
{
    // 0 stands for failure, but an empty input without padding also gives 0; with padding it gives
    // 16.
    const int length = runCipher(true, plaintext, plaintextLength, key, iv, ciphertext, padding);
    if (length == -2) {
        qCDebug(lcCrypto) << "encrypt: missing buffer or negative length";
        return 0;
    }
    if (length < 0) {
        handle_crypto_errors();
        return 0;
    }
    return length;
}

int decrypt(const unsigned char *ciphertext, int ciphertextLength, const unsigned char *key,
            const unsigned char *iv, unsigned char *plaintext, bool padding)
{
    const int length = runCipher(false, ciphertext, ciphertextLength, key, iv, plaintext, padding);
    // Here 0 is a real length: a single block of pure padding decrypts to nothing. Both failure
    // codes therefore become -1. Without padding a wrong key goes unnoticed, as there is nothing
    // to check.
    if (length < 0) {
        ERR_clear_error();
        return -1;
    }
    return length;
}

void encryptKey(const unsigned char *key, const char *publicKeyPem, int pemLength,
                unsigned char *out, int &outLength)
{
    // Set first, because outLength is the only sign of failure: every early return leaves it at 0.
    outLength = 0;
    if (!key || !publicKeyPem || !out || pemLength < 0)
        return;
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return;
    // Otherwise an error left by an earlier call could be logged as the cause of a failure here.
    ERR_clear_error();

    if (!runKeyStep("BIO_write", [&] { return BIO_write(bio.get(), publicKeyPem, pemLength) == pemLength; }))
        return;

    Pkey publicKey;
    if (!runKeyStep("PEM_read_bio_RSAPublicKey", [&] {
            publicKey.reset(readRsaPublicKey(bio.get()));
            return publicKey != nullptr;
        }))
        return;

    size_t wrappedLength = 0;
    if (!runKeyStep("RSA_public_encrypt", [&] {
            PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey.get(), nullptr));
            // The caller's buffer holds one 4096-bit block; a bigger key would overrun it.
            wrappedLength = wrappedKeyCapacity;
            // The key must be exactly 32 bytes long. PKCS#1 v1.5 padding needs at least 11 more,
            // so a modulus under 43 bytes fails. EVP_PKEY_encrypt reads wrappedLength as the room
            // in out and replaces it with the length written, 256 for a 2048-bit key; hence the
            // reset on each attempt.
            return ctx && EVP_PKEY_get_size(publicKey.get()) <= wrappedKeyCapacity
                && EVP_PKEY_encrypt_init(ctx.get()) == 1
                && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1
                && EVP_PKEY_encrypt(ctx.get(), out, &wrappedLength, key, wrappedKeyInput) == 1;
        }))
        return;
    outLength = static_cast<int>(wrappedLength);
}

// The caller owns the returned key and releases it with EVP_PKEY_free; null means failure.
EVP_PKEY *generateRSAKeys()
{
    BigNum exponent(BN_new());
    if (!exponent || BN_set_word(exponent.get(), rsaExponent) != 1) {
        qCWarning(lcCrypto) << "Can not generate BNE";
        return nullptr;
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), rsaBits) != 1
        || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) != 1
        || EVP_PKEY_generate(ctx.get(), &key) != 1) {
        // key is still null if a step before the generation failed, and freeing null does nothing.
        EVP_PKEY_free(key);
        ERR_clear_error();
        qCWarning(lcCrypto) << "Can not generate keys";
        return nullptr;
    }
    return key;
}

static int digest(const EVP_MD *type, const unsigned char *input, unsigned char *output, int length)
{
    if ((!input && length != 0) || !output || length < 0)
        return 0;
    // The result is 1 or 0, not the digest's length.
    return EVP_Digest(input, static_cast<size_t>(length), output, nullptr, type, nullptr);
}

// output must hold 32 bytes.
int sha256(const unsigned char *input, unsigned char *output, int length)
{
    return digest(EVP_sha256(), input, output, length);
}

// output must hold 64 bytes.
int sha512(const unsigned char *input, unsigned char *output, int length)
{
    return digest(EVP_sha512(), input, output, length);
}

static X509 *readCertificate(const char *pem, int length)
{
    if (!pem || length <= 0)
        return nullptr;
    // The BIO reads pem in place without copying it, so the buffer has to stay alive until the
    // parse is done. Only the first certificate in it is read, and the caller owns the result.
    Bio bio(BIO_new_mem_buf(pem, length));
    return bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
}

bool verifyCert(const char *certPem, int length)
{
    const QByteArray caPem = BuiltInCa::pem();
    X509Ptr ca(readCertificate(caPem.constData(), caPem.size()));
    // Each object is made only if the one before it exists, so any failure leaves ctx null and the
    // answer false. They are destroyed in reverse order, which frees the context before the store
    // and certificates it points to.
    X509Ptr cert(ca ? readCertificate(certPem, length) : nullptr);
    X509Store store(cert ? X509_STORE_new() : nullptr);
    X509StoreCtx ctx(store ? X509_STORE_CTX_new() : nullptr);
    const bool verified = ctx && X509_STORE_add_cert(store.get(), ca.get()) == 1
        && X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr) == 1
        && X509_verify_cert(ctx.get()) == 1;
    ERR_clear_error();
    return verified;
}

void handle_crypto_errors()
{
    qCWarning(lcCrypto) << "Crypto error:" << errorText(ERR_get_error());
}

void init_crypto()
{
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    // Extra input only: OpenSSL seeds its generator from the system on its own.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    RAND_seed(&now, sizeof(now));
}

// Nothing to release: OpenSSL frees its global state itself when the process exits.
void deinit_crypto()
{
}

int thread_setup()
{
    threadsSetUp = true;
    return 1;
}

int thread_cleanup()
{
    // Returns 0 without a preceding thread_setup, and so also on a second cleanup in a row.
    if (!threadsSetUp)
        return 0;
    threadsSetUp = false;
    return 1;
}
