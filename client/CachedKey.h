#pragma once

#include "core/SecretBytes.h"

#include <array>
#include <unordered_map>

// One chat's cache of message keys: per sender, the last RSA-wrapped key
// received (512 bytes) and the 32-byte chat key unwrapped from it, so a message
// that repeats the wrap (or carries none) needs no RSA operation.
// Worker thread only.
class CachedKey
{
public:
    static constexpr int keyLength = 32;
    static constexpr int encryptedKeyLength = 512;

    // Stand-ins for a sender without an entry.
    static const unsigned char null_key[keyLength];
    static const unsigned char null_ecrypted_key[encryptedKeyLength];

    CachedKey() = default;
    CachedKey(const CachedKey &) = delete;
    CachedKey &operator=(const CachedKey &) = delete;

    // Copy exactly keyLength / encryptedKeyLength bytes into the sender's entry,
    // making the entry when it is missing.
    void storeKey(quint32 senderId, const unsigned char *key);
    void storeEncryptedKey(quint32 senderId, const unsigned char *encryptedKey);

    // The sender's buffers, or the null stand-ins.
    const unsigned char *key(quint32 senderId) const;
    const unsigned char *encryptedKey(quint32 senderId) const;

private:
    // The unwrapped key is wiped when the entry goes.
    struct Entry
    {
        std::array<unsigned char, encryptedKeyLength> encryptedKey{};
        SecretBytes key{keyLength};
    };
    Entry &entry(quint32 senderId);

    std::unordered_map<quint32, Entry> entries;
};
