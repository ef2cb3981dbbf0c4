// Pushed events: one switch over the hashed event name, one handler per event or group.

#include "client/NetworkManager.h"

#include "core/Device.h"
#include "core/ThreadCheck.h"
#include "core/User.h"

#include <QByteArray>

namespace {

// FNV-1a, 32 bits, over the name's UTF-8 bytes.
constexpr quint32 fnv1a(const char *text, quint32 hash = 2166136261u)
{
    return *text == 0 ? hash : fnv1a(text + 1, (hash ^ quint32(quint8(*text))) * 16777619u);
}

quint32 fnv1aOf(const QByteArray &bytes)
{
    quint32 hash = 2166136261u;
    for (const char c : bytes)
        hash = (hash ^ quint32(quint8(c))) * 16777619u;
    return hash;
}

} // namespace

// A name with the same hash as one of the protocol's falls through to "unknown".
#define ZELVO_EVENT(text)                                                                                    \
    case fnv1a(text):                                                                                        \
        if (name != text)                                                                                    \
            break;

void NetworkManager::defaultReplyHandler(const QJsonObject &json)
{
    ZELVO_CHECK_THREAD(this);
    const QByteArray name = json.value(QLatin1String("event")).toString().toUtf8();
    switch (fnv1aOf(name)) {
    // Account flags.
    ZELVO_EVENT("pin_set")
        User::setPinSet(true);
        return emit pinSettingsUpdated();
    ZELVO_EVENT("destruction_pin_set")
        User::setDPinSet(true);
        return emit pinSettingsUpdated();
    ZELVO_EVENT("pin_deleted")
        User::setPinSet(false);
        User::setDPinSet(false);
        return emit pinSettingsUpdated();
    ZELVO_EVENT("destruction_pin_deleted")
        User::setDPinSet(false);
        return emit pinSettingsUpdated();
    ZELVO_EVENT("new_devices_allowed")
        return onNewDevicesAllowed(true);
    ZELVO_EVENT("new_devices_disallowed")
        return onNewDevicesAllowed(false);

    // Own devices.
    ZELVO_EVENT("device_online")
        return updateMyDevice(json, [](Device &device) { device.setOnline(true); });
    ZELVO_EVENT("device_offline")
        return updateMyDevice(json, [](Device &device) { device.setOnline(false); });
    ZELVO_EVENT("device_logged_in")
        return updateMyDevice(json, [](Device &device) {
            device.setLoggedIn(true);
            device.setOnline(true);
        });
    ZELVO_EVENT("device_logged_out")
        return onDeviceLoggedOut(json);
    ZELVO_EVENT("device_locked")
        return onDeviceLocked(json);
    ZELVO_EVENT("device_unlocked")
        return onDeviceUnlocked(json);
    ZELVO_EVENT("device_info_set")
        return onDeviceInfoSet(json);
    ZELVO_EVENT("device_updated")
        return onDeviceKeyUpdated(json);
    ZELVO_EVENT("device_deleted")
        return onDeviceDeleted(json);

    // Users.
    ZELVO_EVENT("nickname_set")
        return onNicknameSet(json);
    ZELVO_EVENT("user_online")
        return onUserActivity(json, true);
    ZELVO_EVENT("user_offline")
        return onUserActivity(json, false);
    ZELVO_EVENT("signing_key_updated")
        return onSigningKeyUpdated(json);
    ZELVO_EVENT("user_trusted")
        return onUserTrusted(json);
    ZELVO_EVENT("users_allowed_to_display_images_from_set")
        return onImageUsersSet(json);

    // Contacts and chats.
    ZELVO_EVENT("contact_added")
        return onContactAdded(json, {});
    ZELVO_EVENT("contact_removed")
        return onContactDeleted(json, false);
    ZELVO_EVENT("group_chat_participants_joined")
        return onChatParticipantsJoined(json, {});
    ZELVO_EVENT("group_chat_participants_left")
        return onChatParticipantsLeft(json);
    ZELVO_EVENT("contact_name_set")
        return onContactNameSet(json);
    ZELVO_EVENT("contact_muted")
        return onContactMuted(json, true);
    ZELVO_EVENT("contact_unmuted")
        return onContactMuted(json, false);
    ZELVO_EVENT("messages_lifetime_set")
        return onMessagesLifetimeSet(json);

    // Messages.
    ZELVO_EVENT("message_sent")
        return onMessageSent(json);
    ZELVO_EVENT("message_edited")
        return onMessageEditedEvent(json);
    ZELVO_EVENT("messages_deleted")
        return onMessagesDeletedEvent(json);
    ZELVO_EVENT("messages_delivered")
        return onMessagesDeliveredEvent(json);
    ZELVO_EVENT("messages_read")
        return onMessagesRead(json);
    ZELVO_EVENT("history_cleared")
        return onHistoryClearedEvent(json);

    // Session and stickers.
    ZELVO_EVENT("logged_out")
        return onLoggedOutEvent(json);
    ZELVO_EVENT("stickers_configured")
        return onStickersConfiguredEvent(json);
    ZELVO_EVENT("got_stickers")
        return emit stickersConfigReceived(json);
    default:
        break;
    }
    // Unknown names and "error" are ignored; tests may stand in handlers of their own.
    if (!extraEventHandlers.isEmpty()) {
        const auto handler = extraEventHandlers.constFind(QString::fromUtf8(name));
        if (handler != extraEventHandlers.constEnd())
            handler.value()(json);
    }
}

#undef ZELVO_EVENT
