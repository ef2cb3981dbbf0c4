/*
 * Answers the requests a client's devices window makes about its account: listing the devices,
 * ending, locking or deleting one, and switching new devices on or off. Changes take one path:
 * onDevice finds the account behind the connection, checks the passkey and the device, runs the
 * handler's lambda, and passes the resulting event to announce. Errors return before announce, so
 * other connections hear of successful changes only. Devices and their session keys live in the
 * account, open connections in ConnectionRegistry, and names in DeviceRegistry.
 */
#include "tools/testserver/DeviceListActions.h"

#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/DeviceRegistry.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/WireNumber.h"

#include <QJsonValue>

#include <functional>

namespace {

using Account = AccountRegistry::Account;
using Device = AccountRegistry::Device;

// The id is widened to qint64 because QJsonValue takes no quint32; as an int, 3000000000 would
// turn into -1294967296.
QJsonObject deviceEvent(const char *name, quint32 deviceId)
{
    return QJsonObject{{QStringLiteral("event"), QLatin1String(name)}, {QStringLiteral("device_id"), qint64(deviceId)}};
}

// The event goes back as the reply and to the account's other connections.
QJsonObject announce(RequestContext &context, quint32 userId, const QJsonObject &event)
{
    for (quint64 other : context.state().part<ConnectionRegistry>().connectionsOfUser(userId)) {
        // The requesting connection gets the event as its reply, so pushing it there too would
        // deliver it twice.
        if (other != context.connectionId())
            context.server().push(other, event);
    }
    return event;
}

// Ends the device's session: its open connections are told and forget who they speak for.
void endSession(RequestContext &context, Device &device, quint32 userId)
{
    // An empty key is what getDevicesList reports as not logged in, so this counts even for a
    // device with no open connection.
    device.sessionKey.clear();
    ConnectionRegistry &connections = context.state().part<ConnectionRegistry>();
    // Unlike announce, this loop does not skip the requesting connection: a client that names its
    // own device is told as well.
    for (quint64 id : connections.connectionsOfUser(userId)) {
        if (connections.entry(id).deviceId != device.id)
            continue;
        // The push comes before forget, while the connection is still bound to its user.
        context.server().push(id, QJsonObject{{QStringLiteral("event"), QStringLiteral("logged_out")}});
        connections.forget(id);
    }
}

// Runs change on the named device of the connection's account, after the passkey check
// when needPasskey is set (or a passkey is given).
QJsonObject onDevice(RequestContext &context, const QJsonObject &request, bool needPasskey, bool namesDevice,
                     const std::function<QJsonObject(Account &, Device *)> &change)
{
    Account *account = context.state().part<AccountRegistry>().ofConnection(context.state(), context.connectionId());
    if (!account)
        return TestServer::errorReply(QStringLiteral("invalid_request.irrelevant_request"));
    // Only the given passkey is lower-cased, so the account must hold its own in lower case:
    // "AB12" matches a stored "ab12". A passkey sent with a request that does not need one is
    // still checked, and a wrong one stops the change.
    if ((needPasskey || request.contains(QStringLiteral("passkey")))
        && request.value(QStringLiteral("passkey")).toString().toLower() != account->passkey)
        return TestServer::errorReply(QStringLiteral("invalid_request.passkey.invalid"));
    // Stays null when namesDevice is false; the lambdas of those requests must not use it.
    Device *device = nullptr;
    if (namesDevice) {
        // An id of 0 matches no device and so ends in the device_id error. The search covers this
        // account's devices only, which keeps a request from reaching another account's device.
        const quint32 id = WireNumber::orZero32(request.value(QStringLiteral("device_id")));
        for (Device &candidate : account->devices) {
            if (id != 0 && id == candidate.id)
                device = &candidate;
        }
        if (!device)
            return TestServer::errorReply(QStringLiteral("invalid_request.device_id"));
    }
    // The change runs before announce looks up the connections, so the event goes to those still
    // bound to the user afterwards.
    return announce(context, account->userId, change(*account, device));
}

QJsonObject getDevicesList(RequestContext &context, const QJsonObject &)
{
    Account *account = context.state().part<AccountRegistry>().ofConnection(context.state(), context.connectionId());
    if (!account)
        return TestServer::errorReply(QStringLiteral("invalid_request.irrelevant_request"));
    ConnectionRegistry &connections = context.state().part<ConnectionRegistry>();
    const QList<quint64> open = context.server().connectionsOfUser(account->userId);
    QJsonObject devices;
    for (const Device &device : account->devices) {
        // A device is online when at least one of the user's open connections carries its id. That
        // is separate from "logged_in": a device holding a session key but no connection is logged
        // in and offline.
        bool online = false;
        for (quint64 id : open)
            online = online || connections.entry(id).deviceId == device.id;
        // Name and description stay empty for a device that DeviceRegistry does not know; the
        // device is listed all the same.
        QString name;
        QString description;
        if (const DeviceRegistry::Device *known = context.state().part<DeviceRegistry>().find(device.id)) {
            name = known->name;
            description = known->description;
        }
        QJsonObject entry{{QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
                          {QStringLiteral("name"), name},
                          {QStringLiteral("description"), description},
                          {QStringLiteral("online"), online},
                          {QStringLiteral("logged_in"), !device.sessionKey.isEmpty()},
                          {QStringLiteral("locked"), device.locked},
                          {QStringLiteral("time_created"), device.timeCreated},
                          {QStringLiteral("time_last_authorized"), device.timeLastAuthorized}};
        // JSON member names are strings, so the id is written in decimal and a client must not
        // expect numeric order: "10" sorts before "9".
        devices.insert(QString::number(device.id), entry);
    }
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("devices_list")},
                       {QStringLiteral("devices"), devices}};
}

