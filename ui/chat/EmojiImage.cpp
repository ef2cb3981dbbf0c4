#include "ui/chat/EmojiImage.h"

#include <QBuffer>
#include <QCache>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QtMath>

namespace {

const QStringList emojiFamilies = {QStringLiteral("Noto Color Emoji"), QStringLiteral("Apple Color Emoji"),
                                   QStringLiteral("Segoe UI Emoji")};

QFont emojiFont(int pixels)
{
    QFont font;
    font.setFamilies(emojiFamilies);
    font.setPixelSize(pixels);
    return font;
}

struct Drawn
{
    QImage image;
    qreal baseline = 0;
};

Drawn draw(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return {};
    // A glyph may reach past the line's ascent and descent; the image holds all of it.
    QRectF bounds(0, 0, line.naturalTextWidth(), line.height());
    for (const QGlyphRun &run : layout.glyphRuns())
        bounds |= run.boundingRect();
    const QSize size(qCeil(bounds.right()) - qFloor(bounds.left()), qCeil(bounds.bottom()) - qFloor(bounds.top()));
    if (size.isEmpty())
        return {};
    Drawn drawn;
    drawn.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    drawn.image.fill(Qt::transparent);
    const QPointF origin(-qFloor(bounds.left()), -qFloor(bounds.top()));
    QPainter painter(&drawn.image);
    layout.draw(&painter, origin);
    painter.end();
    drawn.baseline = origin.y() + line.ascent();
    return drawn;
}

struct Font
{
    bool colour = false;
    // U+FE0F only asks for the emoji presentation that the colour font gives every character
    // it draws. A font without a glyph for it (Noto Color Emoji) makes Qt take it from another
    // font, which cuts the sequence in two: the rainbow flag showed as a flag and a rainbow.
    bool dropsPresentationSelector = false;
};

// Whether a colour emoji font draws emoji here: the grinning face comes out in colour.
const Font &foundFont()
{
    static const Font found = [] {
        Font font;
        const QImage face = draw(QString::fromUtf8("\U0001F600"), emojiFont(20)).image;
        for (int y = 0; y < face.height() && !font.colour; ++y) {
            for (int x = 0; x < face.width() && !font.colour; ++x) {
                const QColor pixel = face.pixelColor(x, y);
                font.colour = pixel.alpha() > 0 && pixel.hsvSaturation() > 32;
            }
        }
        font.dropsPresentationSelector = !QRawFont::fromFont(emojiFont(20)).supportsCharacter(0xFE0Fu);
        return font;
    }();
    return found;
}

} // namespace

QVariantMap drawEmojiImage(const QString &emoji, int pixels)
{
    if (emoji.isEmpty() || pixels < 1 || pixels > 512 || !foundFont().colour)
        return {};
    // A page asks once for each emoji it shows; every chat window's page asks anew.
    static QCache<QString, QVariantMap> drawnImages(4 * 1024 * 1024);
    const QString key = QString::number(pixels) + QLatin1Char(' ') + emoji;
    if (const QVariantMap *cached = drawnImages.object(key))
        return *cached;
    QString text = emoji;
    if (foundFont().dropsPresentationSelector)
        text.remove(QChar(0xFE0F));
    const Drawn drawn = draw(text, emojiFont(pixels));
    if (drawn.image.isNull())
        return {};
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    drawn.image.save(&png, "PNG");
    const QString source = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.data().toBase64());
    auto *image = new QVariantMap{{QStringLiteral("source"), source},
                                  {QStringLiteral("width"), drawn.image.width()},
                                  {QStringLiteral("height"), drawn.image.height()},
                                  {QStringLiteral("baseline"), drawn.baseline}};
    const QVariantMap result = *image;
    drawnImages.insert(key, image, source.size());
    return result;
}
