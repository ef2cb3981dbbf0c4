/*
 * Shows one caption, one secure field and an OK/Cancel box, and hands the typed bytes out through
 * getSecureValue(). That result is a separate copy, so it outlives the wipe in the destructor and
 * stays with the caller.
 */
#include "ui/dialogs/SecureInputDialog.h"

#include "ui/dialogs/SecureLineEdit.h"
#include "ui/widgets/ShellDialog.h"

#include <QLabel>
#include <QVBoxLayout>

SecureInputDialog::SecureInputDialog(QWidget *parent)
    : QDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    label = new QLabel(this);
    edit = new SecureLineEdit(this);
    layout->addWidget(label);
    layout->addWidget(edit);
    addOkCancelBox(this, layout);
}

SecureInputDialog::~SecureInputDialog()
{
    edit->secureClear();
}

void SecureInputDialog::setTexts(const QString &title, const QString &text)
{
    setWindowTitle(title);
    label->setText(text);
}

int SecureInputDialog::getSecureValue(char **out)
{
    return edit->getSecureText(out);
}
