#include "ui/main/CreateChatWindow.h"

// The form comes with group-chat creation; the frame needs the window and its signal.
CreateChatWindow::CreateChatWindow(QWidget *parent, bool)
    : QDialog(parent)
{
}

void CreateChatWindow::reset()
{
}

void CreateChatWindow::clear()
{
}

void CreateChatWindow::resort()
{
}

void CreateChatWindow::addItem(QSharedPointer<Chat>)
{
}
