// Contact-list actions, menu-bar actions and the key windows.
// Names and error texts in questions and result boxes come from peers, the user or the
// store: they are shown as plain text.
#include "ui/main/MainWindow.h"

#include "client/Chat.h"
#include "client/LocalStore.h"
#include "client/NetworkManager.h"
#include "core/GlobalSettings.h"
#include "core/Logging.h"
#include "core/SecretBytes.h"
#include "client/Tester.h"
#include "core/User.h"
#include "ui/dialogs/ExportDialog.h"
#include "ui/dialogs/GroupChatVerifyWidget.h"
#include "ui/dialogs/HistoryProgressWidget.h"
#include "ui/dialogs/KeyWidget.h"
#include "ui/dialogs/SettingsDialog.h"
#include "ui/dialogs/StickerConfigWidget.h"
#include "ui/widgets/CheckBoxDialog.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/main/ContactListWidgetItem.h"
#include "ui/main/ProxySettingsWindow.h"
#include "ui/main/ReportDialog.h"
#include "ui/main/WaitingDialog.h"

#include <QAction>
#include <QDebug>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>

namespace {

// Carries out what the user picks in the contact menu and the menu bar: modal boxes ask or warn,
// then a signal or a store call hands the work on. Most contact actions take their targets from
// selectedChats, while renaming edits one selected row in place. Import, export and deletion of
// the local history attach the handler of the answer first, then emit the request, then run a
// waiting dialog that the answer hides or closes. Key windows are kept in keyWidgets by user id
// and are reached directly from a one-to-one chat or through a member picker from a group.
int askPlain(QWidget *parent, const QString &title, const QString &text, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // By default Qt guesses the format, so a contact named <b>Ann</b> would lose its tags and turn
    // bold.
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // Escape and the close button count as No, the one button with a negative role, so callers
    // need to compare only with Yes.
    return box.exec();
}

// Blocks in a nested event loop until the box is closed, so other signals are still handled
// meanwhile. A null parent gives a box tied to no window.
void showPlain(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

// Goes by row index, so the result follows the list and not the order of clicking. Rows of another
// item type or without a chat are left out. The shared pointers keep the chats alive if their rows
// vanish while a caller's dialog is open.
QList<QSharedPointer<Chat>> MainWindow::selectedChats() const
{
    QList<QSharedPointer<Chat>> chats;
    for (int row = 0; row < contactList->count(); ++row) {
        auto *item = dynamic_cast<ContactListWidgetItem *>(contactList->item(row));
        if (!item || !item->isSelected())
            continue;
        if (const QSharedPointer<Chat> chat = item->getContactData())
            chats << chat;
    }
    return chats;
}

// Must be reached through a signal of the list: sender() supplies the widget in whose viewport pos
// is measured, and with no list as sender nothing happens.
void MainWindow::showContextMenu(QPoint pos)
{
    auto *list = qobject_cast<QListWidget *>(sender());
    if (!list)
        return;
    auto *item = dynamic_cast<ContactListWidgetItem *>(list->itemAt(pos));
    const QSharedPointer<Chat> clicked = item ? item->getContactData() : QSharedPointer<Chat>();
    // A server-search result is no contact yet.
    if (!clicked || clicked->getStatus() == Chat::Initial)
        return;

    // Enabled again on each opening, because an earlier selection may have turned it off; one
    // group among the selected chats turns it off below.
    createGroupChatAction->setEnabled(true);
    int muted = 0;
    for (const QSharedPointer<Chat> &chat : selectedChats()) {
        if (chat->isGroup())
            createGroupChatAction->setEnabled(false);
        // Collects two bits: 1 for a muted chat, 2 for one that is not. Two muted chats give 1 and
        // the entry reads Unmute, two unmuted ones give 2 and Mute, and one of each gives 3 and
        // Toggle mute.
        muted |= chat->isMute() ? 1 : 2;
    }
    if (muted == 2)
        muteAction->setText(tr("Mute"));
    else if (muted == 1)
        muteAction->setText(tr("Unmute"));
    else
        muteAction->setText(tr("Toggle mute"));
    contactMenu->exec(list->viewport()->mapToGlobal(pos));
}

// The selection is read once, before the question, so the chats deleted are those named in the box
// even if the list changes while it is open.
void MainWindow::onDeleteAction()
{
    const QList<QSharedPointer<Chat>> chats = selectedChats();
    if (chats.isEmpty())
        return;
    setUnreadIndicators(!(stateFlags & Connected));

    QStringList names;
    for (const QSharedPointer<Chat> &chat : chats)
        names << chat->getName();
    // All names go in with a single arg call, so a %1 inside a contact's name is not taken for
    // another placeholder.
    if (askPlain(this, tr("Delete contacts?"), tr("Are you sure you want to remove %0?").arg(names.join(QStringLiteral(", "))),
                 QMessageBox::NoButton)
        != QMessageBox::Yes)
        return;
    for (const QSharedPointer<Chat> &chat : chats)
        emit deleteContact(chat->getId());
    // In server search mode the delayed search is started again after the deletion; start() on a
    // timer already running restarts its interval.
    if (serverSearchMode)
        searchTimer->start();
}

// Asks separately for each selected chat. Cancelling ends the whole run: with three chats selected
// and the second refused, the first is already requested and the third is not asked about.
void MainWindow::onDeleteHistoryAction()
{
    for (const QSharedPointer<Chat> &chat : selectedChats()) {
        CheckBoxDialog dialog(this);
        dialog.setWindowTitle(tr("Delete the history"));
        dialog.setText(tr("This action will delete the history only for your account"));
        dialog.setCheckBoxText(tr("Delete the history from server as well"));
        dialog.setChecked(true);
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted)
            return;

        // The answer comes back on this thread; the window never waits for the worker.
        const uint chatId = chat->getId();
        // Copied out now, as the dialog lives only for this pass of the loop and the answer may
        // come later.
        const bool fromServer = dialog.isCheked();
        const bool asked = LocalStore::askMaxServerId(chatId, this, [this, chatId, fromServer](quint64 serverId) {
            if (fromServer)
                emit deleteHistory(chatId, serverId);
            else
                emit deleteLocalHistory(chatId, serverId);
        });
        if (!asked) {
            // 0 would clear the whole history: nothing is cleared without the store's answer.
            qCWarning(lcUi) << "Delete history: no store for chat" << chatId;
            return;
        }
    }
}

// Edits the first selected row only. editItem just opens the inline editor and returns; the new
// text arrives later as an item change.
void MainWindow::onRenameAction()
{
    for (int row = 0; row < contactList->count(); ++row) {
        QListWidgetItem *item = contactList->item(row);
        if (!item->isSelected())
            continue;
        contactList->editItem(item);
        qCDebug(lcUi) << "Renaming a contact";
        return;
    }
}

// Flips each chat on its own, so a mixed selection swaps: a muted A and an unmuted B end as an
// unmuted A and a muted B.
void MainWindow::muteContact()
{
    for (const QSharedPointer<Chat> &chat : selectedChats())
        emit changeMute(chat->getId(), !chat->isMute());
}

void MainWindow::showUserKeyWidget()
{
    for (const QSharedPointer<Chat> &chat : selectedChats())
        showKeyWidgetAtPoint(chat, this);
}

// A one-to-one chat goes straight to its peer's key window, and nothing opens if the peer is not
// among the participants. A group gets a picker, and each member picked there ends in the same
// showKeyWidgetAtPointByUser.
void MainWindow::showKeyWidgetAtPoint(QSharedPointer<Chat> chat, QWidget *parent)
{
    if (!chat || !parent)
        return;
    if (!chat->isGroup()) {
        if (const QSharedPointer<User> user = chat->getParticipant(chat->getUserId()))
            showKeyWidgetAtPointByUser(user, parent);
        return;
    }

    const uint chatId = chat->getId();
    // Closes a picker still open for this group. It has to come before the new picker is connected
    // to the signal, which would otherwise close itself.
    emit closeGroupKeySelectWindow(chatId);
    auto *picker = new GroupChatVerifyWidget(chat);
    connect(this, &MainWindow::closeAddUserDialog, picker, &QWidget::close);
    // The signal reaches the pickers of other groups too, so each compares the id with its own.
    connect(this, &MainWindow::closeGroupKeySelectWindow, picker, [picker, chatId](uint id) {
        if (id == chatId)
            picker->close();
    });
    picker->adjustSize();
    WindowPlacement::centreOn(picker, parent);
    // The anchor (a chat window) may close before a member is picked.
    const QPointer<QWidget> anchor(parent);
    connect(picker, &GroupChatVerifyWidget::showVerifyWindow, this, [this, anchor](QSharedPointer<User> user, QPoint) {
        showKeyWidgetAtPointByUser(user, anchor ? anchor.data() : static_cast<QWidget *>(this));
    });
    // The picker has no parent, so closing it is what frees it; its connections go with it.
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->show();
}

// keyWidgets holds plain pointers, so an entry must never outlive its window: the destroyed
// handler below takes it out.
void MainWindow::showKeyWidgetAtPointByUser(QSharedPointer<User> user, QWidget *parent)
{
    if (!user || !parent)
        return;
    const quint32 userId = user->getId();
    KeyWidget *window = keyWidgets.value(userId);
    if (window) {
        // The flags are passed along because setParent without them would turn the window into an
        // embedded child. Changing the parent also hides the widget, hence the show() further
        // down.
        window->setParent(parent, window->windowFlags());
    } else {
        window = new KeyWidget(parent);
        connect(this, &MainWindow::closeAddUserDialog, window, &QWidget::close);
        keyWidgets.insert(userId, window);
        connect(window, &KeyWidget::trustClicked, this, [this, userId] { emit trustClicked(userId); });
        // Only the address is compared, as the object is already being destroyed. The check keeps
        // the entry if another window has been registered for the user since.
        connect(window, &QObject::destroyed, this, [this, userId, window] {
            if (keyWidgets.value(userId) == window)
                keyWidgets.remove(userId);
        });
    }
    // Checked for a reused window as well, since trust may have been given after it was first
    // opened.
    if (user->getTrusted())
        window->hideTrustButton();
    window->setData(user);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    WindowPlacement::centreOn(window, parent);
}

void MainWindow::showStickerConfig(QPoint point)
{
    WindowPlacement::centreOnPoint(stickerConfigWidget, point);
    stickerConfigWidget->resort();
    // show() would leave a minimized window minimized, so that case needs showNormal.
    if (stickerConfigWidget->isMinimized())
        stickerConfigWidget->showNormal();
    else
        stickerConfigWidget->show();
    stickerConfigWidget->raise();
}

// Needs both bits: stateFlags of 3 (Connected and LoggedIn) goes on, while 1 (connected but not
// logged in) returns without a word.
void MainWindow::showSettings()
{
    if (!(stateFlags & Connected) || !(stateFlags & LoggedIn))
        return;
    if (settingsDialog->isVisible()) {
        settingsDialog->raise();
        settingsDialog->activateWindow();
        return;
    }
    qCDebug(lcUi) << "Settings dialog at" << settingsDialog->geometry();
    WindowPlacement::centreOn(settingsDialog, this);
    settingsDialog->showNormal();
    settingsDialog->resize(settingsDialog->size());
    qCDebug(lcUi) << "Settings dialog shown at" << settingsDialog->geometry();
}

// Unlike showSettings this asks for no connection or log-in, so the proxy can be set while
// offline.
void MainWindow::showProxySettings()
{
    proxyDialog->exec();
}

void MainWindow::onDownloadAllHistoryAction()
{
    WindowPlacement::moveTo(historyProgressWidget, pos());
    historyProgressWidget->show();
    emit getMessagesStats();
}

void MainWindow::onImportAction()
{
    runHistoryFile(true);
}

void MainWindow::onExportAction()
{
    runHistoryFile(false);
}

// Shared by import and export. Cancelling the dialog or finding the store closed ends it before
// anything is requested.
void MainWindow::runHistoryFile(bool import)
{
    QString path;
    QString passphrase;
    {
        // The inner block destroys this dialog before the waiting dialog opens; only the path and
        // the passphrase leave it.
        ExportDialog dialog(import, this);
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted)
            return;
        path = dialog.getPath();
        const SecretBytes utf8(dialog.getPassword().toUtf8());
        // The store keys the history file with this text.
        passphrase = QString::fromLatin1(utf8.view().toBase64());
    }
    // Tested after the dialog, because the store may have closed while its event loop ran.
    if (!LocalStore::isOpen())
        return;

