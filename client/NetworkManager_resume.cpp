// Session resume with the stored session key.

#include "client/NetworkManager.h"

#include "client/ProtocolFields.h"

#include <QJsonObject>
#include <QThread>

#include <openssl/evp.h>

using namespace ProtocolFields;

void NetworkManager::authorize2(QString pass, const char *pin, int pinlen)
{
    Q_ASSERT(QThread::currentThread() == thread());
    EVP_PKEY_free(rsaKey);
    rsaKey = nullptr;
    QJsonObject request = loginRequest(QStringLiteral("authorize"));
    request.insert(QStringLiteral("session_key"), pass);
    request.insert(QStringLiteral("guid"), hexOf(guid));
    if (pin)
        request.insert(QStringLiteral("pin"), pinText(pin, pinlen));
    sendRequest(request, [this](const QJsonObject &reply) { onAuthorized(reply); });
}

void NetworkManager::onAuthorized(const QJsonObject &reply)
{
    if (!isError(reply)) {
        completeAuthorization(reply, false);
        return;
    }
    const QString type = reply.value(QStringLiteral("type")).toString();
    qint64 attempts = 0;
    if (!ProtocolFields::integerOf(reply.value(QStringLiteral("attempts_left")), &attempts, "attempts_left"))
        attempts = 0;
    if (type.contains(QLatin1String("irrelevant_request"))) {
        dropIrrelevantRequest();
        failLogin(tr("Authorization error. Session invalid"));
    } else if (type.contains(QLatin1String("request_no_longer_supported.unsupported_protocol"))) {
        failLogin(tr("Zelvo update required"));
    } else if (attempts > 0) {
        clearPin();
        failLogin(tr("Incorrect PIN. %0 attempts left").arg(attempts));
        emit needPinCode();
    } else if (type.contains(QLatin1String("malformed_request.pin.missing"))) {
        if (heldPin)
            sendPinCode(heldPin, heldPinLength);
        else
            emit serverAnswer(tr("Please, entern PIN."), true, false);
        emit loginComplete(false);
        emit needPinCode();
    } else if (type.contains(QLatin1String("invalid.device_locked"))) {
        failLogin(tr("Error. Device is locked."));
        emit needPinCode();
    } else {
        emit serverAnswer(tr("Please, enter your password."), true, false);
        emit loginComplete(false);
    }
}
