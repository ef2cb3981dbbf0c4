// The sticker configuration between the server and the sticker manager.

#include "client/NetworkManager.h"

#include "client/ProtocolFields.h"
#include "services/StickerManager.h"

#include <QJsonArray>

// Call it once for each NetworkManager: plain connects add up, so a second call would deliver
// every signal twice.
void NetworkManager::connectStickerManager()
{
    StickerManager *stickers = StickerManager::instance();
    if (!stickers)
        return;
    connect(this, &NetworkManager::stickersConfigured, stickers, &StickerManager::onStickersConfigured);
    connect(this, &NetworkManager::stickersConfigReceived, stickers, &StickerManager::onConfigReceived);
}

void NetworkManager::onStickersConfiguredEvent(const QJsonObject &event)
{
    QList<quint32> ids;
    // A missing or non-array field gives an empty array, so the signal still goes out, with no
    // ids.
    const QJsonArray enabled = event.value(QStringLiteral("enabled_pack_ids")).toArray();
    for (const QJsonValue &id : enabled)
        ids.append(ProtocolFields::idOf(id));
    emit stickersConfigured(ids, ProtocolFields::idOf(event.value(QStringLiteral("time"))));
}

void NetworkManager::getStickers()
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_stickers")},
                        {QStringLiteral("ordered_sticker_ids"), true}};
    StickerManager *stickers = StickerManager::instance();
    // Without a sticker manager both times go out as 0, the earliest bound, and the request is
    // still made.
    request.insert(QStringLiteral("if_updated_since"), qint64(stickers ? stickers->getLastStickerUpdateTime() : 0));
    request.insert(QStringLiteral("if_configured_since"),
                   qint64(stickers ? stickers->getLastStickerConfigureTime() : 0));
    sendRequest(request, [this](const QJsonObject &reply) { onStickersGot(reply); });
}

void NetworkManager::onStickersGot(const QJsonObject &reply)
{
    // An error reply too: the sticker manager then works from its stored copy.
    emit stickersConfigReceived(reply);
}

void NetworkManager::configureStickers(QList<quint32> ids)
{
    QJsonArray enabled;
    // Widened because qint64 holds every quint32: as a 32-bit int, 3000000000 would go out as
    // -1294967296. An empty list still sends the field, as an empty array.
    for (quint32 id : qAsConst(ids))
        enabled.append(qint64(id));
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("configure_stickers")},
                        {QStringLiteral("enabled_pack_ids"), enabled}};
    // No reply handler is passed and no signal is emitted here, so this call alone tells the
    // sticker manager nothing.
    sendRequest(request);
}
