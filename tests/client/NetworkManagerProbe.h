/*
 * Lets a test read and change the state behind a NetworkManager and call the reply handlers of its
 * parts directly, with no server involved. The helpers go through manager.context() to the
 * context's own fields or to one of its parts, such as account, contacts or messages; hideString()
 * and portOf() need no manager. The class keeps nothing itself, so what a test sets stays in the
 * manager and is seen by the helpers called after it. Some helpers work in pairs, one putting a
 * state in place and another asking for it, as holdPin() and holdsPin() do.
 */
#pragma once

#include "client/CachedKey.h"
#include "client/Chat.h"
#include "client/AccountKeys.h"
#include "client/AccountSession.h"
#include "client/ContactDirectory.h"
#include "client/DeviceDirectory.h"
#include "client/HistorySync.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "client/NetworkManager.h"
#include "client/Outbox.h"
#include "core/User.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>

// Tests only: reaches the manager's state through its parts.
class NetworkManagerProbe
{
public:
    static void hideString(QJsonObject &object) { NetworkContext::hideString(object); }
    static QString portOf(const QUrl &url) { return AccountSession::portOf(url); }
    // The manager's own timer, not a copy, so stopping or starting it acts on the live session.
    static QTimer *reconnectTimer(NetworkManager &manager) { return manager.context().account->reconnectTimer; }
    static int pendingReplies(const NetworkManager &manager) { return manager.context().pendingReplies.size(); }
    // The id the last request went out with.
    static quint64 lastRequestId(const NetworkManager &manager) { return manager.context().requestCounter; }
    // Only the table is emptied: requestCounter keeps its value, and lastRequestId() still gives
    // the id of the last request.
    static void dropPendingReplies(NetworkManager &manager) { manager.context().pendingReplies.clear(); }
    static bool deviceInfoPending(const NetworkManager &manager) { return manager.context().account->deviceInfoPending; }
    static void setDeviceInfoPending(NetworkManager &manager, bool pending)
    {
        manager.context().account->deviceInfoPending = pending;
    }
    // Fills the session's secrets with stand-ins: a signing key, a PIN and one cached chat key.
    static void holdSecrets(NetworkManager &manager)
    {
        // 64 bytes is the length of an Ed25519 secret key. The content does not matter to
        // holdsSessionSecrets(), which asks only whether the key is null.
        manager.context().eddsaSecretKey = SecretBytes(64);
        manager.context().heldPin = SecretBytes("1234", 4);
        // The first byte is 1 and the rest are zero, as the initialiser fills up what its list
        // leaves out.
        const unsigned char key[CachedKey::keyLength] = {1};
        auto *cached = new CachedKey;
        cached->storeKey(5, key);
        // The cache is handed the raw pointer and nothing here deletes it. With an empty cache
        // before, cachedChats() gives 1 from now on.
        manager.context().messages->messageKeyCache.insert(3, cached);
    }
    static bool holdsSessionSecrets(const NetworkManager &manager)
    {
        // One of the three is enough: after holdSecrets() the result is true even with no RSA key
        // set. The PIN and the password do not count here; holdsPin() and holdsPassword() ask for
        // those.
        return !manager.context().eddsaSecretKey.isNull() || manager.context().rsaKey || !manager.context().messages->messageKeyCache.isEmpty();
    }
    static bool holdsPin(const NetworkManager &manager) { return !manager.context().heldPin.isNull(); }
    static bool manualDisconnect(const NetworkManager &manager) { return manager.context().account->manualDisconnect; }

