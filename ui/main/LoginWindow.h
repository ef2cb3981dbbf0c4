#pragma once

#include <QString>
#include <QWidget>

#include <cstddef>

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
    void loginButtonClicked(QString login, char *pass, size_t passlen, char *pin, int pinlen);
    void registrateButtonClicked(QString login, char *pass, size_t passlen);

public slots:
    void setAnswer(QString text, bool ok, bool lock = false);
};
