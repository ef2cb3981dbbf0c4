/*
 * Sends the server what it keeps about this installation, manages the account's devices, and
 * handles PIN sign-in, PIN settings, log-out and password change. Replies come back through
 * lambdas given to ctx.sendRequest, and results reach listeners as signals of nm. The held PIN,
 * the held password and the account's secret key live in the shared ctx, where ctx.account works
 * with them too. sendPinCode stores the PIN and retryWithHeldPin signs in with it; changePassword
 * keeps the new password in its reply handler until onPasswordChanged derives the account key from
 * it.
 */
#include "client/DevicesAndPin.h"

#include "client/AccountSession.h"
#include "client/ContactDirectory.h"
#include "client/HistorySync.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "client/NetworkManager.h"
#include "client/ProtocolFields.h"
#include "client/StickerSync.h"
#include "core/Device.h"
#include "core/Logging.h"
#include "core/Secret.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>

#include <cstring>
#include <memory>

// Facts about this installation that the server keeps: identity, name,
// description, language, clock difference.

DevicesAndPin::DevicesAndPin(NetworkContext &ctx)
    : ctx(ctx)
    , nm(ctx.front)
{
}

DevicesAndPin::~DevicesAndPin() = default;

using namespace ProtocolFields;

// Stored in ctx, not in this object, so other holders of the same context can read it; nothing is
// sent.
void DevicesAndPin::setGuid(QByteArray value)
{
    ctx.guid = value;
}

void DevicesAndPin::setOldGuid(QByteArray value)
{
    ctx.oldGuid = value;
}

void DevicesAndPin::setHardwareDeviceInfo(QString name, QString description)
{
    deviceName = name;
    deviceDescription = description;
}

// An empty name or description is left out of the request, unlike in setDeviceName, which sends an
// empty name as null.
void DevicesAndPin::sendDeviceInfo(QString name, QString description, uint deviceId)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_device_info")},
                        {QStringLiteral("device_id"), qint64(deviceId)}};
    if (!name.isEmpty())
        request.insert(QStringLiteral("name"), name);
    if (!description.isEmpty())
        request.insert(QStringLiteral("description"), description);
    ctx.sendRequest(request);
}

void DevicesAndPin::sendDeviceInfo(QString name, QString description)
{
    sendDeviceInfo(name, description, User::getMyDeviceId());
}

void DevicesAndPin::setDeviceLocale(QString locale)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_device_locale")},
                        {QStringLiteral("locale"), locale}};
    ctx.sendRequest(request);
}

// Sends the local clock in milliseconds since the epoch (UTC); the difference comes back in the
// reply and onTimeSynced stores it.
void DevicesAndPin::syncTime()
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_time_difference")},
                        {QStringLiteral("client_time"), QDateTime::currentMSecsSinceEpoch()}};
    ctx.sendRequest(request, [this](const QJsonObject &reply) { onTimeSynced(reply); });
}

// There is no separate error check: a reply whose time_difference integerOf refuses leaves the
// earlier delta in place.
void DevicesAndPin::onTimeSynced(const QJsonObject &reply)
{
    qint64 delta = 0;
    if (integerOf(reply.value(QStringLiteral("time_difference")), &delta, "time_difference"))
        User::setMyDeltaTime(delta);
}

void DevicesAndPin::startLoop()
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("start_while_true")}};
    ctx.sendRequest(request);
}

// --- The account's devices ---

void DevicesAndPin::getDeviceList()
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_devices_list")}};
    ctx.sendRequest(request, [this](const QJsonObject &reply) { onDevicesGot(reply); });
}

