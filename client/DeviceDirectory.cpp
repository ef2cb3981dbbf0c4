/*
 * Keeps the account's device list in User in step with the server and sends the requests that
 * change it. A request method builds a JSON object and hands it to ctx.sendRequest; those
 * confirmed by a password go through sendConfirmedDeviceRequest, whose accepted reply is passed to
 * ctx.dispatch. The list reply and the pushed events end in User's static data, after which
 * nm.devicesUpdated() tells listeners to read it again. Events that change a device's fields go
 * through updateMyDevice, which swaps in a changed copy instead of editing the shared object.
 */
#include "client/DeviceDirectory.h"

#include "client/AccountKeys.h"
#include "client/NetworkContext.h"
#include "client/NetworkManager.h"
#include "client/ProtocolFields.h"
#include "core/Device.h"
#include "core/Logging.h"
#include "core/User.h"
#include "core/Utils.h"

#include <QJsonObject>

// The account's devices: the list, the requests on one device, and the pushed changes.

DeviceDirectory::DeviceDirectory(NetworkContext &ctx)
    : ctx(ctx)
    , nm(ctx.front)
{
}

using namespace ProtocolFields;

void DeviceDirectory::getDeviceList()
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_devices_list")}};
    ctx.sendRequest(request, [this](const QJsonObject &reply) { onDevicesGot(reply); });
}

// Each valid entry becomes a new Device handed to User under its numeric id; devicesUpdated() is
// emitted once, after the last one. An error reply leaves the list alone and signals nothing.
void DeviceDirectory::onDevicesGot(const QJsonObject &reply)
{
    if (isError(reply))
        return;
    const QJsonObject devices = reply.value(QStringLiteral("devices")).toObject();
    // QJsonObject keeps its keys in ascending text order.
    for (auto it = devices.constBegin(); it != devices.constEnd(); ++it) {
        bool isNumber = false;
        // JSON keys are text, so the id is parsed as decimal: "17" gives 17, while "x7" or
        // "4294967296" fails the check and skips just that entry.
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
        // The setter runs only when integerOf accepts the field; otherwise the device keeps its
        // initial creation time.
        if (integerOf(entry.value(QStringLiteral("time_created")), &created, "time_created"))
            device->setCreationTime(created);
        qint64 authorized = 0;
        if (integerOf(entry.value(QStringLiteral("time_last_authorized")), &authorized, "time_last_authorized"))
            device->setLastAuthorizeTime(quint32(authorized));
        User::addMyDevice(device);
    }
    emit nm.devicesUpdated();
}

void DeviceDirectory::setDeviceName(qulonglong devid, QString name)
{
    // The cast is needed because QJsonValue has no unsigned integer constructor. The name member
    // is present even for an empty name, as a default-constructed QJsonValue is null.
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_device_info")},
                        {QStringLiteral("device_id"), qint64(devid)},
                        {QStringLiteral("name"), name.isEmpty() ? QJsonValue() : QJsonValue(name)}};
    ctx.sendRequest(request);
}

void DeviceDirectory::closeSessionDevice(uint id)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("log_device_out")},
                        {QStringLiteral("device_id"), qint64(id)}};
    ctx.sendRequest(request);
}

void DeviceDirectory::unlockDevice(uint id)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("unlock_device")},
                        {QStringLiteral("device_id"), qint64(id)}};
    ctx.sendRequest(request);
}

void DeviceDirectory::deleteDevice(uint id, char *passkey, int passkey_len)
{
    sendConfirmedDeviceRequest(QJsonObject{{QStringLiteral("action"), QStringLiteral("delete_device")},
                                           {QStringLiteral("device_id"), qint64(id)}},
                               passkey, passkey_len);
}

void DeviceDirectory::lockDevice(uint id, char *passkey, int passkey_len)
{
    sendConfirmedDeviceRequest(QJsonObject{{QStringLiteral("action"), QStringLiteral("lock_device")},
                                           {QStringLiteral("device_id"), qint64(id)}},
                               passkey, passkey_len);
}

