// Sign-up and sign-in with login and password, and their replies.

#include "client/NetworkManager.h"

#include "client/ProtocolFields.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QThread>

#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>

using namespace ProtocolFields;

namespace {
constexpr int keyLength = 32;
}

bool NetworkManager::decodeKey(const QJsonValue &value, QByteArray *key)
{
    const QString text = value.toString();
    if (text.size() != 2 * keyLength)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    *key = QByteArray::fromHex(text.toLatin1());
    return key->size() == keyLength;
}

void NetworkManager::failLogin(const QString &text)
{
    emit serverAnswer(text, false, false);
    emit loginComplete(false);
}

void NetworkManager::releaseHeldPassword()
{
    if (heldPassword) {
        sodium_memzero(heldPassword, heldPasswordLength);
        delete[] heldPassword;
    }
    heldPassword = nullptr;
    heldPasswordLength = 0;
}

void NetworkManager::dropIrrelevantRequest()
{
    if (signedIn)
        logOut(tr("Successfully logged out"), true);
    else
        reconnectToServer();
}

void NetworkManager::clearPin()
{
    releaseHeldPin();
}

QString NetworkManager::takePassword(const QString &login, char *pass, size_t passLen)
{
    QByteArray passkey = generatePasshash(login, pass, passLen);
    // The PIN path re-sends with the very buffer held.
    if (pass != heldPassword) {
        releaseHeldPassword();
        heldPassword = pass;
        heldPasswordLength = passLen;
    }
    if (passkey.isEmpty()) {
        // Nothing can be sent without the passkey; the password goes at once.
        releaseHeldPassword();
        failLogin(tr("Not enough memory to protect the password. Close other programs and try again."));
        return QString();
    }
    const QString text = hexOf(passkey);
    wipe(passkey);
    return text;
}

void NetworkManager::signUp(QString login, char *pass, size_t passLen)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QString passkey = takePassword(login, pass, passLen);
    if (passkey.isEmpty())
        return;
    QJsonObject request = loginRequest(QStringLiteral("sign_up"));
    request.insert(QStringLiteral("app"), QStringLiteral("Zelvo PC %0").arg(QCoreApplication::applicationVersion()));
    request.insert(QStringLiteral("login"), login);
    request.insert(QStringLiteral("passkey"), passkey);
    User::setMylogin(login);
    sendRequest(request, [this](const QJsonObject &reply) { onSignedUp(reply); });
}

void NetworkManager::signIn(QString login, char *pass, size_t passLen, char *pin, int pin_len)
{
    Q_ASSERT(QThread::currentThread() == thread());
    EVP_PKEY_free(rsaKey);
    rsaKey = nullptr;
    const QString passkey = takePassword(login, pass, passLen);
    if (passkey.isEmpty())
        return;
    QJsonObject request = loginRequest(QStringLiteral("sign_in"));
    request.insert(QStringLiteral("login"), login);
    request.insert(QStringLiteral("passkey"), passkey);
    request.insert(QStringLiteral("require_pin"), true);
    request.insert(QStringLiteral("guid"), hexOf(guid));
    if (pin)
        request.insert(QStringLiteral("pin"), pinText(pin, pin_len));
    User::setMylogin(login);
    sendRequest(request, [this](const QJsonObject &reply) { onSignedIn(reply, true); });
}

void NetworkManager::signIn(QString login, char *pass, size_t passLen, char *pin)
{
    signIn(login, pass, passLen, pin, 0);
}

void NetworkManager::signIn(QString login, char *pass, size_t passLen)
{
    signIn(login, pass, passLen, nullptr, 0);
}

