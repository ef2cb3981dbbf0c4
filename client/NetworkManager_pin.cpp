// PIN entry, PIN settings, log-out and password change.

#include "client/NetworkManager.h"

#include "client/ProtocolFields.h"
#include "core/Logging.h"
#include "core/Secret.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QJsonObject>

#include <cstring>
#include <memory>

using namespace ProtocolFields;

namespace {

// Cast directly, a length of -1 would become the largest size_t and send the hashing and wiping
// far outside the buffer.
size_t secretLength(int length)
{
    return length > 0 ? size_t(length) : 0;
}

// The texts of a refused PIN change, by the server's error type.
QString pinErrorText(const QJsonObject &reply)
{
    // The types are matched as substrings, so text around them does not matter. Refusals of the
    // PIN and of the destructive PIN both end here.
    const QString type = reply.value(QStringLiteral("type")).toString();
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

// Takes over the buffer, which must come from new[]. A negative length means zero-terminated text:
// -1 with "1234" becomes 4. Any PIN held before is released first.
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

// Signs in with what is at hand: the held password first, then the stored session pass. With
// neither, it reports that no login happened. The PIN is only read and stays held, so the call can
// be repeated; with no PIN held, a length of 0 is passed on.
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

void NetworkManager::checkPinCode(QString pin)
{
    Q_UNUSED(pin)
}

void NetworkManager::onPinValidated(const QJsonObject &reply)
{
    // Tested first: an error reply need not carry "pin_valid" and would otherwise be shown as a
    // wrong PIN with 0 attempts left.
    if (isError(reply)) {
        emit serverAnswer(QStringLiteral("Server error.%0 ").arg(reply.value(QStringLiteral("type")).toString()),
                          false, false);
    } else if (reply.value(QStringLiteral("pin_valid")).toBool()) {
        emit unlockZelvo();
    } else {
        // With 2 attempts left the text reads "Incorrect PIN.2 attempts left".
        emit serverAnswer(QStringLiteral("Incorrect PIN.%0 attempts left")
                              .arg(reply.value(QStringLiteral("attempts_left")).toInt()),
                          false, false);
    }
}

// Consumes pass on success and on failure alike, so callers must not use it afterwards. On false
// the request is unchanged and must not be sent.
bool NetworkManager::addPasskey(QJsonObject &request, const char *member, char *pass, int passlen)
{
    QByteArray passkey = generatePasshash(User::getMyLogin(), pass, secretLength(passlen));
    releaseSecret(pass, secretLength(passlen));
    if (passkey.isEmpty())
        return false;
    // The 32 passkey bytes travel as 64 hex digits.
    request.insert(QLatin1String(member), hexOf(passkey));
    wipe(passkey);
    return true;
}

// Switching the PIN on or off both require the account password, sent as a passkey. Deriving it
// blocks the calling thread, and if that fails no request goes out; the two signals tell listeners
// that nothing changed.
void NetworkManager::setPinCode(bool enable, char *pass, int passlen, QString pin)
{
    QJsonObject request{{QStringLiteral("action"), enable ? QStringLiteral("set_pin") : QStringLiteral("delete_pin")}};
    if (enable)
        request.insert(QStringLiteral("pin"), pin);
    if (!addPasskey(request, "passkey", pass, passlen)) {
        emit pinSettingsUpdated();
        emit pinCodeChanged(false, memoryText());
        return;
    }
    // enable is captured by value because the reply arrives after this call has returned, and
    // onPinSet takes the new state from it, not from the reply.
    sendRequest(request, [this, enable](const QJsonObject &reply) { onPinSet(reply, enable); });
}

// Meant for switching off, where no PIN goes into the request.
void NetworkManager::setPinCode(bool enable, char *pass, int passlen)
{
    setPinCode(enable, pass, passlen, QString());
}

void NetworkManager::setdPinCode(bool enable, char *pass, int passlen, QString dpin)
{
    QJsonObject request{{QStringLiteral("action"),
                         enable ? QStringLiteral("set_destruction_pin") : QStringLiteral("delete_destruction_pin")}};
    if (enable)
        request.insert(QStringLiteral("destruction_pin"), dpin);
    if (!addPasskey(request, "passkey", pass, passlen)) {
        emit pinCodeChanged(false, memoryText());
        emit pinSettingsUpdated();
        return;
    }
    sendRequest(request, [this, enable](const QJsonObject &reply) { onDPinSet(reply, enable); });
}

void NetworkManager::setdPinCode(bool enable, char *pass, int passlen)
{
    setdPinCode(enable, pass, passlen, QString());
}

void NetworkManager::onPinSet(const QJsonObject &reply, const bool &enable)
{
    emit pinSettingsUpdated();
    // A refusal leaves the PIN flags in User as they were; they change only once the server has
    // accepted.
    if (isError(reply)) {
        emit pinCodeChanged(false, pinErrorText(reply));
        return;
    }
    emit pinCodeChanged(true, QString());
    User::setPinSet(enable);
    // The destructive PIN goes with the PIN.
    if (!enable)
        User::setDPinSet(false);
}

void NetworkManager::onDPinSet(const QJsonObject &reply, const bool &enable)
{
    if (isError(reply)) {
        emit pinCodeChanged(false, pinErrorText(reply));
    } else {
        // Set before the signals, so that listeners reading User see the new state.
        User::setDPinSet(enable);
        emit pinCodeChanged(true, QString());
    }
    emit pinSettingsUpdated();
}

// The local session and account data go at once, without waiting for the server, so the log-out
// holds here even if no reply comes. The message is shown only when the reply arrives.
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
    // Checked after the request has been handed over; without a connection a new one is started.
    if (!isConnected())
        reconnectToServer();
}

void NetworkManager::onLoggedOut(const QJsonObject &reply, const QString &message, bool success)
{
    Q_UNUSED(reply)
    signedIn = false;
    emit serverAnswer(message, success, false);
}

// The server has already ended the session, so no request is sent and the text is fixed, unlike in
// logOut.
void NetworkManager::onLoggedOutEvent(const QJsonObject &event)
{
    Q_UNUSED(event)
    signedIn = false;
    emit serverAnswer(tr("Successfully logged out"), true, false);
    emit logouted();
    clearSessionData();
    clearAccountData();
}

// Takes over both password buffers. Two Argon2i derivations run here one after the other, one for
// each password, and a third follows in generateEddsaKey once the server has accepted.
void NetworkManager::changePassword(char *oldpass, int oldpass_len, char *newpass, int newpass_len)
{
    // Owned by the pending reply handler: wiped when the handler never runs (a dropped
    // connection drops it) or when the change is refused.
    auto newPassword = std::make_shared<SecretBytes>(SecretBytes::adopt(newpass, secretLength(newpass_len)));
    emit eddsaGenerationStart();
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("change_passkey")}};
    // Reads newpass through the raw pointer, which is good only while newPassword still holds it.
    QByteArray newPasskey = generatePasshash(User::getMyLogin(), newpass, secretLength(newpass_len));
    // addPasskey stands first in the condition so that it always runs and releases oldpass, even
    // when the new passkey could not be derived.
    if (!addPasskey(request, "old_passkey", oldpass, oldpass_len) || newPasskey.isEmpty()) {
        wipe(newPasskey);
        emit serverAnswer(memoryText(), false, false);
        emit eddsaGenerationFinished();
        emit passwordChanged(false);
        return;
    }
    request.insert(QStringLiteral("new_passkey"), hexOf(newPasskey));
    wipe(newPasskey);
    // The move empties the shared holder, so the handler can deliver the password for one reply
    // only.
    sendRequest(request, [this, newPassword](const QJsonObject &reply) {
        onPasswordChanged(reply, std::move(*newPassword));
    });
}

// An empty reply counts as success. On refusal the new password is destroyed on return, and the
// current account key stays in use.
void NetworkManager::onPasswordChanged(const QJsonObject &reply, SecretBytes newPassword)
{
    if (!reply.isEmpty() && isError(reply)) {
        emit eddsaGenerationFinished();
        emit passwordChanged(false);
        return;
    }
    // Has to be in place before generateEddsaKey, which reads the password from this member; it is
    // released straight after the derivation.
    heldPassword = std::move(newPassword);
    // Also re-signs this device's key with the new account key.
    generateEddsaKey();
    releaseHeldPassword();
    // generateEddsaKey drops the old key before deriving, so a failure leaves no account key at
    // all. The change is then reported as failed although the server has accepted it.
    if (eddsaSecretKey.isNull()) {
        // The server holds the new passkey; the next sign-in derives the key again.
        qCWarning(lcCrypto) << "The account key could not be derived after the password change";
        emit serverAnswer(memoryText(), false, false);
        emit eddsaGenerationFinished();
        emit passwordChanged(false);
        return;
    }
    updateKeys(QString(), QString(), false, true, false);
    emit eddsaGenerationFinished();
    emit passwordChanged(true);
}
