#pragma once

#include <QImage>
#include <QString>
#include <QVariantMap>

// One emoji (a grapheme cluster: a joined sequence, a flag, a keycap, a skin-toned emoji) drawn
// by Qt's text shaping in the colour emoji font, for the chat page, which shows emoji as images:
// its web engine draws a joined sequence as its parts, and decodes the font's bitmaps again at
// every measure and paint. The notification pop-ups show the same images.
//
// GUI thread.

// An emoji drawn for a font size: the image (in device pixels), and the distance from its top
// to the text's baseline.
struct DrawnEmoji
{
    QImage image;
    qreal baseline = 0;
};

// The emoji drawn for a font of pixels pixels (1 to 512); a null image when no colour emoji font
// draws emoji here or the size is out of range. The images of the same emoji and size are drawn
// once per process.
DrawnEmoji drawEmoji(const QString &emoji, int pixels);

// The same for the chat page: "source" is a PNG data URL, "width" and "height" its size,
// "baseline" the distance from its top to the text's baseline; empty when none is drawn (the
// page then keeps emoji as text).
QVariantMap drawEmojiImage(const QString &emoji, int pixels);

// Where an emoji starts in a text, and how long it is.
struct EmojiSpan
{
    int start = 0;
    int length = 0;
};

// The text's first emoji at or after from, as the chat page finds them (a flag, a pictograph of
// the emoji planes, a keycap or a symbol asked for in emoji presentation, with its skin tone,
// presentation selector or tags, and the emoji joined to it); length 0 when there is none.
EmojiSpan nextEmoji(const QString &text, int from);
