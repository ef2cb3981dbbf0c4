/*
 * Collects a file path and a passphrase, and closes with accept only once both pass the checks for
 * the chosen direction. The flag given at construction selects the texts, the kind of file dialog
 * and the checks. OK leads to onAccept, which either explains the problem and leaves the dialog
 * open or calls accept(). The caller then reads the two fields through the getters.
 */
#include "ui/dialogs/ExportDialog.h"

#include "ui/widgets/ShellDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

// In the body isImport names the parameter, while the other methods read the const member of the
// same value.
ExportDialog::ExportDialog(bool isImport, QWidget *parent)
    : QDialog(parent)
    , isImport(isImport)
{
    setShellDialogFlags(this);
    setWindowTitle(isImport ? tr("Import message history") : tr("Export message history"));

    passphraseEdit = new QLineEdit(this);
    passphraseEdit->setObjectName(QStringLiteral("passphraseEdit"));
    passphraseEdit->setEchoMode(QLineEdit::Password);
    passphraseEdit->setPlaceholderText(
        tr("Enter passphrase to %0 database.").arg(isImport ? tr("decrypt") : tr("encrypt")));
    pathEdit = new QLineEdit(this);
    pathEdit->setObjectName(QStringLiteral("pathEdit"));
    pathEdit->setPlaceholderText(isImport ? tr("Select history file") : tr("Browse path to save history to"));
    pathEdit->setMinimumWidth(300);
    for (QLineEdit *field : {passphraseEdit, pathEdit})
        keepPlaceholderWhole(field);
    auto *browseButton = new QPushButton(QStringLiteral("..."), this);
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);

    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(pathEdit);
    pathRow->addWidget(browseButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(pathRow);
    layout->addWidget(passphraseEdit);
    layout->addWidget(buttonBox);

    connect(browseButton, &QPushButton::clicked, this, &ExportDialog::browse);
    // OK goes through onAccept rather than straight to accept(), otherwise unchecked input would
    // close the dialog as accepted.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &ExportDialog::onAccept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString ExportDialog::getPath() const
{
    return pathEdit->text();
}

QString ExportDialog::getPassword() const
{
    return passphraseEdit->text();
}

// A cancelled file dialog returns an empty string, so a path already in the field is kept.
void ExportDialog::browse()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString filter = tr("Databases (*.sqlite)");
    const QString chosen = isImport ? QFileDialog::getOpenFileName(this, tr("Load history file"), folder, filter)
                                    : QFileDialog::getSaveFileName(this, tr("Save history file"), folder, filter);
    if (!chosen.isEmpty())
        pathEdit->setText(chosen);
}

void ExportDialog::onAccept()
{
    const QString path = getPath();
    if (path.isEmpty()) {
        showError(tr("File path cannot be empty"));
        return;
    }
    // Without a passphrase the store would write the history unencrypted.
    if (!isImport && getPassword().isEmpty()) {
        showError(tr("Passphrase cannot be empty"));
        return;
    }
    // The path can be typed by hand without passing the save dialog, so an existing file is looked
    // for here too. An import only reads the path and skips the question.
    if (!isImport && QFileInfo::exists(path)) {
        const auto answer = QMessageBox::question(this, tr("Replace file?"),
                                                  tr("File \"%0\" already exist\nReplace it?").arg(path),
                                                  QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    accept();
}

void ExportDialog::showError(const QString &text)
{
    QMessageBox::warning(this, tr("Error"), text, QMessageBox::Ok);
}
