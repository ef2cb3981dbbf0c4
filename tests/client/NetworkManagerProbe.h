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
    static bool deviceInfoPending(const NetworkManager &manager) { return manager.deviceInfoPending; }
    static void setDeviceInfoPending(NetworkManager &manager, bool pending)
    {
        manager.deviceInfoPending = pending;
    }
    // Fills the session's secrets with stand-ins: a signing key, a PIN and one cached chat key.
    static void holdSecrets(NetworkManager &manager)
    {
        manager.eddsaSecretKey = new unsigned char[64]();
        manager.heldPin = new char[4]{'1', '2', '3', '4'};
        manager.heldPinLength = 4;
        const unsigned char key[CachedKey::keyLength] = {1};
        auto *cached = new CachedKey;
        cached->storeKey(5, key);
        manager.messageKeyCache.insert(3, cached);
    }
    static bool holdsSessionSecrets(const NetworkManager &manager)
    {
        return manager.eddsaSecretKey || manager.rsaKey || !manager.messageKeyCache.isEmpty();
    }
    static bool holdsPin(const NetworkManager &manager) { return manager.heldPin || manager.heldPinLength; }
    static bool manualDisconnect(const NetworkManager &manager) { return manager.manualDisconnect; }

    // Sign-in state.
    static void holdPassword(NetworkManager &manager, const QByteArray &password)
    {
        manager.releaseHeldPassword();
        manager.heldPassword = new char[size_t(password.size())];
        std::copy(password.begin(), password.end(), manager.heldPassword);
        manager.heldPasswordLength = size_t(password.size());
    }
    static bool holdsPassword(const NetworkManager &manager)
    {
        return manager.heldPassword || manager.heldPasswordLength;
    }
    static void holdPin(NetworkManager &manager, const QByteArray &pin)
    {
        manager.releaseHeldPin();
        manager.heldPin = new char[size_t(pin.size())];
        std::copy(pin.begin(), pin.end(), manager.heldPin);
        manager.heldPinLength = pin.size();
    }
    static bool signedIn(const NetworkManager &manager) { return manager.signedIn; }
    static void setSignedIn(NetworkManager &manager, bool value) { manager.signedIn = value; }
    static void onSignedIn(NetworkManager &manager, const QJsonObject &reply) { manager.onSignedIn(reply, true); }
    static void onSignedUp(NetworkManager &manager, const QJsonObject &reply) { manager.onSignedUp(reply); }
    static bool holdsAccountKey(const NetworkManager &manager) { return manager.eddsaSecretKey; }
    static QByteArray accountSecretKey(const NetworkManager &manager)
    {
        return manager.eddsaSecretKey ? QByteArray(reinterpret_cast<const char *>(manager.eddsaSecretKey), 64)
                                      : QByteArray();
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
    // The account's Ed25519 secret key, 64 bytes.
    static void setAccountSecretKey(NetworkManager &manager, const QByteArray &secret)
    {
        delete[] manager.eddsaSecretKey;
        manager.eddsaSecretKey = new unsigned char[64];
        std::copy(secret.begin(), secret.begin() + 64, manager.eddsaSecretKey);
    }

    // Adds a handler to the pushed-event table, standing in for a real event.
    static void onEvent(NetworkManager &manager, const QString &event,
                        std::function<void(const QJsonObject &)> handler)
    {
        manager.eventHandlers.insert(event, std::move(handler));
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
};
