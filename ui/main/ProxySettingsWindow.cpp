#include "ui/main/ProxySettingsWindow.h"

// The form comes with the proxy dialog; the frame builds the window once.
ProxySettingsWindow::ProxySettingsWindow(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
}
