#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// While it lives, Qt's PulseAudio sound effects (and whatever asks PulseAudio as they do)
// are sent to an address where no sound server listens, whatever the machine runs.
class NoSoundServer
{
public:
    NoSoundServer();
    ~NoSoundServer();
    NoSoundServer(const NoSoundServer &) = delete;
    NoSoundServer &operator=(const NoSoundServer &) = delete;

private:
    QTemporaryDir dir;
    QByteArray before;
};
