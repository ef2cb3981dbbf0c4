/*
 * Sends the user's PIN, password and log-out actions to the server and turns the outcomes into
 * signals on NetworkManager. An entered PIN is held in the shared context and goes out with a
 * repeated sign-in or session resume. The settings and password requests carry passkeys made from
 * the passwords, and are given up before sending when a passkey cannot be made. Log-out clears the
 * account first and sends its request afterwards. A password change keeps the new password with
 * the reply handler until the server has answered, then derives the signing key from it and
 * uploads that.
 */
#include "client/AccountSession.h"

#include "client/AccountKeys.h"
#include "client/NetworkContext.h"
#include "client/NetworkManager.h"
#include "client/ProtocolFields.h"
#include "core/Logging.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QJsonObject>

#include <cstring>
#include <memory>

// PIN entry, PIN settings, log-out and password change.

using namespace ProtocolFields;

namespace {

// Zero and negative lengths give 0; a direct cast would turn -1 into the largest size_t.
size_t secretLength(int length)
{
    return length > 0 ? size_t(length) : 0;
}

// The texts of a refused PIN change, by the server's error type.
QString pinErrorText(const QJsonObject &reply)
{
    const QString type = reply.value(QStringLiteral("type")).toString();
    // Matched as part of the type, so a longer type containing it is recognised too. A reply
    // without a type reads as an empty string and ends at the unknown error.
    if (type.contains(QLatin1String("pin.invalid")))
        return NetworkManager::tr("PIN-code can not be same as destructive PIN-code");
    if (type.contains(QLatin1String("passkey.invalid")))
        return NetworkManager::tr("Incorrect password");
    return NetworkManager::tr("Unknown error");
}

QString memoryText()
{
    return NetworkManager::tr("Not enough memory to protect the password. Close other programs and try again.");
}

} // namespace

void AccountSession::sendPinCode(char *pin, int pinlen)
{
    ZELVO_CHECK_THREAD(&nm);
    releaseHeldPin();
    // Held with its real length: the wipe must know how far to go.
    if (pin && pinlen < 0)
        pinlen = int(std::strlen(pin));
    // With "1234" and a pinlen of -1, the length has become 4 by now and four bytes are held. A
    // null pin with a negative length takes the other branch, where delete[] accepts the null
    // pointer.
    if (pinlen > 0)
        ctx.heldPin = SecretBytes::adopt(pin, size_t(pinlen));
    else
        delete[] pin; // nothing to keep: the buffer is ours all the same
    retryWithHeldPin();
}

void AccountSession::retryWithHeldPin()
{
    SQLiteManager *store = SQLiteManager::instance();
    QString sessionPass = store ? store->getSessionPass() : QString();
    qCDebug(lcProtocol) << "Try sess auth:";
    const int pinLength = int(ctx.heldPin.size());
    // The held password goes before the stored session key, so a sign-in that stopped for the PIN
    // is repeated as a sign-in, not as a session resume.
    if (!ctx.heldPassword.isNull()) {
        signInWithHeldPassword(User::getMyLogin(), ctx.heldPin.constData(), pinLength);
        emit nm.serverAnswer(loginText(LoginText::PleaseWait), true, true);
    } else if (!sessionPass.isEmpty()) {
        authorize2(sessionPass, ctx.heldPin.constData(), pinLength);
        emit nm.serverAnswer(loginText(LoginText::PleaseWait), true, true);
    } else {
        // Neither a password nor a session key is at hand (a missing store counts as an empty
        // key), so no request goes out and the log-in ends here.
        emit nm.loginComplete(false);
        emit nm.serverAnswer(QStringLiteral("Connected to server"), true, false);
    }
    sessionPass.fill(QChar(0));
}

void AccountSession::checkPinCode(QString pin)
{
    Q_UNUSED(pin)
}

void AccountSession::onPinValidated(const QJsonObject &reply)
{
    if (isError(reply)) {
        emit nm.serverAnswer(QStringLiteral("Server error.%0 ").arg(reply.value(QStringLiteral("type")).toString()),
                          false, false);
    } else if (reply.value(QStringLiteral("pin_valid")).toBool()) {
        emit nm.unlockZelvo();
    } else {
        emit nm.serverAnswer(QStringLiteral("Incorrect PIN.%0 attempts left")
                              .arg(reply.value(QStringLiteral("attempts_left")).toInt()),
                          false, false);
    }
}

void AccountSession::setPinCode(bool enable, char *pass, int passlen, QString pin)
{
    QJsonObject request{{QStringLiteral("action"), enable ? QStringLiteral("set_pin") : QStringLiteral("delete_pin")}};
    if (enable)
        request.insert(QStringLiteral("pin"), pin);
    // On failure the request is dropped and both signals are emitted here, since no reply will
    // come to trigger them.
    if (!AccountKeys::addPasskey(request, "passkey", pass, passlen)) {
        emit nm.pinSettingsUpdated();
        emit nm.pinCodeChanged(false, memoryText());
        return;
    }
    ctx.sendRequest(request, [this, enable](const QJsonObject &reply) { onPinSet(reply, enable); });
}

void AccountSession::setdPinCode(bool enable, char *pass, int passlen, QString dpin)
{
    // Removal names no PIN: with enable false the request holds "delete_destruction_pin" and the
    // passkey alone.
    QJsonObject request{{QStringLiteral("action"),
                         enable ? QStringLiteral("set_destruction_pin") : QStringLiteral("delete_destruction_pin")}};
    if (enable)
        request.insert(QStringLiteral("destruction_pin"), dpin);
    if (!AccountKeys::addPasskey(request, "passkey", pass, passlen)) {
        emit nm.pinCodeChanged(false, memoryText());
        emit nm.pinSettingsUpdated();
        return;
    }
    ctx.sendRequest(request, [this, enable](const QJsonObject &reply) { onDPinSet(reply, enable); });
}

