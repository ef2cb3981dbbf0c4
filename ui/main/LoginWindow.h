#pragma once

#include <QString>
#include <QWidget>

#include <cstddef>

class ElidedButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class SecureLineEdit;

// Page 1 of the main window: sign in or create an account. The password leaves
// the page only as a new[] buffer with its length, owned by the receiver.
//
// GUI thread.
class LoginWindow : public QWidget
{
    Q_OBJECT

public:
    explicit LoginWindow(QWidget *parent = nullptr);

signals:
    // pin is always null with pinlen 0 here: the PIN travels on its own.
    void loginButtonClicked(QString login, char *pass, size_t passlen, char *pin, int pinlen);
    void registrateButtonClicked(QString login, char *pass, size_t passlen);

public slots:
    // Shows text under the form, green when ok, red otherwise; the inputs come back
    // unless lock is set.
    void setAnswer(QString text, bool ok, bool lock = false);
    void disableInput();
    void enableInput();
    void clearPass();
    // The LOGIN tab, as the page starts: where the window returns after a log-out.
    void showLoginTab();

    // Room for the actions of both tabs, so that the window keeps its width when the tab
    // changes.
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void trylogin();
    void tryRegistrate();
    void onLoginTabClicked();
    void onRegTabClicked();

private:
    void setInputEnabled(bool enabled);
    // The red answer for a login too short to send; false when it is long enough.
    bool rejectShortLogin();

    QLabel *answerLabel = nullptr;
    QLineEdit *loginEdit = nullptr;
    SecureLineEdit *passwordEdit = nullptr;
    ElidedButton *loginButton = nullptr;
    ElidedButton *newAccountButton = nullptr;
    ElidedButton *loginTabButton = nullptr;
    ElidedButton *registrationTabButton = nullptr;
    QButtonGroup *tabGroup = nullptr;
};
