// Pushed events about device keys, users, trust and the image-autoload list.

#include "client/NetworkManager.h"

#include "client/ProtocolFields.h"
#include "core/Device.h"
#include "core/Ed25519.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QJsonArray>
#include <QSet>

using namespace ProtocolFields;

namespace {

// Applies pushed events about people: device keys, nicknames, presence, signing keys, trust and
// image autoloading. knownUsers holds weak references, so the handlers promote an entry with
// toStrongRef() and do without the user when the object is gone. Device keys and nicknames of the
// own account go to the static data of User, those of others to their User object. Device keys and
// trust marks are taken over only after an Ed25519 check; a new signing key withdraws trust until
// another trust event passes that check.
quint32 userIdOf(const QJsonObject &event)
{
    return idOf(event.value(QStringLiteral("user_id")));
}

QByteArray base64Of(const QJsonObject &event, const QString &member)
{
    return QByteArray::fromBase64(event.value(member).toString().toLatin1());
}

} // namespace

void NetworkManager::onDeviceKeyUpdated(const QJsonObject &event)
{
    const QString pem = event.value(QStringLiteral("public_key")).toString();
    const QString signatureText = event.value(QStringLiteral("public_key_signature")).toString();
    // An unsigned key is dropped before anything is stored or announced.
    if (signatureText.isEmpty())
        return;
    const QByteArray signature = QByteArray::fromBase64(signatureText.toLatin1());
    const quint32 deviceId = idOf(event.value(QStringLiteral("device_id")));
    const quint32 userId = userIdOf(event);

    if (userId != User::getMyId()) {
        const QSharedPointer<User> user = knownUsers.value(userId).toStrongRef();
        // The signature covers the PEM text exactly as it arrived, taken as UTF-8 bytes. Trimming
        // or reformatting the text before this check would make valid signatures fail.
        if (!user || !Ed25519::verify(signature, pem.toUtf8(), Ed25519::keyFromHex(user->getSigningKey())))
            return;
        user->addKey(deviceId, pem);
        return;
    }

    // The own devices are signed with the account key, whatever the event claims.
    if (!Ed25519::verify(signature, pem.toUtf8(), Ed25519::keyFromHex(User::getMyPublicEddsaKey())))
        return;
    User::addMyKey(deviceId, pem);
    emit myKeysUpdated();
    // A device already listed only has its key replaced. The record below is built just for an id
    // seen for the first time.
    if (User::getMyDevices().contains(deviceId))
        return;
    // When the last reference goes, the Device is handed to Utils::deleteLaterDeleter instead of a
    // plain delete.
    QSharedPointer<Device> device(new Device, &Utils::deleteLaterDeleter);
    device->setId(deviceId);
    device->setOnline(true);
    device->setLoggedIn(true);
    device->setLocked(false);
    device->setIp(event.value(QStringLiteral("ip")).toString());
    device->setCreationTime(idOf(event.value(QStringLiteral("time_created"))));
    qint64 lastAuthorized = 0;
    // If integerOf rejects the field, the setter is skipped and the new Device keeps its initial
    // value.
    if (integerOf(event.value(QStringLiteral("time_last_authorized")), &lastAuthorized, "time_last_authorized"))
        device->setLastAuthorizeTime(quint32(lastAuthorized));
    User::addMyDevice(device);
    emit devicesUpdated();
}

void NetworkManager::onNicknameSet(const QJsonObject &event)
{
    const quint32 userId = userIdOf(event);
    const QString nickname = event.value(QStringLiteral("nickname")).toString();
    if (userId == User::getMyId()) {
        User::setMyNickname(nickname);
        emit nicknameUpdated();
        return;
    }
    // With the object gone there is nothing to rename, so the entry left in the map is dropped
    // instead.
    if (const QSharedPointer<User> user = knownUsers.value(userId).toStrongRef())
        user->setNickname(nickname);
    else
        knownUsers.remove(userId);
}

void NetworkManager::onUserActivity(const QJsonObject &event, bool online)
{
    const quint32 userId = userIdOf(event);
    const QSharedPointer<User> user = knownUsers.value(userId).toStrongRef();
    if (!user) {
        knownUsers.remove(userId);
        return;
    }
    user->setActivity(online);
    // Only a one-to-one chat shows the user's presence.
    if (user->getMainChat())
        emit activityChanged();
}

void NetworkManager::onSigningKeyUpdated(const QJsonObject &event)
{
    const quint32 userId = userIdOf(event);
    const QSharedPointer<User> user = knownUsers.value(userId).toStrongRef();
    if (!user)
        return;
    // Trust belonged to the old key.
    user->setTrusted(false);
    // Empty arrays replace the stored key and trust signature, so the database no longer holds the
    // signature made for the old key. onUserTrusted fills both again.
    if (SQLiteManager *store = SQLiteManager::instance())
        store->saveSigningKey(userId, QByteArray(), QByteArray());
    user->setSigningKey(event.value(QStringLiteral("signing_key")).toString());
}

void NetworkManager::onUserTrusted(const QJsonObject &event)
{
    const quint32 userId = userIdOf(event);
    const QSharedPointer<User> user = knownUsers.value(userId).toStrongRef();
    if (!user)
        return;
    const QByteArray signingKey = Ed25519::keyFromHex(user->getSigningKey());
    const QByteArray signature = base64Of(event, QStringLiteral("trust_signature"));
    // The mark is checked against the user's current signing key and the own account's public key,
    // so the handler needs both keys in place before it can accept trust.
    if (!Ed25519::verifyTrust(signature, signingKey, Ed25519::keyFromHex(User::getMyPublicEddsaKey())))
        return;
    user->setTrusted(true);
    // Stores the very key bytes and signature that passed the check above, so that the saved pair
    // belongs together.
    if (SQLiteManager *store = SQLiteManager::instance())
        store->saveSigningKey(userId, signingKey, signature);
}

void NetworkManager::onImageUsersSet(const QJsonObject &event)
{
    // The set merges duplicates and makes the test in the loop below cheap: [3, 3, 8] becomes {3,
    // 8}. Ids that are not in knownUsers have no effect.
    QSet<quint32> allowed;
    const QJsonArray ids = event.value(QStringLiteral("user_ids")).toArray();
    for (const QJsonValue &id : ids)
        allowed.insert(idOf(id));
    for (auto it = knownUsers.constBegin(); it != knownUsers.constEnd(); ++it) {
        if (!allowed.contains(it.key()))
            continue;
        // An entry whose user is gone is passed over and not removed, because removing it here
        // would disturb the iteration over the map.
        if (const QSharedPointer<User> user = it.value().toStrongRef())
            user->setAllowAutoloadImageFromUrl(true);
    }
    // Sent even if no user matched, and with the whole map, not just the users that changed.
    emit replyUserList(knownUsers);
}
