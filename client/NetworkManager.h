#pragma once

#include "client/HistoryRequest.h"
#include "core/SecretBytes.h"
#include "store/MessageData.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QWeakPointer>

#include <cstddef>
#include <functional>

// OpenSSL's key type; core/Crypto.h declares it the same way.
typedef struct evp_pkey_st EVP_PKEY;

class CachedKey;
class Chat;
class Device;
class Message;
class QJsonArray;
class JsonRequestWriter;
class SQLiteManager;
class QTimer;
class QUrl;
class User;
class WebSocket;

// The messaging client: owns the server connection and speaks the JSON
// protocol. Made on the GUI thread, then moved with its children (the socket
// and the timers) to the worker thread, where every slot runs.
class NetworkManager : public QObject
{
    Q_OBJECT
public:
    // A reply handler; it gets the whole reply object, error replies included.
    using ReplyCallback = std::function<void(const QJsonObject &)>;

    // Any thread. Created on first use under a mutex; null once the exit
    // clean-up has deleted it.
    static NetworkManager *instance();
    // Tests only: deletes the manager so that the next instance() makes a fresh one.
    static void resetForTesting();

    ~NetworkManager() override;

    // JSON member names whose values never reach the log.
    static const QSet<QString> privateJSONKeys;

    // --- Request envelope (worker thread) ---
    // Stamps the request with the next "request_id", keeps the callback (or the
    // event dispatcher when it is empty) until the reply comes or the connection
    // drops, sends the request and logs it masked.
    void sendRequest(QJsonObject &request, ReplyCallback callback = ReplyCallback());
    // The same for a request written member by member (the message requests); the
    // writer is spent afterwards.
    void sendRequest(JsonRequestWriter &request, ReplyCallback callback);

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

    // --- Receiving messages (worker thread) ---
    // Verifies, decrypts and stores one pushed message (chatId 0: its "chat_id"). Null
    // when no device key is loaded, a number of it is malformed or the store made no
    // row; an unstored "[Decryption error. Msg id: %0]" stand-in when it cannot be decrypted.
    QSharedPointer<Message> parseMessage(const QJsonObject &message, uint chatId);
    // "set_messages_delivered" for the server ids; the chat id is not sent.
    void setMessagesDelivered(const uint &chatId, const QList<quint64> &ids);
    // --- History pages (pool tasks and the worker thread; any thread, they read only
    // their arguments) ---
    // Unwraps one chat key of a page into a new 32-byte buffer in slot; null when it does not unwrap.
    static void decryptAESKey(unsigned char **slot, const QByteArray &wrap, EVP_PKEY *deviceKey);
    // One message of a page: verified against its sender's key of signingKeys, decrypted with
    // the key its "key_id" names (the first key when the page lists no such id). An empty
    // MessageData (chat id 0, never stored) when it cannot be decrypted.
    static MessageData parseMessageFromHistory(uint chatId, const QJsonObject &message,
                                               const QHash<unsigned int, unsigned int> &keyIndex,
                                               unsigned char *const *keyTable, int keyCount,
                                               const QHash<unsigned int, QString> &signingKeys);
    // A chat event of a page as a system message.
    static MessageData parseChatEvent(const QJsonObject &event, uint chatId);

    // --- Contacts, groups and chat events (worker thread) ---
    // The JSON text of a chat-event system message: "type", plus "participant_ids" for
    // "created", "participants_joined" and "participants_left", or "messages_lifetime" (null
    // when empty) for "messages_lifetime_updated". Any thread.
    static QString getEventString(const QString &type, const QList<QVariant> &participantIds,
                                  const QVariant &lifetime);

public slots:
    // --- Connection control (worker thread) ---
    // Connects to the server; a URL without a port uses 443.
    void open(const QUrl &url);
    // Shut-down: closes the socket and the store, then emits closed once, at the
    // latest when the transport's close bound has passed.
    void close();
    // The user's disconnect: no automatic reconnection until a connect request.
    void disconnectFromServer();
    void reconnectToServer();
    void connectToServer();

