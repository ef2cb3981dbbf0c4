/*
 * Lets the user pick contacts for a group chat by moving them between a list of rows and a strip
 * of chips. Contacts come in through addItem; a click on a row moves its chat into chosenChats and
 * makes a chip, and a click on the chip undoes this. chosenChats is the real selection, while
 * chips carry only a user id. Accepting emits the ids and title first and only then empties the
 * selection, since returning the chips clears it.
 */
#include "ui/main/CreateChatWindow.h"

#include "client/Chat.h"
#include "core/RunOnThread.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/widgets/ShellDialog.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/main/ContactItemDelegate.h"
#include "ui/main/ContactListWidgetItem.h"
#include "ui/widgets/FlowLayout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegExpValidator>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// ContactListWidgetItem::activityIconPath tests the same id, so the two must change together.
constexpr quint32 serviceAccountId = 1;

} // namespace

CreateChatWindow::CreateChatWindow(QWidget *parent, bool addUsers)
    : QDialog(parent)
{
    setProperty("type", "blue");
    setShellDialogFlags(this);

    candidateList = new QListWidget;
    candidateList->setContextMenuPolicy(Qt::CustomContextMenu);
    candidateList->setItemDelegate(new QStyledItemDelegate(candidateList));
    candidateList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wide enough for the two 16 pixel icons that concatenateIcons puts side by side.
    candidateList->setIconSize(QSize(32, 32));
    connect(candidateList, &QListWidget::clicked, this, &CreateChatWindow::addToChat);

    chipLayout = new FlowLayout(-1, -1, -1);
    chipLayout->setContentsMargins(10, 0, 10, 10);

    auto *okButton = new QPushButton(addUsers ? tr("Add users") : tr("Create chat"));
    okButton->setProperty("type", "basic");
    connect(okButton, &QPushButton::clicked, this, &CreateChatWindow::accept);
    auto *cancelButton = new QPushButton(tr("Cancel"));
    cancelButton->setProperty("type", "basic");
    connect(cancelButton, &QPushButton::clicked, this, &CreateChatWindow::reject);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(10, 10, 10, 10);
    buttonRow->addWidget(okButton);
    buttonRow->addWidget(cancelButton);

    auto *label = new QLabel(tr("Select some users to start a group chat with"));
    label->setAlignment(Qt::AlignCenter);

    titleEdit = new QLineEdit;
    titleEdit->setObjectName(QStringLiteral("titleEdit"));
    titleEdit->setValidator(new QRegExpValidator(ContactItemDelegate::namePattern(), titleEdit));
    titleEdit->setPlaceholderText(tr("Chat title"));
    // When adding users the field stays hidden and empty, so createChat carries an empty name.
    titleEdit->setVisible(!addUsers);

    auto *searchLine =
        new ClearLineEdit(Utils::getScaledIcon(QStringLiteral(":/icons/close_widget.png"), QSize(16, 16)));
    searchLine->setCustomPlaceHolderText(tr("Search"));
    searchLine->setObjectName(QStringLiteral("searchLine"));
    searchLine->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(searchLine, &QLineEdit::textChanged, this, &CreateChatWindow::onSearchEdited);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addWidget(titleEdit);
    layout->addWidget(searchLine);
    layout->addLayout(chipLayout);
    layout->addWidget(candidateList);
    layout->addLayout(buttonRow);
    layout->setContentsMargins(0, 10, 0, 0);

    resize(400, 600);
}

ContactListWidgetItem *CreateChatWindow::rowAt(int row) const
{
    return dynamic_cast<ContactListWidgetItem *>(candidateList->item(row));
}

// The stored pointer turns null when a row deletes itself, and the id is compared again in case
// the row's chat no longer belongs to this user.
ContactListWidgetItem *CreateChatWindow::rowOfUser(quint32 userId) const
{
    ContactListWidgetItem *item = rowsByUser.value(userId);
    const QSharedPointer<Chat> chat = item ? item->getContactData() : QSharedPointer<Chat>();
    return chat && chat->getUserId() == userId ? item : nullptr;
}

