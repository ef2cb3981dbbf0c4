/*
 * Keeps one loaded sound per event and plays it on request. Loading and playing are separate:
 * reload() reads the paths from the settings, while the play methods read the on/off switches at
 * each call. A changed switch therefore works at once, but a changed path needs reload().
 */
#include "ui/main/NotificationSounds.h"

#include "core/GlobalSettings.h"
#include "core/Message.h"
#include "ui/main/Sound.h"

NotificationSounds::NotificationSounds()
    : groupMessage(new Sound)
    , message(new Sound)
    , sent(new Sound)
    , userAdded(new Sound)
    , fileIncoming(new Sound)
    , fileComplete(new Sound)
    , welcome(new Sound)
{
    reload();
}

// Defined here because unique_ptr needs the complete Sound type to delete it, and the header only
// declares the class.
NotificationSounds::~NotificationSounds() = default;

void NotificationSounds::reload()
{
    GlobalSettings *settings = GlobalSettings::instance();
    // An empty path in the settings selects the built-in resource.
    const auto load = [](Sound *sound, const QString &path, const char *builtIn) {
        sound->loadFile(path.isEmpty() ? QString::fromLatin1(builtIn) : path);
    };
    load(groupMessage.get(), settings->getReceiveGroupMsgSound(), ":/sounds/message_received.wav");
    load(message.get(), settings->getReceiveMsgSound(), ":/sounds/message_received.wav");
    load(sent.get(), settings->getSentMsgSound(), ":/sounds/message_sent.wav");
    load(userAdded.get(), settings->getUserAddedSound(), ":/sounds/user_added.wav");
    load(fileIncoming.get(), settings->getFileIncomingSound(), ":/sounds/file_incoming.wav");
    load(fileComplete.get(), settings->getFileCompleteSound(), ":/sounds/file_complete.wav");
    load(welcome.get(), settings->getWelcomeSound(), ":/sounds/welcome.wav");
}

void NotificationSounds::playForMessage(const QSharedPointer<Message> &shown, bool isGroup, bool isOwnChat)
{
    GlobalSettings *settings = GlobalSettings::instance();
    // The order matters: a message still being sent is tested before IsFromMe().
    if (shown->getStatus() == Message::Sending) {
        if (settings->isSentMsgSound())
            sent->play();
    } else if (shown->IsFromMe()) {
        // One's own message past the Sending state is silent except in the chat with oneself,
        // where it sounds like a received one.
        if (isOwnChat && settings->isReceiveMsgSound())
            message->play();
    } else if (shown->isFile()) {
        // Tested before isGroup: a file from someone else in a group plays the file sound, and
        // with that switched off nothing, not the group sound.
        if (settings->isFileIncomingSound())
            fileIncoming->play();
    } else if (isGroup) {
        if (settings->getFReceiveGroupMsgSound())
            groupMessage->play();
    } else if (settings->isReceiveMsgSound()) {
        message->play();
    }
}

void NotificationSounds::playFileComplete()
{
    if (GlobalSettings::instance()->isFileCompleteSound())
        fileComplete->play();
}

void NotificationSounds::playUserAdded()
{
    if (GlobalSettings::instance()->isUserAddedSound())
        userAdded->play();
}

void NotificationSounds::playWelcome()
{
    if (GlobalSettings::instance()->isWelcomeSound())
        welcome->play();
}