// Runs the same steps as DeviceDirectory::onDevicesGot on the same User list, so a change to how
// an entry is read has to be made in both.
void DevicesAndPin::onDevicesGot(const QJsonObject &reply)
{
    if (isError(reply))
        return;
    const QJsonObject devices = reply.value(QStringLiteral("devices")).toObject();
    // QJsonObject keeps its keys in ascending text order.
    for (auto it = devices.constBegin(); it != devices.constEnd(); ++it) {
        bool isNumber = false;
        const uint id = it.key().toUInt(&isNumber);
        if (!isNumber) {
            qCWarning(lcProtocol) << "Malformed reply: a device id is not a number";
            continue;
        }
        const QJsonObject entry = it.value().toObject();
        QSharedPointer<Device> device(new Device, &Utils::deleteLaterDeleter);
        device->setId(id);
        device->setIp(entry.value(QStringLiteral("ip")).toString());
        device->setName(entry.value(QStringLiteral("name")).toString());
        device->setDescription(entry.value(QStringLiteral("description")).toString());
        device->setOnline(entry.value(QStringLiteral("online")).toBool());
        device->setLoggedIn(entry.value(QStringLiteral("logged_in")).toBool());
        device->setLocked(entry.value(QStringLiteral("locked")).toBool());
        quint32 created = 0;
        if (integerOf(entry.value(QStringLiteral("time_created")), &created, "time_created"))
            device->setCreationTime(created);
        qint64 authorized = 0;
        if (integerOf(entry.value(QStringLiteral("time_last_authorized")), &authorized, "time_last_authorized"))
            device->setLastAuthorizeTime(quint32(authorized));
        User::addMyDevice(device);
    }
    emit nm.devicesUpdated();
}

void DevicesAndPin::setDeviceName(qulonglong devid, QString name)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_device_info")},
                        {QStringLiteral("device_id"), qint64(devid)},
                        {QStringLiteral("name"), name.isEmpty() ? QJsonValue() : QJsonValue(name)}};
    ctx.sendRequest(request);
}

void DevicesAndPin::closeSessionDevice(uint id)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("log_device_out")},
                        {QStringLiteral("device_id"), qint64(id)}};
    ctx.sendRequest(request);
}

void DevicesAndPin::unlockDevice(uint id)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("unlock_device")},
                        {QStringLiteral("device_id"), qint64(id)}};
    ctx.sendRequest(request);
}

// The passkey argument is the typed password; sendConfirmedDeviceRequest uses it up, so the caller
// must not touch the buffer afterwards. The same holds for lockDevice and lockNewDevices.
void DevicesAndPin::deleteDevice(uint id, char *passkey, int passkey_len)
{
    sendConfirmedDeviceRequest(QJsonObject{{QStringLiteral("action"), QStringLiteral("delete_device")},
                                           {QStringLiteral("device_id"), qint64(id)}},
                               passkey, passkey_len);
}

void DevicesAndPin::lockDevice(uint id, char *passkey, int passkey_len)
{
    sendConfirmedDeviceRequest(QJsonObject{{QStringLiteral("action"), QStringLiteral("lock_device")},
                                           {QStringLiteral("device_id"), qint64(id)}},
                               passkey, passkey_len);
}

void DevicesAndPin::lockNewDevices(bool disallow, char *passkey, int passkey_len)
{
    sendConfirmedDeviceRequest(
        QJsonObject{{QStringLiteral("action"),
                     disallow ? QStringLiteral("disallow_new_devices") : QStringLiteral("allow_new_devices")}},
        passkey, passkey_len);
}

// The null test comes first, so without a password addPasskey isn't run and the request leaves
// with no passkey. When addPasskey fails nothing is sent, and errorDeviceUpdated() is the only
// sign of it.
void DevicesAndPin::sendConfirmedDeviceRequest(QJsonObject request, char *password, int length)
{
    // The argument carries the typed password; only its passkey leaves this function.
    if (password && !addPasskey(request, "passkey", password, length)) {
        emit nm.errorDeviceUpdated();
        return;
    }
    ctx.sendRequest(request, [this](const QJsonObject &reply) { onDeviceUpdated(reply); });
}

void DevicesAndPin::onDeviceUpdated(const QJsonObject &reply)
{
    if (isError(reply)) {
        emit nm.errorDeviceUpdated();
        return;
    }
    ctx.dispatch(reply);
}

// The copy carries the held device's id, so addMyDevice puts it in the same place. Holders of the
// old pointer keep a complete, unchanged device until they fetch the list again.
void DevicesAndPin::updateMyDevice(const QJsonObject &event, const std::function<void(Device &)> &change)
{
    const quint32 id = idOf(event.value(QStringLiteral("device_id")));
    const QSharedPointer<Device> held = User::getMyDevices().value(id);
    // An unknown device changes nothing, and nothing is signalled.
    if (!held)
        return;
    // A changed copy replaces the held device: the devices window may be reading it.
    QSharedPointer<Device> copy(new Device, &Utils::deleteLaterDeleter);
    copy->setId(held->getId());
    copy->setIp(held->getIp());
    copy->setName(held->getName());
    copy->setDescription(held->getDescription());
    copy->setOnline(held->getOnline());
    copy->setLoggedIn(held->getLoggedIn());
    copy->setLocked(held->getLocked());
    copy->setCreationTime(held->getCreationTime());
    copy->setLastAuthorizeTime(held->getLastAuthorizeTime());
    change(*copy);
    User::addMyDevice(copy);
    emit nm.devicesUpdated();
}