    // --- Device facts (setGuid, setOldGuid, setHardwareDeviceInfo: GUI thread
    // before the move, or worker thread) ---
    void setGuid(QByteArray value);
    void setOldGuid(QByteArray value);
    void setHardwareDeviceInfo(QString name, QString description);
    // Worker thread. Empty texts are left out, so they never blank what the server holds.
    void sendDeviceInfo(QString name, QString description, uint deviceId);
    void sendDeviceInfo(QString name, QString description);
    void setDeviceLocale(QString locale);
    void syncTime();
    void startLoop();

    // --- Clean-ups (worker thread) ---
    // Drops what belongs to one connection: keys, database, key cache, transfers.
    void clearSessionData();
    // Drops what belongs to the signed-in account: known users and chats, own user, PIN.
    void clearAccountData();
    // The user's answer to databaseDamaged: the damaged file is set aside and the log-in
    // goes on with an empty database.
    void startWithEmptyDatabase();

    // Transport error text: step, ": ", message.
    void onSocketError(const QString &text);

    // --- Sign-up and sign-in (worker thread; queued from the GUI thread) ---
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

    // --- Session resume and key upload (worker thread) ---
    // Resumes the session with the stored session key ("authorize").
    void authorize2(QString pass, const char *pin, int pinlen);
    // Uploads the keys: home key and public key when not empty, the signing key and
    // every signature made with it when sendEddsa is set.
    void updateKeys(QString key, QString pubkey, bool resetMsgId, bool sendEddsa, bool sendDeviceInfo);
    void updateKeys(QString key, QString pubkey, bool resetMsgId, bool sendEddsa);
    void updateKeys(QString key, QString pubkey = QString(), bool resetMsgId = false);

    // --- PIN entry and log-out (worker thread) ---
    // Takes over the PIN buffer (new[]-allocated) unless it is heldPin itself, then
    // repeats the sign-in (password held) or the session resume with it.
    void sendPinCode(char *pin, int pinlen);
    // Drops the session and the account locally, then tells the server; the text
    // reaches the user when the server answers.
    void logOut(QString message, bool success = true);
    // Any PIN the page sends is checked by the server with the log-in request; nothing to do here.
    void checkPinCode(QString pin);

    // --- PIN settings and password change (worker thread; queued from the settings
    // dialog). Each takes over its password buffers (new[]-allocated) and wipes them. ---
    // Sets (enable) or removes the PIN, confirmed with the account password.
    void setPinCode(bool enable, char *pass, int passlen, QString pin);
    void setPinCode(bool enable, char *pass, int passlen);
    // The same for the destructive PIN.
    void setdPinCode(bool enable, char *pass, int passlen, QString dpin);
    void setdPinCode(bool enable, char *pass, int passlen);
    // Asks the server to replace the passkey; on success the account key is derived
    // anew from the new password and everything it signs is uploaded again.
    void changePassword(char *oldpass, int oldpass_len, char *newpass, int newpass_len);

    // --- Sign-in leftovers that nothing in the client calls yet (worker thread) ---
    // "check_login_availability"; its reply goes to the event dispatcher.
    void checkloginAvailability(QString login);
    // Wipes and frees the held password.
    void clearPass();
    // "authorize" naming the device the session key belongs to.
    void authorize(qulonglong deviceId, QString pass, const char *pin, int pinlen);

    // --- The account's devices (worker thread; queued from the devices window) ---
    void getDeviceList();
    // An empty name is sent as null.
    void setDeviceName(qulonglong devid, QString name);
    void closeSessionDevice(uint id);
    void unlockDevice(uint id);
    // The password-confirmed ones take over the typed password (new[]-allocated, may be
    // null with length 0), send its passkey and wipe it.
    void deleteDevice(uint id, char *passkey, int passkey_len);
    void lockDevice(uint id, char *passkey, int passkey_len);
    // true: "disallow_new_devices"; false: "allow_new_devices".
    void lockNewDevices(bool disallow, char *passkey, int passkey_len);

