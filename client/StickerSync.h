#pragma once

#include "client/NetworkManager.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <functional>

class NetworkContext;

// The sticker configuration. Owned by NetworkManager and lives on its thread.
class StickerSync
{
public:
    using ReplyCallback = NetworkManager::ReplyCallback;

    explicit StickerSync(NetworkContext &ctx);
    ~StickerSync();
    StickerSync(const StickerSync &) = delete;
    StickerSync &operator=(const StickerSync &) = delete;

    // The installed packs in the user's order; the change comes back as "stickers_configured".
    void configureStickers(QList<quint32> ids);
    void onStickersGot(const QJsonObject &reply);
    void getStickers();
    void connectStickerManager();
    void onStickersConfiguredEvent(const QJsonObject &event);

private:
    NetworkContext &ctx;
    NetworkManager &nm;
};