// The user_id decides whose device it was. For another user the key is removed only if the weak
// pointer in knownUsers still leads to a live object; the own list and its signal are for the own
// account alone.
void DevicesAndPin::onDeviceDeleted(const QJsonObject &event)
{
    const quint32 id = idOf(event.value(QStringLiteral("device_id")));
    const quint32 userId = idOf(event.value(QStringLiteral("user_id")));
    if (userId != User::getMyId()) {
        if (const QSharedPointer<User> user = ctx.knownUsers.value(userId).toStrongRef())
            user->removeKey(id);
        return;
    }
    User::removeMyKey(id);
    User::removeMyDevice(id);
    emit nm.devicesUpdated();
}

// A locked device is marked logged out and offline in the same update. onDeviceUnlocked lifts only
// the lock, so the other two flags stay down until something else sets them.
void DevicesAndPin::onDeviceLocked(const QJsonObject &event)
{
    updateMyDevice(event, [](Device &device) {
        device.setLocked(true);
        device.setLoggedIn(false);
        device.setOnline(false);
    });
}

void DevicesAndPin::onDeviceUnlocked(const QJsonObject &event)
{
    updateMyDevice(event, [](Device &device) { device.setLocked(false); });
}

// A null or missing member reads as an empty string, so a name reset to null ends up empty here.
void DevicesAndPin::onDeviceInfoSet(const QJsonObject &event)
{
    updateMyDevice(event, [&event](Device &device) {
        device.setName(event.value(QStringLiteral("name")).toString());
        device.setDescription(event.value(QStringLiteral("description")).toString());
    });
}

void DevicesAndPin::onDeviceLoggedOut(const QJsonObject &event)
{
    updateMyDevice(event, [](Device &device) {
        device.setLoggedIn(false);
        device.setOnline(false);
    });
}

void DevicesAndPin::onNewDevicesAllowed(bool allowed)
{
    User::setAllowNewDevices(allowed);
    emit nm.devicesUpdated();
}

// PIN entry, PIN settings, log-out and password change.

using namespace ProtocolFields;

namespace {

// Lengths arrive as int. A negative one becomes 0 here; converted directly, -1 would become the
// largest size_t and reach far past the buffer.
size_t secretLength(int length)
{
    return length > 0 ? size_t(length) : 0;
}

// The texts of a refused PIN change, by the server's error type.
QString pinErrorText(const QJsonObject &reply)
{
    // Matched as substrings, so the type may have more text around the phrase. A type with neither
    // phrase, or no type at all, gives the general text.
    const QString type = reply.value(QStringLiteral("type")).toString();
    if (type.contains(QLatin1String("pin.invalid")))
        return NetworkManager::tr("PIN-code can not be same as destructive PIN-code");
    if (type.contains(QLatin1String("passkey.invalid")))
        return NetworkManager::tr("Incorrect password");
    return NetworkManager::tr("Unknown error");
}

// Shown when a passkey or the account key could not be derived.
QString memoryText()
{
    return NetworkManager::tr("Not enough memory to protect the password. Close other programs and try again.");
}

} // namespace

// Takes over pin, a new[] buffer, and starts a sign-in. A negative length means zero-terminated
// text: "1234" with -1 is held with length 4. With a length of 0 nothing is held, but the sign-in
// is still tried.
void DevicesAndPin::sendPinCode(char *pin, int pinlen)
{
    ZELVO_CHECK_THREAD(&nm);
    // The earlier PIN is dropped first, so an empty entry doesn't retry with the old one.
    ctx.account->releaseHeldPin();
    // Held with its real length: the wipe must know how far to go.
    if (pin && pinlen < 0)
        pinlen = int(std::strlen(pin));
    if (pinlen > 0)
        ctx.heldPin = SecretBytes::adopt(pin, size_t(pinlen));
    else
        delete[] pin; // nothing to keep: the buffer is ours all the same
    retryWithHeldPin();
}

