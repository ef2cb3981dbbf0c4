// Chat-window bookkeeping: the main window makes, places, registers and forgets the
// chat windows, and keeps their state and its own geometry in settings.ini.
#include "ui/main/MainWindow.h"

#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/GlobalSettings.h"
#include "core/Logging.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/chat/ChatWindow.h"
#include "ui/main/ContactListWidgetItem.h"
#include "ui/main/NotificationSounds.h"
#include "ui/widgets/WindowPlacement.h"

#include <QDebug>
#include <QListWidget>
#include <QSettings>

namespace {

// Keeps three tables in step: open windows by chat id, one-to-one windows by peer id, and saved
// state records by chat id. Opening a chat looks for a live window first and only then calls
// createNewChatWindow, which connects the window, places it and registers it. When a window
// reports its closing, removeWidget stores its last state and drops it from the window tables.
// saveSettings refreshes the records from the live windows before writing them, and loadSettings
// reads them back so that restoreDialogs can reopen the chats marked open. A chat with id 0 has no
// record and is found by its peer alone.
ChatWindow *liveChatWindow(const QMap<quint32, QPointer<ChatWindow>> &windows, quint32 key)
{
    return windows.value(key).data();
}

// showNormal comes first because activating or raising does not restore a minimized window. It
// also takes a maximized window back to its normal size.
void showActive(QWidget *window)
{
    window->showNormal();
    window->activateWindow();
    window->raise();
}

} // namespace

// Null both for a chat without an entry and for an entry whose window is already destroyed, since
// the table holds QPointers.
ChatWindow *MainWindow::chatWindow(quint32 chatId) const
{
    return liveChatWindow(openChatWindows, chatId);
}

// Group windows are not registered by user, so they are not found here.
ChatWindow *MainWindow::chatWindowWithUser(quint32 userId) const
{
    return liveChatWindow(userChatWindows, userId);
}

// The window has no parent and deletes itself on close, so callers must not delete it or keep the
// plain pointer. They should look for a live window first: this makes a new one each time and
// overwrites the table entries.
ChatWindow *MainWindow::createNewChatWindow(const QSharedPointer<Chat> &chat)
{
    if (!chat)
        return nullptr;
    qRegisterMetaType<ChatWindowInfo>("ChatWindowInfo");
    auto *window = new ChatWindow(chat);
    const uint chatId = chat->getId();

    NetworkManager *network = NetworkManager::instance();
    connect(window, &ChatWindow::sendAddRequest, network, &NetworkManager::addContact);
    connect(window, &ChatWindow::deleteContact, network, &NetworkManager::deleteContact);
    connect(window, &ChatWindow::openChatWithUser, this, &MainWindow::activateDialogWithUser);
    connect(window, &ChatWindow::showStickerSettings, this, &MainWindow::showStickerConfig);
    // removeWidget learns from sender() which window closed, so it has to be reached through this
    // signal.
    connect(window, &ChatWindow::closed, this, &MainWindow::removeWidget);
    connect(window, &ChatWindow::needShowAddUserDialog, this, &MainWindow::showAddUserDialog);
    connect(window, &ChatWindow::showKey, this, &MainWindow::showKeyWidgetAtPoint);
    connect(window, &ChatWindow::fileTransferCompleted, this, [this] { sounds->playFileComplete(); });

    // Ties the window to its row in the contact list, so that the row follows the window's
    // activation. The row is the receiver, so deleting it drops the connections.
    for (int i = 0; i < contactList->count(); ++i) {
        auto *row = dynamic_cast<ContactListWidgetItem *>(contactList->item(i));
        const QSharedPointer<Chat> rowChat = row ? row->getContactData() : QSharedPointer<Chat>();
        if (!rowChat)
            continue;
        if (chatId != 0 && rowChat->getId() == chatId) {
            connect(window, &ChatWindow::activated, row, &ContactListWidgetItem::activate);
            connect(window, &ChatWindow::deactivated, row, &ContactListWidgetItem::deactivate);
            break;
        }
        // A chat without an id yet can be matched only by its peer.
        if (chatId == 0 && rowChat->getUserId() == chat->getUserId()) {
            connect(window, &ChatWindow::activated, row, &ContactListWidgetItem::activate);
            connect(window, &ChatWindow::deactivated, row, &ContactListWidgetItem::deactivate);
            // Covers a window destroyed without a deactivated signal before it.
            connect(window, &QObject::destroyed, row, &ContactListWidgetItem::deactivate);
            break;
        }
    }

    // A window without a record of its own cascades from the one made last.
    if (chatWindowInfos.contains(chatId)) {
        const ChatWindowInfo &info = chatWindowInfos[chatId];
        window->restoreGeometry(info.geometry);
        window->setSplitterState(info.splitterState);
        window->setStickerSplitterState(info.stickerSplitterState);
        window->restoreText(info.text, info.editingMessage);
        window->setLastWarnedTime(info.lastTrustWarningTime);
    } else if (ChatWindow *last = liveChatWindow(openChatWindows, lastChatId)) {
        // Takes the size of the last window and shifts the place: with that one at (100, 100), the
        // new one is put at (120, 120).
        window->restoreGeometry(last->saveGeometry());
        WindowPlacement::moveTo(window, last->pos() + QPoint(20, 20));
    } else if (chatWindowInfos.contains(lastChatId)) {
        // The last window is closed, but its record still tells where it was, so the cascade goes
        // on from there.
        window->restoreGeometry(chatWindowInfos[lastChatId].geometry);
        WindowPlacement::moveTo(window, window->pos() + QPoint(20, 20));
    }

    // Id 0 is left out, or all chats without an id would share one entry.
    if (chatId != 0)
        openChatWindows[chatId] = window;
    if (!chat->isGroup())
        userChatWindows[chat->getUserId()] = window;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Set only after the placement above, which needs the id of the window made before this one.
    lastChatId = chatId;

    // Puts the new window into the connection state that already holds, as it missed the earlier
    // changes.
    if (!online)
        window->disableInput(tr("Zelvo is offline"));
    else
        window->enableInput(tr("Enter a message"));
    window->reconnect();
    return window;
}

