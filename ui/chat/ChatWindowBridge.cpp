/*
 * Turns calls made by page script into direct calls on the window, so each answer is back before
 * the script goes on. It keeps no state but the window pointer, which must not be null because the
 * forwarding methods use it without a check.
 */
#include "ui/chat/ChatWindowBridge.h"

#include "ui/chat/ChatWindow.h"
#include "ui/chat/EmojiImage.h"

#include <QEvent>

ChatWindowBridge::ChatWindowBridge(ChatWindow *w)
    : QObject(w)
    , window(w)
{
}

void ChatWindowBridge::onScrollPositionChanged(qlonglong newValue, qlonglong oldValue, qlonglong scrollMax)
{
    window->onScrollPositionChanged(newValue, oldValue, scrollMax);
}

QString ChatWindowBridge::getStickerPath(QString stickerPackID, QString stickerID)
{
    return window->getStickerPath(stickerPackID, stickerID);
}

bool ChatWindowBridge::displayLinkImage(qulonglong id)
{
    return window->displayLinkImage(id);
}

QString ChatWindowBridge::checkImage(QString link, qlonglong id, int number)
{
    return window->checkImage(link, id, number);
}

void ChatWindowBridge::playAudio(QString, qulonglong id, double pos)
{
    window->playAudio(id, pos);
}

void ChatWindowBridge::pauseAudio()
{
    window->pauseAudio();
}

bool ChatWindowBridge::isPlaying()
{
    return window->isPlaying();
}

bool ChatWindowBridge::isStopped()
{
    return window->isStopped();
}

void ChatWindowBridge::stopAudio()
{
    window->stopAudio();
}

void ChatWindowBridge::seekAudio(double pos)
{
    window->seekAudio(pos);
}

QVariantMap ChatWindowBridge::emojiImage(QString emoji, int pixels)
{
    return drawEmojiImage(emoji, pixels);
}

// Returning true marks the deferred delete as handled, so QObject::event never gets to carry it
// out. The parent's own delete sends no such event and still works.
bool ChatWindowBridge::event(QEvent *event)
{
    // QObject::deleteLater is a public slot and so callable from the page.
    if (event->type() == QEvent::DeferredDelete)
        return true;
    return QObject::event(event);
}
