#include "ui/chat/ChatWindow.h"

#include "core/Logging.h"
#include "ui/chat/AudioPlayer.h"

// Voice messages: one player per window, driven by the page through the bridge. The player
// keeps the local id of the message it holds ("current_id") and where to start once the
// file is loaded ("seek_to").

void ChatWindow::playAudio(qulonglong id, double pos)
{
    qCDebug(lcUi) << "Play voice message" << id << "from" << pos;
    const QVariant current = player->property("current_id");
    if (current.isValid() && current.toULongLong() == id && player->isLoaded()) {
        if (player->isPaused())
            player->pause(false);
        return;
    }
    // The file of the message the window shows, never a path from the page.
    const QSharedPointer<Message> message = messagesByLocalId.value(id);
    if (!message || !message->isVoice() || message->getFilePath().isEmpty()) {
        qCDebug(lcUi) << "no voice file to play for" << id;
        return;
    }
    player->setProperty("current_id", id);
    player->setProperty("seek_to", qBound(0.0, pos, 1.0));
    player->stop();
    player->setFile(message->getFilePath());
    player->load();
}

void ChatWindow::pauseAudio()
{
    qCDebug(lcUi) << "Voice message paused";
    player->pause(true);
}

void ChatWindow::stopAudio()
{
    qCDebug(lcUi) << "Voice message stopped";
    player->stop();
}

void ChatWindow::seekAudio(double pos)
{
    qCDebug(lcUi) << "Voice message moved to" << pos;
    player->seek(qBound(0.0, pos, 1.0));
}

bool ChatWindow::isPlaying() const
{
    return player->isPlaying() && !player->isPaused();
}

bool ChatWindow::isStopped() const
{
    return !player->isPlaying() && !player->isPaused();
}

void ChatWindow::audioProgressChanged(qlonglong newpos)
{
    runPageCall(QStringLiteral("audioProgressChangeHandler(%0,%1);"),
                {QString::number(newpos), QString::number(player->duration())});
}

void ChatWindow::onMediaStatusChanged(AudioPlayer::MediaStatus status)
{
    qCDebug(lcUi) << "Voice player status" << int(status) << "seek to"
                  << player->property("seek_to").toDouble();
    switch (status) {
    case AudioPlayer::LoadedMedia:
        player->play();
        player->seek(player->property("seek_to").toDouble());
        break;
    case AudioPlayer::EndOfMedia: {
        const QString duration = QString::number(player->duration());
        player->stop();
        player->setFile(QString());
        // Position equal to the duration: the page resets the message's button and bar.
        runPageCall(QStringLiteral("audioProgressChangeHandler(%0,%1);"), {duration, duration});
        break;
    }
    default:
        break;
    }
}