// The chat must not be null. The new row is visible; hiding it is up to the caller.
ContactListWidgetItem *CreateChatWindow::addRow(const QSharedPointer<Chat> &chat)
{
    auto *item = new ContactListWidgetItem(candidateList);
    item->setContactData(chat);
    rowsByUser.insert(chat->getUserId(), item);
    return item;
}

QPushButton *CreateChatWindow::chipOfUser(quint32 userId) const
{
    for (int i = 0; i < chipLayout->count(); ++i) {
        auto *chip = qobject_cast<QPushButton *>(chipLayout->itemAt(i)->widget());
        if (chip && chip->property("id").toUInt() == userId)
            return chip;
    }
    return nullptr;
}

// The caller keeps the chat in chosenChats; removeFromChat finds it there through the id property.
void CreateChatWindow::addChip(quint32 userId, const QSharedPointer<Chat> &chat)
{
    auto *chip = new QPushButton(chat->getName(), this);
    chip->setProperty("type", "basic");
    chip->setProperty("id", QVariant(uint(userId)));
    connect(chip, &QPushButton::clicked, this, &CreateChatWindow::removeFromChat);
    chipLayout->addWidget(chip);
}

void CreateChatWindow::sortRows()
{
    candidateList->sortItems(Qt::DescendingOrder);
}

void CreateChatWindow::queueSort()
{
    // A received list offers every contact in turn: sorting after each would grow with the
    // square of the list.
    if (sortQueued)
        return;
    sortQueued = true;
    queueOnThreadOf(
        this,
        [this] {
            // Cleared before sorting, so contacts offered from now on can queue the next sort.
            sortQueued = false;
            sortRows();
        });
}

void CreateChatWindow::addItem(QSharedPointer<Chat> chat)
{
    if (!chat || chat->isGroup())
        return;
    const quint32 userId = chat->getUserId();
    if (userId == serviceAccountId || userId == User::getMyId())
        return;

    // An update of a contact already offered binds its row or chip to the chat anew:
    // one row per user, as in the contact list.
    if (chosenChats.contains(userId)) {
        chosenChats.insert(userId, chat);
        // After clear() a chosen user has no chip, so it is built anew here.
        if (QPushButton *chip = chipOfUser(userId))
            chip->setText(chat->getName());
        else
            addChip(userId, chat);
    } else if (ContactListWidgetItem *row = rowOfUser(userId)) {
        row->setContactData(chat);
    } else {
        // A new row is checked against filteredIds only; status and search text are applied by
        // onSearchEdited and resort.
        addRow(chat)->setHidden(filteredIds.contains(userId));
    }
    queueSort();
}

// The properties and the hidden flags must be set before sortRows, because the row comparison
// reads both. With an empty text containsString matches every bound row, which leaves the active,
// unfiltered ones.
void CreateChatWindow::onSearchEdited(QString text)
{
    candidateList->setProperty("searchMode", !text.isEmpty());
    candidateList->setProperty("searchStr", text.isEmpty() ? QString() : text);
    for (int row = 0; row < candidateList->count(); ++row) {
        ContactListWidgetItem *item = rowAt(row);
        const QSharedPointer<Chat> chat = item ? item->getContactData() : QSharedPointer<Chat>();
        const bool shown = chat && item->containsString(text) && !filteredIds.contains(chat->getUserId())
            && chat->getStatus() == Chat::Active;
        candidateList->item(row)->setHidden(!shown);
    }
    sortRows();
}

void CreateChatWindow::resort()
{
    for (int row = 0; row < candidateList->count(); ++row) {
        ContactListWidgetItem *item = rowAt(row);
        const QSharedPointer<Chat> chat = item ? item->getContactData() : QSharedPointer<Chat>();
        const bool shown = chat && !filteredIds.contains(chat->getUserId()) && chat->getStatus() == Chat::Active;
        candidateList->item(row)->setHidden(!shown);
    }
    sortRows();
}

