#include "client/CachedKey.h"

#include "core/SecretBytes.h"

#include <cstring>

const unsigned char CachedKey::null_key[CachedKey::keyLength] = {};
const unsigned char CachedKey::null_ecrypted_key[CachedKey::encryptedKeyLength] = {};

CachedKey::~CachedKey()
{
    for (Entry &each : entries) {
        delete[] each.encryptedKey;
        wipe(each.key, keyLength);
        delete[] each.key;
    }
    entries.clear();
}

CachedKey::Entry &CachedKey::entry(quint32 senderId)
{
    auto found = entries.find(senderId);
    if (found == entries.end())
        found = entries.insert(senderId, Entry{new unsigned char[encryptedKeyLength](),
                                               new unsigned char[keyLength]()});
    return found.value();
}

void CachedKey::storeKey(quint32 senderId, const unsigned char *key)
{
    std::memcpy(entry(senderId).key, key, keyLength);
}

void CachedKey::storeEncryptedKey(quint32 senderId, const unsigned char *encryptedKey)
{
    std::memcpy(entry(senderId).encryptedKey, encryptedKey, encryptedKeyLength);
}

const unsigned char *CachedKey::key(quint32 senderId) const
{
    const auto found = entries.constFind(senderId);
    return found == entries.constEnd() ? null_key : found->key;
}

const unsigned char *CachedKey::encryptedKey(quint32 senderId) const
{
    const auto found = entries.constFind(senderId);
    return found == entries.constEnd() ? null_ecrypted_key : found->encryptedKey;
}
