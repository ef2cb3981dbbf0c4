/*
 * Builds the client's network side and stands in front of it. The constructor creates the shared
 * NetworkContext, then the parts that do the work, the reconnect timer and the WebSocket, and
 * wires the socket's signals to them. Requests go out through thin forwarding members that pass
 * each call to a part. Incoming text goes to the context, which gives a reply to the callback kept
 * under its request_id; messages without an id, and replies to requests sent without a callback,
 * end in defaultReplyHandler, a switch over the hashed event name. The parts reach each other
 * through the context, so it is created before them and destroyed after them.
 */
#include "client/NetworkManager.h"

#include "client/AccountKeys.h"
#include "client/AccountSession.h"
#include "client/Chat.h"
#include "client/ContactDirectory.h"
#include "client/DeviceDirectory.h"
#include "client/HistorySync.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "client/Outbox.h"
#include "client/StickerSync.h"
#include "core/BuiltInCa.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "core/Crypto.h"
#include "core/SecretBytes.h"
#include "core/GlobalSettings.h"
#include "core/Singleton.h"
#include "transport/WebSocket.h"

#include <QAbstractSocket>
#include <QNetworkProxy>
#include <QTimer>

#include <openssl/err.h>

namespace {
// The wait before a reconnect attempt, in milliseconds: 5000 is five seconds.
constexpr int reconnectIntervalMs = 5000;
}

NetworkManager *NetworkManager::instance()
{
    // Built without a parent, so no QObject owns the manager; its lifetime is left to Singleton.
    return Singleton<NetworkManager>::instance([] { return new NetworkManager; });
}

void NetworkManager::resetForTesting()
{
    Singleton<NetworkManager>::resetForTesting();
}

