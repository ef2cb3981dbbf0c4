#pragma once

#include <QString>
#include <QWidget>

class ElidedButton;
class QLabel;
class SecureLineEdit;

// Page 2 of the main window: the PIN lock. The PIN leaves the page only as a
// new[] buffer with its length, owned by the receiver. The page keeps the
// keyboard focus in the PIN field whenever it can.
//
// GUI thread.
class PinWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PinWidget(QWidget *parent = nullptr);

signals:
    // An empty field is sent as null and 0: the server's answer decides.
    void pinEntered(char *pass, int passlen);
    void logout();

public slots:
    // Shows text under the form, green when ok, red otherwise; the inputs come back
    // unless lock is set.
    void setAnswer(QString text, bool ok, bool lock = false);
    void enableInput();
    void disableInput();
    void setFoucusToPin();
    void clearPin();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void unlock();
    void setInputEnabled(bool enabled);

    QLabel *answerLabel = nullptr;
    SecureLineEdit *pinEdit = nullptr;
    ElidedButton *unlockButton = nullptr;
    ElidedButton *logoutButton = nullptr;
};
