/*
 * Lists the other users with a check box each and writes the ticks back to them on OK. The
 * constructor asks the network manager for the users, and updateList() fills the list when the
 * reply comes. Each row holds a weak pointer to its user, which search() and saveSettings()
 * resolve again when they need it, so the dialog keeps no user alive. Searching just hides rows,
 * so their ticks are kept and saved as well.
 */
#include "ui/dialogs/SelectUserWidget.h"

#include "client/NetworkManager.h"
#include "core/RunOnThread.h"
#include "core/User.h"
#include "ui/dialogs/MyQListWidgetItem.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

// Null when the user has been destroyed since the row was made; callers must test it.
QSharedPointer<User> userOf(const QListWidgetItem *item)
{
    return item->data(Qt::UserRole).value<QWeakPointer<User>>().toStrongRef();
}

} // namespace

SelectUserWidget::SelectUserWidget(QWidget *parent)
    : QDialog(parent)
{
    NetworkManager *network = NetworkManager::instance();
    // Connected before the list is requested, so the reply cannot arrive unheard.
    connect(network, &NetworkManager::replyUserList, this, &SelectUserWidget::updateList);
    connect(this, &SelectUserWidget::updateUserList, network, &NetworkManager::setUsersForbiddenToDisplayImagesFrom);
    queueOnThreadOf(network, [network] { network->getUserListAsync(); });

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *searchEdit = new QLineEdit(this);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchEdit->setPlaceholderText(tr("Search"));
    auto *selectAllBox = new QCheckBox(tr("Select all"), this);
    userList = new QListWidget(this);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(searchEdit);
    layout->addSpacing(20);
    layout->addWidget(selectAllBox);
    layout->addWidget(userList);
    layout->addWidget(buttonBox);

    connect(searchEdit, &QLineEdit::textChanged, this, &SelectUserWidget::search);
    connect(selectAllBox, &QCheckBox::toggled, this, &SelectUserWidget::onSelectAll);
    // Slots run in the order they were connected: the ticks are saved before accept() ends the
    // dialog's run.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &SelectUserWidget::saveSettings);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(userList, &QListWidget::itemChanged, this, [this] { userList->sortItems(Qt::AscendingOrder); });

    setMinimumHeight(500);
}

// Rebuilds the whole list at each reply, taking the ticks from the users' current flags.
void SelectUserWidget::updateList(QHash<quint32, QWeakPointer<User>> users)
{
    userList->clear();
    // With signals off the itemChanged sort cannot run while rows go in; one sort at the end
    // orders them.
    userList->blockSignals(true);
    const quint32 myId = User::getMyId();
    for (auto it = users.cbegin(); it != users.cend(); ++it) {
        const QSharedPointer<User> user = it.value().toStrongRef();
        // Leaves out users that are already gone and the account's own entry.
        if (!user || user->getId() == myId)
            continue;
        auto *item = new MyQListWidgetItem(user->getName());
        item->setData(Qt::CheckStateRole, user->getAllowAutoloadImageFromUrl() ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, QVariant::fromValue(it.value()));
        item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsSelectable);
        userList->addItem(item);
    }
    userList->blockSignals(false);
    userList->sortItems(Qt::AscendingOrder);
}

void SelectUserWidget::search(QString search_str)
{
    for (int i = 0; i < userList->count(); ++i) {
        QListWidgetItem *item = userList->item(i);
        if (search_str.isEmpty()) {
            item->setHidden(false);
            continue;
        }
        const QSharedPointer<User> user = userOf(item);
        // Matches login or nickname in either case. A row whose user is gone matches nothing, so
        // it stays hidden until the search text is empty again.
        const bool match = user
            && (user->getLogin().contains(search_str, Qt::CaseInsensitive)
                || user->getNickname().contains(search_str, Qt::CaseInsensitive));
        item->setHidden(!match);
    }
}

void SelectUserWidget::onSelectAll(bool value)
{
    // Without the blocker each new tick would trigger the itemChanged sort, which could move rows
    // under the running index, so that some were visited twice and others missed.
    const QSignalBlocker blocker(userList);
    for (int i = 0; i < userList->count(); ++i)
        userList->item(i)->setCheckState(value ? Qt::Checked : Qt::Unchecked);
}

void SelectUserWidget::saveSettings()
{
    for (int i = 0; i < userList->count(); ++i) {
        const QListWidgetItem *item = userList->item(i);
        if (const QSharedPointer<User> user = userOf(item))
            user->setAllowAutoloadImageFromUrl(item->data(Qt::CheckStateRole).toInt() != 0);
    }
    // Sent after the loop, so the flags are all written before the network manager is told to use
    // them.
    emit updateUserList();
}
