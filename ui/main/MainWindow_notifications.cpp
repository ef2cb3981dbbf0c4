// New-message notifications: sorting, sounds, pop-ups, the tray icon, the badge and
// chat windows opened for new messages.
// While isLockedOut() (locked, or the PIN page shown) a new message or a new contact
// shows no pop-up and opens no window: they would show the locked account's data to
// whoever sits at the screen. Sounds and sorting may go on.
#include "ui/main/MainWindow.h"

#include "client/Chat.h"
#include "core/GlobalSettings.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/RunOnThread.h"
#include "core/User.h"
#include "ui/platform/DockBadge.h"
#include "ui/chat/ChatWindow.h"
#include "ui/main/ContactListWidgetItem.h"
#include "ui/main/NotificationSounds.h"
#include "ui/main/TrayPopupWidget.h"

#include <QDebug>
#include <QListWidget>
#include <QRegularExpression>
#include <QSignalBlocker>

namespace {

// The text as the pop-ups read it: UTF-8 up to the first zero byte.
QString textUpToNul(const QByteArray &text)
{
    const int end = text.indexOf('\0');
    return QString::fromUtf8(end < 0 ? text : text.left(end));
}

bool hasStickerCode(const QString &text)
{
    static const QRegularExpression code(QStringLiteral("\\*\\*([0-9]+)\\-([0-9]+)\\*\\*"));
    return code.match(text).hasMatch();
}

} // namespace

void MainWindow::setUnreadIndicators(bool offline)
{
    const int unread = Chat::getGlobalUnreadCount();
    if (offline)
        setIcon(QIcon(QStringLiteral(":/icons/tray-offline.png")));
    else if (unread != 0)
        setIcon(QIcon(QStringLiteral(":/icons/tray-new-message.png")));
    else
        setIcon(QIcon(online ? QStringLiteral(":/icons/tray-online.png") : QStringLiteral(":/icons/tray-offline.png")));
    DockBadge::setBadgeLabelText(unread != 0 ? QString::number(unread) : QString());
}

void MainWindow::playMessageSound(const QSharedPointer<Message> &message, bool isGroup, bool isOwnChat)
{
    sounds->playForMessage(message, isGroup, isOwnChat);
}

void MainWindow::newMessage(QSharedPointer<Message> message)
{
    if (!message)
        return;
    qCDebug(lcUi) << "New message" << message->getServerId(false) << "in chat"
             << message->getContactId();
    queueOnThreadOf(this, [this] { sortList(); });

    QSharedPointer<Chat> chat;
    for (int row = 0; row < contactList->count() && !chat; ++row) {
        auto *item = dynamic_cast<ContactListWidgetItem *>(contactList->item(row));
        const QSharedPointer<Chat> bound = item ? item->getContactData() : QSharedPointer<Chat>();
        if (bound && bound->getId() == message->getContactId())
            chat = bound;
    }
    if (!chat || chat->isMute())
        return;

    const bool ownChat = chat->getUserId() == User::getMyId();
    playMessageSound(message, chat->isGroup(), ownChat);
    const bool forUser = !message->IsFromMe() || ownChat;

    {
        const QSignalBlocker blocker(contactList);
        const ChatWindow *window = openChatWindows.value(chat->getId()).data();
        const bool inactive = !window || !window->isActiveWindow();
        if (GlobalSettings::instance()->getShowPopupOnMessages() && inactive && forUser && !isLockedOut()) {
            QString text = message->isSystem() ? Message::getTextFromChatEvent(message, chat)
                                               : textUpToNul(message->getText());
            if (message->isFile())
                text = tr("Incoming file");
            else if (hasStickerCode(textUpToNul(message->getText())))
                text = tr("Sticker");
            QString userName;
            if (chat->isGroup() && !message->isSystem()) {
                const QSharedPointer<User> sender = chat->getParticipant(message->getFromId());
                userName = sender ? sender->getName() : QStringLiteral("User%0").arg(message->getFromId());
            }
            // A pop-up builds and lays out widgets of its own, and the chat window puts the same
            // message in from the same batch of events: in a turn of its own the two do not hold
            // the thread together. Edits, removals and clearing of pop-ups go the same way, so
            // they keep their order.
            queueOnThreadOf(this, [this, name = chat->getName(), text, userName, serverId = message->getServerId(true),
                                   chatId = chat->getId()] {
                trayPopupWidget->addPopup(name, text, userName, serverId, QVariant(chatId), QString());
            });
        }
        setUnreadIndicators(false);
    }

    if (!openChatWindows.value(chat->getId()) && forUser && GlobalSettings::instance()->getFOpenNewDialogs()
        && !isLockedOut()) {
        if (ChatWindow *made = createNewChatWindow(chat))
            made->showMinimized();
    }
}

void MainWindow::clearReadAlert()
{
    if (!online)
        return;
    setUnreadIndicators(false);
    contactList->sortItems(Qt::DescendingOrder);
}

void MainWindow::onMessagesRemoved(QList<quint64> ids)
{
    queueOnThreadOf(this, [this, ids] {
        for (quint64 id : ids)
            trayPopupWidget->closePopup(id);
    });
}

void MainWindow::onMessageEdited(QByteArray newText, qulonglong serverId)
{
    const QString text = textUpToNul(newText);
    const QString shown = hasStickerCode(text) ? QStringLiteral("Sticker") : text;
    queueOnThreadOf(this, [this, serverId, shown] { trayPopupWidget->editPopup(serverId, shown); });
}
