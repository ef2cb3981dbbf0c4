#pragma once

#include <QList>
#include <QPoint>
#include <QSharedPointer>
#include <QWidget>

class Chat;
class QTextBrowser;
class QVBoxLayout;
class User;

// Picks the participant of a group chat whose key to verify: a group has no
// single peer key. Participants not yet verified come first. Shows the chat as
// it was when built.
//
// GUI thread.
class GroupChatVerifyWidget : public QWidget
{
    Q_OBJECT

public:
    explicit GroupChatVerifyWidget(const QSharedPointer<Chat> &chat, QWidget *parent = nullptr);

signals:
    // p: this window's position, to place the key window next to it.
    void showVerifyWindow(QSharedPointer<User> users, QPoint p);

public slots:
    // Adds a button for each user with a signing key, in the list's order.
    void init(const QList<QSharedPointer<User>> &users);

private:
    QTextBrowser *chatDetailsBox;
    QVBoxLayout *userButtonsLayout;
};