void NetworkManager::onSignedUp(const QJsonObject &reply)
{
    const QString type = reply.value(QStringLiteral("type")).toString();
    QByteArray sessionKey;
    if (isError(reply)) {
        if (type.contains(QLatin1String("irrelevant_request"))) {
            dropIrrelevantRequest();
        } else if (type == QLatin1String("malformed_request.login.invalid")) {
            emit serverAnswer(tr("User already exist"), false, false);
        } else {
            emit serverAnswer(tr("Unknown error."), false, false);
        }
    } else if (!decodeKey(reply.value(QStringLiteral("session_key")), &sessionKey)) {
        qWarning() << "The sign-up reply has no usable session key";
        failLogin(tr("The server sent an invalid key."));
    } else {
        signedIn = true;
        User::setMyId(idOf(reply.value(QStringLiteral("user_id"))));
        User::setMyDeviceId(idOf(reply.value(QStringLiteral("device_id"))));
        qint64 delta = 0;
        if (integerOf(reply.value(QStringLiteral("time_difference")), &delta, "time_difference"))
            User::setMyDeltaTime(delta);
        if (SQLiteManager *store = SQLiteManager::instance())
            store->saveSessionPass(sessionKey);
        wipe(sessionKey);

        if (generateAccountKeys()) {
            updateKeys(hexOf(homeKey), User::getMyPublicKey(), true, true, true);
            deviceInfoPending = true;
        }
    }
    releaseHeldPassword();
}

void NetworkManager::onSignedIn(const QJsonObject &reply, bool fromLoginPage)
{
    Q_UNUSED(fromLoginPage)
    if (isError(reply)) {
        const QString type = reply.value(QStringLiteral("type")).toString();
        const auto has = [&type](const char *code) { return type.contains(QLatin1String(code)); };
        qint64 attempts = 0;
        if (!integerOf(reply.value(QStringLiteral("attempts_left")), &attempts, "attempts_left"))
            attempts = 0;
        if (has("irrelevant_request")) {
            dropIrrelevantRequest();
        } else if (has("passkey.invalid") || has("passkey.malformed") || has("login.invalid")) {
            emit serverAnswer(tr("Incorrect password."), false, false);
        } else if (has("too_many_requests.sign_in_blocked")) {
            quint32 seconds = 0;
            if (!integerOf(reply.value(QStringLiteral("unblocked_at")), &seconds, "unblocked_at"))
                seconds = 0;
            const QString when = QDateTime::fromSecsSinceEpoch(seconds)
                                     .toLocalTime()
                                     .toString(QStringLiteral("dd-MM-yyyy hh:mm"));
            emit serverAnswer(tr("Error. Too many request. Try at %0").arg(when), false, false);
        } else if (has("invalid.device_locked")) {
            emit serverAnswer(tr("Error. Device is locked."), false, false);
        } else if (has("malformed_request.pin.missing")) {
            // The password stays for the re-send with the PIN.
            emit serverAnswer(tr("Please, entern PIN."), true, false);
            emit loginComplete(false);
            emit needPinCode();
            return;
        } else if (attempts > 0) {
            clearPin();
            emit serverAnswer(tr("Incorrect PIN. %0 attempts left").arg(attempts),
                              false, false);
            return;
        } else if (has("request_no_longer_supported.unsupported_protocol")) {
            emit serverAnswer(tr("Zelvo update required"), false, false);
        } else {
            emit serverAnswer(tr("Unknown error."), false, false);
        }
        releaseHeldPassword();
        return;
    }

    const quint32 deviceId = idOf(reply.value(QStringLiteral("device_id")));
    QByteArray sessionKey;
    if (deviceId != 0 && !decodeKey(reply.value(QStringLiteral("session_key")), &sessionKey)) {
        qWarning() << "The sign-in reply has no usable session key";
        failLogin(tr("The server sent an invalid key."));
        releaseHeldPassword();
        return;
    }
    signedIn = true;
    User::setMyId(idOf(reply.value(QStringLiteral("user_id"))));
    // A new device sends its name and description once the log-in completes.
    deviceInfoPending = deviceId == 0;
    if (deviceId != 0) {
        User::setMyDeviceId(deviceId);
        if (SQLiteManager *store = SQLiteManager::instance())
            store->saveSessionPass(sessionKey);
        wipe(sessionKey);
    } else if (!reply.value(QStringLiteral("new_devices_allowed")).toBool(false)) {
        // The log-out clears the account data, the held password with it.
        logOut(tr("New device is not allowed."), false);
        return;
    }
    completeAuthorization(reply, deviceId == 0);
    releaseHeldPassword();
}
