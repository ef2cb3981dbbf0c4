/*
 * Keeps the known devices in a hash and converts each to and from a JSON record whose key is the
 * decimal device id. Code that may change a device gets it through find or ensure, which touch its
 * key first, since later writes through the pointer or reference go unnoticed here. ServerState's
 * side uses keys and record to read the devices out and restore to put them back.
 */
#include "tools/testserver/DeviceRegistry.h"

#include <QJsonObject>

#include <algorithm>

DeviceRegistry::Device *DeviceRegistry::find(quint32 deviceId)
{
    const auto found = m_devices.find(deviceId);
    if (found == m_devices.end())
        return nullptr;
    touch(QString::number(deviceId));
    return &found.value();
}

// The userId counts only for a new device: ensure(7, 2) on a device 7 owned by user 1 returns it
// with owner 1 unchanged.
DeviceRegistry::Device &DeviceRegistry::ensure(quint32 deviceId, quint32 userId)
{
    touch(QString::number(deviceId));
    auto found = m_devices.find(deviceId);
    if (found == m_devices.end()) {
        Device device;
        device.id = deviceId;
        device.userId = userId;
        found = m_devices.insert(deviceId, device);
    }
    return found.value();
}

QList<DeviceRegistry::Device> DeviceRegistry::devicesOfUser(quint32 userId) const
{
    QList<Device> devices;
    for (const Device &device : m_devices) {
        if (device.userId == userId)
            devices.append(device);
    }
    // QHash has no fixed order; sorting by id makes the result repeatable.
    std::sort(devices.begin(), devices.end(),
              [](const Device &a, const Device &b) { return a.id < b.id; });
    return devices;
}

bool DeviceRegistry::record(const QString &key, QByteArray *value) const
{
    bool ok = false;
    // A key that is not a number converts to 0, so ok must be checked too, or such a key could
    // match a device 0.
    const auto found = m_devices.constFind(key.toUInt(&ok));
    if (!ok || found == m_devices.constEnd())
        return false;
    *value = ServerState::record(QJsonObject{{"user_id", qint64(found->userId)},
                                             {"name", found->name},
                                             {"description", found->description},
                                             {"locale", found->locale}});
    return true;
}

QStringList DeviceRegistry::keys() const
{
    QStringList keys;
    for (auto it = m_devices.constBegin(); it != m_devices.constEnd(); ++it)
        keys << QString::number(it.key());
    return keys;
}

void DeviceRegistry::restore(const ServerState::Records &records)
{
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        const QJsonObject o = ServerState::recordObject(it.value());
        // A double holds every 32-bit id exactly. Going through ensure also touches each restored
        // key.
        Device &device = ensure(it.key().toUInt(), quint32(o.value("user_id").toDouble()));
        device.name = o.value("name").toString();
        device.description = o.value("description").toString();
        device.locale = o.value("locale").toString();
    }
}
