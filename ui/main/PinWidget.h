#pragma once

#include <QString>
#include <QWidget>

// Page 2 of the main window: the PIN lock. The PIN leaves the page only as a
// new[] buffer with its length, owned by the receiver.
//
// GUI thread.
class PinWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PinWidget(QWidget *parent = nullptr);

signals:
    void pinEntered(char *pass, int passlen);
    void logout();

public slots:
    void setAnswer(QString text, bool ok, bool lock = false);
    void enableInput();
    void disableInput();
    void setFoucusToPin();
    void clearPin();
};
