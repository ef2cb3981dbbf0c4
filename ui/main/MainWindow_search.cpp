// Contact search: the local filter of the contact list and the server's user search.
#include "ui/main/MainWindow.h"

#include "client/Chat.h"
#include "core/Logging.h"
#include "core/RunOnThread.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/main/ContactListWidgetItem.h"
#include "ui/widgets/ElidedButton.h"

#include <QDebug>
#include <QListWidget>
#include <QSet>
#include <QSignalBlocker>

namespace {

// Filters the contact list while the user types and adds rows for users the server finds.
// onSearchEdited applies the local filter; the search button sends the first query and sets
// serverSearchMode, after which edits start searchTimer instead. Answers reach onSearchComplete,
// which replaces the previous result rows. Such rows are recognised by their chat's Initial
// status, so no separate list of them is kept.
constexpr int minServerSearchLength = 2;

// Rows of users found by the server search.
bool isSearchResult(QListWidgetItem *item)
{
    auto *row = dynamic_cast<ContactListWidgetItem *>(item);
    if (!row)
        return false;
    const QSharedPointer<Chat> chat = row->getContactData();
    // A row without a chat counts as a result too, so it is removed with them.
    return !chat || chat->getStatus() == Chat::Initial;
}

void removeSearchResults(QListWidget *list)
{
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        // Deferred deletion leaves the row numbers unchanged during the loop. The rows therefore
        // stay in the list until control returns to the event loop.
        if (isSearchResult(item))
            static_cast<ContactListWidgetItem *>(item)->deleteLater();
    }
}

} // namespace

void MainWindow::onSearchEdited(QString text)
{
    if (!text.isEmpty()) {
        // addContactToList reads this property to decide whether a new row must be filtered.
        contactList->setProperty("searchMode", true);
        contactList->setProperty("searchStr", text);
        searchButton->show();
        if (serverSearchMode) {
            searchButton->setText(tr("Searching..."));
            searchTimer->start();
        } else {
            searchButton->setText(tr("Search in Zelvo"));
        }
    } else {
        searchButton->hide();
        contactList->setProperty("searchMode", false);
        contactList->setProperty("searchStr", QString());
        clearSearch();
    }
    localSearch(text);
    contactList->sortItems(Qt::DescendingOrder);
}

void MainWindow::onSearchButtonClicked()
{
    const QString text = searchLine->text();
    if (text.size() < minServerSearchLength)
        return;
    searchButton->setText(tr("Searching..."));
    // Set before the signal, because onSearchComplete ignores answers that come while this is
    // false.
    serverSearchMode = true;
    emit searchButtonClicked(text);
}

void MainWindow::startServerSearch()
{
    // Reads the text as it is now, not as it was when the search was scheduled.
    const QString text = searchLine->text();
    if (text.size() >= minServerSearchLength)
        emit searchButtonClicked(text);
}

void MainWindow::onSearchComplete(QList<QSharedPointer<User>> users)
{
    qCDebug(lcUi) << "User search answered";
    // An answer that arrives after the search was cleared is dropped.
    if (!serverSearchMode)
        return;
    searchButton->setText(tr("Search in Zelvo"));
    removeSearchResults(contactList);

    // A user who already has a row (a request made from an earlier result, say) keeps
    // that one row.
    QSet<uint> listed;
    for (int row = 0; row < contactList->count(); ++row) {
        auto *item = dynamic_cast<ContactListWidgetItem *>(contactList->item(row));
        const QSharedPointer<Chat> chat = item ? item->getContactData() : QSharedPointer<Chat>();
        // Old result rows are still in the list, waiting for deletion. If user 8 is found twice in
        // a row, counting the old row would leave that user with none.
        if (chat && !chat->isGroup() && !isSearchResult(item))
            listed.insert(chat->getUserId());
    }
    {
        const QSignalBlocker blocker(contactList);
        for (const QSharedPointer<User> &user : qAsConst(users)) {
            if (!user || listed.contains(user->getId()))
                continue;
            // A temporary chat on the GUI thread, held by its row and any window opened on it.
            const QSharedPointer<Chat> chat(new Chat(user), Utils::deleteLaterDeleter);
            auto *item = new ContactListWidgetItem(contactList);
            connect(item, &ContactListWidgetItem::needResort, this, &MainWindow::sortList, Qt::QueuedConnection);
            item->setData(Qt::FontRole, font());
            item->setContactData(chat);
        }
    }
    contactList->sortItems(Qt::DescendingOrder);
}

// Leaves the text field alone; onContactListReceived relies on that to filter the new list.
void MainWindow::clearSearch()
{
    removeSearchResults(contactList);
    searchTimer->stop();
    serverSearchMode = false;
}

void MainWindow::localSearch(QString text)
{
    for (int row = 0; row < contactList->count(); ++row) {
        QListWidgetItem *item = contactList->item(row);
        auto *contact = dynamic_cast<ContactListWidgetItem *>(item);
        // Items of another type are not filtered and stay visible.
        item->setHidden(contact && !contact->containsString(text));
    }
    // onSearchEdited sorts after this method returns, so selecting in a later turn picks the top
    // row of the final order.
    if (!text.isEmpty())
        queueOnThreadOf(this, [this] { selectFirst(); });
    qCDebug(lcUi) << "End local search";
}

// With every row hidden the selection is left empty.
void MainWindow::selectFirst()
{
    contactList->clearSelection();
    for (int row = 0; row < contactList->count(); ++row) {
        if (!contactList->item(row)->isHidden()) {
            contactList->setCurrentRow(row);
            return;
        }
    }
}
