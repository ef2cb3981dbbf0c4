#pragma once

#include <QDialog>
#include <QList>
#include <QSharedPointer>
#include <QString>

class Chat;

// The group-chat dialog: create a group (addUsers false) or add users to one.
//
// GUI thread.
class CreateChatWindow : public QDialog
{
    Q_OBJECT

public:
    CreateChatWindow(QWidget *parent, bool addUsers);

signals:
    void createChat(QList<quint32> ids, QString name);

public slots:
    void reset();
    void clear();
    void resort();
    void addItem(QSharedPointer<Chat> chat);
};
