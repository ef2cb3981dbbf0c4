#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QHash>
#include <QModelIndex>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

class Chat;
class ContactListWidgetItem;
class FlowLayout;
class QLineEdit;
class QListWidget;
class QPushButton;

// The group-chat dialog: create a group (addUsers false) or add users to one. A click on a
// contact turns its row into a chip above the list; a click on the chip gives the row back.
// A user is either a row or a chip, never both.
//
// GUI thread.
class CreateChatWindow : public QDialog
{
    Q_OBJECT

public:
    CreateChatWindow(QWidget *parent, bool addUsers);

    // Removes every row and chip but keeps the chosen users: a contact-list reload offers
    // every contact again, and the chosen ones come back as chips.
    void clear();
    // The ids shown stay hidden (the chat's participants in the add-users form).
    void setFilteredIds(const QList<quint32> &ids);
    // The users chosen at the last accepted accept(), ascending.
    QList<quint32> getChatIds() const { return chosenIds; }

signals:
    void createChat(QList<quint32> ids, QString name);

public slots:
    // Empties the title and gives every chip back to the list.
    void reset();
    // Shows the active, not filtered rows (whatever the search text) and sorts.
    void resort();
    // Offers a one-to-one contact: a row, or a chip when the user is chosen.
    void addItem(QSharedPointer<Chat> chat);

private slots:
    void onSearchEdited(QString text);
    void accept() override;
    void reject() override;
    void addToChat(QModelIndex index);
    void removeFromChat();

private:
    ContactListWidgetItem *rowAt(int row) const;
    ContactListWidgetItem *rowOfUser(quint32 userId) const;
    ContactListWidgetItem *addRow(const QSharedPointer<Chat> &chat);
    QPushButton *chipOfUser(quint32 userId) const;
    void addChip(quint32 userId, const QSharedPointer<Chat> &chat);
    void returnAllChips();
    void sortRows();
    // Sorts once the current batch of offered contacts is in.
    void queueSort();

    QListWidget *candidateList;
    // The rows by user: a received list offers thousands of users one by one.
    QHash<quint32, QPointer<ContactListWidgetItem>> rowsByUser;
    // A sort is queued: the rows of one received list are sorted once.
    bool sortQueued = false;
    FlowLayout *chipLayout;
    QMap<quint32, QSharedPointer<Chat>> chosenChats;
    QList<quint32> chosenIds;
    QLineEdit *titleEdit;
    QList<quint32> filteredIds;
};
