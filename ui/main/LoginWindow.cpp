#include "ui/main/LoginWindow.h"

#include <QVariant>

// The form itself comes with the login page; the frame needs the page and its signals.
LoginWindow::LoginWindow(QWidget *parent)
    : QWidget(parent)
{
    setProperty("type", "blue");
}

void LoginWindow::setAnswer(QString, bool, bool)
{
}
