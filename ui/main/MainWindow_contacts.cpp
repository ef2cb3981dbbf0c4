// The contact list: rows, updates and chat opening.
#include "ui/main/MainWindow.h"

#include "client/Chat.h"
#include "core/GlobalSettings.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/RunOnThread.h"
#include "core/User.h"
#include "ui/chat/ChatWindow.h"
#include "ui/dialogs/HistoryProgressWidget.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/main/ContactListWidgetItem.h"
#include "ui/main/CreateChatWindow.h"
#include "ui/main/NotificationSounds.h"
#include "ui/main/TrayPopupWidget.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTimer>

namespace {

// Fills the contact list, keeps its rows up to date and opens chat windows from it. A received
// list goes chat by chat through addContactToList, which connects the chat, rebinds an open window
// and reuses or creates a row. Single contacts take the same path, and rebuildingList tells the
// two cases apart. Activating rows ends in openChat, which prefers a live window to a new one.
// Windows are found through openChatWindows, keyed by chat id, and userChatWindows, keyed by user
// id.
ContactListWidgetItem *rowAt(QListWidget *list, int row)
{
    return dynamic_cast<ContactListWidgetItem *>(list->item(row));
}

// A registered window that has been destroyed counts as none.
ChatWindow *liveWindow(const QMap<quint32, QPointer<ChatWindow>> &windows, quint32 key)
{
    return windows.value(key).data();
}

} // namespace

void MainWindow::onContactListReceived(QList<QSharedPointer<Chat>> chats)
{
    qCDebug(lcUi) << "Contact list received";
    QElapsedTimer elapsed;
    elapsed.start();

    // Also leaves server search mode, so a search answer still on its way is dropped instead of
    // adding rows to the new list.
    clearSearch();
    contactList->clear();
    createChatWindow->clear();

    QList<QSharedPointer<Chat>> unread;
    // Until reset, this makes rowOfPeer use rebuiltRows, silences the sound for requests and puts
    // off filtering.
    rebuildingList = true;
    rebuiltRows.clear();
    for (const QSharedPointer<Chat> &chat : qAsConst(chats)) {
        if (!chat)
            continue;
        if (ChatWindow *window = liveWindow(openChatWindows, chat->getId())) {
            queueOnThreadOf(window, [window] { window->updateChatData(); });
            queueOnThreadOf(window, [window] { window->reconnect(); });
        } else if (chat->getUnreadCound() != 0 && !chat->isMute()
                   && GlobalSettings::instance()->getFOpenNewDialogs()) {
            // Only collected here: the windows are opened in a later turn, once the list is
            // complete.
            unread << chat;
        }
        // Status Initial marks a row as a search result, which the next clearSearch would remove.
        if (chat->getStatus() != Chat::Initial)
            addContactToList(chat);
    }
    rebuildingList = false;
    // The map holds plain pointers to rows, so it must not outlive the rebuild in which they were
    // made.
    rebuiltRows.clear();
    contactList->sortItems(Qt::DescendingOrder);

    // clearSearch leaves the typed text in place, so the new rows have to be filtered by it again.
    if (!searchLine->text().isEmpty())
        localSearch(searchLine->text());
    if (restoreDialogsPending && GlobalSettings::instance()->getFRestoreDialogs())
        QTimer::singleShot(50, this, &MainWindow::restoreDialogs);

    // The lambda copies the shared pointers, which keeps these chats alive until it runs.
    queueOnThreadOf(this, [this, unread] { openUnreadChats(unread); });

    setUnreadIndicators(false);
    qCDebug(lcUi) << "Contact list shown in" << elapsed.elapsed();
}

void MainWindow::openUnreadChats(QList<QSharedPointer<Chat>> chats)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (const QSharedPointer<Chat> &chat : qAsConst(chats)) {
        if (ChatWindow *window = createNewChatWindow(chat))
            window->showMinimized();
    }
    qCDebug(lcUi) << "Unread chats opened in" << elapsed.elapsed();
}

