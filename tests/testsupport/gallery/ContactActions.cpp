/*
 * Registers the contact list's context menu and the question asked before a history is deleted.
 * The menu is not put together by hand: a hidden main window goes through a real menu request, and
 * its resulting actions are then shown in a menu that the gallery can own.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/gallery/Gallery.h"

#include "client/Chat.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/widgets/CheckBoxDialog.h"
#include "ui/main/ContactListWidgetItem.h"
#include "ui/main/MainWindow.h"

#include <QListWidget>
#include <QMenu>

namespace {

// The user's id is the chat's plus 100, so chat 301 belongs to user 401 and the two kinds of id
// cannot be mixed up unnoticed.
QSharedPointer<Chat> contact(uint chatId, const QString &login, bool mute)
{
    QSharedPointer<User> user(new User, Utils::deleteLaterDeleter);
    user->setId(chatId + 100);
    user->setlogin(login);
    QSharedPointer<Chat> chat(new Chat(user), Utils::deleteLaterDeleter);
    chat->setId(chatId);
    chat->setStatus(Chat::Active);
    chat->setMute(mute);
    return chat;
}

} // namespace

void addContactActions(Gallery &gallery)
{
    // The contact menu as a right click on two selected contacts, one of them muted, leaves it.
    gallery.add(QStringLiteral("contactmenu"), [] {
        auto *window = new MainWindow;
        window->addContactToList(contact(301, QStringLiteral("Alice"), false));
        window->addContactToList(contact(302, QStringLiteral("Дмитрий"), true));
        window->show();
        QListWidget *list = window->getContactList();
        // Other selection modes could drop the first row when the second is selected; this one
        // keeps both.
        list->setSelectionMode(QAbstractItemView::MultiSelection);
        for (int row = 0; row < list->count(); ++row)
            list->item(row)->setSelected(true);
        ModalDriver driver;
        // Set before the signal is emitted, since a menu run modally holds its caller until it
        // closes.
        driver.answerNextMenu([](QMenu *menu) { menu->close(); });
        emit list->customContextMenuRequested(list->visualItemRect(list->item(0)).center());
        window->hide();

        auto *menu = new QMenu;
        // addActions does not take ownership: the actions still belong to the window.
        menu->addActions(window->getContactMenu()->actions());
        // For that reason the window has to outlive this menu, and it goes when the gallery
        // deletes the menu.
        QObject::connect(menu, &QObject::destroyed, [window] { delete window; });
        return menu;
    });

    gallery.add(QStringLiteral("deletehistoryquestion"), [] {
        auto *dialog = new CheckBoxDialog;
        // The texts are looked up in MainWindow's translation context at each run of the factory,
        // so the Russian round gets them translated.
        dialog->setWindowTitle(MainWindow::tr("Delete the history"));
        dialog->setText(MainWindow::tr("This action will delete the history only for your account"));
        dialog->setCheckBoxText(MainWindow::tr("Delete the history from server as well"));
        dialog->setChecked(true);
        return dialog;
    });
}
