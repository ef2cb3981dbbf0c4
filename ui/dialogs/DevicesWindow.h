#pragma once

#include <QString>
#include <QWidget>

// The devices of the own account. Passwords leave it only as new[] buffers
// with their lengths, owned by the receiver.
//
// GUI thread.
class DevicesWindow : public QWidget
{
    Q_OBJECT

public:
    explicit DevicesWindow(QWidget *parent = nullptr);

signals:
    void deleteDevice(uint id, char *passkey, int passkey_len);
    void lockDevice(uint id, char *passkey, int passkey_len);
    void unlockDevice(uint id);
    void closeSessionDevice(uint id);
    void lockAllDevices(bool disallow, char *passkey, int passkey_len);
    void changeDeviceName(qulonglong id, QString name);

public slots:
    void onDevicesUpdated();
    void onErrorDeviceUpdated();
    void clear();
    void setDeviceActivity(qlonglong id, bool online);
    void setDeviceSess(qlonglong id, bool loggedIn);
};
