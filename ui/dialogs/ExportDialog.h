#pragma once

#include <QDialog>
#include <QString>

// Asks for the file and passphrase of a history import or export.
//
// GUI thread.
class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    ExportDialog(bool isImport, QWidget *parent = nullptr);

    QString getPath() const;
    QString getPassword() const;
};
