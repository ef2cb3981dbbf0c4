// New-message notifications. The slots are filled by the notifications issue;
// the sounds are loaded here.
// While isLockedOut() (locked, or the PIN page shown) a new message or a new contact
// shows no pop-up and opens no window: they would show the locked account's data to
// whoever sits at the screen. Sounds and sorting may go on.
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