// Keeps one row per peer: if user 7 has a row for chat 20 and chat 31 with the same user arrives,
// rowOfPeer(7) finds that row and it is bound to chat 31. A group chat gets a new row on each
// call.
void MainWindow::addContactToList(QSharedPointer<Chat> chat)
{
    if (!chat)
        return;
    GlobalSettings *settings = GlobalSettings::instance();
    const bool oneToOne = !chat->isGroup();

    if (oneToOne && chat->getStatus() == Chat::IncomingRequest) {
        if (!rebuildingList)
            sounds->playUserAdded();
        // While locked nothing may show who asked.
        if (settings->getFOpenNewDialogs() && !isLockedOut()) {
            // The peer may have a window open on an earlier chat with another id, so both maps are
            // asked before a new window is made.
            ChatWindow *window = liveWindow(openChatWindows, chat->getId());
            if (!window)
                window = liveWindow(userChatWindows, chat->getUserId());
            if (!window) {
                if (ChatWindow *made = createNewChatWindow(chat))
                    made->showMinimized();
                if (settings->getShowPopupOnMessages()) {
                    trayPopupWidget->addPopup(tr("New contact"), chat->getName(), QString(), 0,
                                              QVariant(chat->getId()), QString());
                }
            }
        }
    }

    if (oneToOne) {
        emit addItemToAddLists(chat);
        createChatWindow->addItem(chat);
    }

    Chat *source = chat.data();
    // The same chat object can be added again. Without the disconnect before each connect, a
    // repeated call would stack connections and one message would be handled several times.
    disconnect(source, &Chat::clearReadAlert, this, &MainWindow::clearReadAlert);
    connect(source, &Chat::clearReadAlert, this, &MainWindow::clearReadAlert, Qt::QueuedConnection);
    disconnect(source, &Chat::messageReceived, this, &MainWindow::newMessage);
    connect(source, &Chat::messageReceived, this, &MainWindow::newMessage, Qt::QueuedConnection);
    disconnect(source, &Chat::progressChanged, historyProgressWidget, &HistoryProgressWidget::addToProgress);
    connect(source, &Chat::progressChanged, historyProgressWidget, &HistoryProgressWidget::addToProgress,
            Qt::QueuedConnection);
    disconnect(source, &Chat::messageEditFinished, this, &MainWindow::onMessageEdited);
    connect(source, &Chat::messageEditFinished, this, &MainWindow::onMessageEdited, Qt::QueuedConnection);
    disconnect(source, &Chat::messagesRemoved, this, &MainWindow::onMessagesRemoved);
    connect(source, &Chat::messagesRemoved, this, &MainWindow::onMessagesRemoved);

    // Filling a row changes its data and flags, for which QListWidget emits itemChanged. Blocking
    // keeps these changes from passing for edits by the user.
    QSignalBlocker blocker(contactList);
    if (oneToOne) {
        const uint userId = chat->getUserId();
        // An open window of this peer shows the new chat from now on.
        ChatWindow *window = liveWindow(userChatWindows, userId);
        const bool openForPeer = window;
        if (!window)
            window = liveWindow(openChatWindows, chat->getId());
        if (window) {
            // The old status is read before setChat, since afterwards getData would no longer tell
            // what was shown. A window without a chat counts as -1.
            const QSharedPointer<Chat> shown = window->getData();
            const int shownStatus = shown ? int(shown->getStatus()) : -1;
            window->setChat(chat);
            // A window found by peer may be registered under an older chat id only; one found by
            // chat id is already in this map.
            if (openForPeer)
                openChatWindows.insert(chat->getId(), window);
            if (shownStatus != chat->getStatus())
                window->reconnect();
        }
        if (ContactListWidgetItem *item = rowOfPeer(userId)) {
            item->setContactData(chat);
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            return;
        }
    }

    auto *item = new ContactListWidgetItem(contactList);
    // Queued, so the list is not reordered while a row is still in the middle of its change.
    connect(item, &ContactListWidgetItem::needResort, this, &MainWindow::sortList, Qt::QueuedConnection);
    item->setData(Qt::FontRole, font());
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setContactData(chat);
    // Lets a later chat of the same peer in this list find the row without a scan.
    if (rebuildingList && oneToOne)
        rebuiltRows.insert(chat->getUserId(), item);
    blocker.unblock();

    // A received list is filtered once, after the last row.
    if (rebuildingList)
        return;
    if (serverSearchMode)
        searchTimer->start();
    else if (contactList->property("searchMode").toBool())
        onSearchEdited(searchLine->text());
}