// The order of the steps matters: the context comes first because every part is built on it, and
// the connections come after the parts, timer and socket whose pointers they capture.
NetworkManager::NetworkManager(QObject *parent)
    : QObject(parent)
{
    // A queued signal or call stores copies of its arguments, and Qt can do that only for types
    // its meta-type system knows. These are therefore registered before the connections below are
    // made.
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    // getHistory takes this struct by value, so a queued call of it needs the type registered too.
    qRegisterMetaType<HistoryRequest>("HistoryRequest");

    init_crypto();
    // OpenSSL keeps a per-thread queue of errors. Emptying it after the set-up keeps a leftover
    // entry from being read later as the failure of some unrelated call.
    ERR_clear_error();

    d.reset(new NetworkContext(*this));
    // Set before a request can go out: takeRequestId wraps this function for requests that bring
    // no callback, and processServerReply calls it for messages without a request_id. Calling it
    // while empty would throw.
    d->dispatch = [this](const QJsonObject &json) { defaultReplyHandler(json); };
    // While these constructors run, the pointers to the parts created later are still null, and so
    // is d->socket. A part's constructor must not use them; a request sent from there would be
    // refused with id 0.
    d->keys = new AccountKeys(*d);
    d->account = new AccountSession(*d);
    d->contacts = new ContactDirectory(*d);
    d->history = new HistorySync(*d);
    d->messages = new MessageExchange(*d);
    d->outbox = new Outbox(*d);
    d->devices = new DeviceDirectory(*d);
    d->stickers = new StickerSync(*d);

    AccountSession *account = d->account;
    // A child of this object, like the socket below: both share its thread affinity, and the
    // QObject base deletes them after the destructor's body has deleted the parts.
    account->reconnectTimer = new QTimer(this);
    account->reconnectTimer->setInterval(reconnectIntervalMs);
    // One start gives one attempt. After a timeout the timer stays idle until it is started again,
    // so a failed attempt is not repeated by the timer itself.
    account->reconnectTimer->setSingleShot(true);

    // From here on takeRequestId finds a socket and hands out ids; with a null socket it returns 0
    // and nothing is sent.
    WebSocket *socket = d->socket = new WebSocket(QString::fromUtf8(BuiltInCa::pem()), this);
    NetworkContext *context = d.get();

    // With this object as the connection's context, the lambda runs in its thread and is
    // disconnected when the QObject base goes. The same holds for the other lambdas here, which
    // capture plain pointers to objects deleted in the destructor.
    connect(socket, &WebSocket::connected, this, [account] { account->onConnected(); });
    // This signal and loginComplete below are the manager's own: the account part listens to them
    // through the front, next to outside listeners.
    connect(this, &NetworkManager::serverAnswer, this,
            [account](const QString &text, bool success) { account->onServerAnswer(text, success); });
    connect(socket, &WebSocket::error, this, &NetworkManager::onSocketError);
    // The way in for every text message. A reply whose request_id matches no waiting request, for
    // instance one already answered, is dropped and does not reach defaultReplyHandler.
    connect(socket, &WebSocket::textMessageReceived, this,
            [context](const QString &text) { context->replyReceived(text); });
    // The text itself is not available here, only its two ends and its size. If the head starts
    // with {"request_id":7, the callback waiting under 7 gets an error reply and does not wait on;
    // if neither end shows an id, the event is only logged.
    connect(socket, &WebSocket::messageTooLarge, this,
            [context](const QByteArray &head, const QByteArray &tail, qint64 size) {
                context->onMessageTooLarge(head, tail, size);
            });
    connect(socket, &WebSocket::disconnected, this, [account] { account->onDisconnected(); });
    // Direct: the state must leave SignedIn before anything more is written.
    connect(socket, &WebSocket::renewing, this, [account] { account->onConnectionEnding(); }, Qt::DirectConnection);
    // The timer calls the socket directly, with no step through the account part. Stopping the
    // timer is therefore what cancels a planned attempt.
    connect(account->reconnectTimer, &QTimer::timeout, socket, &WebSocket::reconnect);
    connect(this, &NetworkManager::loginComplete, this, [account](bool success) { account->onloginComplete(success); });

    d->stickers->connectStickerManager();

    GlobalSettings *settings = GlobalSettings::instance();
    // The settings live on the GUI thread, the socket on the worker thread.
    connect(settings, &GlobalSettings::proxySet, socket, &WebSocket::setProxy, Qt::QueuedConnection);
    // Applies the present proxy at once, while later changes come through the connection above.
    // Since that is made first, a change between the two statements is still delivered, queued
    // behind this call.
    socket->setProxy(settings->getProxy(), false);

    // contactAdded reaches the main window queued.
    qRegisterMetaType<QSharedPointer<Chat>>("QSharedPointer<Chat>");
}

// Keys and the held PIN are released while the parts that do it still exist. The parts then go in
// the reverse order of their creation, and the context after them, since each was built with a
// reference to it. Its own destructor still clears up key holders such as eddsaSecretKey, so
// deinit_crypto comes last.
NetworkManager::~NetworkManager()
{
    d->keys->releaseAccountKeys();
    d->account->clearMessageKeyCache();
    d->account->releaseHeldPin();
    d->account->homeKey.clear();
    delete d->stickers;
    delete d->devices;
    delete d->outbox;
    delete d->messages;
    delete d->history;
    delete d->contacts;
    delete d->account;
    delete d->keys;
    d.reset();
    deinit_crypto();
}

// The reference is valid only as long as this manager. It is not const although the method is, so
// callers can change the shared state through it and must keep to the thread rules noted at its
// members.
NetworkContext &NetworkManager::context() const
{
    return *d;
}

void NetworkManager::sendRequest(QJsonObject &request, ReplyCallback callback)
{
    // The caller's object is changed: the context inserts the request_id into it. The returned id
    // is dropped, so the caller doesn't learn here whether the request went out. When it did not,
    // the callback is not kept and will not be called.
    d->sendRequest(request, std::move(callback));
}

// The members below hand over to the part that does the work (its header documents it);
// the overloads fill in their defaults here, so the parts declare each request once.

