#pragma once

#include "client/Chat.h"
#include "core/Message.h"
#include "client/Tester.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Sound.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

// Chats and users for the contact-list tests, made on the test thread.
namespace ContactFixtures {

// A chat that can tell how many receivers its signals have.
class CountingChat : public Chat
{
public:
    using Chat::Chat;
    int receiversOf(const char *signal) const { return receivers(signal); }
};

class CountingUser : public User
{
public:
    using User::User;
    int receiversOf(const char *signal) const { return receivers(signal); }
};

inline QSharedPointer<User> user(uint id, const QString &login, bool online = false, const QString &nickname = {})
{
    QSharedPointer<User> made(new CountingUser, Utils::deleteLaterDeleter);
    made->setId(id);
    made->setlogin(login);
    made->setNickname(nickname);
    made->setActivity(online);
    return made;
}

struct ChatSpec
{
    QString name;
    Chat::Status status = Chat::Active;
    bool group = false;
    bool online = false;
    uint unread = 0;
    qint64 lastActivity = 0;
    uint userId = 0; // 0: made from the chat id
    uint chatId = 0; // 0: the next free one
    bool hidden = false; // list tests: the row is hidden
};

// A one-to-one chat named after its peer's login, or a group chat with that name.
inline QSharedPointer<Chat> chat(const ChatSpec &spec)
{
    static uint nextId = 1000;
    const uint id = spec.chatId ? spec.chatId : ++nextId;
    QSharedPointer<Chat> made;
    if (spec.group) {
        made.reset(new CountingChat, Utils::deleteLaterDeleter);
        made->setGroup(true);
        made->setChatName(spec.name);
    } else {
        made.reset(new CountingChat(user(spec.userId ? spec.userId : id + 100000, spec.name, spec.online)),
                   Utils::deleteLaterDeleter);
    }
    made->setId(id);
    made->setStatus(spec.status);
    made->setUnreadCound(spec.unread);
    made->setLastActivity(spec.lastActivity);
    return made;
}

// The test case of a window test (its initTestCase): signed in as the own user, and the
// message type that queued signals carry known.
inline void signIn(uint myId, const QString &myLogin = QString())
{
    qRegisterMetaType<QSharedPointer<Message>>("QSharedPointer<Message>");
    User::setMyId(myId);
    if (!myLogin.isNull())
        User::setMylogin(myLogin);
}

// The test case of a window test against the stand-in server: no tester mode, no sounds, and
// the chat types that queued signals carry known.
inline void prepareServerSession()
{
    Tester::init(false);
    Sound::setPlayerForTests([](const QString &) {});
    qRegisterMetaType<QList<QSharedPointer<Chat>>>("QList<QSharedPointer<Chat>>");
    qRegisterMetaType<QSharedPointer<Chat>>("QSharedPointer<Chat>");
}

inline int receiverCount(const QSharedPointer<Chat> &chat, const char *signal)
{
    return static_cast<const CountingChat *>(chat.data())->receiversOf(signal);
}

inline int receiverCount(const QSharedPointer<User> &user, const char *signal)
{
    return static_cast<const CountingUser *>(user.data())->receiversOf(signal);
}

// Brings the window to these connection and log-in states (MainWindow::StateFlag) through
// the slots the messaging client drives.
inline void reachStates(MainWindow &window, int flags)
{
    window.onDisconnected();
    if (flags & MainWindow::Connected)
        window.onConnected();
    if (flags & MainWindow::LoggedIn)
        window.setlogined(true);
}

// Opens the chat's window the way a double click on its row does; null when the chat has no row.
inline ChatWindow *openChatWindow(MainWindow &window, uint chatId)
{
    window.activateDialogById(chatId);
    return window.chatWindow(chatId);
}

} // namespace ContactFixtures

Q_DECLARE_METATYPE(ContactFixtures::ChatSpec)
