// PIN entry and log-out.

#include "client/NetworkManager.h"

#include "core/Logging.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QJsonObject>

#include <cstring>

void NetworkManager::sendPinCode(char *pin, int pinlen)
{
    ZELVO_CHECK_THREAD(this);
    releaseHeldPin();
    // Held with its real length: the wipe must know how far to go.
    if (pin && pinlen < 0)
        pinlen = int(std::strlen(pin));
    if (pinlen > 0)
        heldPin = SecretBytes::adopt(pin, size_t(pinlen));
    else
        delete[] pin; // nothing to keep: the buffer is ours all the same
    retryWithHeldPin();
}

void NetworkManager::retryWithHeldPin()
{
    SQLiteManager *store = SQLiteManager::instance();
    QString sessionPass = store ? store->getSessionPass() : QString();
    qCDebug(lcProtocol) << "Try sess auth:";
    const int pinLength = int(heldPin.size());
    if (!heldPassword.isNull()) {
        signInWithHeldPassword(User::getMyLogin(), heldPin.constData(), pinLength);
        emit serverAnswer(loginText(LoginText::PleaseWait), true, true);
    } else if (!sessionPass.isEmpty()) {
        authorize2(sessionPass, heldPin.constData(), pinLength);
        emit serverAnswer(loginText(LoginText::PleaseWait), true, true);
    } else {
        emit loginComplete(false);
        emit serverAnswer(QStringLiteral("Connected to server"), true, false);
    }
    sessionPass.fill(QChar(0));
}

void NetworkManager::logOut(QString message, bool success)
{
    ZELVO_CHECK_THREAD(this);
    if (SQLiteManager *store = SQLiteManager::instance())
        store->closeSession();
    clearSessionData();
    clearAccountData();
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("log_out")}};
    sendRequest(request, [this, message, success](const QJsonObject &reply) {
        onLoggedOut(reply, message, success);
    });
    if (!isConnected())
        reconnectToServer();
}

void NetworkManager::onLoggedOut(const QJsonObject &reply, const QString &message, bool success)
{
    Q_UNUSED(reply)
    signedIn = false;
    emit serverAnswer(message, success, false);
}
