#include "ui/chat/EmojiImage.h"

#include <QBuffer>
#include <QCache>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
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

DrawnEmoji drawEmoji(const QString &emoji, int pixels)
{
    if (emoji.isEmpty() || pixels < 1 || pixels > 512 || !foundFont().colour)
        return {};
    // A page asks once for each emoji it shows, every chat window's page anew, and each pop-up.
    static QCache<QString, DrawnEmoji> drawnImages(4 * 1024 * 1024);
    const QString key = QString::number(pixels) + QLatin1Char(' ') + emoji;
    if (const DrawnEmoji *cached = drawnImages.object(key))
        return *cached;
    QString text = emoji;
    if (foundFont().dropsPresentationSelector)
        text.remove(QChar(0xFE0F));
    const Drawn drawn = draw(text, emojiFont(pixels));
    if (drawn.image.isNull())
        return {};
    auto *image = new DrawnEmoji{drawn.image, drawn.baseline};
    const DrawnEmoji result = *image;
    drawnImages.insert(key, image, int(qMin<qsizetype>(drawn.image.sizeInBytes(), 1024 * 1024)));
    return result;
}

QVariantMap drawEmojiImage(const QString &emoji, int pixels)
{
    static QCache<QString, QVariantMap> pageImages(4 * 1024 * 1024);
    const QString key = QString::number(pixels) + QLatin1Char(' ') + emoji;
    if (const QVariantMap *cached = pageImages.object(key))
        return *cached;
    const DrawnEmoji drawn = drawEmoji(emoji, pixels);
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
    pageImages.insert(key, image, source.size());
    return result;
}

EmojiSpan nextEmoji(const QString &text, int from)
{
    // The chat page's pattern (emojiAt in its script), which finds what it shows as images.
    static const QString part = QStringLiteral(
        "(?:[\\x{1F1E6}-\\x{1F1FF}]{2}|[\\x{1F300}-\\x{1FBFF}]"
        "|[\\x{1F004}\\x{1F0CF}\\x{1F18E}\\x{1F191}-\\x{1F19A}\\x{1F201}-\\x{1F251}]"
        "|[0-9#*]\\x{FE0F}?\\x{20E3}|[\\x{A9}\\x{AE}\\x{203C}-\\x{3299}]\\x{FE0F})"
        "(?:\\x{FE0F}|[\\x{1F3FB}-\\x{1F3FF}]|[\\x{E0020}-\\x{E007F}])*");
    static const QRegularExpression emoji(part + QStringLiteral("(?:\\x{200D}(?:") + part
                                          + QStringLiteral("|[\\x{2190}-\\x{2BFF}]\\x{FE0F}?))*"));
    const QRegularExpressionMatch match = emoji.match(text, from);
    if (!match.hasMatch())
        return {int(text.size()), 0};
    return {match.capturedStart(), match.capturedLength()};
}
