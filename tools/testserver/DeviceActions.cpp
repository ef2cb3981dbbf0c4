/*
 * Handles two requests by which a client describes its device: name and description, and locale.
 * Each handler checks the request, stores the values in the registries and returns either an error
 * or the event that serves as the answer. A new name or description is also pushed to the user's
 * other connections, a new locale is not.
 */
#include "tools/testserver/DeviceActions.h"

#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/DeviceRegistry.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/WireNumber.h"

#include <QJsonValue>


namespace {

// Both limits count UTF-16 units and are inclusive: 1024 pass, 1025 are refused.
constexpr int maxTextLength = 1024;
constexpr int maxLocaleLength = 35;

// An optional text member: absent leaves the value, null empties it, a string sets it.
bool readOptionalText(const QJsonObject &request, const QString &key, QString *text)
{
    // Needed before value(), which gives Undefined for an absent key; that is neither null nor a
    // string and would be refused below.
    if (!request.contains(key))
        return true;
    const QJsonValue value = request.value(key);
    if (value.isNull()) {
        text->clear();
        return true;
    }
    if (!value.isString() || value.toString().size() > maxTextLength)
        return false;
    *text = value.toString();
    return true;
}

QJsonObject setDeviceInfo(RequestContext &context, const QJsonObject &request)
{
    quint32 deviceId = 0;
    if (!WireNumber::read(request.value(QStringLiteral("device_id")), &deviceId) || deviceId == 0)
        return TestServer::errorReply(QStringLiteral("invalid_request.device_id"));

    const quint32 userId = context.userId();
    DeviceRegistry &devices = context.state().part<DeviceRegistry>();
    // Checked before ensure() so that a refused request creates or changes nothing. A device of
    // user 7 is denied to user 9; one without a user (0) passes and is claimed further down.
    if (const DeviceRegistry::Device *known = devices.find(deviceId)) {
        if (userId != 0 && known->userId != 0 && known->userId != userId)
            return TestServer::errorReply(QStringLiteral("access_denied.device"));
    }

    DeviceRegistry::Device &device = devices.ensure(deviceId, userId);
    // Work on copies, so a bad description doesn't leave a new name stored.
    QString name = device.name;
    QString description = device.description;
    if (!readOptionalText(request, QStringLiteral("name"), &name))
        return TestServer::errorReply(QStringLiteral("invalid_request.name"));
    if (!readOptionalText(request, QStringLiteral("description"), &description))
        return TestServer::errorReply(QStringLiteral("invalid_request.description"));
    if (device.userId == 0)
        device.userId = userId;
    device.name = name;
    device.description = description;

    // Carries the resulting values, not just those sent: a request with only "name" still reports
    // the stored description.
    const QJsonObject event{{QStringLiteral("event"), QStringLiteral("device_info_set")},
                            {QStringLiteral("device_id"), qint64(deviceId)},
                            {QStringLiteral("name"), name},
                            {QStringLiteral("description"), description}};
    for (quint64 other : context.state().part<ConnectionRegistry>().connectionsOfUser(userId)) {
        // The asking connection gets the same event as its reply, so a push would deliver it
        // twice.
        if (other != context.connectionId())
            context.server().push(other, event);
    }
    return event;
}

QJsonObject setDeviceLocale(RequestContext &context, const QJsonObject &request)
{
    const QJsonValue value = request.value(QStringLiteral("locale"));
    // toString() gives an empty string for anything but a string, so the length tests below are
    // safe to run on it.
    const QString locale = value.toString();
    if (!value.isString() || locale.isEmpty() || locale.size() > maxLocaleLength)
        return TestServer::errorReply(QStringLiteral("invalid_request.locale"));

    ConnectionRegistry &connections = context.state().part<ConnectionRegistry>();
    // The connection keeps the locale even when no device is found for it; the device's copy is
    // set only if find() knows the id.
    connections.setLocale(context.connectionId(), locale);
    const quint32 deviceId = connections.entry(context.connectionId()).deviceId;
    if (DeviceRegistry::Device *device = context.state().part<DeviceRegistry>().find(deviceId))
        device->locale = locale;
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("device_locale_set")},
                       {QStringLiteral("locale"), locale}};
}

} // namespace

void registerDeviceActions(TestServer &server)
{
    server.registerAction(QStringLiteral("set_device_info"), setDeviceInfo);
    server.registerAction(QStringLiteral("set_device_locale"), setDeviceLocale);
}
