#pragma once

#include "client/NetworkManager.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <functional>

// Tests only: reaches the manager's private parts.
class NetworkManagerProbe
{
public:
    static void hideString(QJsonObject &object) { NetworkManager::hideString(object); }
    static QString portOf(const QUrl &url) { return NetworkManager::portOf(url); }
    static QTimer *reconnectTimer(NetworkManager &manager) { return manager.reconnectTimer; }
    static int pendingReplies(const NetworkManager &manager) { return manager.pendingReplies.size(); }
    static bool deviceInfoPending(const NetworkManager &manager) { return manager.deviceInfoPending; }
    static void setDeviceInfoPending(NetworkManager &manager, bool pending)
    {
        manager.deviceInfoPending = pending;
    }
    // Adds a handler to the pushed-event table, standing in for a real event.
    static void onEvent(NetworkManager &manager, const QString &event,
                        std::function<void(const QJsonObject &)> handler)
    {
        manager.eventHandlers.insert(event, std::move(handler));
    }
};
