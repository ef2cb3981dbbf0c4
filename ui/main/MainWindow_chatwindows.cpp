// Chat-window bookkeeping and the window state in settings.ini. The chat windows
// come with the bookkeeping issue; the main window's own geometry is kept here.
#include "ui/main/MainWindow.h"

#include "core/GlobalSettings.h"

#include <QSettings>

void MainWindow::activateDialogById(const uint &)
{
}

ChatWindow *MainWindow::createNewChatWindow(const QSharedPointer<Chat> &)
{
    return nullptr;
}

void MainWindow::restoreDialogs()
{
}

void MainWindow::saveSettings()
{
    QSettings file(GlobalSettings::getSettingsPath(), QSettings::IniFormat);
    file.setValue(QStringLiteral("mainWindowGeometry"), saveGeometry());
    file.setValue(QStringLiteral("mainWindowSize"), size());
    file.setValue(QStringLiteral("mainWindowPosition"), pos());
}

void MainWindow::loadSettings()
{
    QSettings file(GlobalSettings::getSettingsPath(), QSettings::IniFormat);
    savedGeometry = file.value(QStringLiteral("mainWindowGeometry")).toByteArray();
}