    // --- Trust (worker thread) ---
    // Vouches for the user's signing key with the account key ("trust_user"); nothing without
    // the account key, for an unknown user or for a signing key that is not exactly 32 bytes.
    void trustUser(uint userId);
    // --- Sticker configuration (worker thread) ---
    // The installed packs in the user's order; the change comes back as "stickers_configured".
    void configureStickers(QList<quint32> ids);

    // --- Contact list and contact operations (worker thread; queued from the GUI thread) ---
    // "get_contacts" with the stored key hashes; the reply rebuilds the users and chats.
    void getContactList();
    void search(QString s);
    void addContact(uint id);
    // id: the chat id.
    void deleteContact(uint id);
    // An empty name is sent as null.
    void sendCustomNickname(qlonglong chatId, QString name);
    // An empty nickname is sent as null.
    void setNickname(QString name);
    void changeMute(uint chatId, bool newMuteState);
    // An empty name is left out of the request.
    void createGroupChat(QList<quint32> ids, QString name);
    void createGroupChat(QList<quint32> ids);
    void addUsersToGroupChat(QList<quint32> ids, uint chatId);
    void deleteUsersFromChat(QList<qint64> ids, qlonglong chatId);
    // "set_users_allowed_to_display_images_from" with the known users whose link images may load.
    void setUsersForbiddenToDisplayImagesFrom();
    // replyUserList with the known-users table; sends nothing.
    void getUserListAsync();

    // --- History pages (worker thread; queued from each chat's loadHistory) ---
    // "get_history" for hr; the reply goes to onHistoryGot with a copy of hr.
    void getHistory(HistoryRequest hr);

    // --- Message events and the newest message (worker thread) ---
    // "get_message_events": the chat's events after eventId, 300 a page, oldest first; each
    // page is applied and the next one asked for until the chat's newest event id.
    void getMessagesEvent(uint chatId, qulonglong const &eventId);
    // Asks for the single message at or before oldNewestId; it becomes the chat's newest.
    void updateLastMessage(uint cId, qulonglong oldNewestId);

    // --- Clearing history, full download and statistics (worker thread; queued from the
    // main window and the history progress panel) ---
    // "clear_history" up to serverMsgId (0: the whole history); the store follows when the
    // server announces "history_cleared".
    void clearHistory(uint chatId, qulonglong serverMsgId);
    // Deletes the chat's stored history up to serverMsgId on this device only.
    void clearLocalHistory(uint chatId, qulonglong serverMsgId);
    // Deletes the stored history of every chat and the image-preview cache, then emits
    // deletingLocalHistoryFinished.
    void clearAllLocalHistory();
    // Records the never-downloaded beginning of every chat without gaps as a gap.
    void initDownloadAllHistory();
    // "get_messages_stats" with every chat's gaps; answered by messagesStatsReceived.
    void getMessagesStats();
    // Lets the first chat with gaps download them; historyDownloadFinished when none has any.
    // force clears a stop; without it a stopped download stays stopped.
    void downloadAllHistory(bool force);
    void downloadAllHistory();
    void stopDownloadingAllHistory();
    // --- Sending, editing, read marks, statuses, deletion, lifetimes (worker thread; queued
    // from the chats and the chat windows) ---
    // "send_message" / "edit_message" with the message's encrypted text, its signature while
    // the account key is held and its wraps when it carries any.
    void sendMessage(const QSharedPointer<Message> &m);
    void editMessage(const QSharedPointer<Message> &m);
    // "set_messages_read"; the reply marks them read even when it is an error.
    void setMessagesRead(const QList<quint64> &ids, uint chatId);
    // "get_messages_statuses"; the reply sets statuses and lifetimes, a lifetime 0 removes.
    void getMessagesStatus(QList<quint64> ids, uint chatId);
    // "delete_messages"; nothing changes here until "messages_deleted" comes.
    void removeMessages(const QList<quint64> &ids, const bool &froEveryone);
    // "set_messages_lifetime" (0: none, sent as null); applied when "messages_lifetime_set" comes.
    void sendDeleteTimerValue(uint chatId, uint seconds);

public:
    void onMessageSent(const QJsonObject &reply, const QSharedPointer<Message> &message);
    void onMessageEdited(const QJsonObject &reply, const QSharedPointer<Message> &message);
    // A delivery confirmation for the messages; nothing asks for one (deliveries come pushed).
    void onMessagesDelivered(const QJsonObject &reply, const QList<QSharedPointer<Message>> &messages);
    // The pushed "messages_read": the chat and ids come from the event.
    void onMessagesRead(const QJsonObject &json);
    // The "set_messages_read" reply with the chat and ids it asked for (0 and empty: the event).
    void onMessagesRead(const QJsonObject &json, quint64 chatId, const QList<quint64> &ids);
    void onMessagesStatusesGot(const QJsonObject &reply, const unsigned int &chatId);

signals:
    void connected();
    // Every drop of the server connection that is not the shut-down.
    void disconnected();
    void reconnecting();
    // The shut-down finished; emitted once.
    void closed();
    void loginComplete(bool success);
    void loggedout();

