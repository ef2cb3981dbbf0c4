#pragma once

#include <QDialog>

class SecureLineEdit;

// The password-change dialog: old password, new password and its confirmation.
// accept() keeps the dialog open while the new password is empty or unconfirmed.
// Read the passwords only after exec() returned Accepted, then clear(). GUI thread.
class ChangePassowordWidget : public QDialog
{
    Q_OBJECT

public:
    explicit ChangePassowordWidget(QWidget *parent = nullptr);

    // Each a new[] buffer owned by the caller; null and 0 when the field is empty.
    int getOldPassword(char **out);
    int getNewPassword(char **out);
    void clear();

public slots:
    void accept() override;

private:
    SecureLineEdit *oldPasswordEdit;
    SecureLineEdit *newPasswordEdit;
    SecureLineEdit *confirmPasswordEdit;
};
