/*
 * Keeps each sender's wrapped and unwrapped key in one map entry, which the store methods create
 * on demand and the readers only look up.
 */
#include "client/CachedKey.h"

#include <cstring>

const unsigned char CachedKey::null_key[CachedKey::keyLength] = {};
const unsigned char CachedKey::null_ecrypted_key[CachedKey::encryptedKeyLength] = {};

CachedKey::Entry &CachedKey::entry(quint32 senderId)
{
    // A missing entry is created whole: after storeEncryptedKey alone, key() returns the entry's
    // own buffer, no longer null_key.
    return entries[senderId];
}

void CachedKey::storeKey(quint32 senderId, const unsigned char *key)
{
    std::memcpy(entry(senderId).key.udata(), key, keyLength);
}

void CachedKey::storeEncryptedKey(quint32 senderId, const unsigned char *encryptedKey)
{
    std::memcpy(entry(senderId).encryptedKey.data(), encryptedKey, encryptedKeyLength);
}

const unsigned char *CachedKey::key(quint32 senderId) const
{
    // Uses find, since operator[] would add an entry for unknown senders.
    const auto found = entries.find(senderId);
    return found == entries.end() ? null_key : found->second.key.uconstData();
}

const unsigned char *CachedKey::encryptedKey(quint32 senderId) const
{
    const auto found = entries.find(senderId);
    return found == entries.end() ? null_ecrypted_key : found->second.encryptedKey.data();
}
