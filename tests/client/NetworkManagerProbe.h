#pragma once

#include "client/CachedKey.h"
#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/User.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>

// Tests only: reaches the manager's private parts.
class NetworkManagerProbe
{
public:
    static void hideString(QJsonObject &object) { NetworkManager::hideString(object); }
    static QString portOf(const QUrl &url) { return NetworkManager::portOf(url); }
    static QTimer *reconnectTimer(NetworkManager &manager) { return manager.reconnectTimer; }
    static int pendingReplies(const NetworkManager &manager) { return manager.pendingReplies.size(); }
    // The id the last request went out with.
    static quint64 lastRequestId(const NetworkManager &manager) { return manager.requestCounter; }
    static void dropPendingReplies(NetworkManager &manager) { manager.pendingReplies.clear(); }
    static bool deviceInfoPending(const NetworkManager &manager) { return manager.deviceInfoPending; }
    static void setDeviceInfoPending(NetworkManager &manager, bool pending)
    {
        manager.deviceInfoPending = pending;
    }
    // Fills the session's secrets with stand-ins: a signing key, a PIN and one cached chat key.
    static void holdSecrets(NetworkManager &manager)
    {
        manager.eddsaSecretKey = SecretBytes(64);
        manager.heldPin = SecretBytes("1234", 4);
        const unsigned char key[CachedKey::keyLength] = {1};
        auto *cached = new CachedKey;
        cached->storeKey(5, key);
        manager.messageKeyCache.insert(3, cached);
    }
    static bool holdsSessionSecrets(const NetworkManager &manager)
    {
        return !manager.eddsaSecretKey.isNull() || manager.rsaKey || !manager.messageKeyCache.isEmpty();
    }
    static bool holdsPin(const NetworkManager &manager) { return !manager.heldPin.isNull(); }
    static bool manualDisconnect(const NetworkManager &manager) { return manager.manualDisconnect; }

    // Sign-in state.
    static void holdPassword(NetworkManager &manager, const QByteArray &password)
    {
        manager.heldPassword = SecretBytes(password.constData(), size_t(password.size()));
    }
    static bool holdsPassword(const NetworkManager &manager)
    {
        return !manager.heldPassword.isNull();
    }
    static void holdPin(NetworkManager &manager, const QByteArray &pin)
    {
        manager.heldPin = SecretBytes(pin.constData(), size_t(pin.size()));
    }
    static bool signedIn(const NetworkManager &manager) { return manager.signedIn; }
    static void setSignedIn(NetworkManager &manager, bool value) { manager.signedIn = value; }
    static void onSignedIn(NetworkManager &manager, const QJsonObject &reply) { manager.onSignedIn(reply, true); }
    static void onSignedUp(NetworkManager &manager, const QJsonObject &reply) { manager.onSignedUp(reply); }
    static bool holdsAccountKey(const NetworkManager &manager) { return !manager.eddsaSecretKey.isNull(); }
    static QByteArray accountSecretKey(const NetworkManager &manager)
    {
        return QByteArray(manager.eddsaSecretKey.constData(), int(manager.eddsaSecretKey.size()));
    }
    static QByteArray homeKey(const NetworkManager &manager) { return manager.homeKey; }
    static void onAuthorized(NetworkManager &manager, const QJsonObject &reply) { manager.onAuthorized(reply); }
    static void completeAuthorization(NetworkManager &manager, const QJsonObject &reply, bool newDevice)
    {
        manager.completeAuthorization(reply, newDevice);
    }

