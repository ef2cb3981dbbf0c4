// Sign-up and sign-in with login and password, and their replies.

#include "client/NetworkManager.h"

#include "client/ProtocolFields.h"
#include "core/Logging.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QTimer>

#include <openssl/evp.h>

#include <cstring>
#include <iterator>

using namespace ProtocolFields;

namespace {
// Derives a passkey from login and password, sends it to sign up or sign in, and acts on the
// reply. The password is held in the object between request and reply; the reply handlers release
// it, except where a PIN or a damaged database still calls for it. On success they mark the client
// signed in, fill the static User data, save the session key and go on to key creation or
// completeAuthorization. Outcomes reach the interface through signals, with texts picked by
// LoginText.
constexpr int keyLength = 32;

// Indexed by LoginText; tr() translates them where they are shown.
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

// The enum value is used directly as the array index, so loginTexts must keep the order of
// LoginText.
QString NetworkManager::loginText(LoginText text)
{
    // Compares the number of texts with the last enumerator. It catches a text that is missing but
    // not two that are swapped, and an enumerator added at the end has to be named here.
    static_assert(std::size(loginTexts) == size_t(LoginText::NewDeviceNotAllowed) + 1,
                  "one text for each LoginText");
    return tr(loginTexts[int(text)]);
}

// Accepts exactly 64 hex digits, which make 32 bytes, in either letter case. A missing or
// non-string value becomes an empty text and fails on its length. When the text is refused, the
// output key is left as it was.
bool NetworkManager::decodeKey(const QJsonValue &value, QByteArray *key)
{
    const QString text = value.toString();
    if (text.size() != 2 * keyLength)
        return false;
    // QByteArray::fromHex skips characters that are not hex digits instead of failing, so they are
    // ruled out beforehand: 63 digits and a "z" have the right length but hold no full key.
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    *key = QByteArray::fromHex(text.toLatin1());
    return key->size() == keyLength;
}

// The text goes out before the failed log-in is reported. onloginComplete returns at once for
// false, so no contact list is requested.
void NetworkManager::failLogin(const QString &text)
{
    emit serverAnswer(text, false, false);
    emit loginComplete(false);
}

void NetworkManager::releaseHeldPassword()
{
    heldPassword.clear();
}

// Any other answer, an empty type included, allows an immediate reconnection again. A refusal
// leaves the flag alone, which is how dropIrrelevantRequest recognises a second one in a row.
void NetworkManager::noteIrrelevantRequest(const QString &type)
{
    if (!type.contains(QLatin1String("irrelevant_request")))
        reconnectedAtOnce = false;
}

// A signed-in client is logged out. Otherwise the first refusal sets reconnectedAtOnce and
// reconnects at once; if the next answer is the same refusal, the flag is still set and the timer
// takes over. Without a timer object it reconnects at once each time.
void NetworkManager::dropIrrelevantRequest()
{
    if (signedIn) {
        logOut(tr("Successfully logged out"), true);
    } else if (!reconnectedAtOnce || !reconnectTimer) {
        reconnectedAtOnce = true;
        reconnectToServer();
    } else {
        // The same request on a new connection met the same answer: renewing the
        // connection at once again would only repeat it as fast as the server replies.
        qCInfo(lcProtocol) << "The server keeps refusing the log-in request; reconnecting on the timer";
        manualDisconnect = false;
        reconnectTimer->start();
        emit reconnecting();
    }
}

void NetworkManager::clearPin()
{
    releaseHeldPin();
}

void NetworkManager::clearPass()
{
    releaseHeldPassword();
}

void NetworkManager::checkloginAvailability(QString login)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("check_login_availability")},
                        {QStringLiteral("login"), login}};
    sendRequest(request);
}

// An error, a missing "available" and one that is not a boolean all count as a login that cannot
// be had.
void NetworkManager::onloginAvailabilityChecked(const QJsonObject &reply)
{
    if (isError(reply))
        emit loginAvailable(false);
    else
        emit loginAvailable(reply.value(QStringLiteral("available")).toBool(false));
}

void NetworkManager::onLoggedOutNeedSignedUp(const QJsonObject &reply)
{
    Q_UNUSED(reply)
    const QString login = User::getMyLogin();
    // The held password stays held: the sign-in reply releases it.
    const QString passkey = heldPasskey(login);
    // heldPasskey has already shown the failure and released the password, so there is nothing
    // left to do.
    if (passkey.isEmpty())
        return;
    // Both identifiers go out here, oldGuid as "guid" and the current one as "new_guid", whereas
    // signInWithHeldPassword sends just the current one as "guid".
    QJsonObject request{
        {QStringLiteral("action"), QStringLiteral("sign_in")},
        {QStringLiteral("protocol"), protocolVersion},
        {QStringLiteral("app"), QStringLiteral("Zelvo PC MACOS %0").arg(QCoreApplication::applicationVersion())},
        {QStringLiteral("client_time"), QDateTime::currentMSecsSinceEpoch()},
        {QStringLiteral("login"), login},
        {QStringLiteral("passkey"), passkey},
        {QStringLiteral("guid"), hexOf(oldGuid)},
        {QStringLiteral("new_guid"), hexOf(guid)},
    };
    sendRequest(request, [this](const QJsonObject &reply) { onSignedIn(reply, false); });
}