    // Passkey and account keys
    void eddsaGenerationStart();
    void eddsaGenerationFinished();
    // A protocol result for the main window: translated text, success, lock input.
    void serverAnswer(QString text, bool success, bool lock = false);
    // The server asks for the PIN: the main window shows its PIN page.
    void needPinCode();
    // The log-in stopped at a damaged account database (text says so; serverAnswer has it
    // too): the main window asks whether to start with an empty one (startWithEmptyDatabase).
    void databaseDamaged(QString text);
    void loggedin(QString login);
    // The server logged this device out by itself.
    void logouted();
    // Never emitted: nothing validates a PIN apart from the log-in.
    void unlockZelvo();
    void loginAvailable(bool available);

    // PIN settings and password change
    void pinCodeChanged(bool success, QString errorString);
    // The own PIN flags may have changed.
    void pinSettingsUpdated();
    void passwordChanged(bool success);

    // The account's devices: the table or the new-devices flag changed. The table only
    // ever holds devices that are not changed after they went in, so a copy taken from
    // User::getMyDevices on any thread stays consistent.
    void devicesUpdated();
    // A password-confirmed device operation was refused.
    void errorDeviceUpdated();

    // Contacts and chats
    // A chat that was not known before arrived (a contact, a request or a group).
    void contactAdded(QSharedPointer<Chat> chat);
    // An own device's key changed: every chat drops its chat key.
    void myKeysUpdated();
    // A sticker configuration for the sticker manager: the "get_stickers" reply (an error
    // reply too) or a pushed "got_stickers".
    void stickersConfigReceived(QJsonObject jo);
    // The installed packs in order, and the time of that configuration.
    void stickersConfigured(QList<quint32> ids, uint lastTime);
    // Every chat after a contact-list load, those missing from it with status Removed.
    void contatListRecived(QList<QSharedPointer<Chat>> chats);
    // The users a search found, less those who are contacts already.
    void searchComplete(QList<QSharedPointer<User>> users);
    void replyUserList(QHash<quint32, QWeakPointer<User>> users);

    // History maintenance
    void deletingLocalHistoryFinished();
    // The server's message count and how many of them are on this device.
    void messagesStatsReceived(int serverTotal, int localTotal);
    void historyDownloadFinished();
    // Pushed changes of users: the own nickname, and the presence of a user with a
    // one-to-one chat.
    void nicknameUpdated();
    void activityChanged();

private slots:
    // Worker thread.
    void onConnected();
    void onDisconnected();
    void onServerAnswer(const QString &text, bool success);
    void replyReceived(const QString &text);
    void processServerReply(const QJsonObject &reply);
    // A message over the transport's limit: the request it answers, when its ends tell,
    // gets a "message too large" error reply.
    void onMessageTooLarge(const QByteArray &head, const QByteArray &tail, qint64 size);
    void onloginComplete(bool success);
    void onTimeSynced(const QJsonObject &reply);

private:
    explicit NetworkManager(QObject *parent = nullptr);

