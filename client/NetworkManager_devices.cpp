// Facts about this installation that the server keeps: identity, name,
// description, language, clock difference.

#include "client/NetworkManager.h"

#include "client/ProtocolFields.h"
#include "core/Device.h"
#include "core/Logging.h"
#include "core/User.h"
#include "core/Utils.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>

using namespace ProtocolFields;

void NetworkManager::setGuid(QByteArray value)
{
    guid = value;
}

void NetworkManager::setOldGuid(QByteArray value)
{
    oldGuid = value;
}

// Keeps the two texts in the manager without sending them. sendDeviceInfo takes its own arguments
// and does not read these fields.
void NetworkManager::setHardwareDeviceInfo(QString name, QString description)
{
    deviceName = name;
    deviceDescription = description;
}

// An empty name or description is left out of the request, so the caller can send one without
// mentioning the other. setDeviceName differs in that an empty name is sent as null.
void NetworkManager::sendDeviceInfo(QString name, QString description, uint deviceId)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_device_info")},
                        {QStringLiteral("device_id"), qint64(deviceId)}};
    if (!name.isEmpty())
        request.insert(QStringLiteral("name"), name);
    if (!description.isEmpty())
        request.insert(QStringLiteral("description"), description);
    sendRequest(request);
}

// Describes this installation by filling in its own device id.
void NetworkManager::sendDeviceInfo(QString name, QString description)
{
    sendDeviceInfo(name, description, User::getMyDeviceId());
}

void NetworkManager::setDeviceLocale(QString locale)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_device_locale")},
                        {QStringLiteral("locale"), locale}};
    sendRequest(request);
}

// Sends the local clock in milliseconds since the epoch, and onTimeSynced keeps the difference
// that comes back.
void NetworkManager::syncTime()
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_time_difference")},
                        {QStringLiteral("client_time"), QDateTime::currentMSecsSinceEpoch()}};
    sendRequest(request, [this](const QJsonObject &reply) { onTimeSynced(reply); });
}

void NetworkManager::onTimeSynced(const QJsonObject &reply)
{
    // The difference may be negative, hence the signed type. If it is missing or not an integer,
    // the earlier difference stays in force.
    qint64 delta = 0;
    if (integerOf(reply.value(QStringLiteral("time_difference")), &delta, "time_difference"))
        User::setMyDeltaTime(delta);
}

// No handler is passed, so nothing here waits for the result.
void NetworkManager::startLoop()
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("start_while_true")}};
    sendRequest(request);
}

// --- The account's devices ---

void NetworkManager::getDeviceList()
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_devices_list")}};
    sendRequest(request, [this](const QJsonObject &reply) { onDevicesGot(reply); });
}

// Builds a new Device for each entry and hands it to User, then signals once for the whole list.
// Nothing here takes away a held device that the reply does not name; onDeviceDeleted does that. A
// refused request ends without a signal.
void NetworkManager::onDevicesGot(const QJsonObject &reply)
{
    if (isError(reply))
        return;
    // Without a "devices" object the loop has nothing to do, but devicesUpdated is still emitted.
    const QJsonObject devices = reply.value(QStringLiteral("devices")).toObject();
    // QJsonObject keeps its keys in ascending text order.
    for (auto it = devices.constBegin(); it != devices.constEnd(); ++it) {
        // The flag tells a real 0 from a failed conversion, which also returns 0. A bad name costs
        // only its own entry, and the rest of the list is still applied.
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
        // The setter is called only for a usable number; otherwise the new Device keeps its own
        // initial creation time.
        quint32 created = 0;
        if (integerOf(entry.value(QStringLiteral("time_created")), &created, "time_created"))
            device->setCreationTime(created);
        qint64 authorized = 0;
        if (integerOf(entry.value(QStringLiteral("time_last_authorized")), &authorized, "time_last_authorized"))
            device->setLastAuthorizeTime(quint32(authorized));
        // The device is handed over after its fields are filled in, so it does not appear half
        // set.
        User::addMyDevice(device);
    }
    emit devicesUpdated();
}

// An empty name is sent as null and not left out, so the request still mentions the name.
// sendDeviceInfo would drop it.
void NetworkManager::setDeviceName(qulonglong devid, QString name)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_device_info")},
                        {QStringLiteral("device_id"), qint64(devid)},
                        {QStringLiteral("name"), name.isEmpty() ? QJsonValue() : QJsonValue(name)}};
    sendRequest(request);
}

// Changes nothing locally. The held device is updated in onDeviceLoggedOut.
void NetworkManager::closeSessionDevice(uint id)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("log_device_out")},
                        {QStringLiteral("device_id"), qint64(id)}};
    sendRequest(request);
}

void NetworkManager::unlockDevice(uint id)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("unlock_device")},
                        {QStringLiteral("device_id"), qint64(id)}};
    sendRequest(request);
}

// Deleting and locking go through the same confirmed path, so a wrong password and a refusal are
// both reported by errorDeviceUpdated. The device leaves the local list in onDeviceDeleted.
void NetworkManager::deleteDevice(uint id, char *passkey, int passkey_len)
{
    sendConfirmedDeviceRequest(QJsonObject{{QStringLiteral("action"), QStringLiteral("delete_device")},
                                           {QStringLiteral("device_id"), qint64(id)}},
                               passkey, passkey_len);
}

