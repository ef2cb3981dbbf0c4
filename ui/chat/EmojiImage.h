#pragma once

#include <QString>
#include <QVariantMap>

// One emoji (a grapheme cluster: a joined sequence, a flag, a keycap, a skin-toned emoji) drawn
// by Qt's text shaping in the colour emoji font, for the chat page, which shows emoji as images:
// its web engine draws a joined sequence as its parts, and decodes the font's bitmaps again at
// every measure and paint.
//
// The image is drawn for a font of pixels pixels (1 to 512): "source" is a PNG data URL,
// "width" and "height" its size, "baseline" the distance from its top to the text's baseline.
// Empty when no colour emoji font draws emoji here (the page then keeps emoji as text) or the
// size is out of range. The images of the same emoji and size are drawn once per process.
//
// GUI thread.
QVariantMap drawEmojiImage(const QString &emoji, int pixels);
