// Participants of contact and chat objects, with the trust and device-key checks.

#include "client/NetworkManager.h"

#include "client/ProtocolFields.h"
#include "core/Ed25519.h"
#include "core/Logging.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"

#include "ServiceSigningKeyData.h"

#include <QDebug>
#include <QJsonArray>
#include <QThread>

QString NetworkManager::builtInServiceSigningKey()
{
    return QString::fromLatin1(ServiceSigningKeyData::hex);
}

// "chat_participant_ids" decides who is in the result; "chat_participants" only supplies details,
// and an entry whose id is not listed is ignored. Users are shared through knownUsers, so one
// person in several chats is one object. That table holds weak references: the returned hash is
// what keeps a newly made User alive.
QHash<uint, QSharedPointer<User>> NetworkManager::parseParticipants(const QJsonObject &contact)
{
    // knownUsers and the Users made here belong to the worker thread.
    ZELVO_CHECK_THREAD(this);
    const QJsonArray ids = contact.value(QStringLiteral("chat_participant_ids")).toArray();
    const QJsonObject entries = contact.value(QStringLiteral("chat_participants")).toObject();
    const QByteArray myKey = Ed25519::keyFromHex(User::getMyPublicEddsaKey());
    QHash<uint, QSharedPointer<User>> result;

    for (const QJsonValue &idValue : ids) {
        // The entry is looked up by the full id as decimal text, so 42 finds "42", while the
        // tables are keyed by its 32-bit form.
        const quint64 wideId = ProtocolFields::serverIdOf(idValue);
        const uint userId = quint32(wideId);
        QSharedPointer<User> user = knownUsers.value(userId).toStrongRef();
        if (!user) {
            user = QSharedPointer<User>(new User(nullptr), Utils::deleteLaterDeleter);
            user->setId(userId);
            knownUsers.insert(userId, user);
        }
        const QJsonObject entry = entries.value(QString::number(wideId)).toObject();
        // A participant without details still belongs to the result. An existing User keeps all it
        // knew; a new one has just its id.
        if (entry.isEmpty()) {
            result.insert(userId, user);
            continue;
        }
        applyProfile(*user, entry);

        const QString signingKey = entry.value(QStringLiteral("signing_key")).toString();
        // An entry without a signing key leaves the known key and its trust as they were.
        if (!signingKey.isEmpty()) {
            // Trust belongs to one signing key.
            if (signingKey != user->getSigningKey())
                user->setTrusted(false);
            // Set after the comparison above, which needs the old key. A changed key has lost its
            // trust by now and regains it only through a trust signature that covers the new key.
            user->setSigningKey(signingKey);
            if (acceptTrustSignature(userId, entry, Ed25519::keyFromHex(signingKey), myKey))
                user->setTrusted(true);
        }
        // Has to follow setSigningKey, since the check compares the key the User holds now.
        trustServiceAccount(*user);

        // The own devices are signed with the account key, whatever the entry claims.
        const QByteArray signer = userId == User::getMyId() ? myKey : Ed25519::keyFromHex(user->getSigningKey());
        const QJsonObject publicKeys = entry.value(QStringLiteral("public_keys")).toObject();
        const QJsonObject signatures = entry.value(QStringLiteral("public_key_signatures")).toObject();
        // Device ids map to PEM texts, and the signature is found under the same id. A failing
        // device is skipped alone; the others are still added.
        for (auto it = publicKeys.constBegin(); it != publicKeys.constEnd(); ++it) {
            const QString pem = it.value().toString();
            const QString signature = signatures.value(it.key()).toString();
            bool numeric = false;
            const quint32 deviceId = it.key().toUInt(&numeric);
            // The id must be a whole number: "7" becomes device 7, "7a" is refused. The signature
            // must cover the PEM's UTF-8 bytes, as signMyPublicKey produces it.
            if (!numeric || !Ed25519::verify(QByteArray::fromBase64(signature.toLatin1()), pem.toUtf8(), signer)) {
                qCDebug(lcCrypto) << "incorrect or missing signature" << it.key() << signature << signer.toHex();
                continue;
            }
            user->addKey(deviceId, pem);
        }
        result.insert(userId, user);
    }
    return result;
}

// Members missing from the entry overwrite too: no "login" gives an empty login, no "online" means
// offline. For that reason parseParticipants skips empty entries before calling it.
void NetworkManager::applyProfile(User &user, const QJsonObject &entry)
{
    user.setlogin(entry.value(QStringLiteral("login")).toString());
    user.setNickname(entry.value(QStringLiteral("nickname")).toString());
    user.setActivity(entry.value(QStringLiteral("online")).toBool());
    user.setAllowAutoloadImageFromUrl(entry.value(QStringLiteral("allow_images")).toBool());
}

// True when the entry carries this account's own signature over the other user's signing key. Only
// a verified signature reaches the store; without a store the answer is still true, but nothing is
// saved.
bool NetworkManager::acceptTrustSignature(uint userId, const QJsonObject &entry, const QByteArray &signingKey,
                                          const QByteArray &myKey)
{
    if (!entry.contains(QStringLiteral("trust_signature")))
        return false;
    const QByteArray signature =
        QByteArray::fromBase64(entry.value(QStringLiteral("trust_signature")).toString().toLatin1());
    if (!Ed25519::verifyTrust(signature, signingKey, myKey))
        return false;
    if (SQLiteManager *store = SQLiteManager::instance())
        store->saveSigningKey(userId, signingKey, signature);
    return true;
}

// Applies to user id 1 alone, and only while it is untrusted and its key text equals
// serviceSigningKey exactly. The request does not set the flag here, so it is sent again on later
// parses until the account counts as trusted.
void NetworkManager::trustServiceAccount(const User &user)
{
    if (user.getId() == 1 && !user.getTrusted() && !serviceSigningKey.isEmpty()
        && user.getSigningKey() == serviceSigningKey)
        trustUser(1);
}

void NetworkManager::trustUser(uint userId)
{
    if (eddsaSecretKey.isNull())
        return;
    const QSharedPointer<User> user = knownUsers.value(userId).toStrongRef();
    if (!user)
        return;
    // The signature is made over the raw key bytes, not their hex text; a key that does not decode
    // ends the call.
    const QByteArray signingKey = Ed25519::keyFromHex(user->getSigningKey());
    if (signingKey.isEmpty())
        return;
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("trust_user")},
                        {QStringLiteral("user_id"), qint64(userId)},
                        {QStringLiteral("trust_signature"), signatureOf(signingKey, eddsaSecretKey.uconstData())}};
    // The User's trusted flag is not changed here; parseParticipants sets it when an entry brings
    // back a valid trust signature.
    sendRequest(request);
}