// Replaces the password held before. heldPasskey reads from this member, so a password has to be
// held before it is called.
void NetworkManager::holdPassword(char *pass, size_t passLen)
{
    heldPassword = SecretBytes::adopt(pass, passLen);
}

// An empty result means that the derivation failed, the user was told and the password was
// released, so callers just return. After success the password stays held for the reply handler to
// deal with.
QString NetworkManager::heldPasskey(const QString &login)
{
    QByteArray passkey = generatePasshash(login, heldPassword.constData(), heldPassword.size());
    if (passkey.isEmpty()) {
        // Nothing can be sent without the passkey; the password goes at once.
        releaseHeldPassword();
        failLogin(loginText(LoginText::NoMemoryForPassword));
        return QString();
    }
    const QString text = hexOf(passkey);
    // The raw bytes have served their purpose once the hex text exists.
    wipe(passkey);
    return text;
}

void NetworkManager::signUp(QString login, char *pass, size_t passLen)
{
    ZELVO_CHECK_THREAD(this);
    holdPassword(pass, passLen);
    const QString passkey = heldPasskey(login);
    // Comes before the user data is cleared, so a failed derivation leaves that data untouched.
    if (passkey.isEmpty())
        return;
    QJsonObject request = loginRequest(QStringLiteral("sign_up"));
    request.insert(QStringLiteral("app"), QStringLiteral("Zelvo PC %0").arg(QCoreApplication::applicationVersion()));
    request.insert(QStringLiteral("login"), login);
    request.insert(QStringLiteral("passkey"), passkey);
    // Nothing of an account this client held before may carry into this one.
    User::clearMyUser();
    // Has to follow clearMyUser, which would otherwise wipe the new login along with the old
    // account's data.
    User::setMylogin(login);
    sendRequest(request, [this](const QJsonObject &reply) { onSignedUp(reply); });
}

void NetworkManager::signIn(QString login, char *pass, size_t passLen, char *pin, int pin_len)
{
    ZELVO_CHECK_THREAD(this);
    holdPassword(pass, passLen);
    signInWithHeldPassword(login, pin, pin_len);
}

// Works from the password already held, so a sign-in can be repeated with a PIN without asking for
// the password again. This relies on onSignedIn keeping the password when it reports a missing or
// wrong PIN.
void NetworkManager::signInWithHeldPassword(const QString &login, const char *pin, int pin_len)
{
    // The old key goes before the passkey is derived, so it is gone even if the derivation fails
    // and no request is sent.
    EVP_PKEY_free(rsaKey);
    rsaKey = nullptr;
    const QString passkey = heldPasskey(login);
    if (passkey.isEmpty())
        return;
    QJsonObject request = loginRequest(QStringLiteral("sign_in"));
    request.insert(QStringLiteral("login"), login);
    request.insert(QStringLiteral("passkey"), passkey);
    request.insert(QStringLiteral("require_pin"), true);
    request.insert(QStringLiteral("guid"), hexOf(guid));
    if (pin)
        request.insert(QStringLiteral("pin"), pinText(pin, pin_len));
    // The log-in keeps only what the store and the reply give it (a new device keeps no
    // device id of another account).
    User::clearMyUser();
    User::setMylogin(login);
    sendRequest(request, [this](const QJsonObject &reply) { onSignedIn(reply, true); });
}

void NetworkManager::signIn(QString login, char *pass, size_t passLen, char *pin)
{
    signIn(login, pass, passLen, pin, 0);
}

// A null PIN leaves the "pin" member out of the request altogether.
void NetworkManager::signIn(QString login, char *pass, size_t passLen)
{
    signIn(login, pass, passLen, nullptr, 0);
}