    // --- Envelope and logging (worker thread) ---
    // Pushed events, and replies of requests sent without a handler of their own:
    // one switch over the FNV-1a hash of the "event" name.
    void defaultReplyHandler(const QJsonObject &json);
    static void secureLog(QJsonObject object, const QString &prefix);
    // The next "request_id", with the callback (or the dispatcher) kept for its reply;
    // 0 when the connection is closed.
    quint64 takeRequestId(ReplyCallback callback);
    // The callback kept for a reply's "request_id", taken out; empty when none waits.
    ReplyCallback takeReplyCallback(const QJsonValue &requestId);
    static void hideString(QJsonObject &object);
    static void hideString(QJsonArray &array);
    // The port text handed to the transport.
    static QString portOf(const QUrl &url);
    void emitClosedOnce();

    // --- Receiving messages (worker thread) ---
    // The pushed "message_sent": decoded, taken into its chat, reported delivered.
    void onMessageSent(const QJsonObject &event);
    // Stores a history page in one transaction and hands it back to the chat.
    void onHistoryGot(const QJsonObject &reply, const HistoryRequest &hr);
    // The chat's message-key cache, made on first use.
    CachedKey &messageKeysOf(quint32 chatId);

    // --- Secrets held here (worker thread) ---
    void clearMessageKeyCache();
    void releaseHeldPin();

    // --- Sign-up and sign-in replies (worker thread) ---
    void onSignedUp(const QJsonObject &reply);
    // fromLoginPage is not read: every sign-in reply is handled alike.
    void onSignedIn(const QJsonObject &reply, bool fromLoginPage);
    void onLoggedOut(const QJsonObject &reply, const QString &message, bool success);
    // Holds the password buffer (new[]-allocated) in place of any held before.
    void holdPassword(char *pass, size_t passLen);
    // The hex passkey of login and the held password; "" when Argon2i failed, the
    // password then released and the user told.
    QString heldPasskey(const QString &login);
    // The sign-in request with the held password and the PIN (the caller's buffer).
    void signInWithHeldPassword(const QString &login, const char *pin, int pin_len);
    // Repeats the sign-in (password held) or the session resume with the held PIN.
    void retryWithHeldPin();
    // The pushed "logged_out": the server ended this device's session.
    void onLoggedOutEvent(const QJsonObject &event);
    // Never called: no request names them (kept for the protocol's PIN check and
    // login availability replies).
    void onPinValidated(const QJsonObject &reply);
    void onloginAvailabilityChecked(const QJsonObject &reply);
    // Sign-in moving the account from the previous guid to this one; reads no reply.
    void onLoggedOutNeedSignedUp(const QJsonObject &reply);
    // Wipes and frees the held password.
    void releaseHeldPassword();
    // The user-visible texts of the log-in, one table (NetworkManager_signin.cpp).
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
    static bool decodeKey(const QJsonValue &value, QByteArray *key);

    // --- PIN settings and password change replies (worker thread) ---
    void onPinSet(const QJsonObject &reply, const bool &enable);
    void onDPinSet(const QJsonObject &reply, const bool &enable);
    // Owns newpass from the request on.
    void onPasswordChanged(const QJsonObject &reply, SecretBytes newPassword);
    // A request confirmed by a typed password: the passkey of the own login put into
    // member, the password released. False (request not to be sent) when Argon2i failed.
    bool addPasskey(QJsonObject &request, const char *member, char *pass, int passlen);

    // --- The account's devices (worker thread) ---
    void onDevicesGot(const QJsonObject &reply);
    void onDeviceUpdated(const QJsonObject &reply);
    // A password-confirmed device request.
    void sendConfirmedDeviceRequest(QJsonObject request, char *password, int length);
    // Replaces the own device named by the event's "device_id" with a changed copy and
    // signals it; an unknown device changes nothing.
    void updateMyDevice(const QJsonObject &event, const std::function<void(Device &)> &change);
    void onDeviceDeleted(const QJsonObject &event);
    void onDeviceLocked(const QJsonObject &event);
    void onDeviceUnlocked(const QJsonObject &event);
    void onDeviceInfoSet(const QJsonObject &event);
    void onDeviceLoggedOut(const QJsonObject &event);
    void onNewDevicesAllowed(bool allowed);

