#include "ui/main/Sound.h"

#include "ui/platform/SoundServer.h"

#include <QSound>

namespace {
std::function<void(const QString &)> &testPlayer()
{
    static std::function<void(const QString &)> player;
    return player;
}
} // namespace

Sound::Sound()
    : QObject(nullptr)
{
}

Sound::~Sound()
{
    if (sound)
        sound->deleteLater();
}

void Sound::loadFile(const QString &path)
{
    // Opened on the first play: Qt's sample cache, deleting a sound while samples load,
    // waits for its loading thread, and that wait could last forever for a window made
    // and closed again at once.
    delete sound;
    sound = nullptr;
    file = path;
    loaded = true;
}

void Sound::play()
{
    if (!loaded)
        return;
    if (testPlayer()) {
        testPlayer()(file);
        return;
    }
    // Without a sound server Qt would log a failure for every sound it makes, and a sound
    // made then stays silent after a server comes.
    if (!SoundServer::available())
        return;
    if (!sound)
        sound = new QSound(file);
    sound->play();
}

void Sound::setPlayerForTests(std::function<void(const QString &)> player)
{
    testPlayer() = std::move(player);
}
