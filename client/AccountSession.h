#pragma once

#include "client/NetworkManager.h"
#include "core/SecretBytes.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <functional>

class QJsonValue;
class SQLiteManager;
class QTimer;
class QUrl;
class User;
class WebSocket;
class NetworkContext;

// Sign-up, sign-in, session resume, the account keys and the server connection. Owned by
// NetworkManager and lives on its thread.
class AccountSession
{
public:
    using ReplyCallback = NetworkManager::ReplyCallback;

    explicit AccountSession(NetworkContext &ctx);
    ~AccountSession();
    AccountSession(const AccountSession &) = delete;
    AccountSession &operator=(const AccountSession &) = delete;

    // True while the WebSocket connection is open. Any thread.
    bool isConnected() const;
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
    // Base64 of the Ed25519 signature over the bytes with a 64-byte secret key.
    static QString signatureOf(const QByteArray &bytes, const unsigned char *secretKey);
    // Connects to the server; a URL without a port uses 443.
    void open(const QUrl &url);
    // Shut-down: closes the socket and the store, then emits closed once, at the
    // latest when the transport's close bound has passed.
    void close();
    // The user's disconnect: no automatic reconnection until a connect request.
    void disconnectFromServer();
    void reconnectToServer();
    void connectToServer();
    // Drops what belongs to one connection: keys, database, key cache, transfers.
    void clearSessionData();
    // Drops what belongs to the signed-in account: known users and chats, own user, PIN.
    void clearAccountData();
    // The user's answer to databaseDamaged: the damaged file is set aside and the log-in
    // goes on with an empty database.
    void startWithEmptyDatabase();
    // Transport error text: step, ": ", message.
    void onSocketError(const QString &text);
    // Both take over the password buffer (new[]-allocated): it is wiped and freed
    // here once its reply has been handled. The PIN buffer stays the caller's
    // (the PIN path hands heldPin itself).
    void signUp(QString login, char *pass, size_t passLen);
    // pin_len -1: the PIN runs up to its first zero byte.
    void signIn(QString login, char *pass, size_t passLen, char *pin, int pin_len);
    // Sends an empty "pin".
    void signIn(QString login, char *pass, size_t passLen, char *pin);
    // Sends no "pin".
    void signIn(QString login, char *pass, size_t passLen);
    // Wipes and frees the held PIN.
    void clearPin();
    // Resumes the session with the stored session key ("authorize").
    void authorize2(QString pass, const char *pin, int pinlen);
    // Uploads the keys: home key and public key when not empty, the signing key and
    // every signature made with it when sendEddsa is set.
    void updateKeys(QString key, QString pubkey, bool resetMsgId, bool sendEddsa, bool sendDeviceInfo);
    void updateKeys(QString key, QString pubkey, bool resetMsgId, bool sendEddsa);
    void updateKeys(QString key, QString pubkey = QString(), bool resetMsgId = false);
    // "check_login_availability"; its reply goes to the event dispatcher.
    void checkloginAvailability(QString login);
    // Wipes and frees the held password.
    void clearPass();
    // "authorize" naming the device the session key belongs to.
    void authorize(qulonglong deviceId, QString pass, const char *pin, int pinlen);
    // Worker thread.
    void onConnected();
    void onDisconnected();
    void onServerAnswer(const QString &text, bool success);
    void onloginComplete(bool success);
    // The port text handed to the transport.
    static QString portOf(const QUrl &url);
    void emitClosedOnce();
    void clearMessageKeyCache();
    void releaseHeldPin();
    void onSignedUp(const QJsonObject &reply);
    // fromLoginPage is not read: every sign-in reply is handled alike.
    void onSignedIn(const QJsonObject &reply, bool fromLoginPage);
    // Holds the password buffer (new[]-allocated) in place of any held before.
    void holdPassword(char *pass, size_t passLen);
    // The hex passkey of login and the held password; "" when Argon2i failed, the
    // password then released and the user told.
    QString heldPasskey(const QString &login);
    // The sign-in request with the held password and the PIN (the caller's buffer).
    void signInWithHeldPassword(const QString &login, const char *pin, int pin_len);
    void onloginAvailabilityChecked(const QJsonObject &reply);
    // Sign-in moving the account from the previous guid to this one; reads no reply.
    void onLoggedOutNeedSignedUp(const QJsonObject &reply);
    // Wipes and frees the held password.
    void releaseHeldPassword();
    // The user-visible texts of the log-in, one table (loginTexts in AccountSession.cpp).
    enum class LoginText {
        InvalidKey,
        NoMemoryForPassword,
        DeviceKeysFailed,
        PasswordForSigningKey,
        KeysNotSaved,
        DatabaseError,
        PleaseWait,
        SessionInvalid,
        UpdateRequired,
        IncorrectPin,
        EnterPin,
        DeviceLocked,
        EnterPassword,
        UserExists,
        UnknownError,
        IncorrectPassword,
        TooManyRequests,
        NewDeviceNotAllowed,
    };
    static QString loginText(LoginText text);
    // A log-in that cannot go on: the text for the user, then loginComplete(false).
    void failLogin(const QString &text);
    // The server found the log-in request out of place: log out when signed in,
    // else start the connection afresh (at once only the first time in a row).
    void dropIrrelevantRequest();
    // Any log-in reply that is not "irrelevant_request" ends a run of them.
    void noteIrrelevantRequest(const QString &type);
    // A key the server sends as exactly 64 hexadecimal digits; false for anything else.
    static bool decodeKey(const QJsonValue &value, SecretBytes *key);
    // "authorize" with the members of extra added.
    void sendAuthorize(const QString &pass, const char *pin, int pinlen, const QJsonObject &extra);
    void onAuthorized(const QJsonObject &reply);
    // Takes over the log-in reply: opens the account database, settles the keys,
    // uploads what the server lacks, or completes the log-in.
    void completeAuthorization(const QJsonObject &reply, bool newDevice);
    // Its steps; each returns false when the log-in stops there (the user told).
    // Opens the account database under the reply's home key and loads the stored account
    // and keys.
    bool openAccountDatabase(SQLiteManager *store, const QJsonObject &reply);
    // Keeps the stored Ed25519 key when the server has it, else derives it from the held
    // password (or asks for the password); says whether it came from the store and
    // whether the server needs it.
    bool settleSigningKey(const QString &serverSigningKey, bool signingKeyWanted, bool *fromStore,
                          bool *sendEddsa);
    // Makes, uploads or confirms the device's RSA key, and completes the log-in.
    void settleDeviceKey(SQLiteManager *store, const QJsonObject &reply, bool fromStore,
                         bool sendEddsa, bool newDevice);
    void onKeysUpdated(const QJsonObject &reply);
    // Stores the Ed25519 key pair; the temporary copy of the secret is wiped.
    void storeEddsaKey(SQLiteManager *store);
    // Takes over login and ids from the store where the server gave none, and saves them.
    void saveAccountFromStore(SQLiteManager *store);
    // A new home key, Ed25519 key (from the held password) and RSA key; on any
    // failure the user is told, loginComplete(false) follows and false is returned.
    bool generateAccountKeys();
    // A key that only the password can give is missing: log out and ask for it.
    void requestPassword();
    void abortFileTransfers();
    // Passkey and account keys (worker thread only)
    // Wipes and frees the device and account keys of this session.
    void releaseSessionKeys();
    // releaseSessionKeys plus the held password.
    void releaseAccountKeys();

    // Worker thread only.
    // Everything below: worker thread only.
    QTimer *reconnectTimer = nullptr;
    // Bounds the wait for the transport's close at shut-down.
    QTimer *closeTimer = nullptr;
    // The last log-in reply was "irrelevant_request" and the connection was renewed at once.
    bool reconnectedAtOnce = false;
    bool manualDisconnect = false;
    bool closing = false;
    bool closedEmitted = false;
    // The account database key, 32 bytes once a log-in or sign-up wrote it.
    SecretBytes homeKey;
    // The log-in reply that stopped at a damaged database, kept until the user answers or
    // the connection goes.
    QJsonObject damagedDatabaseLogin;
    bool damagedDatabaseNewDevice = false;

private:
    NetworkContext &ctx;
    NetworkManager &nm;
};
