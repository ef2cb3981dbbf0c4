#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class SecureLineEdit;

// What the PIN and the destructive-PIN set-up dialogs share: the new PIN twice
// and the account password. accept() keeps the dialog open until the PINs are
// four digits and equal; the password is not examined. GUI thread.
class PinSetupDialog : public QDialog
{
    Q_OBJECT

public:
    struct Texts
    {
        QString pinCaption;
        QString confirmCaption;
        QString lengthMessage;
        QString mismatchMessage;
    };

    // Read by the caller after an accepted run.
    QLineEdit *pinEdit;
    QLineEdit *confirmEdit;
    SecureLineEdit *passwordEdit;

public slots:
    void accept() override;

protected:
    PinSetupDialog(const Texts &texts, QWidget *parent);

private:
    const Texts texts;
};