// The window is still alive here, so its chat can be read for the table keys; info carries the
// state to remember.
void MainWindow::removeWidget(ChatWindowInfo info)
{
    auto *window = qobject_cast<ChatWindow *>(sender());
    if (!window)
        return;
    const QSharedPointer<Chat> chat = window->getData();
    const uint chatId = chat ? chat->getId() : 0;
    qCDebug(lcUi) << "Chat window removed:" << chatId;
    if (chatId != 0) {
        chatWindowInfos[chatId] = info;
        // Removes the entry only if it is this window or a dead pointer. If another window was
        // registered for the chat in the meantime, its entry stays.
        if (openChatWindows.value(chatId) == window || !openChatWindows.value(chatId))
            openChatWindows.remove(chatId);
    }
    if (chat) {
        const uint userId = chat->getUserId();
        if (userChatWindows.value(userId) == window || !userChatWindows.value(userId))
            userChatWindows.remove(userId);
    }
    // Starting the timer again restarts its interval, so several windows closed in quick
    // succession can share one save.
    saveTimer->start();
}

// Touches only the records of live windows; those of closed chats stay as removeWidget or
// loadSettings left them. Windows of chats with id 0 are not in this table and get no record.
void MainWindow::updateChatInfo()
{
    for (auto it = openChatWindows.constBegin(); it != openChatWindows.constEnd(); ++it) {
        ChatWindow *window = it.value().data();
        if (!window)
            continue;
        ChatWindowInfo info;
        info.geometry = window->saveGeometry();
        info.isOpen = true;
        info.isMinimized = window->isMinimized();
        info.hasFocus = window->isActiveWindow();
        info.splitterState = window->getSplitterState();
        info.stickerSplitterState = window->getStickerSplitterState();
        info.lastTrustWarningTime = window->getLastWarnedTime();
        chatWindowInfos[it.key()] = info;
    }
}

// Goes through the contact list and not the records, because the rows supply the chat objects. A
// record without a row is skipped but kept.
void MainWindow::restoreDialogs()
{
    restoreDialogsPending = false;
    ChatWindow *focused = nullptr;
    for (int i = 0; i < contactList->count(); ++i) {
        auto *row = dynamic_cast<ContactListWidgetItem *>(contactList->item(i));
        const QSharedPointer<Chat> chat = row ? row->getContactData() : QSharedPointer<Chat>();
        if (!chat)
            continue;
        const auto found = chatWindowInfos.constFind(chat->getId());
        if (found == chatWindowInfos.constEnd() || !found->isOpen)
            continue;
        // A copy, as createNewChatWindow works on the same map.
        const ChatWindowInfo info = *found;
        ChatWindow *window = liveChatWindow(openChatWindows, chat->getId());
        if (!window)
            window = createNewChatWindow(chat);
        if (!window)
            continue;
        // Skips the rest, since showNormal would bring the window up again.
        if (info.isMinimized) {
            window->showMinimized();
            continue;
        }
        if (info.hasFocus)
            focused = window;
        else
            window->setFNoRead(true);
        window->showNormal();
    }
    // Comes last, so that no window shown in the loop takes the focus back. If several records had
    // it, the last one in list order wins.
    if (focused)
        showActive(focused);
}

