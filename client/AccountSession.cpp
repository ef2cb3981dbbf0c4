/*
 * Takes a connection from connected to signed in and back: sign-up, sign-in by password, resume by
 * stored session key, and the clean-up when connection or account goes. Successful sign-in and
 * resume replies meet in completeAuthorization, which opens the account database and settles the
 * signing and device keys; sign-up makes its keys directly. Missing or changed keys go out through
 * updateKeys, and onKeysUpdated then stores them and reports the log-in complete. A generation
 * counter ties log-in replies to the latest attempt. Keys, held password, held PIN and log-in
 * state sit in the shared NetworkContext.
 */
#include "client/AccountSession.h"

#include "client/AccountKeys.h"
#include "client/CachedKey.h"
#include "client/ContactDirectory.h"
#include "client/DeliveryMarks.h"
#include "client/HistorySync.h"
#include "client/MessageCodec.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "client/NetworkManager.h"
#include "client/Outbox.h"
#include "client/ProtocolFields.h"
#include "client/SentConfirmations.h"
#include "client/StickerSync.h"
#include "core/Argon2i.h"
#include "core/Crypto.h"
#include "core/GlobalSettings.h"
#include "core/LogSafe.h"
#include "core/Logging.h"
#include "core/RunOnThread.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "services/FileTransferer.h"
#include "store/SQLiteManager.h"
#include "transport/WebSocket.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <iterator>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sodium.h>

// Sign-up and sign-in with login and password, and their replies.

AccountSession::AccountSession(NetworkContext &ctx)
    : ctx(ctx)
    , nm(ctx.front)
{
}

AccountSession::~AccountSession() = default;

using namespace ProtocolFields;

namespace {
constexpr int keyLength = 32;

// Indexed by LoginText; NetworkManager::tr() translates them where they are shown.
const char *const loginTexts[] = {
    QT_TRANSLATE_NOOP("NetworkManager", "The server sent an invalid key."),
    QT_TRANSLATE_NOOP("NetworkManager", "Not enough memory to protect the password. Close other programs and try again."),
    QT_TRANSLATE_NOOP("NetworkManager", "Could not generate the device keys."),
    QT_TRANSLATE_NOOP("NetworkManager", "Please authorize with your password to generate signing-key"),
    QT_TRANSLATE_NOOP("NetworkManager", "failed to save local db key"),
    QT_TRANSLATE_NOOP("NetworkManager", "Unknown database error"),
    QT_TRANSLATE_NOOP("NetworkManager", "Please wait"),
    QT_TRANSLATE_NOOP("NetworkManager", "Authorization error. Session invalid"),
    QT_TRANSLATE_NOOP("NetworkManager", "Zelvo update required"),
    QT_TRANSLATE_NOOP("NetworkManager", "Incorrect PIN. %0 attempts left"),
    QT_TRANSLATE_NOOP("NetworkManager", "Please, entern PIN."),
    QT_TRANSLATE_NOOP("NetworkManager", "Error. Device is locked."),
    QT_TRANSLATE_NOOP("NetworkManager", "Please, enter your password."),
    QT_TRANSLATE_NOOP("NetworkManager", "User already exist"),
    QT_TRANSLATE_NOOP("NetworkManager", "Unknown error."),
    QT_TRANSLATE_NOOP("NetworkManager", "Incorrect password."),
    QT_TRANSLATE_NOOP("NetworkManager", "Error. Too many request. Try at %0"),
    QT_TRANSLATE_NOOP("NetworkManager", "New device is not allowed."),
};
} // namespace

QString AccountSession::loginText(LoginText text)
{
    // The assert compares the table's size with the last enumerator, so it catches a missing text
    // but not two in the wrong order. A LoginText added after NewDeviceNotAllowed has to be named
    // here. Texts with %0 are returned unfilled, for the caller's arg().
    static_assert(std::size(loginTexts) == size_t(LoginText::NewDeviceNotAllowed) + 1,
                  "one text for each LoginText");
    return NetworkManager::tr(loginTexts[int(text)]);
}

// Accepts exactly 64 hex digits in either case. The digits are checked by hand because
// QByteArray::fromHex skips characters that are not hex instead of failing, which would give a
// shorter key. On a rejected text *key is left as it was.
bool AccountSession::decodeKey(const QJsonValue &value, SecretBytes *key)
{
    const QString text = value.toString();
    if (text.size() != 2 * keyLength)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    *key = SecretBytes(QByteArray::fromHex(text.toLatin1()));
    return key->size() == size_t(keyLength);
}

void AccountSession::failLogin(const QString &text)
{
    emit nm.serverAnswer(text, false, false);
    emit nm.loginComplete(false);
}

AccountSession::ReplyCallback AccountSession::newLogin(const char *action,
                                                      std::function<void(const QJsonObject &)> handler)
{
    // Begins a new attempt, which makes the replies of earlier ones stale. sign_up, sign_in and
    // authorize come through here; update_keys uses forCurrentLogin alone, since it continues the
    // attempt under way and must not invalidate it.
    ++loginGeneration;
    // The device's identity is settled anew: nothing the user writes leaves before this
    // log-in completes.
    if (ctx.isSignedIn())
        ctx.setLoginState(NetworkContext::LoginState::Authorized);
    return forCurrentLogin(action, std::move(handler));
}

AccountSession::ReplyCallback AccountSession::forCurrentLogin(const char *action,
                                                             std::function<void(const QJsonObject &)> handler)
{
    // A resume and a sign-in may overlap (the login page is live while the stored session
    // resumes): the server answers both, and only the later request speaks for the device
    // now. Acting on the earlier one's reply would undo what the later one set up.
    return [this, action, generation = loginGeneration, handler = std::move(handler)](const QJsonObject &reply) {
        // With a resume sent as generation 5 and a sign-in as 6, the resume's reply finds 5 != 6
        // and is dropped. action was kept as a bare pointer and is read only now, so callers have
        // to pass a string literal.
        if (generation != loginGeneration) {
            qCInfo(lcProtocol) << "Reply to" << action << "ignored: a later log-in request superseded it";
            return;
        }
        handler(reply);
    };
}

void AccountSession::releaseHeldPassword()
{
    ctx.heldPassword.clear();
}

