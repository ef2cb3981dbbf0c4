#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QRegExpValidator;

// A one-line input dialog (the group-chat title). GUI thread.
class MyDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MyDialog(QWidget *parent = nullptr);

    // Window title and prompt text.
    void setTexts(QString title, QString labelText);
    // Installs the validator on the field, which takes ownership of it.
    void setValidator(QRegExpValidator *validator);
    QString getNewValue() const;

private:
    QLineEdit *valueEdit;
    QLabel *promptLabel;
};