// Picks the credentials in order: the password held in ctx, else the session pass from the store,
// each with the held PIN (length 0 if there is none). With neither, which includes having no store
// and no password, it emits loginComplete(false). The PIN is not released here.
void DevicesAndPin::retryWithHeldPin()
{
    SQLiteManager *store = SQLiteManager::instance();
    QString sessionPass = store ? store->getSessionPass() : QString();
    qCDebug(lcProtocol) << "Try sess auth:";
    const int pinLength = int(ctx.heldPin.size());
    if (!ctx.heldPassword.isNull()) {
        ctx.account->signInWithHeldPassword(User::getMyLogin(), ctx.heldPin.constData(), pinLength);
        emit nm.serverAnswer(AccountSession::loginText(AccountSession::LoginText::PleaseWait), true, true);
    } else if (!sessionPass.isEmpty()) {
        ctx.account->authorize2(sessionPass, ctx.heldPin.constData(), pinLength);
        emit nm.serverAnswer(AccountSession::loginText(AccountSession::LoginText::PleaseWait), true, true);
    } else {
        emit nm.loginComplete(false);
        emit nm.serverAnswer(QStringLiteral("Connected to server"), true, false);
    }
    sessionPass.fill(QChar(0));
}

void DevicesAndPin::checkPinCode(QString pin)
{
    Q_UNUSED(pin)
}

// Missing fields count against the entry: no pin_valid reads as false and no attempts_left as 0.
// Only an explicit true unlocks.
void DevicesAndPin::onPinValidated(const QJsonObject &reply)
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

// Derives a passkey from the current login and the typed password and adds it as hex under the
// given member. Takes over pass; on false the request is unchanged and the callers don't send it.
bool DevicesAndPin::addPasskey(QJsonObject &request, const char *member, char *pass, int passlen)
{
    const SecretBytes passkey(AccountSession::generatePasshash(User::getMyLogin(), pass, secretLength(passlen)));
    // After the derivation, which still reads the buffer, and before the size test, so both
    // outcomes release it.
    releaseSecret(pass, secretLength(passlen));
    if (passkey.size() == 0)
        return false;
    request.insert(QLatin1String(member), hexOf(passkey.view()));
    return true;
}

// The PIN text is sent only when setting. The enable flag travels in the reply handler, since
// onPinSet updates User from it and not from the reply.
void DevicesAndPin::setPinCode(bool enable, char *pass, int passlen, QString pin)
{
    QJsonObject request{{QStringLiteral("action"), enable ? QStringLiteral("set_pin") : QStringLiteral("delete_pin")}};
    if (enable)
        request.insert(QStringLiteral("pin"), pin);
    if (!addPasskey(request, "passkey", pass, passlen)) {
        emit nm.pinSettingsUpdated();
        emit nm.pinCodeChanged(false, memoryText());
        return;
    }
    ctx.sendRequest(request, [this, enable](const QJsonObject &reply) { onPinSet(reply, enable); });
}

void DevicesAndPin::setPinCode(bool enable, char *pass, int passlen)
{
    setPinCode(enable, pass, passlen, QString());
}

// Takes the same route as setPinCode with its own actions and member name; onDPinSet finishes it.
void DevicesAndPin::setdPinCode(bool enable, char *pass, int passlen, QString dpin)
{
    QJsonObject request{{QStringLiteral("action"),
                         enable ? QStringLiteral("set_destruction_pin") : QStringLiteral("delete_destruction_pin")}};
    if (enable)
        request.insert(QStringLiteral("destruction_pin"), dpin);
    if (!addPasskey(request, "passkey", pass, passlen)) {
        emit nm.pinCodeChanged(false, memoryText());
        emit nm.pinSettingsUpdated();
        return;
    }
    ctx.sendRequest(request, [this, enable](const QJsonObject &reply) { onDPinSet(reply, enable); });
}

void DevicesAndPin::setdPinCode(bool enable, char *pass, int passlen)
{
    setdPinCode(enable, pass, passlen, QString());
}

// User's flags change only after an accepted reply; a refusal returns early and leaves both PIN
// flags as they were.
void DevicesAndPin::onPinSet(const QJsonObject &reply, const bool &enable)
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

// On success the flag is set before either signal, so a directly connected listener reads the new
// state. pinSettingsUpdated() is emitted on both paths.
void DevicesAndPin::onDPinSet(const QJsonObject &reply, const bool &enable)
{
    if (isError(reply)) {
        emit nm.pinCodeChanged(false, pinErrorText(reply));
    } else {
        User::setDPinSet(enable);
        emit nm.pinCodeChanged(true, QString());
    }
    emit nm.pinSettingsUpdated();
}

