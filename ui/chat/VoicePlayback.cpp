/*
 * Plays one voice message at a time through a player created on demand. play() only starts loading
 * the file; the sound begins in onMediaStatusChanged, once the player reports the media as loaded,
 * at the position kept in seekTo. The player's position reports go out as progressChanged.
 */
#include "ui/chat/VoicePlayback.h"

#include "core/Logging.h"

VoicePlayback::VoicePlayback(std::function<AudioPlayer *()> makePlayer, QObject *parent)
    : QObject(parent)
    , makePlayer(std::move(makePlayer))
{
}

void VoicePlayback::makePlayerOnce()
{
    if (player)
        return;
    player = makePlayer();
    player->setNotifyInterval(50);
    connect(player, &AudioPlayer::positionChanged, this,
            [this](qint64 position) { emit progressChanged(position, this->player->duration()); });
    connect(player, &AudioPlayer::mediaStatusChanged, this, &VoicePlayback::onMediaStatusChanged);
    connect(player, &AudioPlayer::error, player,
            // The player's text may name the file.
            [](const QString &) { qCDebug(lcUi) << "player error"; }, Qt::DirectConnection);
}

void VoicePlayback::play(qulonglong id, const QString &file, double pos)
{
    qCDebug(lcUi) << "Play voice message" << id << "from" << pos;
    // The same message, still loaded: a paused one goes on from where it is, and pos is not
    // applied.
    if (holding && currentId == id && player && player->isLoaded()) {
        if (player->isPaused())
            player->pause(false);
        return;
    }
    if (file.isEmpty()) {
        qCDebug(lcUi) << "no voice file to play for" << id;
        return;
    }
    makePlayerOnce();
    holding = true;
    currentId = id;
    // Kept for onMediaStatusChanged, which applies it once the file is loaded.
    seekTo = qBound(0.0, pos, 1.0);
    player->stop();
    player->setFile(file);
    player->load();
}

void VoicePlayback::pause()
{
    qCDebug(lcUi) << "Voice message paused";
    if (player)
        player->pause(true);
}

void VoicePlayback::stop()
{
    qCDebug(lcUi) << "Voice message stopped";
    if (player)
        player->stop();
}

void VoicePlayback::seek(double pos)
{
    qCDebug(lcUi) << "Voice message moved to" << pos;
    if (player)
        player->seek(qBound(0.0, pos, 1.0));
}

bool VoicePlayback::isPlaying() const
{
    return player && player->isPlaying() && !player->isPaused();
}

bool VoicePlayback::isStopped() const
{
    // A paused message is neither stopped nor playing; without a player the state counts as
    // stopped.
    return !player || (!player->isPlaying() && !player->isPaused());
}

void VoicePlayback::onMediaStatusChanged(AudioPlayer::MediaStatus status)
{
    qCDebug(lcUi) << "Voice player status" << int(status) << "seek to" << seekTo;
    switch (status) {
    case AudioPlayer::LoadedMedia:
        player->play();
        player->seek(seekTo);
        break;
    case AudioPlayer::EndOfMedia: {
        // Read before the file is dropped, since the final progressChanged needs it for both
        // values.
        const qint64 duration = player->duration();
        player->stop();
        player->setFile(QString());
        emit progressChanged(duration, duration);
        break;
    }
    default:
        break;
    }
}
