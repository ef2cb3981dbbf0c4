/*
 * Registers a picture of the chat window's header for every chat status, once for a one-to-one
 * chat and once for a group. The factories run only when the gallery renders, and each run builds
 * a new chat, its people and its window, so no status leaks from one picture to the next.
 */
#include "tests/testsupport/gallery/Gallery.h"

#include "RecordingChatWindowServices.h"
#include "client/Chat.h"
#include "core/User.h"
#include "ui/chat/ChatWindow.h"

#include <QPushButton>

namespace {

// Indexed by the numeric value of Chat::Status, so the order has to follow that enum with
// RemovedByPeer as 0 and Removed as 6. A status added between them needs its name at the same
// place here, or the pictures get the wrong names.
const char *statusNames[] = {"removedbypeer", "declined", "initial", "active", "outgoing", "incoming", "removed"};

QSharedPointer<User> person(uint id, const QString &login, bool online)
{
    QSharedPointer<User> user(new User);
    user->setId(id);
    user->setlogin(login);
    user->setSigningKey(QString(64, QLatin1Char('a')));
    user->addKey(1, QStringLiteral("-----BEGIN RSA PUBLIC KEY-----"));
    user->setActivity(online);
    return user;
}

ChatWindow *headerWindow(bool group, Chat::Status status)
{
    // Nothing a gallery window asks for leaves the process.
    static RecordingChatWindowServices services;
    // The user's own id has to differ from those of the participants (9, 10 and 11), or one of
    // them would count as the user.
    User::setMyId(5);
    QSharedPointer<Chat> chat(new Chat);
    chat->setId(group ? 80 : 81);
    chat->setGroup(group);
    chat->setStatus(status);
    if (group) {
        chat->setChatName(QStringLiteral("Design review"));
        chat->addParticipant(person(9, QStringLiteral("Anna Petrova"), true));
        chat->addParticipant(person(10, QStringLiteral("Boris"), false));
        chat->addParticipant(person(11, QStringLiteral("Chen Wei"), true));
    } else {
        chat->addParticipant(person(9, QStringLiteral("Anna Petrova"), true));
    }
    auto *window = new ChatWindow(chat);
    window->resize(420, 360);
    window->updateChatData();
    // The fold-out of the members, where there are any to show.
    if (group) {
        if (auto *members = window->findChild<QPushButton *>(QStringLiteral("chatMembers")))
            members->click();
    }
    // The window owns the chat through its pointer; the gallery deletes the window.
    return window;
}

} // namespace

void addChatHeaders(Gallery &gallery)
{
    // Seven statuses give fourteen entries. The factories capture status by value because they run
    // in Gallery::render, long after this loop has ended.
    for (int status = Chat::RemovedByPeer; status <= Chat::Removed; ++status) {
        const QString name = QString::fromLatin1(statusNames[status]);
        gallery.add(QStringLiteral("chatheader_single_") + name,
                    [status] { return headerWindow(false, Chat::Status(status)); });
        gallery.add(QStringLiteral("chatheader_group_") + name,
                    [status] { return headerWindow(true, Chat::Status(status)); });
    }
}