// Called early by the three log-in reply handlers. A reply of another type, an empty one included,
// ends the run of refusals, so the next irrelevant_request may again reconnect at once.
void AccountSession::noteIrrelevantRequest(const QString &type)
{
    if (!type.contains(QLatin1String("irrelevant_request")))
        reconnectedAtOnce = false;
}

// Answers the server's refusal of a log-in request in one of three ways: an authorized client logs
// out, the first refusal in a row reconnects immediately, and a further one waits for the
// reconnect timer, if there is one. Returns true only for the log-out, so a caller knows whether
// the account has been dealt with.
bool AccountSession::dropIrrelevantRequest()
{
    if (ctx.isAuthorized()) {
        logOut(NetworkManager::tr("Successfully logged out"), true);
        return true;
    }
    if (!reconnectedAtOnce || !reconnectTimer) {
        reconnectedAtOnce = true;
        reconnectToServer();
    } else {
        // The same request on a new connection met the same answer: renewing the
        // connection at once again would only repeat it as fast as the server replies.
        qCInfo(lcProtocol) << "The server keeps refusing the log-in request; reconnecting on the timer";
        manualDisconnect = false;
        reconnectTimer->start();
        emit nm.reconnecting();
    }
    return false;
}

void AccountSession::clearPin()
{
    releaseHeldPin();
}

void AccountSession::clearPass()
{
    releaseHeldPassword();
}

void AccountSession::checkloginAvailability(QString login)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("check_login_availability")},
                        {QStringLiteral("login"), login}};
    ctx.sendRequest(request);
}

void AccountSession::onloginAvailabilityChecked(const QJsonObject &reply)
{
    if (isError(reply))
        emit nm.loginAvailable(false);
    else
        emit nm.loginAvailable(reply.value(QStringLiteral("available")).toBool(false));
}

// Signs in again with the password still held, under the login User knows. ctx.oldGuid goes as
// guid and ctx.guid as new_guid, unlike the login page's sign-in, which sends ctx.guid as guid.
void AccountSession::onLoggedOutNeedSignedUp(const QJsonObject &reply)
{
    Q_UNUSED(reply)
    const QString login = User::getMyLogin();
    // The held password stays held: the sign-in reply releases it.
    const QString passkey = heldPasskey(login);
    if (passkey.isEmpty())
        return;
    QJsonObject request{
        {QStringLiteral("action"), QStringLiteral("sign_in")},
        {QStringLiteral("protocol"), protocolVersion},
        {QStringLiteral("app"), QStringLiteral("Zelvo PC MACOS %0").arg(QCoreApplication::applicationVersion())},
        {QStringLiteral("client_time"), QDateTime::currentMSecsSinceEpoch()},
        {QStringLiteral("login"), login},
        {QStringLiteral("passkey"), passkey},
        {QStringLiteral("guid"), hexOf(ctx.oldGuid)},
        {QStringLiteral("new_guid"), hexOf(ctx.guid)},
    };
    // The id is remembered so that onConnected can see a password log-in waiting for its reply and
    // leave out the session resume.
    passwordLoginRequest =
        ctx.sendRequest(request, newLogin("sign_in", [this](const QJsonObject &reply) { onSignedIn(reply, false); }));
}

void AccountSession::holdPassword(char *pass, size_t passLen)
{
    ctx.heldPassword = SecretBytes::adopt(pass, passLen);
}

// Returns the passkey of the held password as 64 hex digits. An empty result means that the
// derivation failed, the password has been released and the user has been told, so the callers
// just return. Argon2i blocks the thread meanwhile.
QString AccountSession::heldPasskey(const QString &login)
{
    const SecretBytes passkey(AccountKeys::generatePasshash(login, ctx.heldPassword.constData(), ctx.heldPassword.size()));
    if (passkey.size() == 0) {
        // Nothing can be sent without the passkey; the password goes at once.
        releaseHeldPassword();
        failLogin(loginText(LoginText::NoMemoryForPassword));
        return QString();
    }
    return hexOf(passkey.view());
}

void AccountSession::signUp(QString login, char *pass, size_t passLen)
{
    ZELVO_CHECK_THREAD(&nm);
    // Nothing of an account this client held before may carry into this one.
    clearAccountData();
    // Has to follow the clean-up above, which releases any held password and would take this one
    // with it.
    holdPassword(pass, passLen);
    const QString passkey = heldPasskey(login);
    if (passkey.isEmpty())
        return;
    QJsonObject request = loginRequest(QStringLiteral("sign_up"));
    request.insert(QStringLiteral("app"), QStringLiteral("Zelvo PC %0").arg(QCoreApplication::applicationVersion()));
    request.insert(QStringLiteral("login"), login);
    request.insert(QStringLiteral("passkey"), passkey);
    // Set before the reply because onSignedUp derives the signing key, whose salt comes from
    // User::getMyLogin. It also has to come after clearAccountData, which clears the user.
    User::setMylogin(login);
    passwordLoginRequest =
        ctx.sendRequest(request, newLogin("sign_up", [this](const QJsonObject &reply) { onSignedUp(reply); }));
}

void AccountSession::signIn(QString login, char *pass, size_t passLen, char *pin, int pin_len)
{
    ZELVO_CHECK_THREAD(&nm);
    // A sign-in as another account than the one held starts from nothing of that one (its
    // unsent messages wait in its own database). The same account's (the login page is live
    // while its session resumes) keeps what the resume set up.
    if (login != User::getMyLogin())
        clearAccountData();
    holdPassword(pass, passLen);
    signInWithHeldPassword(login, pin, pin_len);
}

// Builds the sign-in request from the password already held, so it can be sent without the user
// typing it again. pin may be null, and the request then has no pin member.
void AccountSession::signInWithHeldPassword(const QString &login, const char *pin, int pin_len)
{
    EVP_PKEY_free(ctx.rsaKey);
    ctx.rsaKey = nullptr;
    const QString passkey = heldPasskey(login);
    if (passkey.isEmpty())
        return;
    QJsonObject request = loginRequest(QStringLiteral("sign_in"));
    request.insert(QStringLiteral("login"), login);
    request.insert(QStringLiteral("passkey"), passkey);
    request.insert(QStringLiteral("require_pin"), true);
    request.insert(QStringLiteral("guid"), hexOf(ctx.guid));
    if (pin)
        request.insert(QStringLiteral("pin"), pinText(pin, pin_len));
    // The log-in keeps only what the store and the reply give it (a new device keeps no
    // device id of another account).
    User::clearMyUser();
    // Put back straight after the clearing: the database is opened under this login and the
    // signing key is salted with it.
    User::setMylogin(login);
    passwordLoginRequest =
        ctx.sendRequest(request, newLogin("sign_in", [this](const QJsonObject &reply) { onSignedIn(reply, true); }));
}

