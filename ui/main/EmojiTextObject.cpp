#include "ui/main/EmojiTextObject.h"

#include "ui/chat/EmojiImage.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

namespace {

enum Property {
    Image = QTextFormat::UserProperty + 1,  // QImage with its device pixel ratio
    Baseline,                               // from the image's top, in logical pixels
    Emoji                                   // the emoji's text
};

} // namespace

void EmojiTextObject::install(QTextDocument *document)
{
    // The document's layout keeps the handler until it is destroyed.
    document->documentLayout()->registerHandler(objectType, new EmojiTextObject(document));
}

void EmojiTextObject::insert(QTextCursor &cursor, const QString &emoji, int pixels, qreal ratio)
{
    DrawnEmoji drawn = drawEmoji(emoji, pixels);
    if (drawn.image.isNull()) {
        cursor.insertText(emoji);
        return;
    }
    drawn.image.setDevicePixelRatio(ratio);
    QTextCharFormat format;
    format.setObjectType(objectType);
    format.setProperty(Image, drawn.image);
    format.setProperty(Baseline, drawn.baseline / ratio);
    format.setProperty(Emoji, emoji);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
}

QString EmojiTextObject::emojiOf(const QTextFormat &format)
{
    return format.property(Emoji).toString();
}

QSizeF EmojiTextObject::intrinsicSize(QTextDocument *, int, const QTextFormat &format)
{
    // The part above the baseline: the line puts the object's bottom on its baseline.
    const QImage image = format.property(Image).value<QImage>();
    return {image.width() / image.devicePixelRatio(), format.property(Baseline).toReal()};
}

void EmojiTextObject::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int,
                                 const QTextFormat &format)
{
    painter->drawImage(rect.topLeft(), format.property(Image).value<QImage>());
}
