// Completing a log-in: the account database, the account and device keys, and
// their upload.

#include "client/NetworkManager.h"

#include "client/ProtocolFields.h"
#include "core/GlobalSettings.h"
#include "core/Logging.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QJsonObject>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

using namespace ProtocolFields;

namespace {

// Length in bytes of the home key: generateAccountKeys fills this many random bytes, and
// onKeysUpdated refuses to open the database with a key of another size.
constexpr int homeKeyLength = 32;

// Ignores case, so the same hex text matches in upper or lower case. Two empty strings also match,
// so callers must rule out an absent key themselves.
bool sameKey(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// Called when a signing key has to be generated but no password is held. The user gets the same
// text through the log-out and through serverAnswer.
void NetworkManager::requestPassword()
{
    const QString text = loginText(LoginText::PasswordForSigningKey);
    logOut(text, true);
    emit serverAnswer(text, true, false);
}

// Copies from the store into User, and only into fields that are still empty or 0, so values
// already known from the log-in win. Callers run it before saveAccount, which then writes the
// merged values back.
void NetworkManager::saveAccountFromStore(SQLiteManager *store)
{
    if (User::getMyLogin().isEmpty())
        User::setMylogin(store->getMyLogin());
    if (User::getMyDeviceId() == 0)
        User::setMyDeviceId(store->getMyDeviceId());
    if (User::getMyId() == 0)
        User::setMyId(store->getMyId());
}

// Does nothing without a secret key. The bytes handed to the store are a temporary copy, wiped
// afterwards, so eddsaSecretKey itself stays usable.
void NetworkManager::storeEddsaKey(SQLiteManager *store)
{
    if (eddsaSecretKey.isNull())
        return;
    QByteArray copy(eddsaSecretKey.constData(), int(eddsaSecretKey.size()));
    store->saveEd25519Private(copy);
    wipe(copy);
}

// Makes the home key, the signing key and the RSA key in that order, and returns true only when
// all three exist. Each failure has already been reported through failLogin, so the caller just
// stops.
bool NetworkManager::generateAccountKeys()
{
    wipe(homeKey);
    homeKey.resize(homeKeyLength);
    // RAND_bytes returns 1 on success. After any other result the buffer can't be used as a key,
    // so it is wiped before the log-in fails.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(homeKey.data()), homeKeyLength) != 1) {
        wipe(homeKey);
        failLogin(loginText(LoginText::DeviceKeysFailed));
        return false;
    }
    emit eddsaGenerationStart();
    generateEddsaKey();
    // The RSA key is skipped when the signing key failed. The finished signal still follows, so
    // each start signal gets its match before the errors are handled.
    if (!eddsaSecretKey.isNull())
        generateRsaKey();
    emit eddsaGenerationFinished();
    if (eddsaSecretKey.isNull()) {
        releaseHeldPassword();
        failLogin(loginText(LoginText::NoMemoryForPassword));
        return false;
    }
    if (!rsaKey) {
        failLogin(loginText(LoginText::DeviceKeysFailed));
        return false;
    }
    return true;
}

// Takes over the account facts from the reply, then picks a path: no home key means new keys and
// an upload; otherwise the database is opened and first the signing key, then the device key is
// settled. startWithEmptyDatabase runs it a second time with the same reply.
void NetworkManager::completeAuthorization(const QJsonObject &reply, bool newDevice)
{
    ZELVO_CHECK_THREAD(this);
    signedIn = true;
    User::setMyNickname(reply.value(QStringLiteral("nickname")).toString());
    // Signed: the local clock may run ahead of the server's.
    qint64 delta = 0;
    // When the field can't be read as an integer, the previous clock offset stays in force.
    if (integerOf(reply.value(QStringLiteral("time_difference")), &delta, "time_difference"))
        User::setMyDeltaTime(delta);
    User::setAllowNewDevices(reply.value(QStringLiteral("new_devices_allowed")).toBool(false));
    User::setPinSet(reply.value(QStringLiteral("pin_set")).toBool());
    User::setDPinSet(reply.value(QStringLiteral("destruction_pin_set")).toBool());
    if (!newDevice) {
        const QString language = GlobalSettings::instance()->getLanguage();
        // Only the first two characters are compared, so a stored "en_US" matches the language
        // "en" and sends nothing.
        if (reply.value(QStringLiteral("device_locale")).toString().left(2) != language)
            setDeviceLocale(language);
    }
    releaseSessionKeys();

    const QString serverSigningKey = reply.value(QStringLiteral("signing_key")).toString();
    // The mere presence of "signing_key_updated" counts, even with the value false. An empty
    // server key also sets this, which keeps settleSigningKey from accepting a match of two empty
    // keys.
    const bool signingKeyWanted =
        reply.contains(QStringLiteral("signing_key_updated")) || serverSigningKey.isEmpty();
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;

    if (reply.value(QStringLiteral("home_key")).toString().isEmpty()) {
        // The server holds no home key for the account: a new one, new keys, all uploaded.
        if (heldPassword.isNull()) {
            requestPassword();
            return;
        }
        // The database is not opened on this path. onKeysUpdated opens it with the new homeKey
        // once the server has accepted the upload.
        if (generateAccountKeys())
            updateKeys(hexOf(homeKey), User::getMyPublicKey(), true, signingKeyWanted, newDevice);
        return;
    }

    if (!openAccountDatabase(store, reply)) {
        if (store->databaseDamaged()) {
            // The reply carries the home key and the account facts, so keeping it lets
            // startWithEmptyDatabase finish this log-in without asking the server again.
            damagedDatabaseLogin = reply;
            damagedDatabaseNewDevice = newDevice;
            emit databaseDamaged(store->getErrorString());
        }
        return;
    }
    bool fromStore = false;
    bool sendEddsa = false;
    if (!settleSigningKey(serverSigningKey, signingKeyWanted, &fromStore, &sendEddsa))
        return;
    settleDeviceKey(store, reply, fromStore, sendEddsa, newDevice);
}

void NetworkManager::startWithEmptyDatabase()
{
    ZELVO_CHECK_THREAD(this);
    // The member is cleared before the replay because completeAuthorization may fill it again if
    // the database turns out damaged once more. Clearing it afterwards would lose that new reply.
    const QJsonObject reply = damagedDatabaseLogin;
    damagedDatabaseLogin = QJsonObject();
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    if (!store->setDamagedDatabaseAside()) {
        emit serverAnswer(store->getErrorString(), false, false);
        return;
    }
    // Without the reply (the connection went since), the next log-in starts empty.
    if (!reply.isEmpty())
        completeAuthorization(reply, damagedDatabaseNewDevice);
    // Released last, since the replay may need the held password to generate the signing key.
    releaseHeldPassword();
}

// Opens the database with the home key from the reply and loads the stored keys into the members.
// A false return means the user has been told already; the caller only checks for damage.
bool NetworkManager::openAccountDatabase(SQLiteManager *store, const QJsonObject &reply)
{
    QByteArray key;
    if (!decodeKey(reply.value(QStringLiteral("home_key")), &key)) {
        qCWarning(lcProtocol) << "The log-in reply has no usable home key";
        failLogin(loginText(LoginText::InvalidKey));
        return false;
    }
    // data() on the non-const copy detaches it, so wiping databaseKey leaves key intact for
    // homeKey below.
    QByteArray databaseKey = key;
    bool newDatabase = false;
    const bool opened = store->initDatabase(User::getMyLogin(), databaseKey.data(), newDatabase);
    wipe(databaseKey);
    if (!opened) {
        wipe(key);
        emit serverAnswer(store->getErrorString(), false, false);
        return false;
    }

    store->beginTransaction();
    saveAccountFromStore(store);
    emit loggedin(User::getMyLogin());
    store->saveAccount(User::getMyLogin(), User::getMyId(), User::getMyDeviceId());
    qint64 lastMessageId = 0;
    // Negative values are raised to 0, because -1 cast to qulonglong would become
    // 18446744073709551615. Without a readable number the counter is left alone.
    if (integerOf(reply.value(QStringLiteral("client_message_id")), &lastMessageId, "client_message_id"))
        store->updateAutoincrementValue(qulonglong(qMax<qint64>(0, lastMessageId)));
    wipe(homeKey);
    homeKey = key;
    rsaKey = store->getKeys();
    // The store returns a new[] array that belongs to this method: it is wiped before delete[] so
    // the secret does not linger in freed memory. A null result leaves eddsaSecretKey as it was.
    if (unsigned char *stored = store->getEd25519Private()) {
        eddsaSecretKey = SecretBytes(stored, crypto_sign_SECRETKEYBYTES);
        wipe(stored, crypto_sign_SECRETKEYBYTES);
        delete[] stored;
    }
    User::setMyPublicEddsaKey(store->getEd25519Public());
    store->endTransaction();
    return true;
}

// Keeps the loaded signing key if it matches the server's and no new one is wanted; otherwise
// generates one, which needs the held password. fromStore tells that the key is in the database
// already, sendEddsa that it must be uploaded. If the generated key equals the server's and none
// was wanted, both stay false.
bool NetworkManager::settleSigningKey(const QString &serverSigningKey, bool signingKeyWanted,
                                      bool *fromStore, bool *sendEddsa)
{
    *fromStore = false;
    *sendEddsa = false;
    if (!eddsaSecretKey.isNull() && sameKey(User::getMyPublicEddsaKey(), serverSigningKey)
        && !signingKeyWanted) {
        *fromStore = true;
    } else if (!heldPassword.isNull()) {
        emit eddsaGenerationStart();
        generateEddsaKey();
        emit eddsaGenerationFinished();
        if (eddsaSecretKey.isNull()) {
            releaseHeldPassword();
            failLogin(loginText(LoginText::NoMemoryForPassword));
            return false;
        }
        *sendEddsa = signingKeyWanted || !sameKey(User::getMyPublicEddsaKey(), serverSigningKey);
    } else {
        requestPassword();
        return false;
    }
    return true;
}

void NetworkManager::settleDeviceKey(SQLiteManager *store, const QJsonObject &reply, bool fromStore,
                                     bool sendEddsa, bool newDevice)
{
    // Without a stored RSA key this device gets a new one, and the home key is sent again along
    // with a reset of the client message id.
    if (!rsaKey) {
        generateRsaKey();
        if (!rsaKey) {
            failLogin(loginText(LoginText::DeviceKeysFailed));
            return;
        }
        updateKeys(hexOf(homeKey), User::getMyPublicKey(), true, sendEddsa, newDevice);
        deviceInfoPending = true;
        return;
    }

    // The public key and its signature are refreshed first, because the hash comparison and
    // updateKeys read them from User.
    User::setMyPublicKey(publicKeyFromRsa(rsaKey));
    signMyPublicKey();
    if (!sameKey(User::getMyPulicKeyHash(), reply.value(QStringLiteral("public_key_hash")).toString())
        || sendEddsa) {
        updateKeys(QString(), User::getMyPublicKey(), false, sendEddsa, newDevice);
    } else if (reply.value(QStringLiteral("public_key_signed")).toBool()) {
        // The server already has everything, so no upload follows and onKeysUpdated won't run. A
        // signing key generated during this log-in must therefore be stored here, and the
        // completion signals sent from here.
        if (!fromStore) {
            storeEddsaKey(store);
            store->saveEd25519Public(User::getMyPublicEddsaKey());
        }
        emit loginComplete(true);
        emit loggedin(User::getMyLogin());
    } else {
        updateKeys(QString(), QString(), false, newDevice, false);
    }
}

// Builds one request from whatever is given: empty strings and false flags leave their fields out.
// The results are stored only when onKeysUpdated handles the reply.
void NetworkManager::updateKeys(QString key, QString pubkey, bool resetMsgId, bool sendEddsa, bool sendDeviceInfo)
{
    ZELVO_CHECK_THREAD(this);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("update_keys")},
                        {QStringLiteral("guid"), hexOf(guid)}};
    if (!key.isEmpty())
        request.insert(QStringLiteral("home_key"), key);
    if (!pubkey.isEmpty())
        request.insert(QStringLiteral("public_key"), pubkey);
    if (resetMsgId)
        request.insert(QStringLiteral("reset_client_message_id"), true);
    const QString signature = User::getMyPublicKeySign();
    if (!signature.isEmpty())
        request.insert(QStringLiteral("public_key_signature"), signature);
    if (sendDeviceInfo) {
        request.insert(QStringLiteral("device_name"), deviceName);
        request.insert(QStringLiteral("device_description"), deviceDescription);
        request.insert(QStringLiteral("device_locale"), GlobalSettings::instance()->getLanguage());
    }
    if (sendEddsa) {
        const QString signingKey = User::getMyPublicEddsaKey();
        if (!signingKey.isEmpty())
            request.insert(QStringLiteral("signing_key"), signingKey);
        SQLiteManager *store = SQLiteManager::instance();
        // Signatures made with an earlier signing key don't verify against a new one, so the
        // account's device keys and the other users' signing keys are signed again in the same
        // request.
        if (!eddsaSecretKey.isNull() && store) {
            QJsonObject deviceSignatures;
            const QHash<quint32, QString> deviceKeys = store->getUserKeys(User::getMyId());
            // Device keys are signed as the UTF-8 bytes of their text, whereas the trust
            // signatures below cover the raw key bytes. Mixing the two up would make verification
            // fail.
            for (auto it = deviceKeys.constBegin(); it != deviceKeys.constEnd(); ++it)
                deviceSignatures.insert(QString::number(it.key()), signatureOf(it.value().toUtf8(), eddsaSecretKey.uconstData()));
            if (!deviceSignatures.isEmpty())
                request.insert(QStringLiteral("public_key_signatures"), deviceSignatures);

            QJsonObject trustSignatures;
            const auto signingKeys = store->getSigningKeys();
            for (auto it = signingKeys.constBegin(); it != signingKeys.constEnd(); ++it) {
                const QByteArray &userKey = it.value().first;
                if (userKey.isEmpty())
                    continue;
                qCDebug(lcProtocol) << "Re-signing trust in" << it.key() << userKey.toHex() << it.value().second.toHex();
                const QString trust = signatureOf(userKey, eddsaSecretKey.uconstData());
                // The signature is decoded from base64 for the store, while the request carries
                // the text form.
                store->saveSigningKey(it.key(), userKey, QByteArray::fromBase64(trust.toLatin1()));
                trustSignatures.insert(QString::number(it.key()), trust);
            }
            if (!trustSignatures.isEmpty())
                request.insert(QStringLiteral("trust_signatures"), trustSignatures);
        }
    }
    sendRequest(request, [this](const QJsonObject &reply) { onKeysUpdated(reply); });
}

