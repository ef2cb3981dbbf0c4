#pragma once

#include "client/NetworkManager.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

class NetworkContext;
class QJsonObject;

// The passkey, the account's Ed25519 key, the device's RSA key and the signatures made with
// them. Works on the keys the context holds and calls no other part. Owned by NetworkManager;
// worker thread (the Argon2i derivations and the RSA generation block it for seconds).
class AccountKeys
{
public:
    explicit AccountKeys(NetworkContext &ctx);
    AccountKeys(const AccountKeys &) = delete;
    AccountKeys &operator=(const AccountKeys &) = delete;

    // The 32-byte passkey of a login and password; empty when Argon2i could not
    // get its memory. Any thread.
    static QByteArray generatePasshash(const QString &login, const char *password, size_t length);
    // A request confirmed by a typed password: the passkey of the own login put into
    // member, the password (new[]-allocated, may be null with length 0) wiped and freed.
    // False (request not to be sent) when Argon2i failed.
    static bool addPasskey(QJsonObject &request, const char *member, char *pass, int passlen);
    // Derives the account's Ed25519 key from heldPassword and the own login,
    // publishes its public half to User and re-signs the device key. Leaves no
    // key (eddsaSecretKey null) when no password is held or Argon2i fails.
    void generateEddsaKey();
    // A new RSA-4096 device key; publishes its public PEM to User and signs it.
    // On failure rsaKey is null and the published key is empty.
    void generateRsaKey();
    // Tests that need a signed-up account, not the seconds of CPU its keys cost. Set before
    // any manager makes keys; null (the default): every key is made.
    // When set, asked before each derivation with the login and password: an answer of 32
    // bytes (the passkey, or the account key's seed, made before) is taken instead.
    enum class Derived { Passkey, Seed };
    using KnownKeys = QByteArray (*)(Derived what, const QString &login, const QByteArray &password);
    static void setKnownKeysForTesting(KnownKeys known);
    // When set, generateRsaKey takes the key make returns (the caller's to free) instead of a
    // new RSA-4096 key.
    static void setDeviceKeySourceForTesting(EVP_PKEY *(*make)());
    // The PKCS#1 "RSA PUBLIC KEY" PEM of a key's public half; "" for a null or
    // non-RSA key.
    static QString publicKeyFromRsa(EVP_PKEY *key);
    // Signs User::getMyPublicKey with eddsaSecretKey; nothing when either is missing.
    void signMyPublicKey();
    // Base64 of the Ed25519 signature over the bytes with a 64-byte secret key.
    static QString signatureOf(const QByteArray &bytes, const unsigned char *secretKey);
    // Wipes and frees the device and account keys of this session.
    void releaseSessionKeys();
    // releaseSessionKeys plus the held password.
    void releaseAccountKeys();

private:
    NetworkContext &ctx;
    NetworkManager &nm;
};