QJsonObject logDeviceOut(RequestContext &context, const QJsonObject &request)
{
    return onDevice(context, request, false, true, [&context](Account &account, Device *device) {
        endSession(context, *device, account.userId);
        return deviceEvent("device_logged_out", device->id);
    });
}

// Clears the lock only. The session key that lockDevice cleared does not come back, so the device
// remains logged out.
QJsonObject unlockDevice(RequestContext &context, const QJsonObject &request)
{
    return onDevice(context, request, false, true, [](Account &, Device *device) {
        device->locked = false;
        return deviceEvent("device_unlocked", device->id);
    });
}

QJsonObject lockDevice(RequestContext &context, const QJsonObject &request)
{
    return onDevice(context, request, true, true, [&context](Account &account, Device *device) {
        device->locked = true;
        endSession(context, *device, account.userId);
        return deviceEvent("device_locked", device->id);
    });
}

QJsonObject deleteDevice(RequestContext &context, const QJsonObject &request)
{
    return onDevice(context, request, true, true, [&context](Account &account, Device *device) {
        // Taken first because remove destroys the device that the pointer refers to, and the event
        // still needs the id.
        const quint32 id = device->id;
        // Has to run before remove: it reads the device's id and clears its key through the same
        // reference.
        endSession(context, *device, account.userId);
        account.devices.remove(id);
        QJsonObject event = deviceEvent("device_deleted", id);
        // A deleted device's key goes for everyone who holds it: the event names its owner.
        event.insert(QStringLiteral("user_id"), qint64(account.userId));
        return event;
    });
}

// Needs the passkey but names no device, so the lambda ignores its null pointer. The reverse,
// allowNewDevices, checks a passkey only when one is sent.
QJsonObject disallowNewDevices(RequestContext &context, const QJsonObject &request)
{
    return onDevice(context, request, true, false, [](Account &account, Device *) {
        account.newDevicesAllowed = false;
        return QJsonObject{{QStringLiteral("event"), QStringLiteral("new_devices_disallowed")}};
    });
}

QJsonObject allowNewDevices(RequestContext &context, const QJsonObject &request)
{
    return onDevice(context, request, false, false, [](Account &account, Device *) {
        account.newDevicesAllowed = true;
        return QJsonObject{{QStringLiteral("event"), QStringLiteral("new_devices_allowed")}};
    });
}

} // namespace

// Besides the SignedIn access asked for here, the handlers look up the connection's account
// themselves and answer with an error when there is none.
void registerDeviceListActions(TestServer &server)
{
    server.registerAction(QStringLiteral("get_devices_list"), TestServer::Access::SignedIn, getDevicesList);
    server.registerAction(QStringLiteral("log_device_out"), TestServer::Access::SignedIn, logDeviceOut);
    server.registerAction(QStringLiteral("unlock_device"), TestServer::Access::SignedIn, unlockDevice);
    server.registerAction(QStringLiteral("lock_device"), TestServer::Access::SignedIn, lockDevice);
    server.registerAction(QStringLiteral("delete_device"), TestServer::Access::SignedIn, deleteDevice);
    server.registerAction(QStringLiteral("disallow_new_devices"), TestServer::Access::SignedIn, disallowNewDevices);
    server.registerAction(QStringLiteral("allow_new_devices"), TestServer::Access::SignedIn, allowNewDevices);
}