// Local data is cleared at once, without waiting for the server; message and success are kept for
// the reply handler, which reports them when the answer comes.
void DevicesAndPin::logOut(QString message, bool success)
{
    ZELVO_CHECK_THREAD(&nm);
    if (SQLiteManager *store = SQLiteManager::instance())
        store->closeSession();
    ctx.account->clearSessionData();
    ctx.account->clearAccountData();
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("log_out")}};
    ctx.sendRequest(request, [this, message, success](const QJsonObject &reply) {
        onLoggedOut(reply, message, success);
    });
    if (!ctx.account->isConnected())
        ctx.account->reconnectToServer();
}

// The reply's content is not looked at: even an error ends the signed-in state, since logOut has
// already cleared the local data.
void DevicesAndPin::onLoggedOut(const QJsonObject &reply, const QString &message, bool success)
{
    Q_UNUSED(reply)
    ctx.signedIn = false;
    emit nm.serverAnswer(message, success, false);
}

// The signed-in flag is lowered before the signals, so directly connected listeners already see
// the session as ended.
void DevicesAndPin::onLoggedOutEvent(const QJsonObject &event)
{
    Q_UNUSED(event)
    ctx.signedIn = false;
    emit nm.serverAnswer(NetworkManager::tr("Successfully logged out"), true, false);
    emit nm.logouted();
    ctx.account->clearSessionData();
    ctx.account->clearAccountData();
}

// Takes over both buffers. The old password is released once its passkey is made; the new one is
// needed twice, for its passkey now and for the account key after the server agrees. A failure
// here, and each exit of onPasswordChanged, emits eddsaGenerationFinished() and passwordChanged().
void DevicesAndPin::changePassword(char *oldpass, int oldpass_len, char *newpass, int newpass_len)
{
    // Owned by the pending reply handler: wiped when the handler never runs (a dropped
    // connection drops it) or when the change is refused.
    auto newPassword = std::make_shared<SecretBytes>(SecretBytes::adopt(newpass, secretLength(newpass_len)));
    emit nm.eddsaGenerationStart();
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("change_passkey")}};
    // The raw pointer is still readable here, as newPassword holds that buffer.
    const SecretBytes newPasskey(
        AccountSession::generatePasshash(User::getMyLogin(), newpass, secretLength(newpass_len)));
    // addPasskey stands on the left of || so that it runs, and releases oldpass, even when the new
    // passkey is empty.
    if (!addPasskey(request, "old_passkey", oldpass, oldpass_len) || newPasskey.size() == 0) {
        emit nm.serverAnswer(memoryText(), false, false);
        emit nm.eddsaGenerationFinished();
        emit nm.passwordChanged(false);
        return;
    }
    request.insert(QStringLiteral("new_passkey"), hexOf(newPasskey.view()));
    // The handler moves the password out, so it can serve one reply only.
    ctx.sendRequest(request, [this, newPassword](const QJsonObject &reply) {
        onPasswordChanged(reply, std::move(*newPassword));
    });
}

// An empty reply is not treated as a refusal and takes the path of an accepted change.
void DevicesAndPin::onPasswordChanged(const QJsonObject &reply, SecretBytes newPassword)
{
    if (!reply.isEmpty() && isError(reply)) {
        emit nm.eddsaGenerationFinished();
        emit nm.passwordChanged(false);
        return;
    }
    // generateEddsaKey gets no argument and works from the held password, so this must come first.
    ctx.heldPassword = std::move(newPassword);
    // Also re-signs this device's key with the new account key.
    ctx.account->generateEddsaKey();
    // Released before the result is tested, so both outcomes clear it; retryWithHeldPin would
    // otherwise prefer a password still held here.
    ctx.account->releaseHeldPassword();
    if (ctx.eddsaSecretKey.isNull()) {
        // The server holds the new passkey; the next sign-in derives the key again.
        qCWarning(lcCrypto) << "The account key could not be derived after the password change";
        emit nm.serverAnswer(memoryText(), false, false);
        emit nm.eddsaGenerationFinished();
        emit nm.passwordChanged(false);
        return;
    }
    ctx.account->updateKeys(QString(), QString(), false, true, false);
    emit nm.eddsaGenerationFinished();
    emit nm.passwordChanged(true);
}
