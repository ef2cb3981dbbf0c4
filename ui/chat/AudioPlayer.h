#pragma once

#include <QObject>
#include <QString>

// The voice player of a chat window, in the calls the window makes of it. One file at a time:
// setFile then load; playback starts when the window sees LoadedMedia.
//
// GUI thread.
class AudioPlayer : public QObject
{
    Q_OBJECT
public:
    enum MediaStatus {
        UnknownMediaStatus,
        NoMedia,
        LoadingMedia,
        LoadedMedia,
        StalledMedia,
        BufferingMedia,
        BufferedMedia,
        EndOfMedia,
        InvalidMedia,
    };
    Q_ENUM(MediaStatus)

    using QObject::QObject;

    // Milliseconds between positionChanged reports while playing.
    virtual void setNotifyInterval(int ms) = 0;
    // A local path; an empty one unloads.
    virtual void setFile(const QString &path) = 0;
    virtual QString file() const = 0;
    virtual void load() = 0;
    virtual void play() = 0;
    // true pauses, false resumes where it was.
    virtual void pause(bool paused) = 0;
    virtual void stop() = 0;
    // A position relative to the duration, 0 to 1.
    virtual void seek(qreal relative) = 0;
    // The file is loaded (ready, playing, paused or stopped after loading).
    virtual bool isLoaded() const = 0;
    virtual bool isPaused() const = 0;
    // Playing or paused: started and not stopped.
    virtual bool isPlaying() const = 0;
    // Milliseconds; 0 while unknown.
    virtual qint64 duration() const = 0;

signals:
    void positionChanged(qint64 ms);
    void mediaStatusChanged(AudioPlayer::MediaStatus status);
    void error(const QString &text);
};
