#pragma once

#include "client/NetworkManager.h"

#include <QJsonObject>
#include <QString>

#include <functional>

class Device;
class NetworkContext;

// The account's devices: their list, the requests on one device (name, session, lock,
// deletion) and on new devices, and the pushed changes of them. Owned by NetworkManager
// and lives on its thread.
class DeviceDirectory
{
public:
    explicit DeviceDirectory(NetworkContext &ctx);
    DeviceDirectory(const DeviceDirectory &) = delete;
    DeviceDirectory &operator=(const DeviceDirectory &) = delete;

    void getDeviceList();
    void onDevicesGot(const QJsonObject &reply);
    // An empty name is sent as null.
    void setDeviceName(qulonglong devid, QString name);
    void closeSessionDevice(uint id);
    void unlockDevice(uint id);
    // The password-confirmed ones take over the typed password (new[]-allocated, may be
    // null with length 0), send its passkey and wipe it.
    void deleteDevice(uint id, char *passkey, int passkey_len);
    void lockDevice(uint id, char *passkey, int passkey_len);
    // true: "disallow_new_devices"; false: "allow_new_devices".
    void lockNewDevices(bool disallow, char *passkey, int passkey_len);
    // A password-confirmed device request.
    void sendConfirmedDeviceRequest(QJsonObject request, char *password, int length);
    void onDeviceUpdated(const QJsonObject &reply);

    // Pushed changes.
    // Replaces the own device named by the event's "device_id" with a changed copy and
    // signals it; an unknown device changes nothing.
    void updateMyDevice(const QJsonObject &event, const std::function<void(Device &)> &change);
    void onDeviceOnline(const QJsonObject &event, bool online);
    void onDeviceLoggedIn(const QJsonObject &event);
    void onDeviceDeleted(const QJsonObject &event);
    void onDeviceLocked(const QJsonObject &event);
    void onDeviceUnlocked(const QJsonObject &event);
    void onDeviceInfoSet(const QJsonObject &event);
    void onDeviceLoggedOut(const QJsonObject &event);
    void onNewDevicesAllowed(bool allowed);

private:
    NetworkContext &ctx;
    NetworkManager &nm;
};
