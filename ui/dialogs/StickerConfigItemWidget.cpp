/*
 * Draws one sticker pack as a row and keeps its own copy of the pack's id, order and installed
 * state. The constructor takes them from the pack; after that a click on the install button flips
 * only the row's copy, and updatePackData() overwrites order and state from the sticker manager's
 * record. The handle moves nothing itself: its press and release become signals carrying the pack
 * id, and the owner of the rows does the moving.
 */
#include "ui/dialogs/StickerConfigItemWidget.h"

#include "core/Logging.h"
#include "core/Utils.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtMath>

StickerConfigItemWidget::StickerConfigItemWidget(const QSharedPointer<StickerManager::StickerPack> &pack,
                                                 QWidget *parent)
    : QWidget(parent)
{
    setProperty("type", "white");
    setObjectName(QStringLiteral("StickerConfigItemWidget"));
    // A styled background, so that the row's hover colour shows.
    setAttribute(Qt::WA_StyledBackground, true);

    // The title comes from the server.
    auto *titleLabel = new QLabel(this);
    // Without this QLabel would guess the format from the text and could render markup found in a
    // title.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setText(pack->titles.value(QStringLiteral("en")));
    titleLabel->setProperty("type", "white");
    QFont bold = titleLabel->font();
    bold.setWeight(75);
    titleLabel->setFont(bold);
    auto *countLabel = new QLabel(tr("%0 stickers").arg(pack->stickers.size()), this);
    countLabel->setProperty("type", "grey");
    auto *info = new QVBoxLayout;
    info->setContentsMargins(0, 0, 0, 0);
    info->addStretch();
    info->addWidget(titleLabel);
    info->addSpacing(5);
    info->addWidget(countLabel);
    info->addStretch();

    auto *iconLabel = new QLabel(this);
    iconLabel->setProperty("type", "white");
    if (!pack->stickers.isEmpty()) {
        const qreal ratio = devicePixelRatioF();
        QPixmap icon;
        icon.loadFromData(pack->titleIcon, "PNG");
        icon.setDevicePixelRatio(ratio);
        // Data that does not decode as PNG leaves the pixmap null, and the label then stays
        // without a picture.
        if (!icon.isNull()) {
            // This size is in device pixels, and the ratio set on the result turns it back into
            // logical ones: at ratio 2 the icon is fitted into 80 by 90 pixels and takes up at
            // most 40 by 45 in the layout.
            QPixmap fitted = icon.scaled(QSize(qRound(40 * ratio), qRound(45 * ratio)), Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation);
            fitted.setDevicePixelRatio(ratio);
            iconLabel->setPixmap(fitted);
        }
    }

    moveButton = new QPushButton(this);
    moveButton->setIcon(Utils::getScaledIcon(QStringLiteral(":/icons/move_sticker.png"), QSize(41, 41)));
    moveButton->setIconSize(QSize(41, 41));
    // StickerConfigWidget::mouseMoveEvent recognises the handle by this name and takes its parent
    // as the row, so the name and the direct parent must both stay.
    moveButton->setObjectName(QStringLiteral("moveStickerButton"));
    moveButton->setCursor(Qt::OpenHandCursor);

    installButton = new QPushButton(this);
    installButton->setIconSize(QSize(32, 32));
    installButton->setProperty("type", "white");
    installButton->setCursor(Qt::PointingHandCursor);
    installButton->setFixedSize(50, 50);

    auto *row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(0, 12, 13, 0);
    row->addWidget(moveButton);
    row->addWidget(iconLabel);
    row->addSpacing(10);
    row->addLayout(info);
    row->addStretch();
    row->addWidget(installButton, 0, Qt::AlignRight | Qt::AlignHCenter | Qt::AlignVCenter);

    isInstalled = pack->enabled;
    id = pack->id;
    order = pack->order;
    showInstalledIcon();

    connect(installButton, &QPushButton::clicked, this, &StickerConfigItemWidget::changeInstalled);
    connect(moveButton, &QPushButton::pressed, this, &StickerConfigItemWidget::onMoveButtonPressed);
    connect(moveButton, &QPushButton::released, this, &StickerConfigItemWidget::onMoveButtonReleased);
}

void StickerConfigItemWidget::showInstalledIcon()
{
    installButton->setIcon(Utils::getScaledIcon(isInstalled ? QStringLiteral(":/icons/delete_sticker.png")
                                                            : QStringLiteral(":/icons/add_sticker.png"),
                                                QSize(32, 32)));
}

void StickerConfigItemWidget::changeInstalled()
{
    isInstalled = !isInstalled;
    showInstalledIcon();
}

void StickerConfigItemWidget::updatePackData()
{
    StickerManager *manager = StickerManager::instance();
    const QSharedPointer<StickerManager::StickerPack> pack = manager ? manager->getStickerPack(id) : nullptr;
    // A pack the manager does not return leaves the row as it is.
    if (!pack)
        return;
    // Only the number changes here; the row keeps its place until the caller sorts the layout.
    order = pack->order;
    // Flipping on a difference gives the manager's value and redraws the icon in the same step.
    if (isInstalled != pack->enabled)
        changeInstalled();
}

void StickerConfigItemWidget::mouseReleaseEvent(QMouseEvent *event)
{
    qCDebug(lcUi) << "Mouse released over a sticker pack row";
    // The dialog ends its window drag on the release.
    event->ignore();
}

void StickerConfigItemWidget::onMoveButtonPressed()
{
    moveButton->setCursor(Qt::ClosedHandCursor);
    emit moveButtonPressed(id);
}

// A release caused by sliding off the handle must not be passed on: StickerConfigWidget would
// clear its moving state, and the drag would end before the pointer reached another row.
void StickerConfigItemWidget::onMoveButtonReleased()
{
    moveButton->setCursor(Qt::OpenHandCursor);
    // The handle also reports a release when the pointer leaves it with the button held.
    if (!(QApplication::mouseButtons() & Qt::LeftButton))
        emit moveButtonReleased(id);
}
