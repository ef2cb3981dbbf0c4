/*
 * Stores the session key and the proxy password as two SecretStore items. getPassword creates its
 * key when the item is missing, while a missing proxy password simply reads as empty. One mutex
 * serialises these calls within the process; between processes, the store's refusal to overwrite
 * decides whose new key counts.
 */
#include "core/platform/Keychain.h"

#include "core/Logging.h"
#include "core/SecretBytes.h"
#include "core/platform/SecretStore.h"

#include <QByteArray>
#include <QDebug>
#include <QMutex>

#include <openssl/rand.h>

#include <cstdlib>

const char Keychain::serviceName[] = "app.zelvo.zelvo";
const char Keychain::accountName[] = "app.zelvo.user";
const char Keychain::proxyAccountName[] = "app.zelvo.proxy";

namespace {
// Not recursive, so a function holding it must not call another that locks it. freePassword takes
// no lock and can be used inside getPassword.
QBasicMutex keychainMutex;
const int keyLength = 32;

QString itemName(const char *account)
{
    return QLatin1String(Keychain::serviceName) + QLatin1Char('@') + QLatin1String(account);
}
} // namespace

int Keychain::getPassword(void **out)
{
    *out = nullptr;
    QMutexLocker locker(&keychainMutex);
    const QString item = itemName(accountName);

    // The second round is for losing a race: the item was missing, another process stored its key
    // first, and that key is now read.
    for (int attempt = 0; attempt < 2; ++attempt) {
        unsigned char *data = nullptr;
        int length = 0;
        const SecretStore::Result found = SecretStore::read(item, &data, &length);
        if (found == SecretStore::Result::Ok) {
            // The store returns no buffer for an empty item, so there is nothing to free.
            if (length == 0)
                return 0;
            *out = data;
            return length;
        }
        // Only a missing item leads to a new key. After any other failure an existing key may
        // still be there.
        if (found != SecretStore::Result::NotFound)
            return 0;

        auto *key = static_cast<unsigned char *>(std::malloc(keyLength));
        if (!key)
            return 0;
        if (RAND_bytes(key, keyLength) != 1) {
            qCWarning(lcCrypto) << "Keychain: random generator failed, no session key";
            freePassword(key, keyLength);
            return 0;
        }
        // The false forbids replacing, so a key that appeared since the read is kept and reported
        // as Exists.
        const SecretStore::Result stored = SecretStore::write(item, key, keyLength, false);
        if (stored == SecretStore::Result::Ok) {
            *out = key;
            // The buffer just stored goes to the caller, who releases it as one that was read.
            return keyLength;
        }
        freePassword(key, keyLength);
        // Exists: another process made it first; read that one instead.
        if (stored != SecretStore::Result::Exists) {
            qCWarning(lcCrypto) << "Keychain: the new session key could not be stored, no session key";
            return 0;
        }
    }
    return 0;
}

void Keychain::freePassword(void *data, int length)
{
    if (!data)
        return;
    // The wipe must come before free, and length must be the one getPassword returned.
    if (length > 0)
        SecretBytes::wipe(data, size_t(length));
    std::free(data);
}

bool Keychain::getProxyPassword(QString *password)
{
    // Cleared first, so the caller has an empty text after a failure too.
    password->clear();
    QMutexLocker locker(&keychainMutex);
    unsigned char *data = nullptr;
    int length = 0;
    const SecretStore::Result found = SecretStore::read(itemName(proxyAccountName), &data, &length);
    if (found == SecretStore::Result::NotFound)
        return true;
    if (found != SecretStore::Result::Ok)
        return false;
    *password = QString::fromUtf8(reinterpret_cast<const char *>(data), length);
    freePassword(data, length);
    return true;
}

bool Keychain::setProxyPassword(const QString &password)
{
    QMutexLocker locker(&keychainMutex);
    const QString item = itemName(proxyAccountName);
    if (password.isEmpty())
        return SecretStore::remove(item) != SecretStore::Result::Failed;

    const SecretBytes utf8(password.toUtf8());
    // The true replaces an earlier password.
    return SecretStore::write(item, utf8.uconstData(), int(utf8.size()), true) == SecretStore::Result::Ok;
}
