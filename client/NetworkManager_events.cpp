// Pushed events: one dispatcher and its table of handlers by event name.

#include "client/NetworkManager.h"

#include "core/Logging.h"

#include <QDebug>

// Routes incoming JSON to a member function chosen by its "event" string. registerEventHandlers
// fills the eventHandlers table with lambdas, and defaultReplyHandler looks the name up and passes
// the whole object to the lambda it finds. The table has to be filled before events arrive,
// because a name that is not in it is only logged and dropped.
void NetworkManager::registerEventHandlers()
{
    // Each kind of pushed event adds its handler here, keyed by its "event" name.
    eventHandlers.insert(QStringLiteral("message_sent"), [this](const QJsonObject &event) { onMessageSent(event); });
    registerContactEventHandlers();
    registerMessageStateEventHandlers();
    eventHandlers.insert(QStringLiteral("logged_out"), [this](const QJsonObject &event) { onLoggedOutEvent(event); });
    // The four pin events share one handler. It gets the whole object, so the "event" name is
    // still there to tell setting from deleting.
    eventHandlers.insert(QStringLiteral("pin_set"), [this](const QJsonObject &event) { onPinEvent(event); });
    eventHandlers.insert(QStringLiteral("destruction_pin_set"), [this](const QJsonObject &event) { onPinEvent(event); });
    eventHandlers.insert(QStringLiteral("pin_deleted"), [this](const QJsonObject &event) { onPinEvent(event); });
    eventHandlers.insert(QStringLiteral("destruction_pin_deleted"), [this](const QJsonObject &event) { onPinEvent(event); });
    eventHandlers.insert(QStringLiteral("device_deleted"), [this](const QJsonObject &event) { onDeviceDeleted(event); });
    eventHandlers.insert(QStringLiteral("device_locked"), [this](const QJsonObject &event) { onDeviceLocked(event); });
    eventHandlers.insert(QStringLiteral("device_unlocked"), [this](const QJsonObject &event) { onDeviceUnlocked(event); });
    eventHandlers.insert(QStringLiteral("device_info_set"), [this](const QJsonObject &event) { onDeviceInfoSet(event); });
    eventHandlers.insert(QStringLiteral("device_logged_out"), [this](const QJsonObject &event) { onDeviceLoggedOut(event); });
    // The payload is ignored here: the event name alone decides the flag passed on.
    eventHandlers.insert(QStringLiteral("new_devices_allowed"), [this](const QJsonObject &) { onNewDevicesAllowed(true); });
    eventHandlers.insert(QStringLiteral("new_devices_disallowed"), [this](const QJsonObject &) { onNewDevicesAllowed(false); });
}

void NetworkManager::defaultReplyHandler(const QJsonObject &json)
{
    const QString event = json.value(QStringLiteral("event")).toString();
    // A failed request sent without a handler of its own changes nothing.
    if (event == QLatin1String("error"))
        return;
    // A lookup with constFind leaves the table unchanged. The non-const operator[] would add an
    // empty handler for an unknown name, and calling that would fail.
    const auto handler = eventHandlers.constFind(event);
    if (handler == eventHandlers.constEnd()) {
        qCDebug(lcProtocol) << "No handler for event" << event;
        return;
    }
    handler.value()(json);
}
