/*
 * Declares the AudioPlayer implementation that keeps a path and drives one QMediaPlayer with it.
 */
#pragma once

#include "ui/chat/AudioPlayer.h"

class QMediaPlayer;

// AudioPlayer over QMediaPlayer. GUI thread.
class MediaAudioPlayer : public AudioPlayer
{
    Q_OBJECT
public:
    explicit MediaAudioPlayer(QObject *parent = nullptr);

    void setNotifyInterval(int ms) override;
    void setFile(const QString &path) override;
    QString file() const override { return path; }
    void load() override;
    void play() override;
    void pause(bool paused) override;
    void stop() override;
    void seek(qreal relative) override;
    bool isLoaded() const override;
    bool isPaused() const override;
    bool isPlaying() const override;
    qint64 duration() const override;

private:
    // A child of this object, made in the constructor and deleted with it.
    QMediaPlayer *player;
    // Set by setFile(); empty makes load() give the player no medium.
    QString path;
};
