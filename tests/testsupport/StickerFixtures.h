#pragma once

#include "services/StickerManager.h"
#include "tests/testsupport/TestSupport.h"

#include <QColor>

// Sticker packs as the sticker manager publishes them, for picker and settings tests.
namespace StickerFixtures {

// A square PNG of one colour.
inline QByteArray png(int side, const QColor &colour = Qt::magenta)
{
    return TestSupport::pngBytes(QSize(side, side), colour);
}

// Stickers 1..stickers with their codes and pictures; a null title leaves "en" out.
inline QSharedPointer<StickerManager::StickerPack> pack(uint id, int order, int stickers, bool enabled = true,
                                                        const QString &title = QString())
{
    QSharedPointer<StickerManager::StickerPack> p(new StickerManager::StickerPack);
    p->id = id;
    p->order = order;
    p->enabled = enabled;
    p->titleIcon = png(16, Qt::cyan);
    if (!title.isNull())
        p->titles.insert(QStringLiteral("en"), title);
    for (int i = 1; i <= stickers; ++i) {
        QSharedPointer<StickerManager::Sticker> s(new StickerManager::Sticker);
        s->packId = id;
        s->id = uint(i);
        s->text = QStringLiteral("**%1-%2**").arg(id).arg(i);
        s->data = png(20);
        p->stickerIds << uint(i);
        p->stickers.insert(uint(i), s);
    }
    return p;
}

inline StickerManager::PackMap packs(const QList<QSharedPointer<StickerManager::StickerPack>> &list)
{
    StickerManager::PackMap map;
    for (const auto &p : list)
        map.insert(p->id, p);
    return map;
}

} // namespace StickerFixtures