    auto *waiting = new WaitingDialog(import ? tr("Importing the history, please wait... ")
                                             : tr("Exporting the history, please wait... "));
    WindowPlacement::centreOn(waiting, this);
    // The box of the result goes over nothing: the waiting dialog hides first, and is
    // deleted once the answer is shown, even when the user closed it before.
    if (import) {
        LocalStore::whenImported(waiting, [waiting](int totalCount, int count, QString error) {
            // Hiding a dialog ends its exec loop, so waiting->exec() at the end returns once this
            // handler is done.
            waiting->hide();
            waiting->deleteLater();
            // An error text replaces the counts. Otherwise a total of 120 with 30 new reads as 120
            // messages (30 new).
            if (!error.isEmpty())
                showPlain(QMessageBox::Warning, nullptr, tr("Error"), error);
            else
                showPlain(QMessageBox::Information, nullptr, tr("Import finished"),
                          tr("Successfully imported %0 messages (%1 new)").arg(totalCount).arg(count));
        });
        emit importHistory(path, passphrase, User::getMyLogin());
    } else {
        LocalStore::whenExported(waiting, [waiting](int count, QString error) {
            waiting->hide();
            waiting->deleteLater();
            if (!error.isEmpty())
                showPlain(QMessageBox::Warning, nullptr, tr("Error"), error);
            else
                showPlain(QMessageBox::Information, nullptr, tr("Export finished"),
                          tr("Successfully exported %0 messages").arg(count));
        });
        emit exportHistory(path, passphrase, User::getMyLogin());
    }
    waiting->exec();
}

