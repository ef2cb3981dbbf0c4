// Contact search. Filled by the contact-list issue; the frame connects the slots
// and the 300 ms timer already.
#include "ui/main/MainWindow.h"

void MainWindow::onSearchEdited(QString)
{
}

void MainWindow::onSearchButtonClicked()
{
}

void MainWindow::onSearchComplete(QList<QSharedPointer<User>>)
{
}

void MainWindow::startServerSearch()
{
}