// Account keys
QByteArray NetworkManager::generatePasshash(const QString &login, const char *password, size_t length)
{
    // A static function does the work, so the result depends on none of this manager's session
    // state.
    return AccountKeys::generatePasshash(login, password, length);
}
QString NetworkManager::publicKeyFromRsa(EVP_PKEY *key) { return AccountKeys::publicKeyFromRsa(key); }
void NetworkManager::generateEddsaKey() { d->keys->generateEddsaKey(); }
void NetworkManager::generateRsaKey() { d->keys->generateRsaKey(); }
void NetworkManager::signMyPublicKey() { d->keys->signMyPublicKey(); }

// Connection, sign-up and sign-in, session
bool NetworkManager::isConnected() const { return d->account->isConnected(); }
// Asks the context, not the account part: loginState is atomic, so any thread may call this. It is
// true only in SignedIn, and so still false after a successful log-in reply while the keys are
// being settled.
bool NetworkManager::isSignedIn() const { return d->isSignedIn(); }
void NetworkManager::open(const QUrl &url) { d->account->open(url); }
void NetworkManager::close() { d->account->close(); }
void NetworkManager::disconnectFromServer() { d->account->disconnectFromServer(); }
void NetworkManager::reconnectToServer() { d->account->reconnectToServer(); }
void NetworkManager::connectToServer() { d->account->connectToServer(); }
void NetworkManager::clearSessionData() { d->account->clearSessionData(); }
void NetworkManager::clearAccountData() { d->account->clearAccountData(); }
void NetworkManager::startWithEmptyDatabase() { d->account->startWithEmptyDatabase(); }
void NetworkManager::onSocketError(const QString &text) { d->account->onSocketError(text); }
void NetworkManager::signUp(QString login, char *pass, size_t passLen) { d->account->signUp(login, pass, passLen); }
void NetworkManager::signIn(QString login, char *pass, size_t passLen, char *pin, int pin_len)
{
    d->account->signIn(login, pass, passLen, pin, pin_len);
}
void NetworkManager::signIn(QString login, char *pass, size_t passLen, char *pin)
{
    d->account->signIn(login, pass, passLen, pin, 0);
}
void NetworkManager::signIn(QString login, char *pass, size_t passLen)
{
    // No PIN is given: a null pointer together with the length 0.
    d->account->signIn(login, pass, passLen, nullptr, 0);
}
void NetworkManager::clearPin() { d->account->clearPin(); }
void NetworkManager::updateKeys(QString key, QString pubkey, bool resetMsgId, bool sendEddsa, bool sendDeviceInfo)
{
    d->account->updateKeys(key, pubkey, resetMsgId, sendEddsa, sendDeviceInfo);
}
// A flag left out counts as false. The three-argument form below does the same for both:
// updateKeys(k, p, true) becomes updateKeys(k, p, true, false, false).
void NetworkManager::updateKeys(QString key, QString pubkey, bool resetMsgId, bool sendEddsa)
{
    d->account->updateKeys(key, pubkey, resetMsgId, sendEddsa, false);
}
void NetworkManager::updateKeys(QString key, QString pubkey, bool resetMsgId)
{
    d->account->updateKeys(key, pubkey, resetMsgId, false, false);
}
void NetworkManager::checkloginAvailability(QString login) { d->account->checkloginAvailability(login); }
void NetworkManager::clearPass() { d->account->clearPass(); }
void NetworkManager::authorize(qulonglong deviceId, QString pass, const char *pin, int pinlen)
{
    d->account->authorize(deviceId, pass, pin, pinlen);
}

