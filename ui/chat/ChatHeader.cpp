/*
 * Builds the strip at the top of a chat window once, then lets the window refill it in place. The
 * constructor creates the widgets, most of them hidden, and showGroup or showOneToOne reveals or
 * rewires the part its kind of chat needs. Both calls may be repeated: participant buttons are
 * thrown away and made again, and the request buttons drop their old wiring before they get the
 * new. Clicks leave as signals carrying ids or the user, so the header itself never changes a
 * chat.
 */
#include "ui/chat/ChatHeader.h"

#include "client/Chat.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/chat/ElidedLabel.h"
#include "ui/widgets/ElidedButton.h"
#include "ui/widgets/FlowLayout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Starts hidden, and setRequestButtonsVisible reveals it. The dynamic property "type" is there for
// style sheet selectors to match on.
ElidedButton *makeRequestButton(const QString &text, QWidget *parent)
{
    auto *button = new ElidedButton(text, parent);
    button->setProperty("type", QStringLiteral("basic"));
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    // An answer to a request is read whole; the window widens while the buttons show.
    button->setKeepWhole(true);
    button->hide();
    return button;
}

// A participant's picture follows the state of the own one-to-one chat with them.
QString participantIconPath(const QSharedPointer<User> &user)
{
    // The reference is weak, so it gives null when there is no such chat any more; that case gets
    // the gray picture, like a removed or declined chat, whatever the user's activity.
    const QSharedPointer<Chat> own = user->getMainChat().toStrongRef();
    if (!own || own->getStatus() == Chat::Removed || own->getStatus() == Chat::RemovedByPeer
        || own->getStatus() == Chat::Declined)
        return QStringLiteral(":/icons/user-gray.png");
    if (own->getStatus() == Chat::Active)
        return user->getActivity() ? QStringLiteral(":/icons/user-online.png")
                                   : QStringLiteral(":/icons/user-offline.png");
    // What is left is a chat that exists but is neither active nor ended; it gets the hollow
    // variants of the online and offline pictures.
    return user->getActivity() ? QStringLiteral(":/icons/user-online-empty.png")
                               : QStringLiteral(":/icons/user-offline-empty.png");
}

} // namespace

ChatHeader::ChatHeader(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("headerChatWidget"));
    // The style sheet draws the header's bottom line; a subclass of QWidget draws it only when asked.
    setAttribute(Qt::WA_StyledBackground, true);
    // The header's least height, held by a strut of its row rather than by the widget's own
    // minimum, which would win over what the rows need: with a tall font the title would be cut.
    strut = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);

    // Has to run before the connects below, since it creates titleLabel, membersButton and
    // participantsPanel. The layout comes back without a parent and is owned from the moment
    // headerRow takes it.
    QLayout *column = buildTitleColumn();

    addUserButton = new QPushButton(this);
    addUserButton->setObjectName(QStringLiteral("addUserButton"));
    addUserButton->setIcon(QIcon(QStringLiteral(":/icons/add-user.png")));
    addUserButton->setIconSize(QSize(32, 32));
    addUserButton->setStyleSheet(QStringLiteral("margin-top: 20px"));
    addUserButton->setCursor(Qt::PointingHandCursor);
    addUserButton->hide();

    auto *headerRow = new QHBoxLayout;
    // The row owns the strut from here on; the member pointer is kept only to resize it and must
    // not be deleted.
    headerRow->addItem(strut);
    headerRow->addLayout(column, 100);
    headerRow->addWidget(addUserButton, 0, Qt::AlignTop);

    headerNoticeLabel = new QLabel(this);
    headerNoticeLabel->setObjectName(QStringLiteral("headerNotice"));
    headerNoticeLabel->setTextFormat(Qt::PlainText);
    headerNoticeLabel->hide();

    QWidget *requestButtons = buildRequestButtons();

    // The notice and the request buttons are the header's, above its bottom line: below it they
    // would read as a line of the history, whose top row shows right under them.
    auto *headerLayout = new QVBoxLayout(this);
    headerLayout->setSpacing(0);
    // Its own spacing as a widget's top layout, not the 0 of the column around it.
    headerRow->setSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this));
    headerLayout->addLayout(headerRow);
    headerLayout->addWidget(headerNoticeLabel, 0, Qt::AlignTop | Qt::AlignHCenter);
    headerLayout->addWidget(requestButtons, 0, Qt::AlignHCenter);
    // Only possible now: the call looks for the strut's row among the header's child layouts and
    // then uses layout(), which is null until headerLayout exists.
    setMinimumHeaderHeight(50);

    connect(addUserButton, &QPushButton::clicked, this, &ChatHeader::addUserClicked);
    connect(titleLabel, &ElidedLabel::clicked, this, &ChatHeader::titleClicked);
    // The signal's checked flag becomes the panel's visibility. While the button is not checkable
    // the flag is false, so a click leaves the panel hidden.
    connect(membersButton, &QPushButton::clicked, participantsPanel, &QWidget::setVisible);
}

