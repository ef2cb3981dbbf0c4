/*
 * Stacks a message, a check box and an Ok/Cancel row; the setters and isCheked() go straight to
 * these child widgets, which hold all the state and are deleted with the dialog.
 */
#include "ui/widgets/CheckBoxDialog.h"

#include "ui/widgets/ShellDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

CheckBoxDialog::CheckBoxDialog(QWidget *parent)
    : QDialog(parent)
{
    setShellDialogFlags(this);

    auto *layout = new QVBoxLayout(this);
    messageLabel = new QLabel(this);
    optionCheckBox = new QCheckBox(this);
    layout->addWidget(messageLabel);
    layout->addWidget(optionCheckBox);
    addOkCancelBox(this, layout)->setObjectName(QStringLiteral("buttonBox"));
}

void CheckBoxDialog::setText(const QString &text)
{
    messageLabel->setText(text);
}

void CheckBoxDialog::setCheckBoxText(QString text)
{
    optionCheckBox->setText(text);
}

void CheckBoxDialog::setCheckBoxVisible(bool visible)
{
    // Hiding does not change the check state, so isCheked() still returns what was last set.
    optionCheckBox->setVisible(visible);
}

void CheckBoxDialog::setChecked(bool checked)
{
    optionCheckBox->setChecked(checked);
}

bool CheckBoxDialog::isCheked() const
{
    return optionCheckBox->isChecked();
}
