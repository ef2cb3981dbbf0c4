// PIN entry and log-out.

#include "client/NetworkManager.h"

#include "core/ThreadCheck.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QJsonObject>

#include <sodium.h>

#include <cstring>

void NetworkManager::sendPinCode(char *pin, int pinlen)
{
    ZELVO_CHECK_THREAD(this);
    if (pin != heldPin) {
        releaseHeldPin();
        // Held with its real length: the wipe must know how far to go.
        if (pin && pinlen < 0)
            pinlen = int(std::strlen(pin));
        if (pinlen > 0) {
            heldPin = pin;
            heldPinLength = pinlen;
        } else if (pin) {
            // Nothing to keep: the buffer is ours all the same.
            delete[] pin;
        }
    }

    SQLiteManager *store = SQLiteManager::instance();
    QString sessionPass = store ? store->getSessionPass() : QString();
    qDebug() << "Try sess auth:";
    if (heldPassword) {
        signIn(User::getMyLogin(), heldPassword, heldPasswordLength, heldPin, heldPinLength);
        emit serverAnswer(tr("Please wait"), true, true);
    } else if (!sessionPass.isEmpty()) {
        authorize2(sessionPass, heldPin, heldPinLength);
        emit serverAnswer(tr("Please wait"), true, true);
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