    // --- Completing a log-in (worker thread) ---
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

    // --- Contacts, groups and chat events (worker thread) ---
    // A contact or group chat arrived (the reply to "add_contact" or "create_group_chat", or
    // "contact_added"). users: the participants known to the caller; empty to parse them
    // from the object.
    void onContactAdded(const QJsonObject &contact, const QHash<uint, QSharedPointer<User>> &users);
    // removedByMe: the reply to the own "remove_contact"; false for "contact_removed".
    void onContactDeleted(const QJsonObject &contact, bool removedByMe);
    void onChatParticipantsJoined(const QJsonObject &event, const QHash<uint, QSharedPointer<User>> &users);
    // "group_chat_participants_left".
    void onChatParticipantsLeft(const QJsonObject &event);
    // Session clean-up: the unread total over all chats back to 0.
    void clearUnreadTotal();
    // The live chat of the chats table, else null.
    QSharedPointer<Chat> chatById(uint chatId) const;
    // The participants of a contact or chat object as Users, created and registered in
    // knownUsers when new. Trust is taken only with this account's valid trust signature, a
    // device key only with its owner's valid signature.
    QHash<uint, QSharedPointer<User>> parseParticipants(const QJsonObject &contact);
    // The service-notifications account's signing key, 64 lower-case hex digits (a build
    // setting); empty: no user is trusted as that account automatically.
    static QString builtInServiceSigningKey();
    // --- Sticker configuration (worker thread) ---
    void onStickersGot(const QJsonObject &reply);

    // --- Message events and the newest message (worker thread) ---
    // Applies a page of events in one transaction and asks for the next page. eventId: the
    // page's relative_to.
    void onMessagesEventsGot(const QJsonObject &reply, const qulonglong &eventId, const uint &chatId);
    // An "edited" event: the new text decrypted with the sender's chat key and stored.
    void applyEditEvent(const QSharedPointer<Chat> &chat, const QJsonObject &event);
    void onLastMessageReceived(const QJsonObject &reply, uint cId);
    // --- Statistics (worker thread) ---
    void onMessagesStatsReceived(const QJsonObject &reply);
    // Login, nickname, online state and image-autoload flag of a participant entry.
    static void applyProfile(User &user, const QJsonObject &entry);
    // True when the entry's "trust_signature" is this account's valid signature over the raw
    // signing key; the key and the signature are then stored with the user.
    bool acceptTrustSignature(uint userId, const QJsonObject &entry, const QByteArray &signingKey,
                              const QByteArray &myKey);
    // User 1 not trusted yet but holding the service account's key: vouch for it.
    void trustServiceAccount(const User &user);

    // --- Contact list (worker thread) ---
    // hashedUsers: the users whose key hash the request carried.
    void onContactsGot(const QJsonObject &reply, QList<quint32> hashedUsers);
    // The users of the contact list with their trust and checked device keys, stored in one
    // transaction; every id met is taken out of hashedUsers and the stored users left in it
    // are deleted. The own account is not entered into knownUsers.
    QHash<quint32, QSharedPointer<User>> parseContactParticipants(const QJsonObject &participants,
                                                                   QList<quint32> &hashedUsers);
    // Reads one chat entry of the list into the chat.
    void applyContactEntry(const QSharedPointer<Chat> &chat, const QJsonObject &entry,
                           const QHash<quint32, QSharedPointer<User>> &users, bool reused);
    // Delivery marks and unsent messages of every known chat, after a load.
    void contactListFollowUps();
    void onSearch(const QJsonObject &reply);
    // The live known users among ids; the entries of the others are dropped.
    QHash<uint, QSharedPointer<User>> knownParticipants(const QList<quint32> &ids);
    // known, or when some chosen users are gone, known plus the participants of the reply.
    QHash<uint, QSharedPointer<User>> groupReplyParticipants(const QJsonObject &reply,
                                                            const QHash<uint, QSharedPointer<User>> &known,
                                                            int chosen);

