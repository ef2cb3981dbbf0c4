// Connection, login and lock states. The slots are filled by the login and PIN
// pages' issue; the frame connects them already.
#include "ui/main/MainWindow.h"

void MainWindow::setlogined(bool)
{
}

void MainWindow::onConnected()
{
}

void MainWindow::onDisconnected()
{
}

void MainWindow::onReconnecting()
{
}

void MainWindow::lockZelvo()
{
}

void MainWindow::onNeedPinCode()
{
}

void MainWindow::onPinCodeChanged(bool, QString)
{
}

void MainWindow::onPasswordChanged(bool)
{
}

void MainWindow::onStartKeyGeneration()
{
}

void MainWindow::onFinishedKeyGeneration()
{
}

void MainWindow::doLogout()
{
}

void MainWindow::clear()
{
}

void MainWindow::setProfileName()
{
}

void MainWindow::hideAllWindows()
{
}

void MainWindow::showAllHidden()
{
}
