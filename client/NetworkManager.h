#pragma once

#include "client/HistoryRequest.h"
#include "store/MessageData.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QWeakPointer>

#include <cstddef>
#include <functional>
#include <memory>

// OpenSSL's key type; core/Crypto.h declares it the same way.
typedef struct evp_pkey_st EVP_PKEY;

class Chat;
class Message;
class NetworkContext;
class QUrl;
class User;

// The messaging client: owns the server connection and speaks the JSON protocol.
// A front over its parts (NetworkContext and the part classes it names), which hold
// the state and do the work; pushed events reach them through the one dispatch table
// here. Made on the GUI thread, then moved with its children to the worker thread,
// where every slot runs.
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

    // The parts and what they share; for the client library and its tests. Worker thread.
    NetworkContext &context() const;

    // Stamps the request with the next "request_id" and sends it; the reply goes to the
    // callback, or to the dispatch table when there is none. Worker thread.
    void sendRequest(QJsonObject &request, ReplyCallback callback = ReplyCallback());

    // Account keys (AccountKeys)
    static QByteArray generatePasshash(const QString &login, const char *password, size_t length);
    void generateEddsaKey();
    void generateRsaKey();
    static QString publicKeyFromRsa(EVP_PKEY *key);
    void signMyPublicKey();
    // Connection (AccountSession)
    bool isConnected() const;
    // A log-in completed with success on this connection: what the user writes leaves (before,
    // it waits in the outbox). Any thread.
    bool isSignedIn() const;
    // Contacts, groups, trust (ContactDirectory)
    static QString getEventString(const QString &type, const QList<QVariant> &participantIds, const QVariant &lifetime);
    // History, events, read marks, statuses, full download (HistorySync)
    static MessageData parseChatEvent(const QJsonObject &event, uint chatId);
    void onMessagesRead(const QJsonObject &json);
    void onMessagesRead(const QJsonObject &json, quint64 chatId, const QList<quint64> &ids);
    void onMessagesStatusesGot(const QJsonObject &reply, const unsigned int &chatId);
    // Receiving and sending messages (MessageExchange)
    QSharedPointer<Message> parseMessage(const QJsonObject &message, uint chatId);
    void setMessagesDelivered(const uint &chatId, const QList<quint64> &ids);
    void onMessageSent(const QJsonObject &reply, const QSharedPointer<Message> &message);
    void onMessageEdited(const QJsonObject &reply, const QSharedPointer<Message> &message, const QByteArray &text,
                         const QMap<quint32, QString> &wraps);

public slots:
    // Worker thread; queued from the GUI thread. The behaviour is documented on the parts.
    // Connection, sign-up and sign-in, session (AccountSession)
    void open(const QUrl &url);
    void close();
    void disconnectFromServer();
    void reconnectToServer();
    void connectToServer();
    void clearSessionData();
    void clearAccountData();
    void startWithEmptyDatabase();
    void onSocketError(const QString &text);
    void signUp(QString login, char *pass, size_t passLen);
    void signIn(QString login, char *pass, size_t passLen, char *pin, int pin_len);
    void signIn(QString login, char *pass, size_t passLen, char *pin);
    void signIn(QString login, char *pass, size_t passLen);
    void clearPin();
    void updateKeys(QString key, QString pubkey, bool resetMsgId, bool sendEddsa, bool sendDeviceInfo);
    void updateKeys(QString key, QString pubkey, bool resetMsgId, bool sendEddsa);
    void updateKeys(QString key, QString pubkey = QString(), bool resetMsgId = false);
    void checkloginAvailability(QString login);
    void clearPass();
    void authorize(qulonglong deviceId, QString pass, const char *pin, int pinlen);
    // Contacts, groups, trust (ContactDirectory)
    void trustUser(uint userId);
    void getContactList();
    void search(QString s);
    void addContact(uint id);
    void deleteContact(uint id);
    void sendCustomNickname(qlonglong chatId, QString name);
    void setNickname(QString name);
    void changeMute(uint chatId, bool newMuteState);
    void createGroupChat(QList<quint32> ids, QString name);
    void createGroupChat(QList<quint32> ids);
    void addUsersToGroupChat(QList<quint32> ids, uint chatId);
    void deleteUsersFromChat(QList<qint64> ids, qlonglong chatId);
    void setUsersForbiddenToDisplayImagesFrom();
    void getUserListAsync();
    // History, events, read marks, statuses, full download (HistorySync)
    void getHistory(HistoryRequest hr);
    void getMessagesEvent(uint chatId, qulonglong const &eventId);
    void updateLastMessage(uint cId, qulonglong oldNewestId);
    void clearHistory(uint chatId, qulonglong serverMsgId);
    void clearLocalHistory(uint chatId, qulonglong serverMsgId);
    void clearAllLocalHistory();
    void initDownloadAllHistory();
    void getMessagesStats();
    void downloadAllHistory(bool force);
    void downloadAllHistory();
    void stopDownloadingAllHistory();
    void setMessagesRead(const QList<quint64> &ids, uint chatId);
    void getMessagesStatus(QList<quint64> ids, uint chatId);
    void removeMessages(const QList<quint64> &ids, const bool &froEveryone);
    void sendDeleteTimerValue(uint chatId, uint seconds);
    // The one way out for messages and edits (Outbox)
    void sendMessage(const QSharedPointer<Message> &m);
    void editMessage(const QSharedPointer<Message> &m, const QByteArray &text);
    void withdrawMessage(const QSharedPointer<Message> &m);
    // This device's facts, PIN, password, log-out (AccountSession)
    void setGuid(QByteArray value);
    void setOldGuid(QByteArray value);
    void setHardwareDeviceInfo(QString name, QString description);
    void sendDeviceInfo(QString name, QString description, uint deviceId);
    void sendDeviceInfo(QString name, QString description);
    void setDeviceLocale(QString locale);
    void syncTime();
    void sendPinCode(char *pin, int pinlen);
    void logOut(QString message, bool success = true);
    void setPinCode(bool enable, char *pass, int passlen, QString pin);
    void setPinCode(bool enable, char *pass, int passlen);
    void setdPinCode(bool enable, char *pass, int passlen, QString dpin);
    void setdPinCode(bool enable, char *pass, int passlen);
    void changePassword(char *oldpass, int oldpass_len, char *newpass, int newpass_len);
    // The account's devices (DeviceDirectory)
    void getDeviceList();
    void setDeviceName(qulonglong devid, QString name);
    void closeSessionDevice(uint id);
    void unlockDevice(uint id);
    void deleteDevice(uint id, char *passkey, int passkey_len);
    void lockDevice(uint id, char *passkey, int passkey_len);
    void lockNewDevices(bool disallow, char *passkey, int passkey_len);
    // Stickers (StickerSync)
    void configureStickers(QList<quint32> ids);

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

private:
    explicit NetworkManager(QObject *parent = nullptr);

    // Pushed events, and replies of requests sent without a handler of their own:
    // one switch over the FNV-1a hash of the "event" name.
    void defaultReplyHandler(const QJsonObject &json);

    std::unique_ptr<NetworkContext> d;
};
