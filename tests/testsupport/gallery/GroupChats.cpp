/*
 * Builds the pictures of the create-chat window in its two modes from the same six fixture
 * contacts. Each entry's builder calls makeDialog, which fills and sorts the list and then clicks
 * the rows of the chosen names. The builder adds what is particular to its picture, a typed title
 * or a set of hidden members, and returns the dialog.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/gallery/Gallery.h"

#include "client/Chat.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/main/CreateChatWindow.h"

#include <QLineEdit>
#include <QListWidget>

namespace {

QSharedPointer<Chat> contact(const char *login, uint userId, bool online, Chat::Status status = Chat::Active)
{
    QSharedPointer<User> user(new User, Utils::deleteLaterDeleter);
    user->setId(userId);
    user->setlogin(QString::fromUtf8(login));
    user->setActivity(online);
    QSharedPointer<Chat> chat(new Chat(user), Utils::deleteLaterDeleter);
    // Keeps chat ids apart from user ids: user 101 gets chat 1101.
    chat->setId(userId + 1000);
    chat->setStatus(status);
    return chat;
}

// Offers the gallery's contacts and chooses those named in chosen.
CreateChatWindow *makeDialog(bool addUsers, const QStringList &chosen)
{
    auto *dialog = new CreateChatWindow(nullptr, addUsers);
    dialog->addItem(contact("Alice", 101, true));
    dialog->addItem(contact("Bob Marley", 102, true));
    dialog->addItem(contact("Carol", 103, false));
    dialog->addItem(contact("Дмитрий", 104, true));
    dialog->addItem(contact("Eve", 105, false));
    dialog->addItem(contact("Frank", 106, false, Chat::OutgoingRequest));
    // Sorting comes before the clicks, because the loop below takes row numbers from the list as
    // it then stands.
    dialog->resort();
    QListWidget *list = dialog->findChild<QListWidget *>();
    for (const QString &name : chosen) {
        for (int i = 0; i < list->count(); ++i) {
            // The match is on the row's UserRole data, not its visible text. A name that matches
            // no row is passed over silently.
            if (list->item(i)->data(Qt::UserRole).toString() == name) {
                emit list->clicked(list->model()->index(i, 0));
                break;
            }
        }
    }
    return dialog;
}

} // namespace

void addGroupChats(Gallery &gallery)
{
    gallery.add(QStringLiteral("createchatwindow"), [] {
        CreateChatWindow *dialog = makeDialog(false, {QStringLiteral("Bob Marley"), QStringLiteral("Дмитрий"),
                                                      QStringLiteral("Alice")});
        ModalDriver::type(dialog->findChild<QLineEdit *>(QStringLiteral("titleEdit")),
                          QStringLiteral("Weekend plans"));
        return dialog;
    });

    // Adding to a group whose members are Alice and Carol: they are not offered.
    gallery.add(QStringLiteral("adduserdialog"), [] {
        CreateChatWindow *dialog = makeDialog(true, {QStringLiteral("Eve")});
        // These are user ids as given in makeDialog, not the chat ids 1101 and 1103.
        dialog->setFilteredIds({101, 103});
        return dialog;
    });
}
