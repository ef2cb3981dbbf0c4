#pragma once

#include <QIcon>
#include <QList>
#include <QListWidgetItem>
#include <QMetaObject>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class Chat;
class Message;
class QListWidget;

// One contact-list row bound to a Chat: name, status icon and a bold font while the chat
// has unread messages. The list is always sorted in descending order of operator<, with
// the list's "searchMode" and "searchStr" properties choosing the search order.
//
// GUI thread. The chat and its users live on the worker thread; their signals arrive queued.
class ContactListWidgetItem : public QObject, public QListWidgetItem
{
    Q_OBJECT
public:
    // Appends the row to list, which also becomes its QObject parent.
    explicit ContactListWidgetItem(QListWidget *list);

    // Follows chat from now on; the connections to the chat bound before are dropped.
    void setContactData(const QSharedPointer<Chat> &chat);
    QSharedPointer<Chat> getContactData() const { return contactData; }

    // Case-insensitive match of s against the row's names and logins.
    bool containsString(const QString &s) const;

    QIcon getActivityIcon() const;
    QIcon getMuteIcon() const;
    QIcon getNotInListIcon() const;
    // a and b side by side in a 32 x 16 icon.
    QIcon concatenateIcons(const QIcon &a, const QIcon &b) const;
    // The resource of the activity icon of chat.
    static QString activityIconPath(const Chat &chat);

    // True when this row ranks below other (the list sorts in descending order).
    bool operator<(const QListWidgetItem &other) const override;

signals:
    // The bound chat's status changed between two updates.
    void needResort();

public slots:
    void updateData();
    void onMessageReceived(QSharedPointer<Message> message);
    void activate();
    void deactivate();

private:
    bool lessInSearchMode(const ContactListWidgetItem &other) const;
    bool lessInNormalMode(const ContactListWidgetItem &other) const;
    void setBold(bool bold);

    QSharedPointer<Chat> contactData;
    QListWidget *ownerList;
    bool windowActive = false;
    int lastStatus = 0;
    bool firstUpdate = true;
    // What setContactData connected, dropped on the next bind.
    QList<QMetaObject::Connection> bindings;
};