// This device's facts, PIN, password, log-out
void NetworkManager::setGuid(QByteArray value) { d->account->setGuid(value); }
void NetworkManager::setOldGuid(QByteArray value) { d->account->setOldGuid(value); }
void NetworkManager::setHardwareDeviceInfo(QString name, QString description)
{
    d->account->setHardwareDeviceInfo(name, description);
}
void NetworkManager::sendDeviceInfo(QString name, QString description, uint deviceId)
{
    d->account->sendDeviceInfo(name, description, deviceId);
}
void NetworkManager::sendDeviceInfo(QString name, QString description)
{
    // Without an id the facts are this device's own. The id is read when this body runs, so a
    // queued call uses the value of that moment and not of the time it was posted.
    d->account->sendDeviceInfo(name, description, User::getMyDeviceId());
}
void NetworkManager::setDeviceLocale(QString locale) { d->account->setDeviceLocale(locale); }
void NetworkManager::syncTime() { d->account->syncTime(); }
void NetworkManager::sendPinCode(char *pin, int pinlen) { d->account->sendPinCode(pin, pinlen); }
void NetworkManager::logOut(QString message, bool success) { d->account->logOut(message, success); }
void NetworkManager::setPinCode(bool enable, char *pass, int passlen, QString pin)
{
    d->account->setPinCode(enable, pass, passlen, pin);
}
void NetworkManager::setPinCode(bool enable, char *pass, int passlen)
{
    d->account->setPinCode(enable, pass, passlen, QString());
}
void NetworkManager::setdPinCode(bool enable, char *pass, int passlen, QString dpin)
{
    d->account->setdPinCode(enable, pass, passlen, dpin);
}
void NetworkManager::setdPinCode(bool enable, char *pass, int passlen)
{
    d->account->setdPinCode(enable, pass, passlen, QString());
}
void NetworkManager::changePassword(char *oldpass, int oldpass_len, char *newpass, int newpass_len)
{
    d->account->changePassword(oldpass, oldpass_len, newpass, newpass_len);
}

// The account's devices
void NetworkManager::getDeviceList() { d->devices->getDeviceList(); }
void NetworkManager::setDeviceName(qulonglong devid, QString name) { d->devices->setDeviceName(devid, name); }
void NetworkManager::closeSessionDevice(uint id) { d->devices->closeSessionDevice(id); }
void NetworkManager::unlockDevice(uint id) { d->devices->unlockDevice(id); }
void NetworkManager::deleteDevice(uint id, char *passkey, int passkey_len)
{
    d->devices->deleteDevice(id, passkey, passkey_len);
}
void NetworkManager::lockDevice(uint id, char *passkey, int passkey_len)
{
    d->devices->lockDevice(id, passkey, passkey_len);
}
void NetworkManager::lockNewDevices(bool disallow, char *passkey, int passkey_len)
{
    d->devices->lockNewDevices(disallow, passkey, passkey_len);
}

// Contacts, groups, trust
QString NetworkManager::getEventString(const QString &type, const QList<QVariant> &participantIds, const QVariant &lifetime)
{
    return ContactDirectory::getEventString(type, participantIds, lifetime);
}
void NetworkManager::trustUser(uint userId) { d->contacts->trustUser(userId); }
void NetworkManager::getContactList() { d->contacts->getContactList(); }
void NetworkManager::search(QString s) { d->contacts->search(s); }
void NetworkManager::addContact(uint id) { d->contacts->addContact(id); }
void NetworkManager::deleteContact(uint id) { d->contacts->deleteContact(id); }
void NetworkManager::sendCustomNickname(qlonglong chatId, QString name)
{
    d->contacts->sendCustomNickname(chatId, name);
}
void NetworkManager::setNickname(QString name) { d->contacts->setNickname(name); }
void NetworkManager::changeMute(uint chatId, bool newMuteState) { d->contacts->changeMute(chatId, newMuteState); }
void NetworkManager::createGroupChat(QList<quint32> ids, QString name) { d->contacts->createGroupChat(ids, name); }
// A group created without a name passes a null QString on.
void NetworkManager::createGroupChat(QList<quint32> ids) { d->contacts->createGroupChat(ids, QString()); }
void NetworkManager::addUsersToGroupChat(QList<quint32> ids, uint chatId)
{
    d->contacts->addUsersToGroupChat(ids, chatId);
}
void NetworkManager::deleteUsersFromChat(QList<qint64> ids, qlonglong chatId)
{
    d->contacts->deleteUsersFromChat(ids, chatId);
}
void NetworkManager::setUsersForbiddenToDisplayImagesFrom() { d->contacts->setUsersForbiddenToDisplayImagesFrom(); }
void NetworkManager::getUserListAsync() { d->contacts->getUserListAsync(); }

