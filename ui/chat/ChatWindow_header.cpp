#include "ui/chat/ChatWindow.h"

#include "client/Chat.h"
#include "core/Logging.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/chat/ElidedLabel.h"
#include "ui/widgets/ElidedButton.h"
#include "ui/widgets/FlowLayout.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDesktopWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QtMath>

namespace {

struct ActivityIconFiles {
    const char *windowIcon;
    const char *picture;
};

// By ChatWindow::ActivityIcon value.
const ActivityIconFiles activityIconFiles[] = {
    {":/icons/panel-offline.png", ":/icons/user-offline.png"},
    {":/icons/panel-online.png", ":/icons/user-online.png"},
    {":/icons/panel-offline-empty.png", ":/icons/user-offline-empty.png"},
    {":/icons/panel-online-empty.png", ":/icons/user-online-empty.png"},
    {":/icons/panel-group.png", ":/icons/chat.png"},
    {":/icons/panel-group-gray.png", ":/icons/chat-gray.png"},
    {":/icons/panel-gray.png", ":/icons/user-gray.png"},
    {":/icons/main_icon.png", ":/icons/zelvoIcon.png"},
};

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
    const QSharedPointer<Chat> own = user->getMainChat().toStrongRef();
    if (!own || own->getStatus() == Chat::Removed || own->getStatus() == Chat::RemovedByPeer
        || own->getStatus() == Chat::Declined)
        return QStringLiteral(":/icons/user-gray.png");
    if (own->getStatus() == Chat::Active)
        return user->getActivity() ? QStringLiteral(":/icons/user-online.png")
                                   : QStringLiteral(":/icons/user-offline.png");
    return user->getActivity() ? QStringLiteral(":/icons/user-online-empty.png")
                               : QStringLiteral(":/icons/user-offline-empty.png");
}

} // namespace

void ChatWindow::buildHeader()
{
    headerWidget = new QWidget(this);
    headerWidget->setObjectName(QStringLiteral("headerChatWidget"));
    // The header's least height, held by a strut of its row rather than by the widget's own
    // minimum, which would win over what the rows need: with a tall font the title would be cut.
    headerStrut = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);

    activityLabel = new QLabel(headerWidget);
    activityLabel->setObjectName(QStringLiteral("activityLabel"));
    activityLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    activityLabel->setProperty("type", QStringLiteral("basic"));

    titleLabel = new ElidedLabel(headerWidget);
    titleLabel->setObjectName(QStringLiteral("chatTitle"));
    QFont titleFont = QApplication::font();
    titleFont.setPixelSize(23);
    titleFont.setFamily(QStringLiteral("Segoe UI Light"));
    titleLabel->setFont(titleFont);
    titleLabel->setProperty("type", QStringLiteral("basic"));
    titleLabel->setCursor(Qt::PointingHandCursor);

    membersButton = new ElidedButton(headerWidget);
    membersButton->setObjectName(QStringLiteral("chatMembers"));
    membersButton->setCheckable(false);
    membersButton->setCursor(Qt::PointingHandCursor);
    membersButton->hide();

    participantsPanel = new QWidget(headerWidget);
    participantsPanel->setObjectName(QStringLiteral("participantsPanel"));
    participantsLayout = new FlowLayout(-1, -1, -1);
    participantsLayout->setContentsMargins(25, 0, 5, 10);
    participantsPanel->setLayout(participantsLayout);
    participantsPanel->hide();

    serviceLabel = new QLabel(tr("              Service notifications"), headerWidget);
    serviceLabel->setTextFormat(Qt::PlainText);
    serviceLabel->hide();

    addUserButton = new QPushButton(headerWidget);
    addUserButton->setObjectName(QStringLiteral("addUserButton"));
    addUserButton->setIcon(QIcon(QStringLiteral(":/icons/add-user.png")));
    addUserButton->setIconSize(QSize(32, 32));
    addUserButton->setStyleSheet(QStringLiteral("margin-top: 20px"));
    addUserButton->setCursor(Qt::PointingHandCursor);
    addUserButton->hide();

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
    column->addSpacing(5);
    column->addWidget(participantsPanel);

    auto *headerRow = new QHBoxLayout;
    headerRow->addItem(headerStrut);
    headerRow->addLayout(column, 100);
    headerRow->addWidget(addUserButton, 0, Qt::AlignTop);

    headerNoticeLabel = new QLabel(headerWidget);
    headerNoticeLabel->setObjectName(QStringLiteral("headerNotice"));
    headerNoticeLabel->setTextFormat(Qt::PlainText);
    headerNoticeLabel->hide();

    requestButtons = new QWidget(headerWidget);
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

    // The notice and the request buttons are the header's, above its bottom line: below it they
    // would read as a line of the history, whose top row shows right under them.
    auto *headerLayout = new QVBoxLayout(headerWidget);
    headerLayout->setSpacing(0);
    // Its own spacing as a widget's top layout, not the 0 of the column around it.
    headerRow->setSpacing(headerWidget->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, headerWidget));
    headerLayout->addLayout(headerRow);
    headerLayout->addWidget(headerNoticeLabel, 0, Qt::AlignTop | Qt::AlignHCenter);
    headerLayout->addWidget(requestButtons, 0, Qt::AlignHCenter);
    setHeaderMinimumHeight(50);

    connect(addUserButton, &QPushButton::clicked, this, &ChatWindow::showAddUserDialog);
    connect(titleLabel, &ElidedLabel::clicked, this, &ChatWindow::onHeaderClicked);
}

