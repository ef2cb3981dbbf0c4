#pragma once

#include "ui/chat/AudioPlayer.h"

#include <QObject>
#include <QString>

#include <functional>

// Voice messages of one chat window: one player, driven by the page through the bridge.
// It remembers the message it holds, so that playing that one again resumes it, and where
// to start once the file is loaded. The player is made on the first play: opening the audio
// backend took half the time of opening a chat window, most of which never play a voice
// message.
//
// GUI thread.
class VoicePlayback : public QObject
{
    Q_OBJECT
public:
    // makePlayer: the window's player, owned by the window.
    VoicePlayback(std::function<AudioPlayer *()> makePlayer, QObject *parent);

    // Plays the voice message with this local id from pos (0 to 1). file: its file, empty
    // when the window shows no such voice message.
    void play(qulonglong id, const QString &file, double pos);
    void pause();
    void stop();
    void seek(double pos);
    // Playing and not paused.
    bool isPlaying() const;
    // Neither playing nor paused.
    bool isStopped() const;

signals:
    // Milliseconds; at the end the position equals the duration, and the page resets the
    // message's button and bar.
    void progressChanged(qlonglong position, qlonglong duration);

private:
    void onMediaStatusChanged(AudioPlayer::MediaStatus status);
    void makePlayerOnce();

    std::function<AudioPlayer *()> makePlayer;
    AudioPlayer *player = nullptr;
    bool holding = false;
    qulonglong currentId = 0;
    double seekTo = 0;
};