    // Sign-in state.
    static void holdPassword(NetworkManager &manager, const QByteArray &password)
    {
        // The size leaves out the closing zero byte that QByteArray keeps behind its data.
        manager.context().heldPassword = SecretBytes(password.constData(), size_t(password.size()));
    }
    static bool holdsPassword(const NetworkManager &manager)
    {
        return !manager.context().heldPassword.isNull();
    }
    static void holdPin(NetworkManager &manager, const QByteArray &pin)
    {
        manager.context().heldPin = SecretBytes(pin.constData(), size_t(pin.size()));
    }
    // A log-in reply succeeded on this connection (the log-in may not be complete).
    static bool authorized(const NetworkManager &manager) { return manager.context().isAuthorized(); }
    static void setLoginState(NetworkManager &manager, NetworkContext::LoginState state)
    {
        // Unlike completeLogIn(), this helper makes no call to the outbox of its own.
        manager.context().setLoginState(state);
    }
    // As a completed log-in's contact list leaves it: signed in, the stored unsent messages
    // taken up and what waits in the outbox sent.
    static void completeLogIn(NetworkManager &manager)
    {
        // The state is set before the outbox is called, so takeUpStored() runs with the manager
        // already signed in.
        manager.context().setLoginState(NetworkContext::LoginState::SignedIn);
        manager.context().outbox->takeUpStored();
    }
    // The second argument is fixed at true, so the handler's false case is not reached through
    // this helper.
    static void onSignedIn(NetworkManager &manager, const QJsonObject &reply) { manager.context().account->onSignedIn(reply, true); }
    static void onSignedUp(NetworkManager &manager, const QJsonObject &reply) { manager.context().account->onSignedUp(reply); }
    // Narrower than holdsSessionSecrets(): it looks at the signing key alone.
    static bool holdsAccountKey(const NetworkManager &manager) { return !manager.context().eddsaSecretKey.isNull(); }
    static QByteArray accountSecretKey(const NetworkManager &manager)
    {
        // This constructor copies the bytes, so a test can take the key before a sign-out and
        // still compare it after the manager has dropped or replaced its own.
        return QByteArray(manager.context().eddsaSecretKey.constData(), int(manager.context().eddsaSecretKey.size()));
    }
    static QByteArray homeKey(const NetworkManager &manager)
    {
        // Bound by reference, so the one copy of the secret made here is the array returned.
        const SecretBytes &key = manager.context().account->homeKey;
        return QByteArray(key.constData(), int(key.size()));
    }
    static void onAuthorized(NetworkManager &manager, const QJsonObject &reply) { manager.context().account->onAuthorized(reply); }
    // The transport's report that the connection is up.
    static void onConnected(NetworkManager &manager) { manager.context().account->onConnected(); }
    static void completeAuthorization(NetworkManager &manager, const QJsonObject &reply, bool newDevice)
    {
        // The caller picks the newDevice case here, while onAuthorized() is given nothing but the
        // reply.
        manager.context().account->completeAuthorization(reply, newDevice);
    }

    // Contacts, groups and participants.
    using Users = QHash<uint, QSharedPointer<User>>;
    // Left out, users is an empty map; parseParticipants() returns a map of the type to pass here.
    static void onContactAdded(NetworkManager &manager, const QJsonObject &contact, const Users &users = Users())
    {
        manager.context().contacts->onContactAdded(contact, users);
    }
    static void onContactDeleted(NetworkManager &manager, const QJsonObject &contact, bool removedByMe)
    {
        // The test says who removed the contact, so the same contact object can be tried both
        // ways.
        manager.context().contacts->onContactDeleted(contact, removedByMe);
    }
    static void onChatParticipantsJoined(NetworkManager &manager, const QJsonObject &event, const Users &users = Users())
    {
        manager.context().contacts->onChatParticipantsJoined(event, users);
    }
    // A pushed event through the dispatcher.
    static void dispatch(NetworkManager &manager, const QJsonObject &event) { manager.context().dispatch(event); }
    static QSharedPointer<Chat> chat(const NetworkManager &manager, uint chatId) { return manager.context().contacts->chatById(chatId); }
    static Users parseParticipants(NetworkManager &manager, const QJsonObject &contact)
    {
        return manager.context().contacts->parseParticipants(contact);
    }
    // The key is text here, unlike the raw bytes that setAccountSecretKey() takes.
    static void setServiceSigningKey(NetworkManager &manager, const QString &key) { manager.context().contacts->serviceSigningKey = key; }
    static QString serviceSigningKey(const NetworkManager &manager) { return manager.context().contacts->serviceSigningKey; }
    // The account's Ed25519 secret key, 64 bytes.
    static void setAccountSecretKey(NetworkManager &manager, const QByteArray &secret)
    {
        // The caller must pass at least 64 bytes: the length is fixed and secret.size() is not
        // looked at.
        manager.context().eddsaSecretKey = SecretBytes(secret.constData(), 64);
    }

