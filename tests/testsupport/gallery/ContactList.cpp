/*
 * Registers one picture of the main window with its contact list filled from a table. makeChat
 * turns each row of the table into a chat, the window receives them all in one go as a contact
 * list, and the found user is added by itself before the list is sorted.
 */
#include "tests/testsupport/gallery/Gallery.h"

#include "client/Chat.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/main/MainWindow.h"

namespace {

// Filled by position in the table below, so the order of the fields matters: swapping two of the
// same type would still compile and only change the picture.
struct Row
{
    // UTF-8, since one of the names is Cyrillic; makeChat converts it accordingly.
    const char *name;
    Chat::Status status;
    bool group;
    bool online;
    uint unread;
    bool mute;
    // Read only for one-to-one rows, as is online; groups carry 0 here.
    uint userId;
};

QSharedPointer<Chat> makeChat(const Row &row, uint chatId)
{
    QSharedPointer<Chat> chat;
    if (row.group) {
        chat.reset(new Chat, Utils::deleteLaterDeleter);
        chat->setGroup(true);
        chat->setChatName(QString::fromUtf8(row.name));
    } else {
        // A one-to-one chat gets its user through the constructor, so the user has to be complete
        // first, while a group has only a name.
        QSharedPointer<User> user(new User, Utils::deleteLaterDeleter);
        user->setId(row.userId);
        user->setlogin(QString::fromUtf8(row.name));
        user->setActivity(row.online);
        chat.reset(new Chat(user), Utils::deleteLaterDeleter);
    }
    chat->setId(chatId);
    chat->setStatus(row.status);
    chat->setUnreadCound(row.unread);
    chat->setMute(row.mute);
    return chat;
}

} // namespace

void addContactList(Gallery &gallery)
{
    // Every kind of row: unread, online, offline, muted, requests both ways, refused and
    // removed contacts, a found user, groups and the service account.
    gallery.add(QStringLiteral("contactlist"), [] {
        auto *window = new MainWindow;
        const Row rows[] = {
            {"Alice", Chat::Active, false, true, 3, false, 101},
            {"Design review", Chat::Active, true, true, 1, false, 0},
            {"Bob Marley", Chat::Active, false, true, 0, false, 102},
            {"Carol", Chat::Active, false, false, 0, false, 103},
            {"Дмитрий", Chat::Active, false, true, 0, true, 104},
            {"Zelvo", Chat::Active, false, true, 0, false, 1},
            {"Eve", Chat::IncomingRequest, false, true, 0, false, 105},
            {"Frank", Chat::OutgoingRequest, false, false, 0, false, 106},
            {"Grace", Chat::Declined, false, false, 0, false, 107},
            {"Heidi", Chat::RemovedByPeer, false, false, 0, false, 108},
            {"Old team", Chat::RemovedByPeer, true, false, 0, false, 0},
            {"ivan_found", Chat::Initial, false, false, 0, false, 109},
        };
        // Raised before each use, so the twelve rows get the ids 201 to 212.
        uint chatId = 200;
        QList<QSharedPointer<Chat>> chats;
        for (const Row &row : rows)
            chats << makeChat(row, ++chatId);
        // Depends on the order of the table: the found user has to stay its last row, because
        // chats.last() picks it below.
        window->onContactListReceived(chats);
        // A user found by the server search is no contact: it joins the list on its own.
        window->addContactToList(chats.last());
        window->sortList();
        window->resize(260, 480);
        return window;
    });
}
