// The contact list: rows, updates and chat opening. Filled by the contact-list
// issue; the frame connects the slots already.
#include "ui/main/MainWindow.h"

#include <QListWidget>

void MainWindow::onContactListReceived(QList<QSharedPointer<Chat>>)
{
}

void MainWindow::addContactToList(QSharedPointer<Chat>)
{
}

void MainWindow::sortList()
{
}

void MainWindow::onItemChanged(QListWidgetItem *)
{
}

void MainWindow::onContactActivate(QModelIndex)
{
}

void MainWindow::activateSelectedWindow()
{
}