void MainWindow::onDatabaseDamaged(QString text)
{
    // No means no change: the next log-in finds the same file and asks again.
    if (askPlain(this, tr("Damaged database"),
                 text + QStringLiteral("\n\n")
                     + tr("Start with an empty database? The damaged file is kept beside it under a new "
                          "name. Messages that only it holds can no longer be read here."),
                 QMessageBox::No)
        == QMessageBox::Yes)
        emit startWithEmptyDatabase();
}

void MainWindow::onStorageFull(QString text)
{
    showPlain(QMessageBox::Warning, this, tr("Error"), text);
}

void MainWindow::onDeleteAllLocalHistoryAction()
{
    // Yes is the default here, unlike for a damaged database, because the messages can be
    // downloaded again.
    if (askPlain(this, tr("Delete history"), tr("Delete all local history? You will be able to download it again."),
                 QMessageBox::Yes)
        != QMessageBox::Yes)
        return;
    // Guarded by QPointer because the dialog may be destroyed while exec runs; the check
    // afterwards avoids touching it twice.
    QPointer<WaitingDialog> waiting = new WaitingDialog(tr("Removing local history, please wait..."));
    WindowPlacement::centreOn(waiting, this);
    // Connected before the request: an answer that comes at once still closes it.
    connect(NetworkManager::instance(), &NetworkManager::deletingLocalHistoryFinished, waiting, &QWidget::close,
            Qt::QueuedConnection);
    // The close is queued, so even a finish signalled during this emit is delivered inside exec,
    // when the dialog is up and can be closed.
    emit deleteAllLocalHistory();
    waiting->exec();
    if (waiting)
        waiting->deleteLater();
}

