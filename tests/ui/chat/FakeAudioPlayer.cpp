/*
 * Keeps the player state in flags that a test moves by hand: load() only marks a load as pending,
 * finishLoading() completes it, and play() has an effect only after that.
 */
#include "FakeAudioPlayer.h"

void FakeAudioPlayer::finishLoading()
{
    if (!loading || path.isEmpty())
        return;
    loading = false;
    loaded = true;
    emit mediaStatusChanged(LoadedMedia);
}

void FakeAudioPlayer::reachEnd()
{
    emit mediaStatusChanged(EndOfMedia);
}

void FakeAudioPlayer::setNotifyInterval(int ms)
{
    notifyInterval = ms;
}

void FakeAudioPlayer::setFile(const QString &value)
{
    calls << QStringLiteral("setFile(%1)").arg(value);
    // Setting the same path again keeps the loaded and playing state.
    if (value != path) {
        loaded = false;
        playing = paused = false;
    }
    path = value;
}

void FakeAudioPlayer::load()
{
    calls << QStringLiteral("load()");
    loading = !path.isEmpty();
}

void FakeAudioPlayer::play()
{
    calls << QStringLiteral("play()");
    if (loaded) {
        playing = true;
        paused = false;
    }
}

void FakeAudioPlayer::pause(bool value)
{
    calls << QStringLiteral("pause(%1)").arg(value ? "true" : "false");
    if (playing)
        paused = value;
}

void FakeAudioPlayer::stop()
{
    calls << QStringLiteral("stop()");
    // The file stays loaded, so play() works again without another load().
    playing = paused = false;
}

void FakeAudioPlayer::seek(qreal relative)
{
    calls << QStringLiteral("seek(%1)").arg(relative);
}
