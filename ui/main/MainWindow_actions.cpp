// Contact-list actions, menu-bar actions and group-chat creation. Filled by the
// actions issue; the frame connects the entries already.
#include "ui/main/MainWindow.h"

#include "core/Tester.h"

void MainWindow::showContextMenu(QPoint)
{
}

void MainWindow::onDeleteAction()
{
}

void MainWindow::onRenameAction()
{
}

void MainWindow::muteContact()
{
}

void MainWindow::showUserKeyWidget()
{
}

void MainWindow::showSettings()
{
}

void MainWindow::showProxySettings()
{
}

void MainWindow::showStickerConfig(QPoint)
{
}

void MainWindow::onImportAction()
{
}

void MainWindow::onExportAction()
{
}

void MainWindow::onDownloadAllHistoryAction()
{
}

void MainWindow::onDeleteHistoryAction()
{
}

void MainWindow::onDeleteAllLocalHistoryAction()
{
}

void MainWindow::onSendBugReportAction()
{
}

void MainWindow::startFlood()
{
}

void MainWindow::stopFlood()
{
    tester->stop();
}
