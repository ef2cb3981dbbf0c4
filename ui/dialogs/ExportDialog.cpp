#include "ui/dialogs/ExportDialog.h"

// The fields come with the history dialogs issue; the main window needs the type.
ExportDialog::ExportDialog(bool, QWidget *parent)
    : QDialog(parent)
{
}

QString ExportDialog::getPath() const
{
    return {};
}

QString ExportDialog::getPassword() const
{
    return {};
}
