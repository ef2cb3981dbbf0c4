#pragma once

#include <QSharedPointer>

#include <memory>

class Message;
class Sound;

// The seven notification sounds and when each plays: each from its setting (or the
// built-in one), each switched on or off in the settings.
//
// GUI thread.
class NotificationSounds
{
public:
    NotificationSounds();
    ~NotificationSounds();
    NotificationSounds(const NotificationSounds &) = delete;
    NotificationSounds &operator=(const NotificationSounds &) = delete;

    // Loads every sound from its setting again.
    void reload();

    // A new or sent message. The first matching rule decides, even when its sound is
    // switched off.
    void playForMessage(const QSharedPointer<Message> &message, bool isGroup, bool isOwnChat);
    // A file transfer of a message shown in a chat window completed.
    void playFileComplete();
    void playUserAdded();
    void playWelcome();

private:
    std::unique_ptr<Sound> groupMessage;
    std::unique_ptr<Sound> message;
    std::unique_ptr<Sound> sent;
    std::unique_ptr<Sound> userAdded;
    std::unique_ptr<Sound> fileIncoming;
    std::unique_ptr<Sound> fileComplete;
    std::unique_ptr<Sound> welcome;
};
