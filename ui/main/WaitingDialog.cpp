/*
 * Shows one centred line of text in a 400 by 150 dialog, with the system menu and close button
 * hints cleared after the shared dialog flags.
 */
#include "ui/main/WaitingDialog.h"

#include "ui/widgets/ShellDialog.h"

#include <QLabel>
#include <QVBoxLayout>

WaitingDialog::WaitingDialog(const QString &text, QWidget *parent)
    : QDialog(parent)
{
    setShellDialogFlags(this);
    setWindowFlags(windowFlags() & ~Qt::WindowSystemMenuHint);
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(text, this), 0, Qt::AlignCenter);
    setFixedSize(400, 150);
}
