#pragma once

#include <QObject>
#include <QTextObjectInterface>

class QTextCursor;
class QTextDocument;

// Shows emoji in a text document as the chat page shows them: each an image that the window's
// text shaping draws joined (drawEmoji), its baseline on the text's. Drawn as text instead, a
// joined emoji whose parts the text's font has (a keycap's digit) or that asks for emoji
// presentation (the rainbow flag) came out as its parts.
//
// GUI thread.
class EmojiTextObject : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    // The object type of the emoji in a document's formats.
    static constexpr int objectType = QTextFormat::UserObject + 1;

    // Draws the document's emoji objects from now on; the handler goes with the document.
    static void install(QTextDocument *document);
    // Puts the emoji in at the cursor, as an image for a font of pixels pixels on a screen of
    // the pixel ratio, or as text where no colour emoji font draws it.
    static void insert(QTextCursor &cursor, const QString &emoji, int pixels, qreal ratio);
    // The emoji an object of the format stands for.
    static QString emojiOf(const QTextFormat &format);

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
                    const QTextFormat &format) override;

private:
    using QObject::QObject;
};