    // --- Sending and pushed message states (worker thread) ---
    // Adds "signature" (account key held) and "keys" (the message carries wraps).
    void addSignatureAndKeys(JsonRequestWriter &request, const QSharedPointer<Message> &m) const;

    // --- Parts of the protocol built elsewhere; empty until then (worker thread) ---
    void getStickers();
    void connectStickerManager();
    void abortFileTransfers();

    // Passkey and account keys (worker thread only)
    // Wipes and frees the device and account keys of this session.
    void releaseSessionKeys();
    // releaseSessionKeys plus the held password.
    void releaseAccountKeys();
    // This device's RSA-4096 key pair, private half included.
    EVP_PKEY *rsaKey = nullptr;
    // The account's Ed25519 secret key, 64 bytes (seed and public key).
    SecretBytes eddsaSecretKey;
    // The password typed at sign-up or sign-in.
    SecretBytes heldPassword;

    // Everything below: worker thread only.
    QTimer *reconnectTimer = nullptr;
    // Bounds the wait for the transport's close at shut-down.
    QTimer *closeTimer = nullptr;
    WebSocket *socket = nullptr;
    // Per chat, per sender: the last wrapped message key and its unwrapped form.
    QHash<quint32, CachedKey *> messageKeyCache;

    bool signedIn = false;
    // The last log-in reply was "irrelevant_request" and the connection was renewed at once.
    bool reconnectedAtOnce = false;
    bool manualDisconnect = false;
    bool closing = false;
    bool closedEmitted = false;
    // The PIN last typed.
    SecretBytes heldPin;
    // Send the device's name and description after the next completed log-in.
    bool deviceInfoPending = false;
    // Set by stopDownloadingAllHistory; only downloadAllHistory(true) clears it.
    bool historyDownloadStopped = false;

    // The last request id handed out; the first request carries 2. Never reset.
    quint64 requestCounter = 1;
    QHash<quint64, ReplyCallback> pendingReplies;
    // Tests only: handlers for event names the protocol does not have.
    QHash<QString, std::function<void(const QJsonObject &)>> extraEventHandlers;

    // Every User and Chat built, by id; they outlive disconnects, emptied at log-out.
    QHash<quint32, QWeakPointer<User>> knownUsers;
    QHash<quint32, QWeakPointer<Chat>> knownChats;
    // Compared with the signing key of user 1.
    QString serviceSigningKey = builtInServiceSigningKey();

    // The account database key, 32 bytes once a log-in or sign-up wrote it.
    QByteArray homeKey;
    // The log-in reply that stopped at a damaged database, kept until the user answers or
    // the connection goes.
    QJsonObject damagedDatabaseLogin;
    bool damagedDatabaseNewDevice = false;
    QByteArray guid;
    QByteArray oldGuid;
    QString deviceName;
    QString deviceDescription;

    // --- Pushed events (worker thread) ---
    // "device_updated": a device key, taken only with its owner's valid signature over the PEM.
    void onDeviceKeyUpdated(const QJsonObject &event);
    void onNicknameSet(const QJsonObject &event);
    void onUserActivity(const QJsonObject &event, bool online);
    void onSigningKeyUpdated(const QJsonObject &event);
    // Trust only with this account's own valid signature over the user's signing key.
    void onUserTrusted(const QJsonObject &event);
    // "users_allowed_to_display_images_from_set".
    void onImageUsersSet(const QJsonObject &event);
    void onContactNameSet(const QJsonObject &event);
    void onContactMuted(const QJsonObject &event, bool muted);
    void onMessagesLifetimeSet(const QJsonObject &event);
    // A signed edit is applied only when the signature is the stored message's sender's.
    void onMessageEditedEvent(const QJsonObject &event);
    void onMessagesDeletedEvent(const QJsonObject &event);
    // Raises to Delivered in the store (never lowering Read); the chat hears of changed rows.
    void onMessagesDeliveredEvent(const QJsonObject &event);
    void onHistoryClearedEvent(const QJsonObject &event);
    void onStickersConfiguredEvent(const QJsonObject &event);

    friend class TestAccountKeys;
    friend class NetworkManagerProbe;
};
