/*
 * Carries the sticker configuration both ways: requests leave through ctx.sendRequest, while
 * replies and server events go out again as signals of the NetworkManager taken from ctx.front.
 * connectStickerManager ties those signals to the sticker manager, so it has to run before the
 * first reply or event that the manager should see. Nothing is kept here; the times that limit a
 * fetch come from the manager.
 */
#include "client/StickerSync.h"

#include "client/ContactDirectory.h"
#include "client/HistorySync.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "client/NetworkManager.h"
#include "client/ProtocolFields.h"
#include "services/StickerManager.h"

#include <QJsonArray>

// The sticker configuration between the server and the sticker manager.

StickerSync::StickerSync(NetworkContext &ctx)
    : ctx(ctx)
    , nm(ctx.front)
{
}

StickerSync::~StickerSync() = default;

void StickerSync::connectStickerManager()
{
    StickerManager *stickers = StickerManager::instance();
    if (!stickers)
        return;
    // Call this once: a second call would connect the slots again, and each signal would then
    // reach them twice.
    QObject::connect(&nm, &NetworkManager::stickersConfigured, stickers, &StickerManager::onStickersConfigured);
    QObject::connect(&nm, &NetworkManager::stickersConfigReceived, stickers, &StickerManager::onConfigReceived);
}

void StickerSync::onStickersConfiguredEvent(const QJsonObject &event)
{
    QList<quint32> ids;
    const QJsonArray enabled = event.value(QStringLiteral("enabled_pack_ids")).toArray();
    // The server's order is kept, since it is the order of the packs.
    for (const QJsonValue &id : enabled)
        ids.append(ProtocolFields::idOf(id));
    emit nm.stickersConfigured(ids, ProtocolFields::idOf(event.value(QStringLiteral("time"))));
}

void StickerSync::getStickers()
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_stickers")},
                        {QStringLiteral("ordered_sticker_ids"), true}};
    StickerManager *stickers = StickerManager::instance();
    // Without a manager both times are 0.
    request.insert(QStringLiteral("if_updated_since"), qint64(stickers ? stickers->getLastStickerUpdateTime() : 0));
    request.insert(QStringLiteral("if_configured_since"),
                   qint64(stickers ? stickers->getLastStickerConfigureTime() : 0));
    ctx.sendRequest(request, [this](const QJsonObject &reply) { onStickersGot(reply); });
}

void StickerSync::onStickersGot(const QJsonObject &reply)
{
    // An error reply too: the sticker manager then works from its stored copy.
    emit nm.stickersConfigReceived(reply);
}

void StickerSync::configureStickers(QList<quint32> ids)
{
    QJsonArray enabled;
    // QJsonValue has no constructor for unsigned values; qint64 also keeps an id such as
    // 3000000000 positive.
    for (quint32 id : qAsConst(ids))
        enabled.append(qint64(id));
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("configure_stickers")},
                        {QStringLiteral("enabled_pack_ids"), enabled}};
    ctx.sendRequest(request);
}
