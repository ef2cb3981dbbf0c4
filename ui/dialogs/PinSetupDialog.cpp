/*
 * Builds the form in the constructor and checks it when OK is pressed. The validators limit what
 * can be typed, and accept() then checks the finished entries, because a half-typed PIN gets past
 * a validator. A failed check shows the caller's message and returns with the dialog still running
 * and the fields as they were.
 */
#include "ui/dialogs/PinSetupDialog.h"

#include "ui/dialogs/SecureLineEdit.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegExpValidator>
#include <QVBoxLayout>

PinSetupDialog::PinSetupDialog(const Texts &texts, QWidget *parent)
    : QDialog(parent)
    , texts(texts)
{
    auto *layout = new QVBoxLayout(this);
    pinEdit = new QLineEdit(this);
    confirmEdit = new QLineEdit(this);
    passwordEdit = new SecureLineEdit(this);
    pinEdit->setObjectName(QStringLiteral("pinEdit"));
    confirmEdit->setObjectName(QStringLiteral("confirmEdit"));
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    const QRegExp fourDigits(QStringLiteral("[0-9]{4,4}"), Qt::CaseSensitive);
    for (QLineEdit *edit : {pinEdit, confirmEdit}) {
        edit->setEchoMode(QLineEdit::Password);
        // A shorter run of digits counts as unfinished, not invalid, so it can be typed; letters
        // and a fifth digit are refused.
        edit->setValidator(new QRegExpValidator(fourDigits, edit));
    }
    layout->addWidget(new QLabel(texts.pinCaption, this));
    layout->addWidget(pinEdit);
    layout->addWidget(new QLabel(texts.confirmCaption, this));
    layout->addWidget(confirmEdit);
    layout->addWidget(new QLabel(tr("Enter your current password: "), this));
    layout->addWidget(passwordEdit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    layout->addWidget(buttons, 0, Qt::AlignRight);
    connect(buttons, &QDialogButtonBox::accepted, this, &PinSetupDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void PinSetupDialog::accept()
{
    if (pinEdit->text().length() != 4) {
        QMessageBox::warning(this, tr("Error"), texts.lengthMessage, QMessageBox::Ok);
        return;
    }
    // The confirmation needs no length check of its own: equal to a four-character PIN, it has
    // four characters too.
    if (pinEdit->text() != confirmEdit->text()) {
        QMessageBox::warning(this, tr("Error"), texts.mismatchMessage, QMessageBox::Ok);
        return;
    }
    QDialog::accept();
}