QLayout *ChatHeader::buildTitleColumn()
{
    activityLabel = new QLabel(this);
    activityLabel->setObjectName(QStringLiteral("activityLabel"));
    activityLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    activityLabel->setProperty("type", QStringLiteral("basic"));

    titleLabel = new ElidedLabel(this);
    titleLabel->setObjectName(QStringLiteral("chatTitle"));
    QFont titleFont = QApplication::font();
    // A size in pixels keeps the title at 23 whatever point size the application font has.
    titleFont.setPixelSize(23);
    titleFont.setFamily(QStringLiteral("Segoe UI Light"));
    titleLabel->setFont(titleFont);
    titleLabel->setProperty("type", QStringLiteral("basic"));
    titleLabel->setCursor(Qt::PointingHandCursor);

    membersButton = new ElidedButton(this);
    membersButton->setObjectName(QStringLiteral("chatMembers"));
    membersButton->setCheckable(false);
    membersButton->setCursor(Qt::PointingHandCursor);
    membersButton->hide();

    participantsPanel = new QWidget(this);
    participantsPanel->setObjectName(QStringLiteral("participantsPanel"));
    participantsLayout = new FlowLayout(-1, -1, -1);
    participantsLayout->setContentsMargins(25, 0, 5, 10);
    participantsPanel->setLayout(participantsLayout);
    participantsPanel->hide();

    serviceLabel = new QLabel(tr("              Service notifications"), this);
    serviceLabel->setTextFormat(Qt::PlainText);
    serviceLabel->hide();

    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(19, 10, 0, 0);
    titleRow->addWidget(activityLabel);
    titleRow->addWidget(titleLabel, 100, Qt::AlignTop);
    titleRow->addStretch();

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(titleRow);
    column->addWidget(membersButton, 0, Qt::AlignTop);
    column->addWidget(serviceLabel);
    // This gap belongs to the column, not to the panel, so it remains when the panel is folded
    // away.
    column->addSpacing(5);
    column->addWidget(participantsPanel);
    return column;
}

// The container itself stays shown. With both buttons hidden only the horizontal spacers are left
// in its row, and with zero margins they add no height to the header.
QWidget *ChatHeader::buildRequestButtons()
{
    auto *requestButtons = new QWidget(this);
    auto *buttonsRow = new QHBoxLayout(requestButtons);
    buttonsRow->setContentsMargins(0, 0, 0, 0);
    addContactButton = makeRequestButton(tr("Add user to contact list"), requestButtons);
    declineButton = makeRequestButton(tr("Decline"), requestButtons);
    addContactButton->setObjectName(QStringLiteral("addContactButton"));
    declineButton->setObjectName(QStringLiteral("declineButton"));
    buttonsRow->addSpacing(10);
    buttonsRow->addWidget(addContactButton);
    buttonsRow->addSpacing(10);
    buttonsRow->addWidget(declineButton);
    buttonsRow->addSpacing(10);
    return requestButtons;
}

void ChatHeader::setTitle(const QString &name)
{
    titleLabel->setText(name);
}

void ChatHeader::setActivityPicture(const QPixmap &picture)
{
    activityLabel->setPixmap(picture);
}

void ChatHeader::showServiceLine()
{
    serviceLabel->show();
}

