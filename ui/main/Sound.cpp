#include "ui/main/Sound.h"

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
    delete sound;
    sound = nullptr;
    file = path;
    loaded = true;
    if (!testPlayer())
        sound = new QSound(path);
}

void Sound::play()
{
    if (!loaded)
        return;
    if (testPlayer()) {
        testPlayer()(file);
        return;
    }
    if (sound)
        sound->play();
}

void Sound::setPlayerForTests(std::function<void(const QString &)> player)
{
    testPlayer() = std::move(player);
}
