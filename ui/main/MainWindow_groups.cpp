// Group-chat creation from the contact list and adding users to a group chat.
#include "ui/main/MainWindow.h"

#include "client/Chat.h"
#include "core/User.h"
#include "ui/chat/ChatWindow.h"
#include "ui/main/ContactItemDelegate.h"
#include "ui/main/ContactListWidgetItem.h"
#include "ui/main/CreateChatWindow.h"
#include "ui/main/MyDialog.h"
#include "ui/widgets/WindowPlacement.h"

#include <QListWidget>
#include <QPointer>
#include <QRegExpValidator>

// Turns selected contacts into a new group chat and lets a chat window add users to its chat. Both
// methods block in a dialog's exec(), whose nested event loop may see the dialog destroyed, so
// each holds it in a QPointer and stops if that has become null. Results leave only as the signals
// createChat and addUsersToChat. Creation needs both the Connected and LoggedIn flags, and reads
// the selection after the title is accepted.
void MainWindow::createGroupChat()
{
    if (!(stateFlags & Connected) || !(stateFlags & LoggedIn))
        return;
    QPointer<MyDialog> dialog = new MyDialog(this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setTexts(tr("Create chat"), tr("Chat title:"));
    dialog->setValidator(new QRegExpValidator(ContactItemDelegate::namePattern()));
    const int result = dialog->exec();
    if (!dialog)
        return;
    const QString title = dialog->getNewValue().simplified();
    delete dialog;
    if (result != QDialog::Accepted)
        return;

    QList<quint32> ids;
    for (int row = 0; row < contactList->count(); ++row) {
        QListWidgetItem *item = contactList->item(row);
        if (!item->isSelected())
            continue;
        auto *contact = dynamic_cast<ContactListWidgetItem *>(item);
        const QSharedPointer<Chat> chat = contact ? contact->getContactData() : QSharedPointer<Chat>();
        if (!chat)
            continue;
        if (chat->isGroup())
            break;
        const quint32 userId = chat->getUserId();
        // Zero ids and the user's own id are left out, so the list may be empty when the signal
        // goes out.
        if (userId != 0 && userId != User::getMyId())
            ids << userId;
    }
    emit createChat(ids, title);
}

void MainWindow::showAddUserDialog(QPoint point)
{
    // The chat comes from the window that sent the signal; a direct call finds no sender and does
    // nothing.
    auto *chatWindow = qobject_cast<ChatWindow *>(sender());
    const QSharedPointer<Chat> chat = chatWindow ? chatWindow->getData() : QSharedPointer<Chat>();
    if (!chat)
        return;
    const uint chatId = chat->getId();

    // The chat window owns the dialog: closing that window ends the dialog with it.
    QPointer<CreateChatWindow> dialog = new CreateChatWindow(chatWindow, true);
    // The main window keeps running during exec(), so contacts added or resorted meanwhile reach
    // the dialog too.
    connect(this, &MainWindow::closeAddUserDialog, dialog, &QWidget::close);
    connect(this, &MainWindow::resorted, dialog, &CreateChatWindow::resort);
    connect(this, &MainWindow::addItemToAddLists, dialog, &CreateChatWindow::addItem);
    for (int row = 0; row < contactList->count(); ++row) {
        if (auto *contact = dynamic_cast<ContactListWidgetItem *>(contactList->item(row)))
            dialog->addItem(contact->getContactData());
    }
    WindowPlacement::moveTo(dialog, point);
    dialog->setFilteredIds(chat->getParticipants().keys());
    dialog->setWindowModality(Qt::WindowModal);

    const int result = dialog->exec();
    if (!dialog)
        return;
    if (result == QDialog::Accepted)
        emit addUsersToChat(dialog->getChatIds(), chatId);
    // Otherwise the parent would keep the finished dialog until the chat window closes.
    dialog->deleteLater();
}