void ChatWindow::setHeaderMinimumHeight(int height)
{
    headerStrut->changeSize(0, height, QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The strut's own row first: invalidating a layout does not reach the layouts inside it.
    for (QLayout *row : headerWidget->findChildren<QLayout *>()) {
        if (row->indexOf(headerStrut) >= 0)
            row->invalidate();
    }
    headerWidget->layout()->invalidate();
}

void ChatWindow::clearHeaderParticipants()
{
    while (QLayoutItem *item = participantsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

void ChatWindow::updateChatData()
{
    if (!chat)
        return;
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    const QString name = chat->getName();
    // Plain text: a name is shown as typed, never as markup.
    titleLabel->setText(name);
    setWindowTitle(name);
    inputBox->setCheckedTimer(int(chat->getMessagesLifetime()));
    QMap<QString, uint> insertFilter;
    const uint peerId = chat->getUserId();

    if (chat->isGroup()) {
        const QMap<uint, QSharedPointer<User>> participants = chat->getParticipants();
        const bool any = !participants.isEmpty();
        membersButton->setCheckable(any);
        membersButton->setCursor(any ? Qt::PointingHandCursor : Qt::ArrowCursor);
        if (!any) {
            membersButton->setChecked(false);
            participantsPanel->hide();
        }
        addUserButton->show();
        setHeaderMinimumHeight(70);
        // The participants are the others; the user counts too while still one of them.
        const Chat::Status status = chat->getStatus();
        const bool member = status != Chat::RemovedByPeer && status != Chat::Removed;
        membersButton->setText(tr("    Number of users: %0").arg(participants.size() + (member ? 1 : 0)));
        membersButton->show();

        clearHeaderParticipants();
        for (const QSharedPointer<User> &user : participants) {
            const QString key = user->getSharedKey();
            if (!key.isEmpty())
                insertFilter.insert(key, user->getId());

            auto *button = new QPushButton(user->getName(), participantsPanel);
            button->setObjectName(QStringLiteral("userButton"));
            auto *menu = new QMenu(button);
            const qint64 userId = user->getId();
            const qlonglong chatId = chat->getId();
            connect(menu->addAction(tr("Delete user from chat")), &QAction::triggered, this,
                    [this, userId, chatId] { emit deleteUsersFromChat({userId}, chatId); });
            button->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(button, &QWidget::customContextMenuRequested, menu,
                    [button, menu](const QPoint &at) { menu->popup(button->mapToGlobal(at)); });
            const QWeakPointer<User> weakUser = user;
            connect(button, &QPushButton::clicked, this, [this, weakUser] {
                if (const QSharedPointer<User> clicked = weakUser.toStrongRef())
                    emit openChatWithUser(clicked);
            });
            button->setIcon(Utils::getScaledIcon(participantIconPath(user), QSize(16, 16)));
            button->setIconSize(QSize(16, 16));
            participantsLayout->addWidget(button);
        }
        setActivityIcon(chat->getStatus() == Chat::RemovedByPeer ? IconGroupInactive : IconGroup);
    } else {
        setHeaderMinimumHeight(60);
        // Only the click wiring: Qt's own connections (the style's bookkeeping of the
        // button's destruction) must stay.
        QObject::disconnect(addContactButton, &QPushButton::clicked, nullptr, nullptr);
        QObject::disconnect(declineButton, &QPushButton::clicked, nullptr, nullptr);

        const Chat::Status status = chat->getStatus();
        if (status == Chat::RemovedByPeer || status == Chat::Declined)
            setActivityIcon(IconUnavailable);
        else if (peerId == 1)
            setActivityIcon(IconService);
        else if (chat->isActive())
            setActivityIcon(status == Chat::Active ? IconOnline : IconOnlineNotContact);
        else
            setActivityIcon(status == Chat::Active ? IconOffline : IconOfflineNotContact);

        const QSharedPointer<User> peer = chat->getParticipant(peerId);
        if (peer && !peer->getSharedKey().isEmpty())
            insertFilter.insert(peer->getSharedKey(), peerId);

        if (peerId != 0) {
            connect(addContactButton, &QPushButton::clicked, this, [this, peerId] { emit sendAddRequest(peerId); });
            const uint chatId = chat->getId();
            connect(declineButton, &QPushButton::clicked, this, [this, chatId] {
                emit deleteContact(chatId);
                close();
            });
        }
    }

    const QSharedPointer<User> peer = chat->isGroup() ? QSharedPointer<User>() : chat->getParticipant(peerId);
    const QString peerName = peer ? peer->getName() : chat->getUserName(peerId);
    const auto showAsRemoved = [&] {
        addContactButton->setVisible(!chat->isGroup());
        declineButton->hide();
        if (chat->isGroup()) {
            headerNoticeLabel->setText(tr("You are not a participant of this chat"));
            inputBox->setPlaceholderText(
                tr("You are not a participant of this chat, you won't be able to chat until then."));
            addUserButton->setEnabled(false);
        } else {
            headerNoticeLabel->setText(tr("%0 is not in your contact list").arg(chat->getName()));
            inputBox->setPlaceholderText(tr("%0 is not in your contact list. You cannot chat with them.").arg(peerName));
        }
        headerNoticeLabel->show();
        inputBox->lock();
    };

    switch (chat->getStatus()) {
    case Chat::Declined:
        addContactButton->show();
        declineButton->hide();
        headerNoticeLabel->setText(tr("%0 declined your request").arg(chat->getName()));
        headerNoticeLabel->show();
        inputBox->setPlaceholderText(
            tr("%0 declined your request. You cannot chat with them.").arg(chat->getUserName(peerId)));
        inputBox->lock();
        break;
    case Chat::Active:
        addContactButton->hide();
        declineButton->hide();
        headerNoticeLabel->hide();
        headerNoticeLabel->setEnabled(true);
        addUserButton->setEnabled(true);
        enableInput(tr("Enter a message"));
        if (peer && (peer->getSigningKey().isEmpty() || peer->getKeys().isEmpty()))
            disableInput(tr("%0 hasn't updated to the latest version of Zelvo yet. For security reasons, "
                            "you won't be able to chat until then.")
                             .arg(peer->getName()));
        break;
    case Chat::OutgoingRequest:
        addContactButton->hide();
        declineButton->hide();
        headerNoticeLabel->setText(tr("You have already sent a request"));
        headerNoticeLabel->show();
        inputBox->setPlaceholderText(tr("%0 is not in your contact list. You cannot chat with them.").arg(peerName));
        inputBox->lock();
        break;
    case Chat::IncomingRequest:
        addContactButton->show();
        declineButton->show();
        inputBox->lock();
        inputBox->setPlaceholderText(
            tr("%0 is not in your contact list yet. Accept the request to start chatting.").arg(peerName));
        break;
    case Chat::RemovedByPeer:
        showAsRemoved();
        break;
    case Chat::Initial:
    case Chat::Removed:
        clear();
        showAsRemoved();
        break;
    }

    inputBox->setInsertFilterMap(insertFilter);
    qCDebug(lcUi) << "update chat data time:" << chat->getId() << QDateTime::currentMSecsSinceEpoch() - started;
}

void ChatWindow::setActivityIcon(ChatWindow::ActivityIcon icontype)
{
    const qreal ratio = QApplication::desktop()->devicePixelRatioF();
    QPixmap picture;
    const int index = int(icontype);
    if (index >= 0 && index < int(sizeof(activityIconFiles) / sizeof(activityIconFiles[0]))) {
        setWindowIcon(Utils::getScaledIcon(QString::fromLatin1(activityIconFiles[index].windowIcon), QSize(64, 64)));
        picture.load(QString::fromLatin1(activityIconFiles[index].picture));
    }
    if (!picture.isNull()) {
        const int side = qRound(16 * ratio);
        picture = picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture.setDevicePixelRatio(ratio);
    }
    activityLabel->setPixmap(picture);
}

void ChatWindow::onHeaderClicked()
{
    qCDebug(lcUi) << "Chat header clicked: showing the key";
    emit showKey(chat, this);
}

void ChatWindow::showAddUserDialog()
{
    emit needShowAddUserDialog(QCursor::pos());
}
