#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QSound;

// One notification sound. Loading replaces the held sound at once (a sound that
// is playing stops); the audio is opened on the first play; playing with nothing
// loaded, or while no sound server is there (SoundServer), does nothing.
//
// GUI thread.
class Sound : public QObject
{
    Q_OBJECT

public:
    Sound();
    ~Sound() override;

    void loadFile(const QString &path);
    void play();
    // The path last loaded; empty before the first load.
    QString getFile() const { return file; }

    // Tests: with a player set, play() hands it the loaded path instead of
    // playing, and no audio device is opened; an empty function restores sound.
    static void setPlayerForTests(std::function<void(const QString &path)> player);

private:
    QSound *sound = nullptr;
    QString file;
    bool loaded = false;
};
