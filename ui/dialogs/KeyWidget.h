#pragma once

#include <QSharedPointer>
#include <QWidget>

class User;

// Key verification of one contact.
//
// GUI thread.
class KeyWidget : public QWidget
{
    Q_OBJECT

public:
    explicit KeyWidget(QWidget *parent = nullptr);

    void setData(const QSharedPointer<User> &user);
    void hideTrustButton();

signals:
    void trustClicked();
};