// On success this saves the session key, makes the account's keys and uploads them. The log-in is
// not complete yet: onKeysUpdated opens the database with the new home key and reports it. The
// password is released at the end of every branch, after the key derivation that needs it.
void AccountSession::onSignedUp(const QJsonObject &reply)
{
    const QString type = reply.value(QStringLiteral("type")).toString();
    noteIrrelevantRequest(type);
    SecretBytes sessionKey;
    if (isError(reply)) {
        if (hasErrorCode(reply, "irrelevant_request")) {
            dropIrrelevantRequest();
        } else if (type == QLatin1String("malformed_request.login.invalid")) {
            emit nm.serverAnswer(loginText(LoginText::UserExists), false, false);
        } else {
            emit nm.serverAnswer(loginText(LoginText::UnknownError), false, false);
        }
    } else if (!decodeKey(reply.value(QStringLiteral("session_key")), &sessionKey)) {
        qCWarning(lcProtocol) << "The sign-up reply has no usable session key";
        failLogin(loginText(LoginText::InvalidKey));
    } else {
        ctx.setLoginState(NetworkContext::LoginState::Authorized);
        User::setMyId(idOf(reply.value(QStringLiteral("user_id"))));
        User::setMyDeviceId(idOf(reply.value(QStringLiteral("device_id"))));
        qint64 delta = 0;
        if (integerOf(reply.value(QStringLiteral("time_difference")), &delta, "time_difference"))
            User::setMyDeltaTime(delta);
        // onConnected reads this back to resume the session after a reconnection.
        if (SQLiteManager *store = SQLiteManager::instance())
            store->saveSessionPass(sessionKey.view());
        sessionKey.clear();

        if (generateAccountKeys()) {
            // The three flags restart the message ids, send the signing key and send the device's
            // name, description and locale; a new account needs them all.
            updateKeys(hexOf(homeKey.view()), User::getMyPublicKey(), true, true, true);
            deviceInfoPending = true;
        }
    }
    releaseHeldPassword();
}

// The reply's device_id decides the path: a known device gets its session key here, while 0 means
// a new device, whose id and session key onKeysUpdated takes from a later reply. Of the refusals,
// only a missing PIN and a wrong PIN with attempts left return early and keep the password,
// because the sign-in is to be repeated with it.
void AccountSession::onSignedIn(const QJsonObject &reply, bool fromLoginPage)
{
    Q_UNUSED(fromLoginPage)
    noteIrrelevantRequest(reply.value(QStringLiteral("type")).toString());
    if (isError(reply)) {
        qint64 attempts = 0;
        if (!integerOf(reply.value(QStringLiteral("attempts_left")), &attempts, "attempts_left"))
            attempts = 0;
        if (hasErrorCode(reply, "irrelevant_request")) {
            dropIrrelevantRequest();
        } else if (hasErrorCode(reply, "passkey.invalid") || hasErrorCode(reply, "passkey.malformed")
                   || hasErrorCode(reply, "login.invalid")) {
            emit nm.serverAnswer(loginText(LoginText::IncorrectPassword), false, false);
        } else if (hasErrorCode(reply, "too_many_requests.sign_in_blocked")) {
            quint32 seconds = 0;
            if (!integerOf(reply.value(QStringLiteral("unblocked_at")), &seconds, "unblocked_at"))
                seconds = 0;
            // unblocked_at is in seconds since 1970 and is shown in local time: 86400 reads
            // 02-01-1970 00:00 on a machine set to UTC.
            const QString when = QDateTime::fromSecsSinceEpoch(seconds)
                                     .toLocalTime()
                                     .toString(QStringLiteral("dd-MM-yyyy hh:mm"));
            emit nm.serverAnswer(loginText(LoginText::TooManyRequests).arg(when), false, false);
        } else if (hasErrorCode(reply, "invalid.device_locked")) {
            emit nm.serverAnswer(loginText(LoginText::DeviceLocked), false, false);
        } else if (hasErrorCode(reply, "malformed_request.pin.missing")) {
            // The password stays for the re-send with the PIN.
            emit nm.serverAnswer(loginText(LoginText::EnterPin), true, false);
            emit nm.loginComplete(false);
            emit nm.needPinCode();
            return;
        } else if (attempts > 0) {
            // The refused PIN must not stay held, or the next connection would send it again with
            // its resume.
            clearPin();
            emit nm.serverAnswer(loginText(LoginText::IncorrectPin).arg(attempts),
                              false, false);
            return;
        } else if (hasErrorCode(reply, "request_no_longer_supported.unsupported_protocol")) {
            emit nm.serverAnswer(loginText(LoginText::UpdateRequired), false, false);
        } else {
            emit nm.serverAnswer(loginText(LoginText::UnknownError), false, false);
        }
        releaseHeldPassword();
        return;
    }

    const quint32 deviceId = idOf(reply.value(QStringLiteral("device_id")));
    SecretBytes sessionKey;
    if (deviceId != 0 && !decodeKey(reply.value(QStringLiteral("session_key")), &sessionKey)) {
        qCWarning(lcProtocol) << "The sign-in reply has no usable session key";
        failLogin(loginText(LoginText::InvalidKey));
        releaseHeldPassword();
        return;
    }
    ctx.setLoginState(NetworkContext::LoginState::Authorized);
    User::setMyId(idOf(reply.value(QStringLiteral("user_id"))));
    // A new device sends its name and description once the log-in completes.
    deviceInfoPending = deviceId == 0;
    if (deviceId != 0) {
        User::setMyDeviceId(deviceId);
        if (SQLiteManager *store = SQLiteManager::instance())
            store->saveSessionPass(sessionKey.view());
        sessionKey.clear();
    } else if (!reply.value(QStringLiteral("new_devices_allowed")).toBool(false)) {
        // The log-out clears the account data, the held password with it.
        logOut(loginText(LoginText::NewDeviceNotAllowed), false);
        return;
    }
    completeAuthorization(reply, deviceId == 0);
    // Going on after a damaged database needs it again for the account key.
    if (damagedDatabaseLogin.isEmpty())
        releaseHeldPassword();
}

