// Session resume with the stored session key.

#include "client/NetworkManager.h"

#include "client/ProtocolFields.h"
#include "core/ThreadCheck.h"
#include "core/User.h"

#include <QJsonObject>

#include <openssl/evp.h>

using namespace ProtocolFields;

// Resumes a session by sending the stored session key, with a device id and a PIN where given, and
// sorts the server's answer. Both public entry points end in sendAuthorize, whose callback leads
// to onAuthorized. Success goes on to completeAuthorization; a failure asks for the PIN, clears
// the user for a fresh sign-in or renews the connection. The first matching branch wins, so the
// order of the tests matters.
void NetworkManager::authorize2(QString pass, const char *pin, int pinlen)
{
    sendAuthorize(pass, pin, pinlen, QJsonObject());
}

void NetworkManager::authorize(qulonglong deviceId, QString pass, const char *pin, int pinlen)
{
    sendAuthorize(pass, pin, pinlen, QJsonObject{{QStringLiteral("device_id"), qint64(deviceId)}});
}

void NetworkManager::sendAuthorize(const QString &pass, const char *pin, int pinlen, const QJsonObject &extra)
{
    ZELVO_CHECK_THREAD(this);
    // EVP_PKEY_free accepts null, so a first log-in passes too. The pointer must be nulled at
    // once, or the next log-in would free the key twice and an arriving edit would use freed
    // memory.
    EVP_PKEY_free(rsaKey);
    rsaKey = nullptr;
    QJsonObject request = loginRequest(QStringLiteral("authorize"));
    request.insert(QStringLiteral("session_key"), pass);
    request.insert(QStringLiteral("guid"), hexOf(guid));
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        request.insert(it.key(), it.value());
    if (pin)
        request.insert(QStringLiteral("pin"), pinText(pin, pinlen));
    sendRequest(request, [this](const QJsonObject &reply) { onAuthorized(reply); });
}

void NetworkManager::onAuthorized(const QJsonObject &reply)
{
    noteIrrelevantRequest(reply.value(QStringLiteral("type")).toString());
    if (!isError(reply)) {
        completeAuthorization(reply, false);
        return;
    }
    qint64 attempts = 0;
    // A missing or unusable count becomes 0, so the wrong-PIN branch below is not taken.
    if (!ProtocolFields::integerOf(reply.value(QStringLiteral("attempts_left")), &attempts, "attempts_left"))
        attempts = 0;
    if (hasErrorCode(reply, "irrelevant_request")) {
        dropIrrelevantRequest();
        // A refused session leads to the login page: whoever signs in or up there starts
        // from nothing. A PIN demand keeps the account, which the PIN resumes.
        User::clearMyUser();
        failLogin(loginText(LoginText::SessionInvalid));
    } else if (hasErrorCode(reply, "request_no_longer_supported.unsupported_protocol")) {
        User::clearMyUser();
        failLogin(loginText(LoginText::UpdateRequired));
    } else if (attempts > 0) {
        // The refused PIN is dropped so that a later demand for one, which retries a held PIN,
        // does not send it again.
        clearPin();
        failLogin(loginText(LoginText::IncorrectPin).arg(attempts));
        emit needPinCode();
    } else if (hasErrorCode(reply, "malformed_request.pin.missing")) {
        if (!heldPin.isNull())
            retryWithHeldPin();
        else
            emit serverAnswer(loginText(LoginText::EnterPin), true, false);
        emit loginComplete(false);
        emit needPinCode();
    } else if (hasErrorCode(reply, "invalid.device_locked")) {
        failLogin(loginText(LoginText::DeviceLocked));
        emit needPinCode();
    } else {
        // Errors without a branch of their own end here, among them one with no attempts left, and
        // the user has to sign in with the password.
        User::clearMyUser();
        emit serverAnswer(loginText(LoginText::EnterPassword), true, false);
        emit loginComplete(false);
    }
}