void NetworkManager::onSignedUp(const QJsonObject &reply)
{
    const QString type = reply.value(QStringLiteral("type")).toString();
    // Has to run before the branches, because dropIrrelevantRequest decides by the flag that this
    // call may reset.
    noteIrrelevantRequest(type);
    QByteArray sessionKey;
    if (isError(reply)) {
        if (hasErrorCode(reply, "irrelevant_request")) {
            dropIrrelevantRequest();
        } else if (type == QLatin1String("malformed_request.login.invalid")) {
            emit serverAnswer(loginText(LoginText::UserExists), false, false);
        } else {
            emit serverAnswer(loginText(LoginText::UnknownError), false, false);
        }
    } else if (!decodeKey(reply.value(QStringLiteral("session_key")), &sessionKey)) {
        qCWarning(lcProtocol) << "The sign-up reply has no usable session key";
        failLogin(loginText(LoginText::InvalidKey));
    } else {
        // Set only once the session key has proved usable. From here on an irrelevant_request
        // answer logs the account out instead of renewing the connection.
        signedIn = true;
        User::setMyId(idOf(reply.value(QStringLiteral("user_id"))));
        User::setMyDeviceId(idOf(reply.value(QStringLiteral("device_id"))));
        qint64 delta = 0;
        // The time difference is set only from a usable number; otherwise the setter is not
        // called.
        if (integerOf(reply.value(QStringLiteral("time_difference")), &delta, "time_difference"))
            User::setMyDeltaTime(delta);
        if (SQLiteManager *store = SQLiteManager::instance())
            store->saveSessionPass(sessionKey);
        // Runs whether or not there was a store to save the key in, so the local copy does not
        // outlive its use.
        wipe(sessionKey);

        // The keys are sent only if they could be generated. The pending flag then makes
        // onloginComplete send the device's name and description after a successful log-in.
        if (generateAccountKeys()) {
            updateKeys(hexOf(homeKey), User::getMyPublicKey(), true, true, true);
            deviceInfoPending = true;
        }
    }
    // No branch above returns early, so success and failure both drop the password here, after the
    // account keys have been generated.
    releaseHeldPassword();
}

void NetworkManager::onSignedIn(const QJsonObject &reply, bool fromLoginPage)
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
            emit serverAnswer(loginText(LoginText::IncorrectPassword), false, false);
        } else if (hasErrorCode(reply, "too_many_requests.sign_in_blocked")) {
            quint32 seconds = 0;
            if (!integerOf(reply.value(QStringLiteral("unblocked_at")), &seconds, "unblocked_at"))
                seconds = 0;
            // The server gives seconds since 1970 in UTC and the user sees local time: 86400 reads
            // 02-01-1970 00:00 where local time equals UTC.
            const QString when = QDateTime::fromSecsSinceEpoch(seconds)
                                     .toLocalTime()
                                     .toString(QStringLiteral("dd-MM-yyyy hh:mm"));
            emit serverAnswer(loginText(LoginText::TooManyRequests).arg(when), false, false);
        } else if (hasErrorCode(reply, "invalid.device_locked")) {
            emit serverAnswer(loginText(LoginText::DeviceLocked), false, false);
        } else if (hasErrorCode(reply, "malformed_request.pin.missing")) {
            // The password stays for the re-send with the PIN.
            emit serverAnswer(loginText(LoginText::EnterPin), true, false);
            emit loginComplete(false);
            emit needPinCode();
            // Returning here skips the release of the password at the end of the error handling.
            return;
        } else if (attempts > 0) {
            clearPin();
            emit serverAnswer(loginText(LoginText::IncorrectPin).arg(attempts),
                              false, false);
            // Only the PIN was wrong, so it alone is dropped; the password stays held for the next
            // attempt.
            return;
        } else if (hasErrorCode(reply, "request_no_longer_supported.unsupported_protocol")) {
            emit serverAnswer(loginText(LoginText::UpdateRequired), false, false);
        } else {
            emit serverAnswer(loginText(LoginText::UnknownError), false, false);
        }
        // Reached by the error branches that do not return: for them a new attempt starts with the
        // password being entered again.
        releaseHeldPassword();
        return;
    }

    const quint32 deviceId = idOf(reply.value(QStringLiteral("device_id")));
    QByteArray sessionKey;
    // A session key is required only along with a device id. With id 0, which stands for a new
    // device, the test stops at its first half and sessionKey stays empty.
    if (deviceId != 0 && !decodeKey(reply.value(QStringLiteral("session_key")), &sessionKey)) {
        qCWarning(lcProtocol) << "The sign-in reply has no usable session key";
        // Refused before signedIn and the user id are set, so an unusable key does not leave the
        // client half signed in.
        failLogin(loginText(LoginText::InvalidKey));
        releaseHeldPassword();
        return;
    }
    signedIn = true;
    User::setMyId(idOf(reply.value(QStringLiteral("user_id"))));
    // A new device sends its name and description once the log-in completes.
    deviceInfoPending = deviceId == 0;
    // A device with an id saves its session key. A new one may go on only if the reply says
    // new_devices_allowed is true; a missing or non-boolean value counts as a refusal.
    if (deviceId != 0) {
        User::setMyDeviceId(deviceId);
        if (SQLiteManager *store = SQLiteManager::instance())
            store->saveSessionPass(sessionKey);
        wipe(sessionKey);
    } else if (!reply.value(QStringLiteral("new_devices_allowed")).toBool(false)) {
        // The log-out clears the account data, the held password with it.
        logOut(loginText(LoginText::NewDeviceNotAllowed), false);
        return;
    }
    // Called once the user id and, for a known device, the session key are in place. The flag
    // tells whether the device is new; onAuthorized passes false for a resumed session.
    completeAuthorization(reply, deviceId == 0);
    // Going on after a damaged database needs it again for the account key.
    if (damagedDatabaseLogin.isEmpty())
        releaseHeldPassword();
}