// Returns null if the peer has no one-to-one row. During a rebuild the map is enough, because the
// list was emptied before the first row was added.
ContactListWidgetItem *MainWindow::rowOfPeer(uint userId) const
{
    // A received list holds thousands of rows: looking through all of them for each would
    // make the rebuild grow with the square of the list.
    if (rebuildingList)
        return rebuiltRows.value(userId);
    for (int row = 0; row < contactList->count(); ++row) {
        ContactListWidgetItem *item = rowAt(contactList, row);
        const QSharedPointer<Chat> bound = item ? item->getContactData() : QSharedPointer<Chat>();
        if (bound && !bound->isGroup() && bound->getUserId() == userId)
            return item;
    }
    return nullptr;
}

void MainWindow::sortList()
{
    contactList->sortItems(Qt::DescendingOrder);
    // Passes the new order on to open add-user dialogs, which showAddUserDialog connects to this
    // signal.
    emit resorted();
    if (createChatWindow->isVisible())
        createChatWindow->resort();
}

void MainWindow::onItemChanged(QListWidgetItem *item)
{
    auto *row = dynamic_cast<ContactListWidgetItem *>(item);
    const QSharedPointer<Chat> chat = row ? row->getContactData() : QSharedPointer<Chat>();
    if (!chat)
        return;
    const QSignalBlocker blocker(contactList);
    const QString name = item->data(Qt::UserRole).toString();
    // The raw text is compared but the simplified one is sent: "  Ann   Lee " goes out as "Ann
    // Lee".
    if (name != chat->getName())
        emit customNicknameChanged(chat->getId(), name.simplified());
}

void MainWindow::openChat(const QSharedPointer<Chat> &chat)
{
    if (!chat)
        return;
    // Chats with id 0 would all share one key in openChatWindows, so for them the peer decides.
    ChatWindow *window = chat->getId() != 0 ? liveWindow(openChatWindows, chat->getId())
                                            : liveWindow(userChatWindows, chat->getUserId());
    if (window) {
        window->showNormal();
        window->activateWindow();
        window->raise();
    } else if ((window = createNewChatWindow(chat))) {
        window->activateWindow();
        window->showNormal();
    }
}

void MainWindow::onContactActivate(QModelIndex index)
{
    // The list is taken from sender(), so the slot can serve several lists but does nothing when
    // called directly.
    auto *list = qobject_cast<QListWidget *>(sender());
    if (!list)
        return;
    if (auto *row = dynamic_cast<ContactListWidgetItem *>(list->item(index.row())))
        openChat(row->getContactData());
}

// Opens the selected visible rows, or failing that the first visible row.
void MainWindow::activateSelectedWindow()
{
    bool opened = false;
    const QList<QListWidgetItem *> selected = contactList->selectedItems();
    for (QListWidgetItem *item : selected) {
        // A row hidden by the search can still be selected, and the user would not expect it to
        // open.
        if (item->isHidden())
            continue;
        if (auto *row = dynamic_cast<ContactListWidgetItem *>(item)) {
            openChat(row->getContactData());
            opened = true;
        }
    }
    if (opened)
        return;

    contactList->clearSelection();
    for (int row = 0; row < contactList->count(); ++row) {
        if (!contactList->item(row)->isHidden()) {
            contactList->setCurrentRow(row);
            break;
        }
    }
    // Stays empty when the filter hides every row, and then nothing is opened.
    const QList<QListWidgetItem *> nowSelected = contactList->selectedItems();
    if (!nowSelected.isEmpty()) {
        if (auto *row = dynamic_cast<ContactListWidgetItem *>(nowSelected.first()))
            openChat(row->getContactData());
    }
}
