#pragma once

#include "client/NetworkManager.h"
#include "core/SecretBytes.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <functional>

class Device;
class NetworkContext;

// The device facts, the account's devices, the PIN settings, password change and log-out. Owned by
// NetworkManager and lives on its thread.
class DevicesAndPin
{
public:
    using ReplyCallback = NetworkManager::ReplyCallback;

    explicit DevicesAndPin(NetworkContext &ctx);
    ~DevicesAndPin();
    DevicesAndPin(const DevicesAndPin &) = delete;
    DevicesAndPin &operator=(const DevicesAndPin &) = delete;

    void setGuid(QByteArray value);
    void setOldGuid(QByteArray value);
    void setHardwareDeviceInfo(QString name, QString description);
    // Worker thread. Empty texts are left out, so they never blank what the server holds.
    void sendDeviceInfo(QString name, QString description, uint deviceId);
    void sendDeviceInfo(QString name, QString description);
    void setDeviceLocale(QString locale);
    void syncTime();
    void startLoop();
    // Takes over the PIN buffer (new[]-allocated) unless it is heldPin itself, then
    // repeats the sign-in (password held) or the session resume with it.
    void sendPinCode(char *pin, int pinlen);
    // Drops the session and the account locally, then tells the server; the text
    // reaches the user when the server answers.
    void logOut(QString message, bool success = true);
    // Any PIN the page sends is checked by the server with the log-in request; nothing to do here.
    void checkPinCode(QString pin);
    // Sets (enable) or removes the PIN, confirmed with the account password.
    void setPinCode(bool enable, char *pass, int passlen, QString pin);
    void setPinCode(bool enable, char *pass, int passlen);
    // The same for the destructive PIN.
    void setdPinCode(bool enable, char *pass, int passlen, QString dpin);
    void setdPinCode(bool enable, char *pass, int passlen);
    // Asks the server to replace the passkey; on success the account key is derived
    // anew from the new password and everything it signs is uploaded again.
    void changePassword(char *oldpass, int oldpass_len, char *newpass, int newpass_len);
    void getDeviceList();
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
    void onTimeSynced(const QJsonObject &reply);
    void onLoggedOut(const QJsonObject &reply, const QString &message, bool success);
    // Repeats the sign-in (password held) or the session resume with the held PIN.
    void retryWithHeldPin();
    // The pushed "logged_out": the server ended this device's session.
    void onLoggedOutEvent(const QJsonObject &event);
    // Never called: no request names them (kept for the protocol's PIN check and
    // login availability replies).
    void onPinValidated(const QJsonObject &reply);
    void onPinSet(const QJsonObject &reply, const bool &enable);
    void onDPinSet(const QJsonObject &reply, const bool &enable);
    // Owns newpass from the request on.
    void onPasswordChanged(const QJsonObject &reply, SecretBytes newPassword);
    // A request confirmed by a typed password: the passkey of the own login put into
    // member, the password released. False (request not to be sent) when Argon2i failed.
    bool addPasskey(QJsonObject &request, const char *member, char *pass, int passlen);
    void onDevicesGot(const QJsonObject &reply);
    void onDeviceUpdated(const QJsonObject &reply);
    // A password-confirmed device request.
    void sendConfirmedDeviceRequest(QJsonObject request, char *password, int length);
    // Replaces the own device named by the event's "device_id" with a changed copy and
    // signals it; an unknown device changes nothing.
    void updateMyDevice(const QJsonObject &event, const std::function<void(Device &)> &change);
    void onDeviceDeleted(const QJsonObject &event);
    void onDeviceLocked(const QJsonObject &event);
    void onDeviceUnlocked(const QJsonObject &event);
    void onDeviceInfoSet(const QJsonObject &event);
    void onDeviceLoggedOut(const QJsonObject &event);
    void onNewDevicesAllowed(bool allowed);

    // Worker thread only.
    // Send the device's name and description after the next completed log-in.
    bool deviceInfoPending = false;
    QString deviceName;
    QString deviceDescription;

private:
    NetworkContext &ctx;
    NetworkManager &nm;
};
