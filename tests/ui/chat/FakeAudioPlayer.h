#pragma once

#include "ui/chat/AudioPlayer.h"

#include <QStringList>

// An AudioPlayer that plays nothing: it records the calls as "name(arg)" and keeps the
// player state the window reads. A test finishes the load or reaches the end of the file
// with finishLoading() and reachEnd().
class FakeAudioPlayer : public AudioPlayer
{
    Q_OBJECT
public:
    using AudioPlayer::AudioPlayer;

    QStringList calls;
    qint64 fakeDuration = 4000;

    // Emits LoadedMedia for the file set and loaded.
    void finishLoading();
    // Emits EndOfMedia.
    void reachEnd();

    void setNotifyInterval(int ms) override;
    void setFile(const QString &path) override;
    QString file() const override { return path; }
    void load() override;
    void play() override;
    void pause(bool paused) override;
    void stop() override;
    void seek(qreal relative) override;
    bool isLoaded() const override { return loaded; }
    bool isPaused() const override { return paused; }
    bool isPlaying() const override { return playing; }
    qint64 duration() const override { return loaded ? fakeDuration : 0; }

    int notifyInterval = 0;

private:
    QString path;
    bool loading = false;
    bool loaded = false;
    bool playing = false;
    bool paused = false;
};
