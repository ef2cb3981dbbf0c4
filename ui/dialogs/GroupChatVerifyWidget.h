#pragma once

#include <QList>
#include <QPoint>
#include <QSharedPointer>
#include <QWidget>

class Chat;
class User;

// Picks the participant of a group chat whose key to verify.
//
// GUI thread.
class GroupChatVerifyWidget : public QWidget
{
    Q_OBJECT

public:
    explicit GroupChatVerifyWidget(const QSharedPointer<Chat> &chat, QWidget *parent = nullptr);

signals:
    void showVerifyWindow(QSharedPointer<User> users, QPoint p);

public slots:
    void init(const QList<QSharedPointer<User>> &users);
};
