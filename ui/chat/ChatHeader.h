#pragma once

#include <QMap>
#include <QSharedPointer>
#include <QWidget>

class ElidedButton;
class ElidedLabel;
class FlowLayout;
class QLabel;
class QPixmap;
class QPushButton;
class QSpacerItem;
class User;

// The top strip of a chat window: activity picture and title, for group chats the member
// count, the fold-out participants panel and the add-user button, and under them the notice
// and the contact-request buttons. It holds nothing but its widgets: the window fills it anew
// from its chat on every update, and turns its clicks into the window's signals.
//
// GUI thread.
class ChatHeader : public QWidget
{
    Q_OBJECT
public:
    explicit ChatHeader(QWidget *parent = nullptr);

    // Plain text: a name is shown as typed, never as markup.
    void setTitle(const QString &name);
    void setActivityPicture(const QPixmap &picture);
    // The service-notifications chat's line under the title.
    void showServiceLine();

    // A group chat: the member count (the participants, and the user while still one of them),
    // one button per participant in the order given, and the add-user button.
    void showGroup(const QMap<uint, QSharedPointer<User>> &participants, bool userIsMember, qlonglong chatId);
    // A one-to-one chat. The request buttons are wired anew to this peer and chat; with no
    // peer (0) they stay unwired.
    void showOneToOne(uint peerId, uint chatId);

    void setRequestButtonsVisible(bool addContact, bool decline);
    // Shows the notice with this text.
    void showNotice(const QString &text);
    void hideNotice();
    void setAddUserEnabled(bool enabled);

signals:
    void titleClicked();
    void addUserClicked();
    void participantClicked(QSharedPointer<User> user);
    void removeParticipantChosen(qint64 userId, qlonglong chatId);
    void addContactClicked(uint peerId);
    void declineClicked(uint chatId);

private:
    QLayout *buildTitleColumn();
    QWidget *buildRequestButtons();
    // The header is at least height high, and higher where its rows need it.
    void setMinimumHeaderHeight(int height);
    void clearParticipants();
    QPushButton *makeParticipantButton(const QSharedPointer<User> &user, qlonglong chatId);

    // Holds the header's least height (50, then 60 or 70 by the kind of chat).
    QSpacerItem *strut = nullptr;
    QLabel *activityLabel = nullptr;
    ElidedLabel *titleLabel = nullptr;
    ElidedButton *membersButton = nullptr;
    QWidget *participantsPanel = nullptr;
    FlowLayout *participantsLayout = nullptr;
    QLabel *serviceLabel = nullptr;
    QPushButton *addUserButton = nullptr;
    QLabel *headerNoticeLabel = nullptr;
    ElidedButton *addContactButton = nullptr;
    ElidedButton *declineButton = nullptr;
};