void AccountSession::onPinSet(const QJsonObject &reply, const bool &enable)
{
    emit nm.pinSettingsUpdated();
    if (isError(reply)) {
        emit nm.pinCodeChanged(false, pinErrorText(reply));
        return;
    }
    emit nm.pinCodeChanged(true, QString());
    User::setPinSet(enable);
    // The destructive PIN goes with the PIN.
    if (!enable)
        User::setDPinSet(false);
}

void AccountSession::onDPinSet(const QJsonObject &reply, const bool &enable)
{
    if (isError(reply)) {
        emit nm.pinCodeChanged(false, pinErrorText(reply));
    } else {
        // Set only once the server has accepted, and before the signals, so a directly connected
        // receiver already reads the new state.
        User::setDPinSet(enable);
        emit nm.pinCodeChanged(true, QString());
    }
    emit nm.pinSettingsUpdated();
}

void AccountSession::logOut(QString message, bool success)
{
    ZELVO_CHECK_THREAD(&nm);
    loggedOutOnConnection();
    // Comes before clearAccountData, which closes the database.
    if (SQLiteManager *store = SQLiteManager::instance())
        store->closeSession();
    clearAccountData();
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("log_out")}};
    // Sent only after clearAccountData, which drops the replies still awaited: a request sent
    // earlier would lose its handler, and the message would not reach the user.
    ctx.sendRequest(request, [this, message, success](const QJsonObject &reply) {
        onLoggedOut(reply, message, success);
    });
    if (!isConnected())
        reconnectToServer();
}

void AccountSession::loggedOutOnConnection()
{
    // Only an authorized connection steps back to Connected; any other state stays as it is. That
    // makes repeated calls harmless: logOut calls this at once and onLoggedOut again when the
    // reply arrives.
    if (ctx.isAuthorized())
        ctx.setLoginState(NetworkContext::LoginState::Connected);
}

void AccountSession::onLoggedOut(const QJsonObject &reply, const QString &message, bool success)
{
    // An error reply is handled like a success, because the account has already been cleared
    // locally.
    Q_UNUSED(reply)
    loggedOutOnConnection();
    emit nm.serverAnswer(message, success, false);
}

void AccountSession::onLoggedOutEvent(const QJsonObject &event)
{
    Q_UNUSED(event)
    loggedOutOnConnection();
    emit nm.serverAnswer(NetworkManager::tr("Successfully logged out"), true, false);
    emit nm.logouted();
    // No "log_out" request is sent here: the server has already ended the session, so only the
    // local data is left to drop.
    clearAccountData();
}

void AccountSession::changePassword(char *oldpass, int oldpass_len, char *newpass, int newpass_len)
{
    // Owned by the pending reply handler: wiped when the handler never runs (a dropped
    // connection drops it) or when the change is refused.
    auto newPassword = std::make_shared<SecretBytes>(SecretBytes::adopt(newpass, secretLength(newpass_len)));
    emit nm.eddsaGenerationStart();
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("change_passkey")}};
    const SecretBytes newPasskey(
        AccountKeys::generatePasshash(User::getMyLogin(), newpass, secretLength(newpass_len)));
    // An empty new passkey means its derivation failed. Either failure stops the change before
    // anything is sent, and eddsaGenerationFinished answers the start signal emitted above.
    if (!AccountKeys::addPasskey(request, "old_passkey", oldpass, oldpass_len) || newPasskey.size() == 0) {
        emit nm.serverAnswer(memoryText(), false, false);
        emit nm.eddsaGenerationFinished();
        emit nm.passwordChanged(false);
        return;
    }
    request.insert(QStringLiteral("new_passkey"), hexOf(newPasskey.view()));
    // The lambda's captures are const, but the shared pointer still lets the password be moved out
    // of what it points to. The handler can therefore hand it over only once.
    ctx.sendRequest(request, [this, newPassword](const QJsonObject &reply) {
        onPasswordChanged(reply, std::move(*newPassword));
    });
}

void AccountSession::onPasswordChanged(const QJsonObject &reply, SecretBytes newPassword)
{
    if (!reply.isEmpty() && isError(reply)) {
        emit nm.eddsaGenerationFinished();
        emit nm.passwordChanged(false);
        return;
    }
    // The key is derived from the held password, so the new one must be in place before
    // generateEddsaKey runs. It is released right after, whether or not a key came out.
    ctx.heldPassword = std::move(newPassword);
    // Also re-signs this device's key with the new account key.
    ctx.keys->generateEddsaKey();
    releaseHeldPassword();
    if (ctx.eddsaSecretKey.isNull()) {
        // The server holds the new passkey; the next sign-in derives the key again.
        qCWarning(lcCrypto) << "The account key could not be derived after the password change";
        emit nm.serverAnswer(memoryText(), false, false);
        emit nm.eddsaGenerationFinished();
        emit nm.passwordChanged(false);
        return;
    }
    // Both key texts are empty, so the home key and public key are not sent; only the signing key
    // and its signatures are uploaded.
    updateKeys(QString(), QString(), false, true, false);
    emit nm.eddsaGenerationFinished();
    emit nm.passwordChanged(true);
}