void NetworkManager::updateKeys(QString key, QString pubkey, bool resetMsgId, bool sendEddsa)
{
    updateKeys(key, pubkey, resetMsgId, sendEddsa, false);
}

void NetworkManager::updateKeys(QString key, QString pubkey, bool resetMsgId)
{
    updateKeys(key, pubkey, resetMsgId, false, false);
}

// Last step of a log-in that uploaded keys: takes over the device id and session key, opens the
// database, saves the account and keys, then announces completion. After an error reply nothing is
// stored.
void NetworkManager::onKeysUpdated(const QJsonObject &reply)
{
    ZELVO_CHECK_THREAD(this);
    if (isError(reply)) {
        emit serverAnswer(loginText(LoginText::KeysNotSaved), false, false);
        return;
    }
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    const quint32 deviceId = idOf(reply.value(QStringLiteral("device_id")));
    if (deviceId != 0) {
        User::setMyDeviceId(deviceId);
        const QJsonValue sessionValue = reply.value(QStringLiteral("session_key"));
        if (!sessionValue.toString().isEmpty()) {
            QByteArray sessionKey;
            if (!decodeKey(sessionValue, &sessionKey)) {
                qCWarning(lcProtocol) << "The key upload reply has no usable session key";
                failLogin(loginText(LoginText::InvalidKey));
                return;
            }
            store->saveSessionPass(sessionKey);
            wipe(sessionKey);
        }
    }
    // initDatabase receives only a pointer, without a length, so the size has to be checked here.
    if (homeKey.size() != homeKeyLength) {
        // Only a log-out between the upload and its reply takes the key away.
        qCWarning(lcProtocol) << "No home key for the account database";
        failLogin(loginText(LoginText::DatabaseError));
        return;
    }
    QByteArray databaseKey = homeKey;
    bool newDatabase = false;
    const bool opened = store->initDatabase(QString(), databaseKey.data(), newDatabase);
    wipe(databaseKey);
    if (!opened) {
        emit serverAnswer(store->getErrorString(), false, false);
        return;
    }

    store->beginTransaction();
    // Filling the gaps first keeps saveAccount from overwriting a stored login or id with an empty
    // or zero one.
    saveAccountFromStore(store);
    store->saveAccount(User::getMyLogin(), User::getMyId(), User::getMyDeviceId());
    store->saveKeys(rsaKey);
    store->saveEd25519Public(User::getMyPublicEddsaKey());
    storeEddsaKey(store);
    store->endTransaction();
    // Emitted after the transaction has ended, so receivers find the account and keys already
    // written.
    emit loginComplete(true);
    emit loggedin(User::getMyLogin());
}
