#include "ui/widgets/ShellDialog.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>

void setShellDialogFlags(QDialog *dialog)
{
    dialog->setWindowFlags(dialog->windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

QDialogButtonBox *addOkCancelBox(QDialog *dialog, QBoxLayout *layout)
{
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    layout->addWidget(box);
    // accept() is virtual: a dialog's own override runs.
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}