void MainWindow::activateDialogWithUser(QSharedPointer<User> user)
{
    if (!user)
        return;
    // The user's link to the chat is weak and may be empty; a fresh chat made from the user then
    // stands in.
    QSharedPointer<Chat> chat = user->getMainChat().toStrongRef();
    if (!chat)
        chat = QSharedPointer<Chat>(new Chat(user), Utils::deleteLaterDeleter);
    // Without an id the lookup goes by peer, so asking again for the same user raises the window
    // already open instead of making a second.
    ChatWindow *window = chat->getId() != 0 ? liveChatWindow(openChatWindows, chat->getId())
                                            : liveChatWindow(userChatWindows, chat->getUserId());
    if (window) {
        showActive(window);
    } else if ((window = createNewChatWindow(chat))) {
        window->showNormal();
        window->activateWindow();
    }
}

// An id with neither a window nor a row in the contact list does nothing.
void MainWindow::activateDialogById(const uint &id)
{
    if (ChatWindow *window = liveChatWindow(openChatWindows, id)) {
        showActive(window);
        return;
    }
    for (int i = 0; i < contactList->count(); ++i) {
        auto *row = dynamic_cast<ContactListWidgetItem *>(contactList->item(i));
        const QSharedPointer<Chat> chat = row ? row->getContactData() : QSharedPointer<Chat>();
        if (chat && chat->getId() == id) {
            if (ChatWindow *window = createNewChatWindow(chat)) {
                window->showNormal();
                window->activateWindow();
            }
            return;
        }
    }
}

void MainWindow::saveSettings()
{
    updateChatInfo();
    QSettings file(GlobalSettings::getSettingsPath(), QSettings::IniFormat);
    file.setValue(QStringLiteral("mainWindowGeometry"), saveGeometry());
    file.setValue(QStringLiteral("mainWindowSize"), size());
    file.setValue(QStringLiteral("mainWindowPosition"), pos());

    // Writing an array does not drop old entries: after going from five records to three, the last
    // two would stay in the file.
    file.remove(QStringLiteral("chatWindows"));
    file.beginWriteArray(QStringLiteral("chatWindows"));
    int index = 0;
    for (auto it = chatWindowInfos.constBegin(); it != chatWindowInfos.constEnd(); ++it) {
        const ChatWindowInfo &info = it.value();
        file.setArrayIndex(index++);
        file.setValue(QStringLiteral("isMinimized"), info.isMinimized);
        file.setValue(QStringLiteral("hasFocus"), info.hasFocus);
        // The chat id is stored as a field because the array index is only a running number and
        // changes between saves.
        file.setValue(QStringLiteral("id"), qlonglong(it.key()));
        file.setValue(QStringLiteral("geometry"), info.geometry);
        file.setValue(QStringLiteral("hkl"), info.hkl);
        file.setValue(QStringLiteral("splitterState"), info.splitterState);
        file.setValue(QStringLiteral("stickerSplitterState"), info.stickerSplitterState);
        file.setValue(QStringLiteral("isOpen"), info.isOpen);
        file.setValue(QStringLiteral("lastTrustWarningTime"), qlonglong(info.lastTrustWarningTime));
    }
    // Also writes the array's size, which beginReadArray returns as the count in loadSettings.
    file.endArray();
}

// Only keeps the main window's geometry in savedGeometry, without applying it here. Records read
// replace those with the same id and leave others alone. With no settings file the count is 0 and
// nothing is added.
void MainWindow::loadSettings()
{
    QSettings file(GlobalSettings::getSettingsPath(), QSettings::IniFormat);
    savedGeometry = file.value(QStringLiteral("mainWindowGeometry")).toByteArray();
    const int count = file.beginReadArray(QStringLiteral("chatWindows"));
    for (int i = 0; i < count; ++i) {
        file.setArrayIndex(i);
        ChatWindowInfo info;
        info.geometry = file.value(QStringLiteral("geometry")).toByteArray();
        info.hkl = file.value(QStringLiteral("hkl")).toUInt();
        info.splitterState = file.value(QStringLiteral("splitterState")).toByteArray();
        info.stickerSplitterState = file.value(QStringLiteral("stickerSplitterState")).toByteArray();
        info.isOpen = file.value(QStringLiteral("isOpen")).toBool();
        info.isMinimized = file.value(QStringLiteral("isMinimized")).toBool();
        info.hasFocus = file.value(QStringLiteral("hasFocus")).toBool();
        info.lastTrustWarningTime = file.value(QStringLiteral("lastTrustWarningTime")).toLongLong();
        chatWindowInfos[file.value(QStringLiteral("id")).toLongLong()] = info;
    }
    file.endArray();
}
