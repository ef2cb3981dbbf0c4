/*
 * Builds pictures of the sticker picker, the sticker settings, the calendar and the chat's search
 * bar. The stickers are drawn in code, so no image files are needed: face paints one PNG, pack
 * gathers several into a sticker pack, and fixturePacks returns a map of three packs that is
 * handed straight to the widgets.
 */
#include "tests/testsupport/gallery/Gallery.h"

#include "services/StickerManager.h"
#include "ui/chat/CalendarWidget.h"
#include "ui/chat/SearchWidget.h"
#include "ui/chat/StickerWidget.h"
#include "ui/dialogs/StickerConfigWidget.h"

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A round face in the colour, as PNG.
QByteArray face(const QColor &colour, int side = 128)
{
    QImage image(side, side, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be cleared; the transparent fill also leaves
    // the corners around the disc see-through.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(image.rect().adjusted(4, 4, -4, -4));
    painter.setBrush(Qt::white);
    // The eyes and mouth scale with side, so the 64-pixel title icon has the same face as the
    // 128-pixel sticker. At 128 this eye starts at 38.4 and is about 15.4 wide.
    painter.drawEllipse(QRectF(side * 0.3, side * 0.3, side * 0.12, side * 0.16));
    painter.drawEllipse(QRectF(side * 0.58, side * 0.3, side * 0.12, side * 0.16));
    painter.setPen(QPen(Qt::white, side / 20.0));
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
    // at 200 degrees and running 140 more, to 340, the arc passes the bottom at 270 and makes a
    // smile.
    painter.drawArc(QRectF(side * 0.28, side * 0.4, side * 0.44, side * 0.34), 200 * 16, 140 * 16);
    // Painting must be finished before the image is saved below.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The list of colours must not be empty, since the first one also makes the title icon. Sticker
// ids start at 1 in every pack, so a sticker is identified by its pack id and its own id together.
QSharedPointer<StickerManager::StickerPack> pack(uint id, int order, bool enabled, const QString &title,
                                                 const QList<QColor> &colours)
{
    QSharedPointer<StickerManager::StickerPack> p(new StickerManager::StickerPack);
    p->id = id;
    p->order = order;
    p->enabled = enabled;
    p->titles.insert(QStringLiteral("en"), title);
    p->titleIcon = face(colours.first(), 64);
    uint stickerId = 0;
    for (const QColor &colour : colours) {
        QSharedPointer<StickerManager::Sticker> sticker(new StickerManager::Sticker);
        sticker->packId = id;
        sticker->id = ++stickerId;
        // The first sticker of pack 2 gets the text "**2-1**".
        sticker->text = QStringLiteral("**%1-%2**").arg(id).arg(stickerId);
        sticker->data = face(colour);
        p->stickerIds << stickerId;
        p->stickers.insert(stickerId, sticker);
    }
    return p;
}

// Each key equals the id of its pack. The third pack is disabled, which gives the widgets both
// states to deal with. Every call makes new packs, so one entry's changes cannot reach another's.
StickerManager::PackMap fixturePacks()
{
    StickerManager::PackMap map;
    map.insert(1, pack(1, 0, true, QStringLiteral("Faces"),
                       {Qt::red, QColor(255, 140, 0), QColor(230, 200, 0), Qt::darkGreen, QColor(0, 168, 230),
                        Qt::darkBlue, Qt::darkMagenta}));
    map.insert(2, pack(2, 1, true, QStringLiteral("Greys"), {Qt::gray, Qt::darkGray}));
    map.insert(3, pack(3, 2, false, QStringLiteral("Not installed"), {QColor(57, 125, 180)}));
    return map;
}

} // namespace

void addStickers(Gallery &gallery)
{
    gallery.add(QStringLiteral("sticker_picker"), [] {
        // The picker counts its columns from its host's width, as in a chat window.
        auto *host = new QWidget;
        host->resize(430, 330);
        auto *layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *picker = new StickerWidget(host);
        layout->addWidget(picker);
        StickerManager::PackMap packs = fixturePacks();
        picker->addStickerPacks(packs);
        return host;
    });
    gallery.add(QStringLiteral("sticker_config"), [] {
        auto *dialog = new StickerConfigWidget;
        dialog->onStickersInit(fixturePacks());
        dialog->resize(420, 360);
        return dialog;
    });
    gallery.add(QStringLiteral("calendar"), [] { return new CalendarWidget; });
    gallery.add(QStringLiteral("chat_search_bar"), [] {
        auto *bar = new SearchWidget;
        bar->findChild<QLineEdit *>(QStringLiteral("searchEdit"))->setText(QStringLiteral("kiwi"));
        bar->setNotFound(true);
        bar->resize(420, 40);
        return bar;
    });
}