// History, events, read marks, statuses, full download
MessageData NetworkManager::parseChatEvent(const QJsonObject &event, uint chatId)
{
    return HistorySync::parseChatEvent(event, chatId);
}
void NetworkManager::getHistory(HistoryRequest hr) { d->history->getHistory(hr); }
void NetworkManager::getMessagesEvent(uint chatId, qulonglong const &eventId)
{
    d->history->getMessagesEvent(chatId, eventId);
}
void NetworkManager::updateLastMessage(uint cId, qulonglong oldNewestId)
{
    d->history->updateLastMessage(cId, oldNewestId);
}
void NetworkManager::clearHistory(uint chatId, qulonglong serverMsgId)
{
    d->history->clearHistory(chatId, serverMsgId);
}
void NetworkManager::clearLocalHistory(uint chatId, qulonglong serverMsgId)
{
    d->history->clearLocalHistory(chatId, serverMsgId);
}
void NetworkManager::clearAllLocalHistory() { d->history->clearAllLocalHistory(); }
void NetworkManager::initDownloadAllHistory() { d->history->initDownloadAllHistory(); }
void NetworkManager::getMessagesStats() { d->history->getMessagesStats(); }
void NetworkManager::downloadAllHistory(bool force) { d->history->downloadAllHistory(force); }
// Without an argument the download is not forced.
void NetworkManager::downloadAllHistory() { d->history->downloadAllHistory(false); }
void NetworkManager::stopDownloadingAllHistory() { d->history->stopDownloadingAllHistory(); }
void NetworkManager::setMessagesRead(const QList<quint64> &ids, uint chatId)
{
    d->history->setMessagesRead(ids, chatId);
}
void NetworkManager::getMessagesStatus(QList<quint64> ids, uint chatId) { d->history->getMessagesStatus(ids, chatId); }
void NetworkManager::removeMessages(const QList<quint64> &ids, const bool &froEveryone)
{
    d->history->removeMessages(ids, froEveryone);
}
void NetworkManager::sendDeleteTimerValue(uint chatId, uint seconds)
{
    d->history->sendDeleteTimerValue(chatId, seconds);
}
void NetworkManager::onMessagesRead(const QJsonObject &json) { d->history->onMessagesRead(json); }
// Here the caller supplies the chat and the message ids next to the JSON. The form above has the
// JSON alone, and the pushed "messages_read" event takes that same way.
void NetworkManager::onMessagesRead(const QJsonObject &json, quint64 chatId, const QList<quint64> &ids)
{
    d->history->onMessagesRead(json, chatId, ids);
}
void NetworkManager::onMessagesStatusesGot(const QJsonObject &reply, const unsigned int &chatId)
{
    d->history->onMessagesStatusesGot(reply, chatId);
}

// Receiving and sending messages
QSharedPointer<Message> NetworkManager::parseMessage(const QJsonObject &message, uint chatId)
{
    return d->messages->parseMessage(message, chatId);
}
void NetworkManager::setMessagesDelivered(const uint &chatId, const QList<quint64> &ids)
{
    d->messages->setMessagesDelivered(chatId, ids);
}
// What the user writes, changes or takes back goes to the outbox and not straight to
// MessageExchange. NetworkContext::setLoginState puts the outbox on hold when the connection
// leaves SignedIn; a sending path around the outbox would miss that hold.
void NetworkManager::sendMessage(const QSharedPointer<Message> &m) { d->outbox->send(m); }
void NetworkManager::editMessage(const QSharedPointer<Message> &m, const QByteArray &text) { d->outbox->edit(m, text); }
void NetworkManager::withdrawMessage(const QSharedPointer<Message> &m) { d->outbox->withdraw(m); }
// Pairs a reply with the message it answers. The pushed "message_sent" event has no such message
// and uses the overload of MessageExchange that takes only the JSON.
void NetworkManager::onMessageSent(const QJsonObject &reply, const QSharedPointer<Message> &message)
{
    d->messages->onMessageSent(reply, message);
}
void NetworkManager::onMessageEdited(const QJsonObject &reply, const QSharedPointer<Message> &message,
                                     const QByteArray &text, const QMap<quint32, QString> &wraps)
{
    d->messages->onMessageEdited(reply, message, text, wraps);
}

