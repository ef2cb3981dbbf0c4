#pragma once

#include "tools/testserver/ServerState.h"

#include <QHash>
#include <QList>
#include <QString>

// The devices the server knows, by device id.
// Server thread only (a ServerState part).
class DeviceRegistry : public ServerState::Part
{
public:
    struct Device {
        quint32 id = 0;
        quint32 userId = 0;     // 0 until a signed-in connection claims it
        QString name;
        QString description;
        QString locale;
    };

    // Null when the id is unknown. A device handed out here, or made, is touched: it may change.
    Device *find(quint32 deviceId);
    // The device, made (for userId) when it is new.
    Device &ensure(quint32 deviceId, quint32 userId);
    QList<Device> devicesOfUser(quint32 userId) const;

    bool record(const QString &key, QByteArray *value) const override;
    QStringList keys() const override;
    void restore(const ServerState::Records &records) override;

private:
    QHash<quint32, Device> m_devices;
};
