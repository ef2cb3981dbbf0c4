/*
 * Plays one local audio file through a QMediaPlayer and turns its signals and states into those of
 * AudioPlayer. setFile() only stores the path; load() hands it to the player, and the play, pause,
 * stop and seek calls then act on that medium. Position, status and error signals come back from
 * the player, with errors as text.
 */
#include "ui/chat/MediaAudioPlayer.h"

#include <QMediaPlayer>
#include <QUrl>

namespace {

AudioPlayer::MediaStatus fromMediaStatus(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    case QMediaPlayer::NoMedia:
        return AudioPlayer::NoMedia;
    case QMediaPlayer::LoadingMedia:
        return AudioPlayer::LoadingMedia;
    case QMediaPlayer::LoadedMedia:
        return AudioPlayer::LoadedMedia;
    case QMediaPlayer::StalledMedia:
        return AudioPlayer::StalledMedia;
    case QMediaPlayer::BufferingMedia:
        return AudioPlayer::BufferingMedia;
    case QMediaPlayer::BufferedMedia:
        return AudioPlayer::BufferedMedia;
    case QMediaPlayer::EndOfMedia:
        return AudioPlayer::EndOfMedia;
    case QMediaPlayer::InvalidMedia:
        return AudioPlayer::InvalidMedia;
    default:
        return AudioPlayer::UnknownMediaStatus;
    }
}

} // namespace

MediaAudioPlayer::MediaAudioPlayer(QObject *parent)
    : AudioPlayer(parent)
    , player(new QMediaPlayer(this, QMediaPlayer::LowLatency))
{
    connect(player, &QMediaPlayer::positionChanged, this, &AudioPlayer::positionChanged);
    connect(player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) { emit mediaStatusChanged(fromMediaStatus(status)); });
    // In QMediaPlayer, error names both a getter and a signal, so the signal is picked by its
    // argument type.
    connect(player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this,
            [this](QMediaPlayer::Error) { emit error(player->errorString()); });
}

void MediaAudioPlayer::setNotifyInterval(int ms)
{
    player->setNotifyInterval(ms);
}

void MediaAudioPlayer::setFile(const QString &value)
{
    // Takes effect at the next load(), though file() returns the new path at once.
    path = value;
}

void MediaAudioPlayer::load()
{
    // A local file only: the path never becomes a network address.
    player->setMedia(path.isEmpty() ? QMediaContent() : QMediaContent(QUrl::fromLocalFile(path)));
}

void MediaAudioPlayer::play()
{
    player->play();
}

void MediaAudioPlayer::pause(bool paused)
{
    // Resumes only from the paused state, so pause(false) does not start a stopped player.
    if (paused)
        player->pause();
    else if (player->state() == QMediaPlayer::PausedState)
        player->play();
}

void MediaAudioPlayer::stop()
{
    player->stop();
}

void MediaAudioPlayer::seek(qreal relative)
{
    // A fraction of the duration, clamped to 0..1: 0.25 of 60000 ms seeks to 15000 ms.
    player->setPosition(qint64(qBound<qreal>(0, relative, 1) * player->duration()));
}

bool MediaAudioPlayer::isLoaded() const
{
    // EndOfMedia is not in the list, so a file played to its end counts as not loaded.
    switch (player->mediaStatus()) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
        return true;
    default:
        return false;
    }
}

bool MediaAudioPlayer::isPaused() const
{
    return player->state() == QMediaPlayer::PausedState;
}

bool MediaAudioPlayer::isPlaying() const
{
    // True while paused as well; isPaused() tells the two apart.
    return player->state() != QMediaPlayer::StoppedState;
}

qint64 MediaAudioPlayer::duration() const
{
    return player->duration();
}
