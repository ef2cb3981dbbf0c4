#include "ui/dialogs/SettingsDialog.h"

// The settings groups come with the settings issue; the frame needs the dialog,
// its signals and the nickname hand-over.
SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
{
}

void SettingsDialog::setNickname(const QString &)
{
}

QString SettingsDialog::getNickname() const
{
    return QString();
}

void SettingsDialog::setlogined(const bool &)
{
}

void SettingsDialog::revertPinSettings()
{
}