    // Adds a handler to the pushed-event table, standing in for a real event.
    static void onEvent(NetworkManager &manager, const QString &event,
                        std::function<void(const QJsonObject &)> handler)
    {
        // The table keeps the handler after this call returns, so what the handler captures by
        // reference has to live as long as the event can still arrive.
        manager.context().extraEventHandlers.insert(event, std::move(handler));
    }

    // Receiving: the session's device key and the known users and chats a contact list would give.
    static void setRsaKey(NetworkManager &manager, EVP_PKEY *key)
    {
        // The release comes first: after the assignment it would hit the new key, and the pointer
        // to the old one would be lost. This helper takes no reference of its own on the key it is
        // given.
        manager.context().keys->releaseSessionKeys();
        manager.context().rsaKey = key;
    }
    static void addKnownUser(NetworkManager &manager, const QSharedPointer<User> &user)
    {
        // The map holds weak pointers, as knownUser() shows, so the test must keep a strong one.
        // Otherwise the user is destroyed and only its entry is left.
        manager.context().knownUsers.insert(user->getId(), user);
    }
    static void addKnownChat(NetworkManager &manager, const QSharedPointer<Chat> &chat)
    {
        // Filed under the chat's own id, which therefore has to be set before the chat is added.
        manager.context().knownChats.insert(chat->getId(), chat);
    }
    // History pages.
    static void onHistoryGot(NetworkManager &manager, const QJsonObject &reply, const HistoryRequest &hr)
    {
        // The reply is handled as the answer to hr, though this helper sends no request.
        manager.context().history->onHistoryGot(reply, hr);
    }
    static int cachedChats(const NetworkManager &manager) { return manager.context().messages->messageKeyCache.size(); }
    static void onTimeSynced(NetworkManager &manager, const QJsonObject &reply) { manager.context().account->onTimeSynced(reply); }

    // Contact list.
    static QHash<quint32, QSharedPointer<User>> parseContactParticipants(NetworkManager &manager,
                                                                         const QJsonObject &participants,
                                                                         QList<quint32> &hashedUsers)
    {
        // hashedUsers is a changeable reference that the parser can add to; onContactsGot() takes
        // a list of the same type.
        return manager.context().contacts->parseContactParticipants(participants, hashedUsers);
    }
    static void onContactsGot(NetworkManager &manager, const QJsonObject &reply, const QList<quint32> &hashedUsers = {})
    {
        manager.context().contacts->onContactsGot(reply, hashedUsers);
    }
    static void onSearch(NetworkManager &manager, const QJsonObject &reply) { manager.context().contacts->onSearch(reply); }
    static QSharedPointer<User> knownUser(const NetworkManager &manager, uint userId)
    {
        // Null in two cases: there is no entry for the id, so value() gives an empty weak pointer,
        // or the entry is there but its user has been destroyed. knowsUserEntry() tells them
        // apart, being true in the second case.
        return manager.context().knownUsers.value(userId).toStrongRef();
    }
    // Looks at the entry alone, so it stays true after the user behind it is gone.
    static bool knowsUserEntry(const NetworkManager &manager, uint userId) { return manager.context().knownUsers.contains(userId); }
    static bool knowsChatEntry(const NetworkManager &manager, uint chatId) { return manager.context().knownChats.contains(chatId); }
    // PIN settings, sign-in leftovers and devices.
    static void onPinSet(NetworkManager &manager, const QJsonObject &reply, bool enable)
    {
        // The test gives enable beside the reply, so the same reply can be tried for switching the
        // PIN on and off.
        manager.context().account->onPinSet(reply, enable);
    }
    static void onDPinSet(NetworkManager &manager, const QJsonObject &reply, bool enable)
    {
        manager.context().account->onDPinSet(reply, enable);
    }
    static void onloginAvailabilityChecked(NetworkManager &manager, const QJsonObject &reply)
    {
        manager.context().account->onloginAvailabilityChecked(reply);
    }
    // An empty object stands in for the reply, so the handler finds no field in it.
    static void onLoggedOutNeedSignedUp(NetworkManager &manager) { manager.context().account->onLoggedOutNeedSignedUp(QJsonObject()); }
    // The reply is passed on as it is, so a test can include entries that are not devices, such as
    // one whose id is no number.
    static void onDevicesGot(NetworkManager &manager, const QJsonObject &reply) { manager.context().devices->onDevicesGot(reply); }
};