void NetworkManager::lockDevice(uint id, char *passkey, int passkey_len)
{
    sendConfirmedDeviceRequest(QJsonObject{{QStringLiteral("action"), QStringLiteral("lock_device")},
                                           {QStringLiteral("device_id"), qint64(id)}},
                               passkey, passkey_len);
}

// The flag is the reverse of the one in onNewDevicesAllowed: true here asks for
// "disallow_new_devices", which corresponds to allowed being false there.
void NetworkManager::lockNewDevices(bool disallow, char *passkey, int passkey_len)
{
    sendConfirmedDeviceRequest(
        QJsonObject{{QStringLiteral("action"),
                     disallow ? QStringLiteral("disallow_new_devices") : QStringLiteral("allow_new_devices")}},
        passkey, passkey_len);
}

// Common path of the requests that a password can confirm. A null password sends the request
// without a passkey. If the passkey cannot be added, nothing is sent and the error is signalled at
// once. request is taken by value, so the passkey goes into this function's own copy.
void NetworkManager::sendConfirmedDeviceRequest(QJsonObject request, char *password, int length)
{
    // The argument carries the typed password; only its passkey leaves this function.
    if (password && !addPasskey(request, "passkey", password, length)) {
        emit errorDeviceUpdated();
        return;
    }
    sendRequest(request, [this](const QJsonObject &reply) { onDeviceUpdated(reply); });
}

// A refusal by the server gives the same signal as a passkey that could not be made, so a listener
// needs to handle just one. Success changes no device here.
void NetworkManager::onDeviceUpdated(const QJsonObject &reply)
{
    if (isError(reply)) {
        emit errorDeviceUpdated();
        return;
    }
    defaultReplyHandler(reply);
}

// Applies a pushed change to one of the account's own devices in the order copy, change, replace,
// signal. The event handlers below supply only the change. It runs before this method returns, so
// a lambda may hold the event by reference.
void NetworkManager::updateMyDevice(const QJsonObject &event, const std::function<void(Device &)> &change)
{
    const quint32 id = idOf(event.value(QStringLiteral("device_id")));
    // value() gives a null pointer for an id that is not held, including one that could not be
    // read from the event.
    const QSharedPointer<Device> held = User::getMyDevices().value(id);
    // An unknown device changes nothing, and nothing is signalled.
    if (!held)
        return;
    // A changed copy replaces the held device: the devices window may be reading it.
    QSharedPointer<Device> copy(new Device, &Utils::deleteLaterDeleter);
    // The fields are copied one by one. A field added to Device has to be added here too, or it
    // would fall back to its initial value with the next event.
    copy->setId(held->getId());
    copy->setIp(held->getIp());
    copy->setName(held->getName());
    copy->setDescription(held->getDescription());
    copy->setOnline(held->getOnline());
    copy->setLoggedIn(held->getLoggedIn());
    copy->setLocked(held->getLocked());
    copy->setCreationTime(held->getCreationTime());
    copy->setLastAuthorizeTime(held->getLastAuthorizeTime());
    // The change is made while nobody else holds the copy, so a reader sees either the old device
    // or the fully changed one.
    change(*copy);
    User::addMyDevice(copy);
    emit devicesUpdated();
}

// The event can concern any known user. For someone else only that device's key is removed; for
// the own account both the key and the device go, and the devices window is told.
void NetworkManager::onDeviceDeleted(const QJsonObject &event)
{
    const quint32 id = idOf(event.value(QStringLiteral("device_id")));
    const quint32 userId = idOf(event.value(QStringLiteral("user_id")));
    if (userId != User::getMyId()) {
        // If the user is not known or no longer alive, there is no key to remove.
        if (const QSharedPointer<User> user = knownUsers.value(userId).toStrongRef())
            user->removeKey(id);
        return;
    }
    // Key and device are held separately in User, so both must be removed. Otherwise a deleted
    // device would stay in the account's own key set or in its list.
    User::removeMyKey(id);
    User::removeMyDevice(id);
    emit devicesUpdated();
}

// Locking also marks the device as logged out and offline, so that the three flags do not
// contradict each other.
void NetworkManager::onDeviceLocked(const QJsonObject &event)
{
    updateMyDevice(event, [](Device &device) {
        device.setLocked(true);
        device.setLoggedIn(false);
        device.setOnline(false);
    });
}

// Clears the lock alone. The login and online flags that locking switched off stay off, since
// being unlocked does not mean being logged in.
void NetworkManager::onDeviceUnlocked(const QJsonObject &event)
{
    updateMyDevice(event, [](Device &device) { device.setLocked(false); });
}

// Both texts are replaced together. A member that is null or missing from the event becomes an
// empty text and does not keep the old one.
void NetworkManager::onDeviceInfoSet(const QJsonObject &event)
{
    updateMyDevice(event, [&event](Device &device) {
        device.setName(event.value(QStringLiteral("name")).toString());
        device.setDescription(event.value(QStringLiteral("description")).toString());
    });
}

// A device that is logged out cannot be online, so both flags are cleared, while its lock is left
// as it was.
void NetworkManager::onDeviceLoggedOut(const QJsonObject &event)
{
    updateMyDevice(event, [](Device &device) {
        device.setLoggedIn(false);
        device.setOnline(false);
    });
}

// The setting belongs to the account and not to one device, but it is announced with the same
// signal as the device list, so listeners of devicesUpdated should read it again too.
void NetworkManager::onNewDevicesAllowed(bool allowed)
{
    User::setAllowNewDevices(allowed);
    emit devicesUpdated();
}
