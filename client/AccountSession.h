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

// The account and its session on this device: the server connection, sign-up, sign-in and
// session resume, the PIN and the password, log-out, and the device's own facts the log-in
// sends. Owned by NetworkManager and lives on its thread.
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
    // The one road by which an account ends (log-out, the server's log-out, a refused session,
    // a sign-in as another account, a sign-up): drops its connection's data
    // (the database closes), the replies its requests still await, its known users and chats,
    // the outbox, the own user, the held PIN and password. Its database keeps what it holds:
    // the unsent messages wait there for its next log-in.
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
    // pin null: no "pin" is sent; pin_len 0: an empty one; -1: the PIN runs up to its
    // first zero byte.
    void signIn(QString login, char *pass, size_t passLen, char *pin, int pin_len);
    // Wipes and frees the held PIN.
    void clearPin();
    // Resumes the session with the stored session key ("authorize").
    void authorize2(QString pass, const char *pin, int pinlen);
    // Uploads the keys: home key and public key when not empty, the signing key and
    // every signature made with it when sendEddsa is set.
    void updateKeys(QString key, QString pubkey, bool resetMsgId, bool sendEddsa, bool sendDeviceInfo);
    // "check_login_availability"; its reply goes to the event dispatcher.
    void checkloginAvailability(QString login);
    // Wipes and frees the held password.
    void clearPass();
    // "authorize" naming the device the session key belongs to.
    void authorize(qulonglong deviceId, QString pass, const char *pin, int pinlen);
    // Worker thread.
    void onConnected();
    void onDisconnected();
    // The connection that carries the requests ends now: the transport gives it up for a new
    // one, or the user disconnects. Its end is reported later; nothing the user writes leaves
    // until a log-in completes on the next one.
    void onConnectionEnding();
    void onServerAnswer(const QString &text, bool success);
    // Every loginComplete, before any other receiver: a success signs this connection in and
    // starts the log-in's follow-ups.
    void onloginComplete(bool success);
    // A log-out: the connection is no longer authorized.
    void loggedOutOnConnection();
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
    // The server found the log-in request out of place: log out when signed in (true),
    // else start the connection afresh (at once only the first time in a row).
    bool dropIrrelevantRequest();
    // Any log-in reply that is not "irrelevant_request" ends a run of them.
    void noteIrrelevantRequest(const QString &type);
    // A key the server sends as exactly 64 hexadecimal digits; false for anything else.
    static bool decodeKey(const QJsonValue &value, SecretBytes *key);
    // The reply handler of a new log-in request ("sign_up", "sign_in", "authorize"): it
    // supersedes every log-in request before it, whose replies then change nothing.
    ReplyCallback newLogin(const char *action, std::function<void(const QJsonObject &)> handler);
    // The reply handler of a request made for the current log-in ("update_keys"): ignored
    // too once a later log-in request has been sent.
    ReplyCallback forCurrentLogin(const char *action, std::function<void(const QJsonObject &)> handler);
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

    // This device's facts that the server keeps: identity, name, description, language,
    // clock difference; the log-in sends them where the server lacks them.
    void setGuid(QByteArray value);
    void setOldGuid(QByteArray value);
    void setHardwareDeviceInfo(QString name, QString description);
    // Empty texts are left out, so they never blank what the server holds.
    void sendDeviceInfo(QString name, QString description, uint deviceId);
    void setDeviceLocale(QString locale);
    void syncTime();
    void onTimeSynced(const QJsonObject &reply);
    void startLoop();

    // PIN entry and settings, password change and log-out (AccountSession_pin.cpp).
    // Takes over the PIN buffer (new[]-allocated) unless it is heldPin itself, then
    // repeats the sign-in (password held) or the session resume with it.
    void sendPinCode(char *pin, int pinlen);
    // Repeats the sign-in (password held) or the session resume with the held PIN.
    void retryWithHeldPin();
    // Any PIN the page sends is checked by the server with the log-in request; nothing to do here.
    void checkPinCode(QString pin);
    // Never called: no request names it (kept for the protocol's PIN check reply).
    void onPinValidated(const QJsonObject &reply);
    // Sets (enable) or removes the PIN, confirmed with the account password; the same
    // for the destructive PIN. An empty PIN text is sent as it is.
    void setPinCode(bool enable, char *pass, int passlen, QString pin);
    void setdPinCode(bool enable, char *pass, int passlen, QString dpin);
    void onPinSet(const QJsonObject &reply, const bool &enable);
    void onDPinSet(const QJsonObject &reply, const bool &enable);
    // Asks the server to replace the passkey; on success the account key is derived
    // anew from the new password and everything it signs is uploaded again.
    void changePassword(char *oldpass, int oldpass_len, char *newpass, int newpass_len);
    // Owns the new password from the request on.
    void onPasswordChanged(const QJsonObject &reply, SecretBytes newPassword);
    // Drops the session and the account locally, then tells the server; the text
    // reaches the user when the server answers.
    void logOut(QString message, bool success);
    void onLoggedOut(const QJsonObject &reply, const QString &message, bool success);
    // The pushed "logged_out": the server ended this device's session.
    void onLoggedOutEvent(const QJsonObject &event);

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
    // Send the device's name and description after the next completed log-in.
    bool deviceInfoPending = false;
    // Counts the log-in requests sent; a reply counts only for the latest one.
    quint64 loginGeneration = 0;
    // The request id of the last "sign_in" or "sign_up"; 0 before the first.
    quint64 passwordLoginRequest = 0;
    QString deviceName;
    QString deviceDescription;

private:
    NetworkContext &ctx;
    NetworkManager &nm;
};