// Completing a log-in: the account database, the account and device keys, and
// their upload.

using namespace ProtocolFields;

namespace {

constexpr int homeKeyLength = 32;

// Hex digits compare the same in either case. Two empty strings count as equal too, so
// settleSigningKey also asks for a key that is present and for signingKeyWanted to be false.
bool sameKey(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// The way out when a signing key is needed but no password is held to derive it from, as can
// happen on a resume by session key. The session is ended first, and the request for the password
// goes out after the log-out.
void AccountSession::requestPassword()
{
    const QString text = loginText(LoginText::PasswordForSigningKey);
    logOut(text, true);
    emit nm.serverAnswer(text, true, false);
}

// Copies from the database into User, not the other way, and fills only what is still empty or 0.
// Values the reply brought therefore win over stored ones.
void AccountSession::saveAccountFromStore(SQLiteManager *store)
{
    if (User::getMyLogin().isEmpty())
        User::setMylogin(store->getMyLogin());
    if (User::getMyDeviceId() == 0)
        User::setMyDeviceId(store->getMyDeviceId());
    if (User::getMyId() == 0)
        User::setMyId(store->getMyId());
}

void AccountSession::storeEddsaKey(SQLiteManager *store)
{
    if (ctx.eddsaSecretKey.isNull())
        return;
    store->saveEd25519Private(ctx.eddsaSecretKey.view());
}

// Makes a random home key, then the signing key, then the device key. True means all three are
// there; on false the user has been told and the caller must upload nothing. The home key is only
// held in memory here, and onKeysUpdated opens the database with it.
bool AccountSession::generateAccountKeys()
{
    homeKey = SecretBytes(homeKeyLength);
    if (RAND_bytes(homeKey.udata(), homeKeyLength) != 1) {
        homeKey.clear();
        failLogin(loginText(LoginText::DeviceKeysFailed));
        return false;
    }
    emit nm.eddsaGenerationStart();
    ctx.keys->generateEddsaKey();
    // generateRsaKey signs the new public key with the account key, so it is left out when that
    // derivation failed. The finished signal below goes out in both cases, to match the start
    // signal.
    if (!ctx.eddsaSecretKey.isNull())
        ctx.keys->generateRsaKey();
    emit nm.eddsaGenerationFinished();
    if (ctx.eddsaSecretKey.isNull()) {
        releaseHeldPassword();
        failLogin(loginText(LoginText::NoMemoryForPassword));
        return false;
    }
    if (!ctx.rsaKey) {
        failLogin(loginText(LoginText::DeviceKeysFailed));
        return false;
    }
    return true;
}

// Common end of sign-in, resume and a restart after a damaged database. There are three ways on:
// with no home key on the server, all keys are made anew; with a database that does not open, the
// log-in stops; otherwise the stored keys are compared with the reply and only what is needed is
// uploaded.
void AccountSession::completeAuthorization(const QJsonObject &reply, bool newDevice)
{
    ZELVO_CHECK_THREAD(&nm);
    ctx.setLoginState(NetworkContext::LoginState::Authorized);
    User::setMyNickname(reply.value(QStringLiteral("nickname")).toString());
    // Signed: the local clock may run ahead of the server's.
    qint64 delta = 0;
    if (integerOf(reply.value(QStringLiteral("time_difference")), &delta, "time_difference"))
        User::setMyDeltaTime(delta);
    User::setAllowNewDevices(reply.value(QStringLiteral("new_devices_allowed")).toBool(false));
    User::setPinSet(reply.value(QStringLiteral("pin_set")).toBool());
    User::setDPinSet(reply.value(QStringLiteral("destruction_pin_set")).toBool());
    if (!newDevice) {
        const QString language = GlobalSettings::instance()->getLanguage();
        if (reply.value(QStringLiteral("device_locale")).toString().left(2) != language)
            setDeviceLocale(language);
    }
    // The keys of an earlier log-in go before the database supplies its own. Otherwise
    // openAccountDatabase would overwrite the RSA pointer without freeing the key, and an old
    // signing key could stay in place.
    ctx.keys->releaseSessionKeys();

    const QString serverSigningKey = reply.value(QStringLiteral("signing_key")).toString();
    // The presence of signing_key_updated is enough, whatever its value. An empty server key also
    // counts, so that the account's key gets uploaded.
    const bool signingKeyWanted =
        reply.contains(QStringLiteral("signing_key_updated")) || serverSigningKey.isEmpty();
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;

    if (reply.value(QStringLiteral("home_key")).toString().isEmpty()) {
        // The server holds no home key for the account: a new one, new keys, all uploaded.
        if (ctx.heldPassword.isNull()) {
            requestPassword();
            return;
        }
        if (generateAccountKeys())
            updateKeys(hexOf(homeKey.view()), User::getMyPublicKey(), true, signingKeyWanted, newDevice);
        return;
    }

    if (!openAccountDatabase(store, reply)) {
        // The reply is kept so that startWithEmptyDatabase can go through the same log-in once
        // more. onSignedIn sees it and keeps the held password for that.
        if (store->databaseDamaged()) {
            damagedDatabaseLogin = reply;
            damagedDatabaseNewDevice = newDevice;
            emit nm.databaseDamaged(store->getErrorString());
        }
        return;
    }
    bool fromStore = false;
    bool sendEddsa = false;
    if (!settleSigningKey(serverSigningKey, signingKeyWanted, &fromStore, &sendEddsa))
        return;
    settleDeviceKey(store, reply, fromStore, sendEddsa, newDevice);
}

// Goes on from a damaged database: the file is set aside, then the kept reply is run through
// completeAuthorization again. The member is emptied first, so that completeAuthorization can fill
// it afresh if the new attempt meets damage too.
void AccountSession::startWithEmptyDatabase()
{
    ZELVO_CHECK_THREAD(&nm);
    const QJsonObject reply = damagedDatabaseLogin;
    damagedDatabaseLogin = QJsonObject();
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    if (!store->setDamagedDatabaseAside()) {
        emit nm.serverAnswer(store->getErrorString(), false, false);
        return;
    }
    // Without the reply (the connection went since), the next log-in starts empty.
    if (!reply.isEmpty())
        completeAuthorization(reply, damagedDatabaseNewDevice);
    releaseHeldPassword();
}

// Opens the database with the home key from the reply and loads the device and signing keys from
// it into the context. False means a bad home key or a database that would not open; the user has
// been told in both cases.
bool AccountSession::openAccountDatabase(SQLiteManager *store, const QJsonObject &reply)
{
    SecretBytes key;
    if (!decodeKey(reply.value(QStringLiteral("home_key")), &key)) {
        qCWarning(lcProtocol) << "The log-in reply has no usable home key";
        failLogin(loginText(LoginText::InvalidKey));
        return false;
    }
    // initDatabase wipes the buffer it is given, so it gets a copy; key itself is still needed as
    // homeKey.
    SecretBytes databaseKey(key.constData(), key.size());
    bool newDatabase = false;
    const bool opened = store->initDatabase(User::getMyLogin(), databaseKey.data(), newDatabase);
    databaseKey.clear();
    if (!opened) {
        emit nm.serverAnswer(store->getErrorString(), false, false);
        return false;
    }

    store->beginTransaction();
    // Comes before saveAccount, so that a login or id missing from User is taken from the database
    // rather than saved back as empty or 0.
    saveAccountFromStore(store);
    emit nm.loggedin(User::getMyLogin());
    store->saveAccount(User::getMyLogin(), User::getMyId(), User::getMyDeviceId());
    qint64 lastMessageId = 0;
    // A negative id is raised to 0 before the cast: -5 as an unsigned 64-bit value would be
    // 18446744073709551611.
    if (integerOf(reply.value(QStringLiteral("client_message_id")), &lastMessageId, "client_message_id"))
        store->updateAutoincrementValue(qulonglong(qMax<qint64>(0, lastMessageId)));
    homeKey = std::move(key);
    ctx.rsaKey = store->getKeys();
    SecretBytes stored = store->getEd25519Private();
    if (!stored.isNull())
        ctx.eddsaSecretKey = std::move(stored);
    User::setMyPublicEddsaKey(store->getEd25519Public());
    store->endTransaction();
    return true;
}

// Decides where the account's signing key comes from. The stored key serves if it matches the
// server's and no new one is wanted (fromStore). Otherwise it is derived from the held password,
// and sendEddsa tells whether the server needs the result. With no password held, as after a plain
// resume, a key that differs ends in requestPassword.
bool AccountSession::settleSigningKey(const QString &serverSigningKey, bool signingKeyWanted,
                                      bool *fromStore, bool *sendEddsa)
{
    *fromStore = false;
    *sendEddsa = false;
    if (!ctx.eddsaSecretKey.isNull() && sameKey(User::getMyPublicEddsaKey(), serverSigningKey)
        && !signingKeyWanted) {
        *fromStore = true;
    } else if (!ctx.heldPassword.isNull()) {
        emit nm.eddsaGenerationStart();
        ctx.keys->generateEddsaKey();
        emit nm.eddsaGenerationFinished();
        if (ctx.eddsaSecretKey.isNull()) {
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

// Compares the device key with what the server knows. No stored key: a new one is made and sent
// with the home key and a message id reset. Another public key hash, or a signing key to send: the
// public key and its signature go. Same key but unsigned on the server: the signature goes without
// the public key. If all agrees, the log-in completes at once.
void AccountSession::settleDeviceKey(SQLiteManager *store, const QJsonObject &reply, bool fromStore,
                                     bool sendEddsa, bool newDevice)
{
    if (!ctx.rsaKey) {
        ctx.keys->generateRsaKey();
        if (!ctx.rsaKey) {
            failLogin(loginText(LoginText::DeviceKeysFailed));
            return;
        }
        updateKeys(hexOf(homeKey.view()), User::getMyPublicKey(), true, sendEddsa, newDevice);
        deviceInfoPending = true;
        return;
    }

    User::setMyPublicKey(AccountKeys::publicKeyFromRsa(ctx.rsaKey));
    ctx.keys->signMyPublicKey();
    if (!sameKey(User::getMyPulicKeyHash(), reply.value(QStringLiteral("public_key_hash")).toString())
        || sendEddsa) {
        // The empty first argument leaves home_key out: the server's own key has just opened the
        // database.
        updateKeys(QString(), User::getMyPublicKey(), false, sendEddsa, newDevice);
    } else if (reply.value(QStringLiteral("public_key_signed")).toBool()) {
        // The key was derived although the server had the same one, so the database lacked it or
        // held another. onKeysUpdated does not run on this path, so the key is saved here.
        if (!fromStore) {
            storeEddsaKey(store);
            store->saveEd25519Public(User::getMyPublicEddsaKey());
        }
        emit nm.loginComplete(true);
        emit nm.loggedin(User::getMyLogin());
    } else {
        updateKeys(QString(), QString(), false, newDevice, false);
    }
}

// Uploads keys and device facts; an empty string or a false flag leaves its members out. The
// signature over the device's public key goes along whenever User has one. onKeysUpdated finishes
// the log-in.
void AccountSession::updateKeys(QString key, QString pubkey, bool resetMsgId, bool sendEddsa, bool sendDeviceInfo)
{
    ZELVO_CHECK_THREAD(&nm);
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("update_keys")},
                        {QStringLiteral("guid"), hexOf(ctx.guid)}};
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
    // Signatures made with a former signing key do not verify under a new one, so the keys of the
    // account's own devices and the trusted keys of other users are signed again and sent with it.
    if (sendEddsa) {
        const QString signingKey = User::getMyPublicEddsaKey();
        if (!signingKey.isEmpty())
            request.insert(QStringLiteral("signing_key"), signingKey);
        SQLiteManager *store = SQLiteManager::instance();
        if (!ctx.eddsaSecretKey.isNull() && store) {
            QJsonObject deviceSignatures;
            const QHash<quint32, QString> deviceKeys = store->getUserKeys(User::getMyId());
            // The key text is signed as UTF-8, the same form signMyPublicKey uses. JSON member
            // names are strings, hence the device id as text: id 7 becomes "7".
            for (auto it = deviceKeys.constBegin(); it != deviceKeys.constEnd(); ++it)
                deviceSignatures.insert(QString::number(it.key()), AccountKeys::signatureOf(it.value().toUtf8(), ctx.eddsaSecretKey.uconstData()));
            if (!deviceSignatures.isEmpty())
                request.insert(QStringLiteral("public_key_signatures"), deviceSignatures);

            QJsonObject trustSignatures;
            const auto signingKeys = store->getSigningKeys();
            for (auto it = signingKeys.constBegin(); it != signingKeys.constEnd(); ++it) {
                const QByteArray &userKey = it.value().first;
                if (userKey.isEmpty())
                    continue;
                qCDebug(lcProtocol) << "Re-signing trust in" << it.key();
                const QString trust = AccountKeys::signatureOf(userKey, ctx.eddsaSecretKey.uconstData());
                // The database gets the raw 64 signature bytes, the server their Base64 text of 88
                // characters. The local copy is replaced at once, not when the reply arrives.
                store->saveSigningKey(it.key(), userKey, QByteArray::fromBase64(trust.toLatin1()));
                trustSignatures.insert(QString::number(it.key()), trust);
            }
            if (!trustSignatures.isEmpty())
                request.insert(QStringLiteral("trust_signatures"), trustSignatures);
        }
    }
    ctx.sendRequest(request, forCurrentLogin("update_keys", [this](const QJsonObject &reply) { onKeysUpdated(reply); }));
}

// Finishes a log-in that needed an upload. The device and account keys are written to the database
// only now, after the server has accepted them; an error leaves them unsaved and the log-in
// unfinished.
void AccountSession::onKeysUpdated(const QJsonObject &reply)
{
    ZELVO_CHECK_THREAD(&nm);
    if (isError(reply)) {
        emit nm.serverAnswer(loginText(LoginText::KeysNotSaved), false, false);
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
            SecretBytes sessionKey;
            if (!decodeKey(sessionValue, &sessionKey)) {
                qCWarning(lcProtocol) << "The key upload reply has no usable session key";
                failLogin(loginText(LoginText::InvalidKey));
                return;
            }
            store->saveSessionPass(sessionKey.view());
        }
    }
    if (homeKey.size() != size_t(homeKeyLength)) {
        // Only a log-out between the upload and its reply takes the key away.
        qCWarning(lcProtocol) << "No home key for the account database";
        failLogin(loginText(LoginText::DatabaseError));
        return;
    }
    SecretBytes databaseKey(homeKey.constData(), homeKey.size());
    bool newDatabase = false;
    const bool opened = store->initDatabase(QString(), databaseKey.data(), newDatabase);
    databaseKey.clear();
    if (!opened) {
        emit nm.serverAnswer(store->getErrorString(), false, false);
        return;
    }

    store->beginTransaction();
    saveAccountFromStore(store);
    store->saveAccount(User::getMyLogin(), User::getMyId(), User::getMyDeviceId());
    store->saveKeys(ctx.rsaKey);
    store->saveEd25519Public(User::getMyPublicEddsaKey());
    storeEddsaKey(store);
    store->endTransaction();
    emit nm.loginComplete(true);
    emit nm.loggedin(User::getMyLogin());
}

// Session resume with the stored session key.

using namespace ProtocolFields;

void AccountSession::authorize2(QString pass, const char *pin, int pinlen)
{
    sendAuthorize(pass, pin, pinlen, QJsonObject());
}

void AccountSession::authorize(qulonglong deviceId, QString pass, const char *pin, int pinlen)
{
    sendAuthorize(pass, pin, pinlen, QJsonObject{{QStringLiteral("device_id"), qint64(deviceId)}});
}

// Resumes a session; pass is the stored session key, not a password. Members of extra replace ones
// of the same name set before them. The RSA key is freed here and comes back through
// completeAuthorization, from the database or newly made.
void AccountSession::sendAuthorize(const QString &pass, const char *pin, int pinlen, const QJsonObject &extra)
{
    ZELVO_CHECK_THREAD(&nm);
    EVP_PKEY_free(ctx.rsaKey);
    ctx.rsaKey = nullptr;
    QJsonObject request = loginRequest(QStringLiteral("authorize"));
    request.insert(QStringLiteral("session_key"), pass);
    request.insert(QStringLiteral("guid"), hexOf(ctx.guid));
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        request.insert(it.key(), it.value());
    if (pin)
        request.insert(QStringLiteral("pin"), pinText(pin, pinlen));
    ctx.sendRequest(request, newLogin("authorize", [this](const QJsonObject &reply) { onAuthorized(reply); }));
}

// Success goes to completeAuthorization as a known device. Of the errors, a wrong or missing PIN
// and a locked device keep the account data and ask for the PIN, while the others clear the data.
// The named codes before the attempts check win over a count in the same reply.
void AccountSession::onAuthorized(const QJsonObject &reply)
{
    noteIrrelevantRequest(reply.value(QStringLiteral("type")).toString());
    if (!isError(reply)) {
        completeAuthorization(reply, false);
        return;
    }
    qint64 attempts = 0;
    if (!ProtocolFields::integerOf(reply.value(QStringLiteral("attempts_left")), &attempts, "attempts_left"))
        attempts = 0;
    // A refused session ends the account here: the login page follows, and whoever signs in or
    // up there starts from nothing. A PIN demand keeps the account, which the PIN resumes.
    if (hasErrorCode(reply, "irrelevant_request")) {
        // A log-out clears the account itself.
        if (!dropIrrelevantRequest())
            clearAccountData();
        failLogin(loginText(LoginText::SessionInvalid));
    } else if (hasErrorCode(reply, "request_no_longer_supported.unsupported_protocol")) {
        clearAccountData();
        failLogin(loginText(LoginText::UpdateRequired));
    } else if (attempts > 0) {
        // A later reconnection sends the held PIN by itself, so a wrong one has to go before the
        // user is asked.
        clearPin();
        failLogin(loginText(LoginText::IncorrectPin).arg(attempts));
        emit nm.needPinCode();
    } else if (hasErrorCode(reply, "malformed_request.pin.missing")) {
        if (!ctx.heldPin.isNull())
            retryWithHeldPin();
        else
            emit nm.serverAnswer(loginText(LoginText::EnterPin), true, false);
        emit nm.loginComplete(false);
        emit nm.needPinCode();
    } else if (hasErrorCode(reply, "invalid.device_locked")) {
        failLogin(loginText(LoginText::DeviceLocked));
        emit nm.needPinCode();
    } else {
        clearAccountData();
        emit nm.serverAnswer(loginText(LoginText::EnterPassword), true, false);
        emit nm.loginComplete(false);
    }
}

// Log-in completion and the clean-ups of a connection's and an account's data.

void AccountSession::onloginComplete(bool success)
{
    // Signed in means a log-in completed with success on this connection: one that asked for
    // the PIN, was refused or found no session leaves it as it was.
    if (success && ctx.loginState.load() != NetworkContext::LoginState::Disconnected)
        ctx.setLoginState(NetworkContext::LoginState::SignedIn);
    else if (ctx.isSignedIn())
        ctx.setLoginState(NetworkContext::LoginState::Authorized);
    if (!success)
        return;
    ctx.contacts->getContactList();
    ctx.stickers->getStickers();
    if (deviceInfoPending) {
        sendDeviceInfo(deviceName, deviceDescription, User::getMyDeviceId());
        // Once sent, a reconnection must not overwrite a name the user gave the device since.
        deviceInfoPending = false;
    }
}

// Drops what belongs to one connection: keys, caches, the open database. The login, the held PIN
// and the outbox stay, which lets onConnected resume after a reconnection. clearAccountData builds
// on this and removes those too.
void AccountSession::clearSessionData()
{
    ZELVO_CHECK_THREAD(&nm);
    ctx.keys->releaseSessionKeys();
    // Every log-in sets it again; no reason to keep the database key after the database.
    homeKey.clear();
    if (!damagedDatabaseLogin.isEmpty()) {
        damagedDatabaseLogin = QJsonObject();
        releaseHeldPassword();
    }
    abortFileTransfers();
    // Answers kept for the next turn belong to this database: unwritten, their rows would go
    // again at the next log-in. So do the delivery marks kept with them.
    ctx.messages->confirmations->flush();
    ctx.history->deliveryMarks->flush();
    if (SQLiteManager *store = SQLiteManager::instance())
        store->close();
    clearMessageKeyCache();
    ctx.contacts->clearUnreadTotal();
    User::clearMyDevices();
    // Empties this thread's OpenSSL error queue, so that an old entry is not taken for the cause
    // of a later failure.
    ERR_clear_error();
}

// Ends the account on this client. Besides the session data it empties the waiting replies, the
// known users and chats, the outbox, User, the PIN and the password. A caller that wants to hold a
// new password has to do so afterwards.
void AccountSession::clearAccountData()
{
    ZELVO_CHECK_THREAD(&nm);
    clearSessionData();
    emit nm.loggedout();
    // The replies still to come answer this account's requests (history pages, sends): none
    // may act for the next one.
    ctx.pendingReplies = QHash<quint64, ReplyCallback>();
    ctx.knownUsers.clear();
    User::clearMyUser();
    ctx.knownChats.clear();
    // Nothing of this account may leave for the next one.
    ctx.outbox->clear();
    releaseHeldPin();
    // A refused device or a failed sign-in must leave nothing to derive keys from later.
    releaseHeldPassword();
    // The next account gets the automatic reconnection back, even if the user had disconnected by
    // hand.
    manualDisconnect = false;
}

void AccountSession::clearMessageKeyCache()
{
    // The cache owns its entries: they are deleted first, then the container is emptied so that no
    // deleted pointer stays in it.
    qDeleteAll(ctx.messages->messageKeyCache);
    ctx.messages->messageKeyCache.clear();
}

void AccountSession::releaseHeldPin()
{
    ctx.heldPin.clear();
}

// Connection control: opening, the automatic reconnection, manual disconnects and
// the shut-down close.

namespace {
// The service's WebSocket endpoint is wss on the standard TLS port.
constexpr int defaultPort = 443;
// Extra time for the transport to report its own close time-out first.
constexpr int closeMarginMs = 1000;
} // namespace

// A URL that names port 8443 gives "8443", one without a port "443".
QString AccountSession::portOf(const QUrl &url)
{
    return QString::number(url.port(defaultPort));
}

void AccountSession::open(const QUrl &url)
{
    ZELVO_CHECK_THREAD(&nm);
    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty()) {
        qCWarning(lcProtocol) << "No server host in" << LogSafe::link(url) << "- not connecting";
        return;
    }
    if (ctx.socket)
        ctx.socket->open(host, portOf(url));
}

bool AccountSession::isConnected() const
{
    return ctx.socket && ctx.socket->isConnected();
}

void AccountSession::onConnected()
{
    // A resume or the login page's request follows.
    ctx.setLoginState(NetworkContext::LoginState::Connected);
    emit nm.connected();
    if (reconnectTimer)
        reconnectTimer->stop();
    emit nm.serverAnswer(NetworkManager::tr("Connected to server"), true, false);

    if (ctx.awaitsReply(passwordLoginRequest)) {
        // The login page's request went out on this connection before it was reported: a
        // resume now would supersede it with a session key its reply replaces.
        qCInfo(lcProtocol) << "A password log-in is on its way; no session resume";
        return;
    }
    SQLiteManager *store = SQLiteManager::instance();
    const QString sessionPass = store ? store->getSessionPass() : QString();
    if (!sessionPass.isEmpty()) {
        // A PIN held from before a disconnection goes along, so the user need not type it again.
        authorize2(sessionPass, ctx.heldPin.constData(), int(ctx.heldPin.size()));
    } else {
        // No session to resume: the login page follows, whose sign-in or sign-up ends what is
        // left of an account before.
        emit nm.loginComplete(false);
        User::clearMyUser();
    }
}

void AccountSession::onDisconnected()
{
    qCDebug(lcProtocol) << "Disconnected";
    // Nothing written now would reach the server; the outbox holds it for the next log-in.
    ctx.setLoginState(NetworkContext::LoginState::Disconnected);
    if (closing) {
        emitClosedOnce();
        return;
    }
    emit nm.disconnected();
    emit nm.serverAnswer(NetworkManager::tr("disconnected \n will reconnect in 5 sec"), false, false);
    if (!manualDisconnect && reconnectTimer) {
        reconnectTimer->start();
        emit nm.reconnecting();
    }
    clearSessionData();
    // Their replies can never come now; a late one meets no callback.
    ctx.pendingReplies = QHash<quint64, ReplyCallback>();
}

void AccountSession::onConnectionEnding()
{
    ctx.setLoginState(NetworkContext::LoginState::Disconnected);
}

void AccountSession::onSocketError(const QString &text)
{
    // At shut-down nothing reconnects, so the user is not told it will.
    if (!closing)
        emit nm.serverAnswer(text + QStringLiteral("\n will reconnect in 5 sec"), false, false);
    onDisconnected();
    qCInfo(lcProtocol) << "Socket error:" << text;
}

void AccountSession::onServerAnswer(const QString &text, bool success)
{
    qCDebug(lcProtocol) << "Answer" << text << (success ? "true" : "false");
}

// Renews the connection even if it is up, and lifts a manual disconnect. connectToServer differs
// in leaving a live connection alone.
void AccountSession::reconnectToServer()
{
    ZELVO_CHECK_THREAD(&nm);
    qCDebug(lcProtocol) << "Reconnecting";
    manualDisconnect = false;
    if (ctx.socket)
        ctx.socket->reconnect();
    qCDebug(lcProtocol) << "Reconnect started";
}

void AccountSession::connectToServer()
{
    ZELVO_CHECK_THREAD(&nm);
    manualDisconnect = false;
    if (ctx.socket && !ctx.socket->isConnected())
        ctx.socket->reconnect();
}

// Ends the connection and keeps it from being renewed automatically. The timer is stopped and
// manualDisconnect set before the socket closes, so that onDisconnected does not start the timer
// again.
void AccountSession::disconnectFromServer()
{
    ZELVO_CHECK_THREAD(&nm);
    if (reconnectTimer)
        reconnectTimer->stop();
    manualDisconnect = true;
    onConnectionEnding();
    if (ctx.socket)
        ctx.socket->disconnectFromServer();
    emit nm.disconnected();
}

// Shuts down once; later calls return at once. With a live connection it waits for the transport's
// report, which reaches emitClosedOnce through onDisconnected, or for the close timer. Without one
// the socket is deleted and closed is emitted before this returns.
void AccountSession::close()
{
    ZELVO_CHECK_THREAD(&nm);
    if (closing)
        return;
    // Set before the socket is told to close, since onDisconnected looks at it to tell shut-down
    // from a lost connection.
    closing = true;
    delete reconnectTimer;
    reconnectTimer = nullptr;
    // Asked before the close is posted: the io thread may mark the connection
    // closed before this thread looks again.
    const bool open = ctx.socket && ctx.socket->isConnected();
    if (ctx.socket)
        ctx.socket->disconnectFromServer();
    if (SQLiteManager *store = SQLiteManager::instance())
        store->close();

    if (open) {
        // The transport reports the close, or its failure after its bound; should
        // neither come, shut-down still ends.
        closeTimer = new QTimer(&nm);
        closeTimer->setSingleShot(true);
        // With a transport bound of 5000 ms, for example, this waits 6000 ms.
        closeTimer->setInterval(WebSocket::intervals().closeBound + closeMarginMs);
        QObject::connect(closeTimer, &QTimer::timeout, &nm, [this] {
            qCInfo(lcProtocol) << "The transport did not report the close in time";
            emitClosedOnce();
        });
        closeTimer->start();
        return;
    }
    delete ctx.socket;
    ctx.socket = nullptr;
    emitClosedOnce();
}

// The transport's report and the close timer may both arrive: the first emits closed and stops the
// timer, the second finds the flag set.
void AccountSession::emitClosedOnce()
{
    if (closedEmitted)
        return;
    closedEmitted = true;
    if (closeTimer)
        closeTimer->stop();
    emit nm.closed();
}


// What a session clean-up asks of the file services.

// Session clean-up: FileTransferer::close.
void AccountSession::abortFileTransfers()
{
    // Both live on the worker thread; a transferer elsewhere (tests) gets the call queued.
    if (FileTransferer *transferer = FileTransferer::existing())
        runOnThreadOf(transferer, [transferer] { transferer->close(); });
}

// Facts about this installation that the server keeps: identity, name,
// description, language, clock difference.

void AccountSession::setGuid(QByteArray value)
{
    ctx.guid = value;
}

void AccountSession::setOldGuid(QByteArray value)
{
    ctx.oldGuid = value;
}

// Only kept here: updateKeys sends both when asked for device info, and onloginComplete when
// deviceInfoPending is set.
void AccountSession::setHardwareDeviceInfo(QString name, QString description)
{
    deviceName = name;
    deviceDescription = description;
}

void AccountSession::sendDeviceInfo(QString name, QString description, uint deviceId)
{
    // deviceId is unsigned and widened to qint64 for JSON; as an int, 3000000000 would become
    // -1294967296.
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_device_info")},
                        {QStringLiteral("device_id"), qint64(deviceId)}};
    if (!name.isEmpty())
        request.insert(QStringLiteral("name"), name);
    if (!description.isEmpty())
        request.insert(QStringLiteral("description"), description);
    ctx.sendRequest(request);
}

void AccountSession::setDeviceLocale(QString locale)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_device_locale")},
                        {QStringLiteral("locale"), locale}};
    ctx.sendRequest(request);
}

// Sends the local clock; the reply carries the time difference, in the same field as the log-in
// replies. A reply without a usable number leaves the former difference in place.
void AccountSession::syncTime()
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_time_difference")},
                        {QStringLiteral("client_time"), QDateTime::currentMSecsSinceEpoch()}};
    ctx.sendRequest(request, [this](const QJsonObject &reply) { onTimeSynced(reply); });
}

void AccountSession::onTimeSynced(const QJsonObject &reply)
{
    qint64 delta = 0;
    if (integerOf(reply.value(QStringLiteral("time_difference")), &delta, "time_difference"))
        User::setMyDeltaTime(delta);
}

void AccountSession::startLoop()
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("start_while_true")}};
    ctx.sendRequest(request);
}
