// New-message notifications. The slots are filled by the notifications issue;
// the sounds are loaded here.
#include "ui/main/MainWindow.h"

void MainWindow::newMessage(QSharedPointer<Message>)
{
}

void MainWindow::clearReadAlert()
{
}

void MainWindow::onMessagesRemoved(QList<quint64>)
{
}

void MainWindow::onMessageEdited(QByteArray, qulonglong)
{
}
