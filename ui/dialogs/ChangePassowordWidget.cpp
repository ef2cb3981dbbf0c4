/*
 * Collects an old and a new password and lets the dialog close with success only when the new one
 * is repeated correctly and not empty. The old password is not examined here; it is just handed
 * out.
 */
#include "ui/dialogs/ChangePassowordWidget.h"

#include "core/Secret.h"
#include "ui/dialogs/SecureLineEdit.h"
#include "ui/widgets/ShellDialog.h"

#include <QMessageBox>
#include <QVBoxLayout>

#include <sodium.h>

ChangePassowordWidget::ChangePassowordWidget(QWidget *parent)
    : QDialog(parent)
{
    setShellDialogFlags(this);
    // Closing this dialog must not end the application when no other window is visible.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto *layout = new QVBoxLayout(this);
    oldPasswordEdit = new SecureLineEdit(this);
    newPasswordEdit = new SecureLineEdit(this);
    confirmPasswordEdit = new SecureLineEdit(this);
    oldPasswordEdit->setPlaceholderText(tr("Old password"));
    newPasswordEdit->setPlaceholderText(tr("New password"));
    confirmPasswordEdit->setPlaceholderText(tr("Confirm new password"));
    for (SecureLineEdit *field : {oldPasswordEdit, newPasswordEdit, confirmPasswordEdit})
        keepPlaceholderWhole(field);
    layout->addWidget(oldPasswordEdit);
    layout->addWidget(newPasswordEdit);
    layout->addWidget(confirmPasswordEdit);
    addOkCancelBox(this, layout);
}

int ChangePassowordWidget::getOldPassword(char **out)
{
    return oldPasswordEdit->getSecureText(out);
}

int ChangePassowordWidget::getNewPassword(char **out)
{
    return newPasswordEdit->getSecureText(out);
}

void ChangePassowordWidget::clear()
{
    oldPasswordEdit->secureClear();
    newPasswordEdit->secureClear();
    confirmPasswordEdit->secureClear();
}

void ChangePassowordWidget::accept()
{
    char *newPassword = nullptr;
    char *confirmation = nullptr;
    const int newLength = newPasswordEdit->getSecureText(&newPassword);
    const int confirmLength = confirmPasswordEdit->getSecureText(&confirmation);

    // The lengths come first because sodium_memcmp reads newLength bytes from both buffers. Empty
    // fields give null buffers, so length 0 skips the call.
    const bool same = newLength == confirmLength
                      && (newLength == 0 || sodium_memcmp(newPassword, confirmation, size_t(newLength)) == 0);
    // Released before a message box opens, so the copies do not last as long as the user leaves it
    // on screen.
    releaseSecret(newPassword, size_t(newLength));
    releaseSecret(confirmation, size_t(confirmLength));

    // Two empty fields count as the same and so reach the second test.
    if (!same)
        QMessageBox::warning(this, tr("Error"), tr("Passwords do not match"));
    else if (newLength == 0)
        QMessageBox::warning(this, tr("Error"), tr("Password cannot be empty"));
    else
        QDialog::accept();
}
