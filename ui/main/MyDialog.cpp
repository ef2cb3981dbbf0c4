/*
 * Puts a prompt above one text field with OK and Cancel; callers set the texts first and read the
 * field afterwards.
 */
#include "ui/main/MyDialog.h"

#include "ui/widgets/ShellDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegExpValidator>
#include <QVBoxLayout>

MyDialog::MyDialog(QWidget *parent)
    : QDialog(parent)
{
    setShellDialogFlags(this);
    setAttribute(Qt::WA_QuitOnClose, false);

    auto *layout = new QVBoxLayout(this);
    promptLabel = new QLabel(this);
    valueEdit = new QLineEdit(this);
    layout->addWidget(promptLabel);
    layout->addWidget(valueEdit);
    addOkCancelBox(this, layout);
}

void MyDialog::setTexts(QString title, QString labelText)
{
    promptLabel->setText(labelText);
    setWindowTitle(title);
}

void MyDialog::setValidator(QRegExpValidator *validator)
{
    // QLineEdit::setValidator() takes no ownership, so this ties the validator's lifetime to the
    // field. It must not be null.
    validator->setParent(valueEdit);
    valueEdit->setValidator(validator);
}

QString MyDialog::getNewValue() const
{
    return valueEdit->text();
}
