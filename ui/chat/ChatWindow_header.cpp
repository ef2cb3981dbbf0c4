// The header's content, rebuilt from the chat on every update, and its clicks.
#include "ui/chat/ChatWindow.h"

#include "client/Chat.h"
#include "core/Logging.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/chat/ChatHeader.h"
#include "ui/chat/ChatWindowServices.h"
#include "ui/chat/CustomTextEdit.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDesktopWidget>
#include <QPixmap>
#include <QtMath>

namespace {

// One row holds the window's icon and the small header picture for the same state. Rows are found
// by position alone, so a new ActivityIcon value needs its row at the same index.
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

} // namespace

// The check for a chat here also covers the helpers below, which use it unchecked. The filter map,
// from shared key to user id, is built anew each time, so the key of someone who left the chat
// drops out.
void ChatWindow::updateChatData()
{
    if (!chat)
        return;
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    const QString name = chat->getName();
    header->setTitle(name);
    setWindowTitle(name);
    inputBox->setCheckedTimer(int(chat->getMessagesLifetime()));
    QMap<QString, uint> insertFilter;
    if (chat->isGroup())
        showGroupHeader(insertFilter);
    else
        showOneToOneHeader(insertFilter);
    showChatStatus();
    inputBox->setInsertFilterMap(insertFilter);
    qCDebug(lcUi) << "update chat data time:" << chat->getId() << QDateTime::currentMSecsSinceEpoch() - started;
}

void ChatWindow::showGroupHeader(QMap<QString, uint> &insertFilter)
{
    const QMap<uint, QSharedPointer<User>> participants = chat->getParticipants();
    // The participants are the others; the user counts too while still one of them.
    const Chat::Status status = chat->getStatus();
    header->showGroup(participants, status != Chat::RemovedByPeer && status != Chat::Removed, chat->getId());
    // Users without a key are left out; otherwise they would all share the empty map key, and the
    // last one would stand for the rest.
    for (const QSharedPointer<User> &user : participants) {
        const QString key = user->getSharedKey();
        if (!key.isEmpty())
            insertFilter.insert(key, user->getId());
    }
    setActivityIcon(status == Chat::RemovedByPeer ? IconGroupInactive : IconGroup);
}

void ChatWindow::showOneToOneHeader(QMap<QString, uint> &insertFilter)
{
    const uint peerId = chat->getUserId();
    const Chat::Status status = chat->getStatus();
    // The order of the tests decides: a declined or removed chat shows as unavailable even when
    // the peer is online, and the service user comes before the online test. An active peer with a
    // request still pending gets IconOnlineNotContact.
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
    header->showOneToOne(peerId, chat->getId());
}

// Header and box keep what the last update set, so each status sets the buttons, the notice and
// the input anew. A new status needs a case of its own, as there is no default.
void ChatWindow::showChatStatus()
{
    const uint peerId = chat->getUserId();
    // A group has no single peer, so the pointer stays null there, and the name comes from the
    // chat instead.
    const QSharedPointer<User> peer = chat->isGroup() ? QSharedPointer<User>() : chat->getParticipant(peerId);
    const QString peerName = peer ? peer->getName() : chat->getUserName(peerId);
    switch (chat->getStatus()) {
    case Chat::Declined:
        header->setRequestButtonsVisible(true, false);
        header->showNotice(tr("%0 declined your request").arg(chat->getName()));
        inputBox->setPlaceholderText(
            tr("%0 declined your request. You cannot chat with them.").arg(chat->getUserName(peerId)));
        inputBox->lock();
        break;
    case Chat::Active:
        header->setRequestButtonsVisible(false, false);
        header->hideNotice();
        header->setAddUserEnabled(true);
        // Offline the box stays as the lost connection left it: the history's return after the
        // log-in opens it.
        if (services->isSignedIn())
            enableInput(tr("Enter a message"));
        // This has to follow enableInput: the other way round, the box would be opened again for a
        // peer whose keys are missing. Groups skip it, their peer being null.
        if (peer && (peer->getSigningKey().isEmpty() || peer->getKeys().isEmpty()))
            disableInput(tr("%0 hasn't updated to the latest version of Zelvo yet. For security reasons, "
                            "you won't be able to chat until then.")
                             .arg(peer->getName()));
        break;
    case Chat::OutgoingRequest:
        header->setRequestButtonsVisible(false, false);
        header->showNotice(tr("You have already sent a request"));
        inputBox->setPlaceholderText(tr("%0 is not in your contact list. You cannot chat with them.").arg(peerName));
        inputBox->lock();
        break;
    case Chat::IncomingRequest:
        // This is the one status that sets both flags, as only an incoming request can be
        // accepted.
        header->setRequestButtonsVisible(true, true);
        inputBox->lock();
        inputBox->setPlaceholderText(
            tr("%0 is not in your contact list yet. Accept the request to start chatting.").arg(peerName));
        break;
    case Chat::RemovedByPeer:
        showAsRemoved(peerName);
        break;
    case Chat::Initial:
    case Chat::Removed:
        // The shown history is emptied only for these two statuses. RemovedByPeer leaves it on
        // screen and just locks the box.
        clear();
        showAsRemoved(peerName);
        break;
    }
}

void ChatWindow::showAsRemoved(const QString &peerName)
{
    header->setRequestButtonsVisible(!chat->isGroup(), false);
    if (chat->isGroup()) {
        header->showNotice(tr("You are not a participant of this chat"));
        inputBox->setPlaceholderText(
            tr("You are not a participant of this chat, you won't be able to chat until then."));
        // Adding users stays off until an update finds the chat Active again, the one case that
        // turns it back on.
        header->setAddUserEnabled(false);
    } else {
        header->showNotice(tr("%0 is not in your contact list").arg(chat->getName()));
        inputBox->setPlaceholderText(tr("%0 is not in your contact list. You cannot chat with them.").arg(peerName));
    }
    inputBox->lock();
}

// An index outside the table keeps the window's icon as it was, but the header still gets the null
// picture, so no icon of an earlier state stays there.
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
        // The picture is scaled to physical pixels and then marked with the ratio, so it takes 16
        // logical pixels yet stays sharp: at a ratio of 1.5 it is 24 pixels wide.
        const int side = qRound(16 * ratio);
        picture = picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture.setDevicePixelRatio(ratio);
    }
    header->setActivityPicture(picture);
}

void ChatWindow::onHeaderClicked()
{
    qCDebug(lcUi) << "Chat header clicked: showing the key";
    emit showKey(chat, this);
}

void ChatWindow::showAddUserDialog()
{
    // The position is in global screen coordinates, so the receiver can place the dialog without
    // knowing this window.
    emit needShowAddUserDialog(QCursor::pos());
}
