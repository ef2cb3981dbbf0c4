// Pushed events: one dispatcher and its table of handlers by event name.

#include "client/NetworkManager.h"

#include <QDebug>

void NetworkManager::registerEventHandlers()
{
    // Each kind of pushed event adds its handler here, keyed by its "event" name.
    eventHandlers.insert(QStringLiteral("message_sent"), [this](const QJsonObject &event) { onMessageSent(event); });
    registerContactEventHandlers();
}

void NetworkManager::defaultReplyHandler(const QJsonObject &json)
{
    const QString event = json.value(QStringLiteral("event")).toString();
    // A failed request sent without a handler of its own changes nothing.
    if (event == QLatin1String("error"))
        return;
    const auto handler = eventHandlers.constFind(event);
    if (handler == eventHandlers.constEnd()) {
        qDebug() << "No handler for event" << event;
        return;
    }
    handler.value()(json);
}