// The warning about missing logs does not stop the report: the dialog opens after it either way.
void MainWindow::onSendBugReportAction()
{
    if (!GlobalSettings::instance()->getWriteDebugLogs()) {
        showPlain(QMessageBox::Warning, this, tr("Warning"),
                  tr("Debug logs are disabled.\nYou are about to send and empty report.\n"
                     "You can enable debug logging in settings"));
    }
    ReportDialog dialog(this);
    dialog.setWindowModality(Qt::WindowModal);
    // The dialog stays open until the server took the report, so that a failure is seen
    // and the report can be sent again.
    connect(&dialog, &ReportDialog::sendRequested, this,
            [this, &dialog] { emit sendBugReport(User::getMyLogin(), dialog.getComment()); });
    // Lets onBugReportFinished reach this local dialog while exec runs.
    reportDialog = &dialog;
    dialog.exec();
    reportDialog.clear();
}

// A result that comes after the dialog was closed finds a null pointer and is dropped.
void MainWindow::onBugReportFinished(bool sent, QString failure)
{
    if (reportDialog)
        reportDialog->showResult(sent, failure);
}

// Stops a run in progress first, so two never overlap. The chats are those selected now; later
// changes of the selection do not reach the tester.
void MainWindow::startFlood()
{
    tester->stop();
    tester->start(selectedChats(), 200);
}

void MainWindow::stopFlood()
{
    tester->stop();
}
