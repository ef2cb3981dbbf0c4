#include "ui/dialogs/SecureInputDialog.h"

#include "ui/dialogs/SecureLineEdit.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

SecureInputDialog::SecureInputDialog(QWidget *parent)
    : QDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    label = new QLabel(this);
    edit = new SecureLineEdit(this);
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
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
