#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstddef>

// OpenSSL's key type; core/Crypto.h declares it the same way.
typedef struct evp_pkey_st EVP_PKEY;

// The messaging client: owns the server connection and speaks the JSON
// protocol. One object on the worker thread.
class NetworkManager : public QObject
{
    Q_OBJECT
public:
    // Any thread. Created on first use under a mutex; null once the exit
    // clean-up has deleted it.
    static NetworkManager *instance();

    ~NetworkManager() override;

    // Passkey and account keys (worker thread; the Argon2i derivations and the
    // RSA generation block it for seconds).
    // The 32-byte passkey of a login and password; empty when Argon2i could not
    // get its memory. Reads no member.
    static QByteArray generatePasshash(const QString &login, const char *password, size_t length);
    // Derives the account's Ed25519 key from heldPassword and the own login,
    // publishes its public half to User and re-signs the device key. Leaves no
    // key (eddsaSecretKey null) when no password is held or Argon2i fails.
    void generateEddsaKey();
    // A new RSA-4096 device key; publishes its public PEM to User and signs it.
    // On failure rsaKey is null and the published key is empty.
    void generateRsaKey();
    // The PKCS#1 "RSA PUBLIC KEY" PEM of a key's public half; "" for a null or
    // non-RSA key.
    static QString publicKeyFromRsa(EVP_PKEY *key);
    // Signs User::getMyPublicKey with eddsaSecretKey; nothing when either is missing.
    void signMyPublicKey();

signals:
    // Every drop of the server connection that is not the shut-down.
    void disconnected();

    // Passkey and account keys
    void eddsaGenerationStart();
    void eddsaGenerationFinished();
    // A protocol result for the main window: translated text, success, lock input.
    void serverAnswer(QString text, bool success, bool lock);

private:
    explicit NetworkManager(QObject *parent = nullptr);

    // Passkey and account keys (worker thread only)
    // Wipes and frees the account keys and the held password.
    void releaseAccountKeys();
    // This device's RSA-4096 key pair, private half included.
    EVP_PKEY *rsaKey = nullptr;
    // The account's Ed25519 secret key, 64 bytes (seed and public key), new[]-allocated.
    unsigned char *eddsaSecretKey = nullptr;
    // The password typed at sign-up or sign-in, new[]-allocated; owned here and
    // wiped before it is freed.
    char *heldPassword = nullptr;
    size_t heldPasswordLength = 0;

    friend class TestAccountKeys;
};
