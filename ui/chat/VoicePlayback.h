#pragma once

#include "ui/chat/AudioPlayer.h"

#include <QObject>
#include <QString>

// Voice messages of one chat window: one player, driven by the page through the bridge.
// It remembers the message it holds, so that playing that one again resumes it, and where
// to start once the file is loaded.
//
// GUI thread.
class VoicePlayback : public QObject
{
    Q_OBJECT
public:
    // player: the window's; it stays the window's.
    VoicePlayback(AudioPlayer *player, QObject *parent);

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

    AudioPlayer *player;
    bool holding = false;
    qulonglong currentId = 0;
    double seekTo = 0;
};
