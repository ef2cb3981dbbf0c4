#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// Asks for the file and passphrase of a history import or export. Only checks
// what was typed: writing and reading the file is the store's work.
//
// GUI thread.
class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    ExportDialog(bool isImport, QWidget *parent = nullptr);

    QString getPath() const;
    QString getPassword() const;

private slots:
    void onAccept();

private:
    void browse();
    void showError(const QString &text);

    QLineEdit *passphraseEdit;
    QLineEdit *pathEdit;
    const bool isImport;
};