void CreateChatWindow::setFilteredIds(const QList<quint32> &ids)
{
    // Kept as well as applied, because addItem checks rows offered later against it.
    filteredIds = ids;
    for (int row = 0; row < candidateList->count(); ++row) {
        ContactListWidgetItem *item = rowAt(row);
        const QSharedPointer<Chat> chat = item ? item->getContactData() : QSharedPointer<Chat>();
        candidateList->item(row)->setHidden(chat && ids.contains(chat->getUserId()));
    }
}

void CreateChatWindow::addToChat(QModelIndex index)
{
    ContactListWidgetItem *item = rowAt(index.row());
    const QSharedPointer<Chat> chat = item ? item->getContactData() : QSharedPointer<Chat>();
    if (!chat || chat->getStatus() != Chat::Active)
        return;
    // takeItem gives up the list's ownership, so the row is deleted at the end. The local shared
    // pointer keeps the chat alive meanwhile.
    candidateList->takeItem(index.row());
    const quint32 userId = chat->getUserId();
    rowsByUser.remove(userId);
    chosenChats.insert(userId, chat);
    addChip(userId, chat);
    delete item;
}

void CreateChatWindow::removeFromChat()
{
    // Works only as a slot of a chip's clicked signal; a direct call has no sender and does
    // nothing.
    auto *chip = qobject_cast<QPushButton *>(sender());
    if (!chip)
        return;
    const quint32 userId = chip->property("id").toUInt();
    if (const QSharedPointer<Chat> chat = chosenChats.value(userId))
        addRow(chat);
    chosenChats.remove(userId);
    // The chip is still emitting clicked, so it may only be deleted later, and it is hidden to
    // vanish at once. When returnAllChips makes the click, the layout item is already taken and
    // removeWidget finds nothing.
    chipLayout->removeWidget(chip);
    chip->hide();
    chip->deleteLater();
    sortRows();
}

// click() runs removeFromChat at once, which gives the row back. Taking the layout item first
// makes the loop advance and leaves the item to be deleted here.
void CreateChatWindow::returnAllChips()
{
    while (QLayoutItem *item = chipLayout->takeAt(0)) {
        if (auto *chip = qobject_cast<QPushButton *>(item->widget()))
            chip->click();
        delete item;
    }
    // Also drops chosen users without a chip, as clear() can leave them.
    chosenChats.clear();
}

void CreateChatWindow::reset()
{
    titleEdit->clear();
    returnAllChips();
}

// The chips go without a click, so removeFromChat does not run and chosenChats survives.
void CreateChatWindow::clear()
{
    candidateList->clear();
    rowsByUser.clear();
    while (QLayoutItem *item = chipLayout->takeAt(0)) {
        if (QWidget *chip = item->widget()) {
            chip->hide();
            chip->deleteLater();
        }
        delete item;
    }
}

void CreateChatWindow::accept()
{
    // Copied first, because returnAllChips empties chosenChats while getChatIds still has to
    // answer later. Map keys are sorted: choosing 7 and then 3 gives 3, 7.
    chosenIds = chosenChats.keys();
    // With nobody chosen the dialog stays open and nothing is emitted.
    if (chosenChats.isEmpty())
        return;
    // simplified() trims the title and collapses inner white space: "  My   chat " becomes "My
    // chat". An empty title is passed on too.
    emit createChat(chosenIds, titleEdit->text().simplified());
    titleEdit->clear();
    returnAllChips();
    // QDialog's own accept() hides and closes without a close event, which would reject.
    QDialog::accept();
}

// Drops the selection but leaves chosenIds untouched.
void CreateChatWindow::reject()
{
    titleEdit->clear();
    returnAllChips();
    QDialog::reject();
}