    // Contacts, groups and participants.
    using Users = QHash<uint, QSharedPointer<User>>;
    static void onContactAdded(NetworkManager &manager, const QJsonObject &contact, const Users &users = Users())
    {
        manager.onContactAdded(contact, users);
    }
    static void onContactDeleted(NetworkManager &manager, const QJsonObject &contact, bool removedByMe)
    {
        manager.onContactDeleted(contact, removedByMe);
    }
    static void onChatParticipantsJoined(NetworkManager &manager, const QJsonObject &event, const Users &users = Users())
    {
        manager.onChatParticipantsJoined(event, users);
    }
    // A pushed event through the dispatcher.
    static void dispatch(NetworkManager &manager, const QJsonObject &event) { manager.defaultReplyHandler(event); }
    static QSharedPointer<Chat> chat(const NetworkManager &manager, uint chatId) { return manager.chatById(chatId); }
    static Users parseParticipants(NetworkManager &manager, const QJsonObject &contact)
    {
        return manager.parseParticipants(contact);
    }
    static void setServiceSigningKey(NetworkManager &manager, const QString &key) { manager.serviceSigningKey = key; }
    static QString serviceSigningKey(const NetworkManager &manager) { return manager.serviceSigningKey; }
    // The account's Ed25519 secret key, 64 bytes.
    static void setAccountSecretKey(NetworkManager &manager, const QByteArray &secret)
    {
        manager.eddsaSecretKey = SecretBytes(secret.constData(), 64);
    }

    // Adds a handler to the pushed-event table, standing in for a real event.
    static void onEvent(NetworkManager &manager, const QString &event,
                        std::function<void(const QJsonObject &)> handler)
    {
        manager.extraEventHandlers.insert(event, std::move(handler));
    }

    // Receiving: the session's device key and the known users and chats a contact list would give.
    static void setRsaKey(NetworkManager &manager, EVP_PKEY *key)
    {
        manager.releaseSessionKeys();
        manager.rsaKey = key;
    }
    static void addKnownUser(NetworkManager &manager, const QSharedPointer<User> &user)
    {
        manager.knownUsers.insert(user->getId(), user);
    }
    static void addKnownChat(NetworkManager &manager, const QSharedPointer<Chat> &chat)
    {
        manager.knownChats.insert(chat->getId(), chat);
    }
    // History pages.
    static void onHistoryGot(NetworkManager &manager, const QJsonObject &reply, const HistoryRequest &hr)
    {
        manager.onHistoryGot(reply, hr);
    }
    static int cachedChats(const NetworkManager &manager) { return manager.messageKeyCache.size(); }
    static void onTimeSynced(NetworkManager &manager, const QJsonObject &reply) { manager.onTimeSynced(reply); }

    // Contact list.
    static QHash<quint32, QSharedPointer<User>> parseContactParticipants(NetworkManager &manager,
                                                                         const QJsonObject &participants,
                                                                         QList<quint32> &hashedUsers)
    {
        return manager.parseContactParticipants(participants, hashedUsers);
    }
    static void onContactsGot(NetworkManager &manager, const QJsonObject &reply, const QList<quint32> &hashedUsers = {})
    {
        manager.onContactsGot(reply, hashedUsers);
    }
    static void onSearch(NetworkManager &manager, const QJsonObject &reply) { manager.onSearch(reply); }
    static QSharedPointer<User> knownUser(const NetworkManager &manager, uint userId)
    {
        return manager.knownUsers.value(userId).toStrongRef();
    }
    static bool knowsUserEntry(const NetworkManager &manager, uint userId) { return manager.knownUsers.contains(userId); }
    static bool knowsChatEntry(const NetworkManager &manager, uint chatId) { return manager.knownChats.contains(chatId); }
    // PIN settings, sign-in leftovers and devices.
    static void onPinSet(NetworkManager &manager, const QJsonObject &reply, bool enable)
    {
        manager.onPinSet(reply, enable);
    }
    static void onDPinSet(NetworkManager &manager, const QJsonObject &reply, bool enable)
    {
        manager.onDPinSet(reply, enable);
    }
    static void onloginAvailabilityChecked(NetworkManager &manager, const QJsonObject &reply)
    {
        manager.onloginAvailabilityChecked(reply);
    }
    static void onLoggedOutNeedSignedUp(NetworkManager &manager) { manager.onLoggedOutNeedSignedUp(QJsonObject()); }
    static void onDevicesGot(NetworkManager &manager, const QJsonObject &reply) { manager.onDevicesGot(reply); }
};
