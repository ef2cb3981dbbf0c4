#include "ui/main/MyDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegExpValidator>
#include <QVBoxLayout>

MyDialog::MyDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setAttribute(Qt::WA_QuitOnClose, false);

    auto *layout = new QVBoxLayout(this);
    promptLabel = new QLabel(this);
    valueEdit = new QLineEdit(this);
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(promptLabel);
    layout->addWidget(valueEdit);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void MyDialog::setTexts(QString title, QString labelText)
{
    promptLabel->setText(labelText);
    setWindowTitle(title);
}

void MyDialog::setValidator(QRegExpValidator *validator)
{
    validator->setParent(valueEdit);
    valueEdit->setValidator(validator);
}

QString MyDialog::getNewValue() const
{
    return valueEdit->text();
}
