// Facts about this installation that the server keeps: identity, name,
// description, language, clock difference.

#include "client/NetworkManager.h"

#include "client/ProtocolFields.h"
#include "core/User.h"

#include <QDateTime>
#include <QJsonObject>

void NetworkManager::setGuid(QByteArray value)
{
    guid = value;
}

void NetworkManager::setOldGuid(QByteArray value)
{
    oldGuid = value;
}

void NetworkManager::setHardwareDeviceInfo(QString name, QString description)
{
    deviceName = name;
    deviceDescription = description;
}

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

void NetworkManager::syncTime()
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_time_difference")},
                        {QStringLiteral("client_time"), QDateTime::currentMSecsSinceEpoch()}};
    sendRequest(request, [this](const QJsonObject &reply) { onTimeSynced(reply); });
}

void NetworkManager::onTimeSynced(const QJsonObject &reply)
{
    qint64 delta = 0;
    if (ProtocolFields::integerOf(reply.value(QStringLiteral("time_difference")), &delta, "time_difference"))
        User::setMyDeltaTime(delta);
}

void NetworkManager::startLoop()
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("start_while_true")}};
    sendRequest(request);
}
