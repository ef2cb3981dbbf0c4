#include "client/MessageCodec.h"

#include "client/CachedKey.h"
#include "core/Crypto.h"
#include "core/Ed25519.h"
#include "core/SecretBytes.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <sodium.h>

#include <cstring>
#include <memory>

static_assert(MessageCodec::keyLength == CachedKey::keyLength, "one chat key length");
static_assert(MessageCodec::wrapLength == CachedKey::encryptedKeyLength, "one wrap length");

std::atomic<quint64> MessageCodec::unwraps{0};

namespace {

const unsigned char *bytesOf(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};

} // namespace

QString MessageCodec::sign(const QByteArray &bytes, const unsigned char *secretKey)
{
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, bytesOf(bytes), static_cast<unsigned long long>(bytes.size()),
                         secretKey);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(signature), sizeof signature).toBase64());
}

bool MessageCodec::verify(const QByteArray &bytes, const QByteArray &signature, const QString &publicKeyHex)
{
    return Ed25519::verify(signature, bytes, Ed25519::keyFromHex(publicKeyHex));
}

QString MessageCodec::wrapKey(const unsigned char *key, const QByteArray &publicKeyPem)
{
    unsigned char wrap[wrapLength];
    int length = 0;
    encryptKey(key, publicKeyPem.constData(), publicKeyPem.size(), wrap, length);
    if (length <= 0)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(wrap), length).toBase64());
}

bool MessageCodec::unwrapKey(EVP_PKEY *privateKey, const QByteArray &wrap, unsigned char *key)
{
    std::memset(key, 0, keyLength);
    if (!privateKey || wrap.size() != wrapLength)
        return false;
    ++unwraps;
    // Room for a whole RSA-4096 block: a hostile wrap may decrypt to far more than a key.
    SecretBytes out(wrapLength);
    size_t outLength = out.size();
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey, nullptr));
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1
        && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1;
    // Where OpenSSL would answer a bad block with a random key instead of an error,
    // ask for the error: it tells a damaged wrap apart. Older versions lack the switch.
    if (ok)
        EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0");
    ok = ok && EVP_PKEY_decrypt(ctx.get(), out.udata(), &outLength, bytesOf(wrap), size_t(wrap.size())) == 1
        && outLength == size_t(keyLength);
    if (ok)
        std::memcpy(key, out.constData(), keyLength);
    ERR_clear_error();
    return ok;
}

QString MessageCodec::encryptText(const QByteArray &plain, const unsigned char *key)
{
    QByteArray text(ivLength + plain.size() + ivLength, '\0');
    auto *iv = reinterpret_cast<unsigned char *>(text.data());
    if (RAND_bytes(iv, ivLength) != 1) {
        ERR_clear_error();
        return QString();
    }
    const int length = encrypt(bytesOf(plain), plain.size(), key, iv, iv + ivLength, true);
    if (length <= 0)
        return QString();
    text.resize(ivLength + length);
    return QString::fromLatin1(text.toBase64());
}

bool MessageCodec::decryptText(const QByteArray &text, const unsigned char *key, QByteArray *plain)
{
    plain->clear();
    const int cipherLength = text.size() - ivLength;
    if (text.size() < 2 * ivLength || cipherLength % ivLength != 0)
        return false;
    // A text that does not decrypt leaves no part of its plain bytes behind.
    SecretBytes out(static_cast<size_t>(cipherLength));
    const int length = decrypt(bytesOf(text) + ivLength, cipherLength, key, bytesOf(text), out.udata(), true);
    if (length < 0)
        return false;
    // Text messages are UTF-8: anything else came from a wrong key whose padding happened to fit.
    if (!isUtf8(QByteArray::fromRawData(out.constData(), length)))
        return false;
    *plain = QByteArray(out.constData(), length);
    return true;
}

bool MessageCodec::isUtf8(const QByteArray &bytes)
{
    const auto *p = bytesOf(bytes);
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80)
            continue;
        int more;
        // The range of the first continuation byte rules out overlong forms, surrogates
        // and code points past U+10FFFF (Unicode's table of well-formed sequences).
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (end - p < more || *p < low || *p > high)
            return false;
        for (++p, --more; more > 0; ++p, --more) {
            if ((*p & 0xC0) != 0x80)
                return false;
        }
    }
    return true;
}

MessageCodec::KeySource MessageCodec::chatKey(CachedKey &cache, quint32 senderId, const QByteArray &wrap,
                                              EVP_PKEY *privateKey, unsigned char *key)
{
    // Without an entry nothing is cached: the stand-in null key must never decrypt.
    const bool cached = cache.key(senderId) != CachedKey::null_key;
    if (cached
        && (wrap.isEmpty()
            || (wrap.size() == wrapLength
                && std::memcmp(wrap.constData(), cache.encryptedKey(senderId), wrapLength) == 0))) {
        std::memcpy(key, cache.key(senderId), keyLength);
        return KeySource::Cached;
    }
    if (wrap.isEmpty()) {
        std::memset(key, 0, keyLength);
        return KeySource::Missing;
    }
    if (!unwrapKey(privateKey, wrap, key))
        return KeySource::UnwrapFailed;
    cache.storeKey(senderId, key);
    cache.storeEncryptedKey(senderId, bytesOf(wrap));
    return KeySource::Unwrapped;
}
