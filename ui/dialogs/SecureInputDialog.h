#pragma once

#include <QDialog>

class QLabel;
class SecureLineEdit;

// A modal prompt with one password field; the caller sets its title and caption.
// Read the secret only after exec() returned Accepted. GUI thread.
class SecureInputDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SecureInputDialog(QWidget *parent = nullptr);
    // Wipes the field before the children are destroyed.
    ~SecureInputDialog() override;

    void setTexts(const QString &title, const QString &text);
    // The field's secret as a new[] buffer owned by the caller; null and 0 when empty.
    int getSecureValue(char **out);

private:
    SecureLineEdit *edit;
    QLabel *label;
};
