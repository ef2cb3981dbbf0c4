/*
 * Shows a message with one check box above OK and Cancel. The caller sets the texts and the
 * initial check, runs the dialog, then reads the choice back through isCheked.
 */
#include "ui/main/CheckBoxDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

CheckBoxDialog::CheckBoxDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *layout = new QVBoxLayout(this);
    messageLabel = new QLabel(this);
    optionCheckBox = new QCheckBox(this);
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(messageLabel);
    layout->addWidget(optionCheckBox);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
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
    optionCheckBox->setVisible(visible);
}

void CheckBoxDialog::setChecked(bool checked)
{
    optionCheckBox->setChecked(checked);
}

// Reads the live widget, which keeps its state after either button closes the dialog, so the
// caller has to look at the dialog's result before using this value.
bool CheckBoxDialog::isCheked() const
{
    return optionCheckBox->isChecked();
}