// Stickers
void NetworkManager::configureStickers(QList<quint32> ids) { d->stickers->configureStickers(ids); }

// Pushed events: one switch over the hashed event name, one handler per event or group.
namespace {

// FNV-1a, 32 bits, over the name's UTF-8 bytes.
constexpr quint32 fnv1a(const char *text, quint32 hash = 2166136261u)
{
    // Written as a single recursive expression so that the compiler can evaluate it for the case
    // labels, with hash carrying the state along. The product wraps at 32 bits: for "a",
    // 0x811C9DC5 ^ 0x61 is 0x811C9DA4, and times 16777619 that leaves 0xE40C292C. The cast to
    // quint8 keeps a byte of 0x80 or more from being sign-extended where char is signed.
    return *text == 0 ? hash : fnv1a(text + 1, (hash ^ quint32(quint8(*text))) * 16777619u);
}

// The run-time twin of fnv1a. Start value, multiplier and cast must stay the same in both, or no
// case label would match a received name. It loops, so a long name from the server costs no stack
// depth.
quint32 fnv1aOf(const QByteArray &bytes)
{
    quint32 hash = 2166136261u;
    for (const char c : bytes)
        hash = (hash ^ quint32(quint8(c))) * 16777619u;
    return hash;
}

} // namespace

// A name with the same hash as one of the protocol's falls through to "unknown".
#define ZELVO_EVENT(text)                                                                                    \
    case fnv1a(text):                                                                                        \
        if (name != text)                                                                                    \
            break;