void DeviceDirectory::lockNewDevices(bool disallow, char *passkey, int passkey_len)
{
    sendConfirmedDeviceRequest(
        QJsonObject{{QStringLiteral("action"),
                     disallow ? QStringLiteral("disallow_new_devices") : QStringLiteral("allow_new_devices")}},
        passkey, passkey_len);
}

// Common path of deletion, locking and the new-devices setting. A null password skips the passkey
// and the request goes out without one; a passkey that can't be made stops the request, and
// listeners get errorDeviceUpdated() instead.
void DeviceDirectory::sendConfirmedDeviceRequest(QJsonObject request, char *password, int length)
{
    // The argument carries the typed password; only its passkey leaves this function.
    if (password && !AccountKeys::addPasskey(request, "passkey", password, length)) {
        emit nm.errorDeviceUpdated();
        return;
    }
    ctx.sendRequest(request, [this](const QJsonObject &reply) { onDeviceUpdated(reply); });
}

void DeviceDirectory::onDeviceUpdated(const QJsonObject &reply)
{
    if (isError(reply)) {
        emit nm.errorDeviceUpdated();
        return;
    }
    // An accepted reply is not signalled here; dispatch takes it from this point on.
    ctx.dispatch(reply);
}

// The change is applied before the copy is handed to User, so the list does not hold a
// half-changed device. It is called synchronously, which lets callers capture the event by
// reference.
void DeviceDirectory::updateMyDevice(const QJsonObject &event, const std::function<void(Device &)> &change)
{
    const quint32 id = idOf(event.value(QStringLiteral("device_id")));
    const QSharedPointer<Device> held = User::getMyDevices().value(id);
    // An unknown device changes nothing, and nothing is signalled.
    if (!held)
        return;
    // A changed copy replaces the held device: the devices window may be reading it.
    QSharedPointer<Device> copy(new Device, &Utils::deleteLaterDeleter);
    // The fields are carried over by hand: a field added to Device must be copied here too, or
    // each update would reset it.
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

void DeviceDirectory::onDeviceOnline(const QJsonObject &event, bool online)
{
    updateMyDevice(event, [online](Device &device) { device.setOnline(online); });
}

// Both flags go up together; onDeviceLoggedOut and onDeviceLocked take both down.
void DeviceDirectory::onDeviceLoggedIn(const QJsonObject &event)
{
    updateMyDevice(event, [](Device &device) {
        device.setLoggedIn(true);
        device.setOnline(true);
    });
}

// The event may concern another user's device. Then only that user's key is dropped, if the user
// object is still alive, and nothing is signalled. For the own account both the key and the list
// entry go.
void DeviceDirectory::onDeviceDeleted(const QJsonObject &event)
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

void DeviceDirectory::onDeviceLocked(const QJsonObject &event)
{
    updateMyDevice(event, [](Device &device) {
        device.setLocked(true);
        device.setLoggedIn(false);
        device.setOnline(false);
    });
}

void DeviceDirectory::onDeviceUnlocked(const QJsonObject &event)
{
    updateMyDevice(event, [](Device &device) { device.setLocked(false); });
}

void DeviceDirectory::onDeviceInfoSet(const QJsonObject &event)
{
    updateMyDevice(event, [&event](Device &device) {
        device.setName(event.value(QStringLiteral("name")).toString());
        device.setDescription(event.value(QStringLiteral("description")).toString());
    });
}

void DeviceDirectory::onDeviceLoggedOut(const QJsonObject &event)
{
    updateMyDevice(event, [](Device &device) {
        device.setLoggedIn(false);
        device.setOnline(false);
    });
}

// The setting belongs to the account, not to one device, yet shares the list's signal.
void DeviceDirectory::onNewDevicesAllowed(bool allowed)
{
    User::setAllowNewDevices(allowed);
    emit nm.devicesUpdated();
}