void ChatHeader::setMinimumHeaderHeight(int height)
{
    // Changing the item does not tell the layouts, which go on using their cached sizes until they
    // are invalidated. The strut is only one item of its row: at 70, a title column that needs 80
    // still gets 80.
    strut->changeSize(0, height, QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The strut's own row first: invalidating a layout does not reach the layouts inside it.
    for (QLayout *row : findChildren<QLayout *>()) {
        // indexOf gives -1 for a layout that does not hold the strut itself, so only its own row
        // matches.
        if (row->indexOf(strut) >= 0)
            row->invalidate();
    }
    layout()->invalidate();
}

// takeAt passes the item to the caller but not the widget, which still belongs to the panel, so
// each is disposed of separately. The widget must be read from the item before the item is
// deleted.
void ChatHeader::clearParticipants()
{
    while (QLayoutItem *item = participantsLayout->takeAt(0)) {
        // Deferred, because a refill may be set off by a click on one of these very buttons, which
        // must outlive its own signal. Its menu goes with it as its child.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

void ChatHeader::showGroup(const QMap<uint, QSharedPointer<User>> &participants, bool userIsMember, qlonglong chatId)
{
    // While there are participants, a refill leaves the button's checked state and the panel
    // alone, so an unfolded panel stays unfolded across updates.
    const bool any = !participants.isEmpty();
    membersButton->setCheckable(any);
    membersButton->setCursor(any ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (!any) {
        membersButton->setChecked(false);
        // Unchecking in code does not emit clicked, so the connection that folds the panel would
        // not run.
        participantsPanel->hide();
    }
    addUserButton->show();
    setMinimumHeaderHeight(70);
    // The map is counted as the others only: 3 participants give 4 while the user is a member and
    // 3 after leaving.
    membersButton->setText(tr("    Number of users: %0").arg(participants.size() + (userIsMember ? 1 : 0)));
    membersButton->show();

    // Without this, each update would append a second set of buttons. The loop then follows the
    // map's ascending keys, not the names.
    clearParticipants();
    for (const QSharedPointer<User> &user : participants)
        participantsLayout->addWidget(makeParticipantButton(user, chatId));
}

QPushButton *ChatHeader::makeParticipantButton(const QSharedPointer<User> &user, qlonglong chatId)
{
    auto *button = new QPushButton(user->getName(), participantsPanel);
    button->setObjectName(QStringLiteral("userButton"));
    auto *menu = new QMenu(button);
    // The action captures plain ids, so choosing it works even if the User object is gone by then.
    const qint64 userId = user->getId();
    connect(menu->addAction(tr("Delete user from chat")), &QAction::triggered, this,
            [this, userId, chatId] { emit removeParticipantChosen(userId, chatId); });
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives relative to the button, while popup wants screen coordinates. popup
    // returns at once; the choice comes later through the action's triggered signal.
    connect(button, &QWidget::customContextMenuRequested, menu,
            [button, menu](const QPoint &at) { menu->popup(button->mapToGlobal(at)); });
    // A strong pointer in the lambda would keep the user alive as long as the button. With the
    // weak one, a click after the user is gone emits nothing.
    const QWeakPointer<User> weakUser = user;
    connect(button, &QPushButton::clicked, this, [this, weakUser] {
        if (const QSharedPointer<User> clicked = weakUser.toStrongRef())
            emit participantClicked(clicked);
    });
    // The picture is chosen once, here; a later change of activity or chat status shows only after
    // the next showGroup.
    button->setIcon(Utils::getScaledIcon(participantIconPath(user), QSize(16, 16)));
    button->setIconSize(QSize(16, 16));
    return button;
}

void ChatHeader::showOneToOne(uint peerId, uint chatId)
{
    setMinimumHeaderHeight(60);
    // Only the click wiring: Qt's own connections (the style's bookkeeping of the
    // button's destruction) must stay.
    QObject::disconnect(addContactButton, &QPushButton::clicked, nullptr, nullptr);
    // Connections add up: without the two disconnects, a third update would make one click emit
    // three times, possibly with the ids of an earlier chat.
    QObject::disconnect(declineButton, &QPushButton::clicked, nullptr, nullptr);
    // Returning after the disconnects, not before, also clears the wiring left by a previous peer.
    // Decline stays unwired too, although it uses only the chat id.
    if (peerId == 0)
        return;
    connect(addContactButton, &QPushButton::clicked, this, [this, peerId] { emit addContactClicked(peerId); });
    connect(declineButton, &QPushButton::clicked, this, [this, chatId] { emit declineClicked(chatId); });
}

// Visibility is independent of the wiring: a button shown before showOneToOne has given it a peer
// emits nothing when clicked.
void ChatHeader::setRequestButtonsVisible(bool addContact, bool decline)
{
    addContactButton->setVisible(addContact);
    declineButton->setVisible(decline);
}

void ChatHeader::showNotice(const QString &text)
{
    headerNoticeLabel->setText(text);
    headerNoticeLabel->show();
}

void ChatHeader::hideNotice()
{
    headerNoticeLabel->hide();
    // Restored while hidden, so the next notice does not start out dimmed if the label was
    // disabled in the meantime.
    headerNoticeLabel->setEnabled(true);
}

void ChatHeader::setAddUserEnabled(bool enabled)
{
    addUserButton->setEnabled(enabled);
}