// Runs for messages without a request_id and for replies to requests sent without a callback, so
// both kinds take the same handler for the same event name. To add an event, add a ZELVO_EVENT
// case that ends in a return.
void NetworkManager::defaultReplyHandler(const QJsonObject &json)
{
    ZELVO_CHECK_THREAD(this);
    // A missing or non-string "event" gives an empty name, which no case accepts. UTF-8 is used
    // because the hash and the comparison in ZELVO_EVENT both work on bytes.
    const QByteArray name = json.value(QLatin1String("event")).toString().toUtf8();
    // The hash only picks the case; ZELVO_EVENT then compares the full name, so a colliding
    // unknown name cannot set off a handler. Two protocol names with equal hashes would be
    // duplicate case labels and fail to compile.
    switch (fnv1aOf(name)) {
    // Account flags.
    ZELVO_EVENT("pin_set")
        User::setPinSet(true);
        // The flag is set before the signal, so a slot that reads it sees the new value. The
        // return matters as well: without it, control would run into the next case, fail its name
        // check and go on to the extra handlers at the end.
        return emit pinSettingsUpdated();
    ZELVO_EVENT("destruction_pin_set")
        User::setDPinSet(true);
        return emit pinSettingsUpdated();
    ZELVO_EVENT("pin_deleted")
        User::setPinSet(false);
        // Deleting the PIN clears both flags before the one signal, whereas
        // "destruction_pin_deleted" leaves the PIN's own flag as it is.
        User::setDPinSet(false);
        return emit pinSettingsUpdated();
    ZELVO_EVENT("destruction_pin_deleted")
        User::setDPinSet(false);
        return emit pinSettingsUpdated();
    ZELVO_EVENT("new_devices_allowed")
        return d->devices->onNewDevicesAllowed(true);
    ZELVO_EVENT("new_devices_disallowed")
        return d->devices->onNewDevicesAllowed(false);

    // Own devices.
    ZELVO_EVENT("device_online")
        return d->devices->onDeviceOnline(json, true);
    // Opposite events share one handler, and the bool tells them apart. The same pattern serves
    // user_online and user_offline, and the muted and unmuted events.
    ZELVO_EVENT("device_offline")
        return d->devices->onDeviceOnline(json, false);
    ZELVO_EVENT("device_logged_in")
        return d->devices->onDeviceLoggedIn(json);
    ZELVO_EVENT("device_logged_out")
        return d->devices->onDeviceLoggedOut(json);
    ZELVO_EVENT("device_locked")
        return d->devices->onDeviceLocked(json);
    ZELVO_EVENT("device_unlocked")
        return d->devices->onDeviceUnlocked(json);
    ZELVO_EVENT("device_info_set")
        return d->devices->onDeviceInfoSet(json);
    // Goes to the contacts part, unlike its neighbours: the handler there deals with a device's
    // key.
    ZELVO_EVENT("device_updated")
        return d->contacts->onDeviceKeyUpdated(json);
    ZELVO_EVENT("device_deleted")
        return d->devices->onDeviceDeleted(json);

    // Users.
    ZELVO_EVENT("nickname_set")
        return d->contacts->onNicknameSet(json);
    ZELVO_EVENT("user_online")
        return d->contacts->onUserActivity(json, true);
    ZELVO_EVENT("user_offline")
        return d->contacts->onUserActivity(json, false);
    ZELVO_EVENT("signing_key_updated")
        return d->contacts->onSigningKeyUpdated(json);
    ZELVO_EVENT("user_trusted")
        return d->contacts->onUserTrusted(json);
    ZELVO_EVENT("users_allowed_to_display_images_from_set")
        return d->contacts->onImageUsersSet(json);

    // Contacts and chats.
    ZELVO_EVENT("contact_added")
        return d->contacts->onContactAdded(json, {});
    ZELVO_EVENT("contact_removed")
        return d->contacts->onContactDeleted(json, false);
    ZELVO_EVENT("group_chat_participants_joined")
        return d->contacts->onChatParticipantsJoined(json, {});
    ZELVO_EVENT("group_chat_participants_left")
        return d->contacts->onChatParticipantsLeft(json);
    // The events for a chat's name, muting and message lifetime are handled by the history part,
    // although those for its participants go to the contacts part.
    ZELVO_EVENT("contact_name_set")
        return d->history->onContactNameSet(json);
    ZELVO_EVENT("contact_muted")
        return d->history->onContactMuted(json, true);
    ZELVO_EVENT("contact_unmuted")
        return d->history->onContactMuted(json, false);
    ZELVO_EVENT("messages_lifetime_set")
        return d->history->onMessagesLifetimeSet(json);

    // Messages.
    ZELVO_EVENT("message_sent")
        return d->messages->onMessageSent(json);
    // Only "message_sent" goes to MessageExchange. Edits, deletions, delivery and read marks, and
    // clearing are handled by the history part.
    ZELVO_EVENT("message_edited")
        return d->history->onMessageEditedEvent(json);
    ZELVO_EVENT("messages_deleted")
        return d->history->onMessagesDeletedEvent(json);
    ZELVO_EVENT("messages_delivered")
        return d->history->onMessagesDeliveredEvent(json);
    ZELVO_EVENT("messages_read")
        return d->history->onMessagesRead(json);
    ZELVO_EVENT("history_cleared")
        return d->history->onHistoryClearedEvent(json);

    // Session and stickers.
    ZELVO_EVENT("logged_out")
        return d->account->onLoggedOutEvent(json);
    ZELVO_EVENT("stickers_configured")
        return d->stickers->onStickersConfiguredEvent(json);
    // No part handles this one: the whole JSON goes out as a signal for whoever is connected.
    ZELVO_EVENT("got_stickers")
        return emit stickersConfigReceived(json);
    // Reached for a hash that matches no case. A name that fails the comparison inside a case
    // breaks out too, so both continue at the lookup below.
    default:
        break;
    }
    // Unknown names and "error" are ignored; tests may stand in handlers of their own.
    if (!d->extraEventHandlers.isEmpty()) {
        // Handled names have returned by now, so an entry here cannot replace or follow a built-in
        // handler. The map is keyed by QString, hence the conversion back from UTF-8.
        const auto handler = d->extraEventHandlers.constFind(QString::fromUtf8(name));
        if (handler != d->extraEventHandlers.constEnd())
            handler.value()(json);
    }
}

#undef ZELVO_EVENT
