#include "ui/main/Sound.h"

#include <QSound>
#include <QSoundEffect>

namespace {
std::function<void(const QString &)> &testPlayer()
{
    static std::function<void(const QString &)> player;
    return player;
}

// Qt's sample cache waits for its loading thread when a sound is deleted while samples
// load, and that wait can last forever: a sound still loading goes once it has loaded.
void release(QSound *sound)
{
    if (!sound)
        return;
    auto *effect = sound->findChild<QSoundEffect *>();
    if (effect && effect->status() == QSoundEffect::Loading) {
        QObject::connect(effect, &QSoundEffect::statusChanged, sound, [sound, effect] {
            if (effect->status() != QSoundEffect::Loading)
                sound->deleteLater();
        });
        return;
    }
    sound->deleteLater();
}
} // namespace

Sound::Sound()
    : QObject(nullptr)
{
}

Sound::~Sound()
{
    release(sound);
}

void Sound::loadFile(const QString &path)
{
    // Opened on first play: a window made and closed again loads no audio.
    release(sound);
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
    if (!sound)
        sound = new QSound(file);
    sound->play();
}

void Sound::setPlayerForTests(std::function<void(const QString &)> player)
{
    testPlayer() = std::move(player);
}
