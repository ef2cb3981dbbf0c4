/*
 * Paints a PNG picture over the ordinary push button, decoding it from the stored bytes at every
 * paint. The first paint also scales it and stores the result in place of the original.
 */
#include "ui/chat/CustomIconButton.h"

#include <QBuffer>
#include <QPainter>
#include <QPixmap>
#include <QtMath>

CustomIconButton::CustomIconButton(const QByteArray &image, const QSize &iconSize, QWidget *parent)
    : QPushButton(parent)
    , customIconSize(iconSize)
    , imageData(image)
{
}

void CustomIconButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    QPixmap picture;
    picture.loadFromData(imageData, "PNG");
    if (scaled) {
        picture.setDevicePixelRatio(ratio);
        painter.drawPixmap(0, 0, picture);
        return;
    }
    // Scaled once: later paints draw the stored result.
    scaled = true;
    picture.setDevicePixelRatio(ratio);
    if (picture.isNull())
        return;
    // The size is in device pixels: an icon of 16x16 at ratio 1.5 becomes 24x24 pixels, and the
    // ratio set below makes it cover 16x16 units again. A picture that is not square fills only
    // one side.
    QPixmap fitted = picture.scaled(QSize(qRound(customIconSize.width() * ratio), qRound(customIconSize.height() * ratio)),
                                    Qt::KeepAspectRatio, Qt::SmoothTransformation);
    fitted.setDevicePixelRatio(ratio);
    painter.drawPixmap(0, 0, fitted);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (fitted.save(&buffer, "PNG"))
        imageData = png;
}
