#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

// OpenSSL's key type; core/Crypto.h declares it the same way.
typedef struct evp_pkey_st EVP_PKEY;

class CachedKey;

// The end-to-end form of a message text, shared by every reader and writer of
// messages (receiving, history pages, edits, sending):
// - "text": Base64 of a 16-byte IV followed by the AES-256-CBC ciphertext (PKCS#7)
//   of the message bytes under the 32-byte chat key;
// - "signature": Base64 of the Ed25519 signature over the decoded "text" bytes;
// - "key" / "keys": the chat key wrapped with RSA PKCS#1 v1.5 under a device key
//   (512 bytes for the 4096-bit device keys).
// Stateless and re-entrant: any thread.
class MessageCodec
{
public:
    static constexpr int keyLength = 32;
    static constexpr int ivLength = 16;
    static constexpr int wrapLength = 512;

    // --- Signatures ---
    // Base64 of the Ed25519 detached signature over bytes with a 64-byte secret key.
    static QString sign(const QByteArray &bytes, const unsigned char *secretKey);
    // True when signature (raw bytes) is a valid signature of bytes under the 32-byte
    // public key given as hex; a signature or key of any other length fails.
    static bool verify(const QByteArray &bytes, const QByteArray &signature, const QString &publicKeyHex);

    // --- Chat key wraps ---
    // Base64 of the wrap of a 32-byte key under a PKCS#1 "RSA PUBLIC KEY" PEM; empty on failure.
    static QString wrapKey(const unsigned char *key, const QByteArray &publicKeyPem);
    // Unwraps exactly wrapLength bytes with the device's private key into key (32 bytes).
    // A wrap of another length, a failed decryption or a result that is not exactly
    // 32 bytes is refused; key is then zeroed and the OpenSSL error queue cleared.
    static bool unwrapKey(EVP_PKEY *privateKey, const QByteArray &wrap, unsigned char *key);
    // RSA private-key operations run by unwrapKey since the program started.
    static quint64 unwrapCount() { return unwraps.load(); }

    // --- Texts ---
    // Base64 of a fresh random IV and the ciphertext of plain; empty on failure.
    static QString encryptText(const QByteArray &plain, const unsigned char *key);
    // Decrypts decoded "text" bytes (IV + ciphertext). False for a text shorter than
    // 32 bytes, a ciphertext that is not whole blocks, a wrong key or padding, or a
    // plaintext that is not UTF-8: every message text (typed text, sticker code,
    // file-message marker and JSON) is UTF-8, and the padding alone lets about one
    // wrong key in 256 through.
    static bool decryptText(const QByteArray &text, const unsigned char *key, QByteArray *plain);
    // True when bytes are well-formed UTF-8: no overlong forms, surrogates or code points
    // past U+10FFFF, nothing cut off at the end.
    static bool isUtf8(const QByteArray &bytes);

    // --- The per-chat, per-sender key cache ---
    enum class KeySource {
        Cached,       // the wrap matched the sender's cached one, or none came and one is cached
        Unwrapped,    // a new wrap, unwrapped and cached
        Missing,      // no wrap came and nothing is cached for the sender
        UnwrapFailed, // a new wrap that does not unwrap; the cache is unchanged
    };
    // The chat key of a message of sender in the chat whose cache is given, from the
    // decoded "key" member (empty when missing): a wrap already seen costs no RSA
    // operation. The key is written to key (32 bytes) for Cached and Unwrapped.
    static KeySource chatKey(CachedKey &cache, quint32 senderId, const QByteArray &wrap,
                             EVP_PKEY *privateKey, unsigned char *key);

private:
    static std::atomic<quint64> unwraps;
};
