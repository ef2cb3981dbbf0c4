/*
 * Lists the account's devices in a tree and offers actions on them through a context menu. The
 * rows are built from User in onDevicesUpdated and found again by the device id stored in them.
 * The window changes no device itself: menu actions and name edits leave it as signals. Since
 * itemChanged is taken as a rename by the user, code here that writes to rows in the tree blocks
 * the tree's signals first. menuDeviceId carries the device under the pointer from the menu
 * request to the action.
 */
#include "ui/dialogs/DevicesWindow.h"

#include "core/Device.h"
#include "core/Logging.h"
#include "core/User.h"
#include "ui/dialogs/SecureInputDialog.h"

#include <QDateTime>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QSize initialSize(1200, 600);

// Seconds since 1970, shown in local time.
QString timeText(quint32 seconds)
{
    return QDateTime::fromSecsSinceEpoch(qint64(seconds)).toString(QStringLiteral("dd-MM-yyyy hh:mm:ss"));
}

} // namespace

DevicesWindow::DevicesWindow(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(windowFlags() | Qt::Window);
    resize(initialSize);

    deviceTree = new QTreeWidget(this);
    deviceTree->setColumnCount(ColumnCount);
    deviceTree->setHeaderLabels({tr("Device ID"), tr("Activity"), tr("Logged in"), tr("Device name"),
                                 tr("Device info"), tr("Last device IP"), tr("Last login time"), tr("Created")});
    deviceTree->setRootIsDecorated(false);
    deviceTree->setContextMenuPolicy(Qt::CustomContextMenu);
    deviceTree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    deviceTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    deviceTree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Nothing starts an edit by itself; onTreeWidgetItemDoubleClicked opens the editor, for the
    // name column only.
    deviceTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    deviceTree->setWordWrap(true);
    // fitColumns shares out the width, so no section may stretch on its own.
    deviceTree->header()->setStretchLastSection(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(deviceTree);

    deviceMenu = new QMenu(this);
    deleteAction = deviceMenu->addAction(tr("Delete device"));
    logOutAction = deviceMenu->addAction(tr("Log device out"));
    lockAction = deviceMenu->addAction(tr("Lock device"));
    unlockAction = deviceMenu->addAction(tr("Unlock device"));
    preventNewDevicesAction = deviceMenu->addAction(tr("Prevent adding new devices to account"));
    preventNewDevicesAction->setCheckable(true);
    // The entry says the opposite of the setting: checked means new devices are not allowed.
    preventNewDevicesAction->setChecked(!User::getAllowNewDevices());

    connect(deviceTree, &QWidget::customContextMenuRequested, this, &DevicesWindow::onContextMenuRequest);
    connect(deviceTree, &QTreeWidget::itemDoubleClicked, this, &DevicesWindow::onTreeWidgetItemDoubleClicked);
    connect(deviceTree, &QTreeWidget::itemChanged, this, &DevicesWindow::onItemChanged);
    connect(deleteAction, &QAction::triggered, this,
            [this] { runPasswordAction(tr("Delete deivce"), &DevicesWindow::deleteDevice); });
    connect(logOutAction, &QAction::triggered, this, [this] {
        runQuestionAction(tr("Do you want to Log device out on device %0"), &DevicesWindow::closeSessionDevice);
    });
    connect(lockAction, &QAction::triggered, this,
            [this] { runPasswordAction(tr("Lock deivce"), &DevicesWindow::lockDevice); });
    connect(unlockAction, &QAction::triggered, this,
            [this] { runQuestionAction(tr("Do you want to unlock device %0\n"), &DevicesWindow::unlockDevice); });
    // triggered comes from the user's click and not from setChecked, so resetting the mark in code
    // sends nothing.
    connect(preventNewDevicesAction, &QAction::triggered, this, [this](bool checked) { onPreventNewDevices(checked); });
    connect(deviceTree, &QTreeWidget::itemExpanded, this, [this] { deviceTree->resizeColumnToContents(CreatedColumn); });
}

void DevicesWindow::onDevicesUpdated()
{
    // The rows are rebuilt from nothing. menuDeviceId holds an id and no item pointer, so it
    // survives this even while the menu or a prompt is open.
    const QSignalBlocker blocker(deviceTree);
    deviceTree->clear();
    preventNewDevicesAction->setChecked(!User::getAllowNewDevices());

    const quint32 myDeviceId = User::getMyDeviceId();
    const QHash<quint32, QSharedPointer<Device>> devices = User::getMyDevices();
    for (const QSharedPointer<Device> &device : devices) {
        if (!device)
            continue;
        QString idText = QString::number(device->getId());
        if (device->getId() == myDeviceId)
            idText += tr(" (Current device)");
        else if (device->getLocked())
            idText += tr(" (Locked)");

        auto *item = new QTreeWidgetItem;
        item->setText(IdColumn, idText);
        // The raw id and, below, the locked state are kept as user data, because the texts are
        // translated and decorated; findRow, the menu and the rename read them from there.
        item->setData(IdColumn, Qt::UserRole, device->getId());
        item->setText(ActivityColumn, device->getOnline() ? tr("online") : tr("offline"));
        item->setData(ActivityColumn, Qt::UserRole, device->getLocked());
        item->setText(LoggedInColumn, device->getLoggedIn() ? tr("Yes") : tr("No"));
        item->setText(NameColumn, device->getName());
        item->setText(InfoColumn, device->getDescription());
        item->setText(IpColumn, device->getIp());
        const quint32 lastLogin = device->getLastAuthorizeTime();
        item->setText(LastLoginColumn, lastLogin != 0 ? timeText(lastLogin) : QString());
        item->setText(CreatedColumn, timeText(device->getCreationTime()));
        // Without this flag editItem would not open an editor; it holds for the whole row, hence
        // the column test on double click.
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        deviceTree->addTopLevelItem(item);
    }
    fitColumns();
}

void DevicesWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitColumns();
}

// Gives the description column what the others leave, wrapping its text if needed. Example: the
// others take 900, the longest word 150, the frame 1 on each side, with no scroll bar. The window
// then gets a minimum width of 1052. In a tree 1200 wide, room is 1198 - 900 = 298, so a
// description measuring 500 is narrowed to 298 and wrapped.
void DevicesWindow::fitColumns()
{
    // The wrapped heights are item data: no itemChanged may come of them.
    const QSignalBlocker blocker(deviceTree);
    // Fonts and margins measured below are right only once the style is applied.
    deviceTree->ensurePolished();
    // Hints left by an earlier pass would be measured in place of the text.
    for (int i = 0; i < deviceTree->topLevelItemCount(); ++i)
        deviceTree->topLevelItem(i)->setSizeHint(InfoColumn, QSize());
    QHeaderView *header = deviceTree->header();
    header->resizeSections(QHeaderView::ResizeToContents);
    int others = 0;
    for (int column = 0; column < ColumnCount; ++column) {
        if (column != InfoColumn)
            others += header->sectionSize(column);
    }
    const int margin = 2 * (deviceTree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, deviceTree) + 1);
    const QFontMetrics metrics(deviceTree->font());
    // The column can shrink to its title or its longest word, which wrapping does not break.
    int narrowest = header->fontMetrics().horizontalAdvance(deviceTree->headerItem()->text(InfoColumn))
                    + 2 * deviceTree->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int i = 0; i < deviceTree->topLevelItemCount(); ++i) {
        const QString text = deviceTree->topLevelItem(i)->text(InfoColumn);
        for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            narrowest = qMax(narrowest, metrics.horizontalAdvance(word) + margin);
    }
    const int scrollBar = deviceTree->verticalScrollBar()->isVisible() ? deviceTree->verticalScrollBar()->width() : 0;
    // 1200 holds every column where the font is narrow; where it is not, the window may not get
    // narrower than the columns with the description wrapped.
    const int needed = others + narrowest + 2 * deviceTree->frameWidth() + scrollBar;
    // A new minimum can resize the window and lead back here through resizeEvent; skipping an
    // equal value avoids needless rounds.
    if (minimumWidth() != needed)
        setMinimumWidth(needed);

    // The tree's own width: its viewport follows only once the tree has handled its resize.
    const int room = deviceTree->contentsRect().width() - scrollBar - others;
    // The descriptions fit on one line; the hints stay cleared.
    if (header->sectionSize(InfoColumn) <= room)
        return;
    const int width = qMax(room, narrowest);
    header->resizeSection(InfoColumn, width);
    // The tree measures rows without wrapping: each row is told the height of its wrapped text.
    for (int i = 0; i < deviceTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = deviceTree->topLevelItem(i);
        // The height of 1 << 20 is only a generous bound, so the width alone decides the wrapping.
        const QRect wrapped = metrics.boundingRect(QRect(0, 0, width - margin, 1 << 20), Qt::TextWordWrap,
                                                   item->text(InfoColumn));
        item->setSizeHint(InfoColumn, QSize(width, wrapped.height() + 2));
    }
}

// Clicking the entry has already flipped its mark, so after a refusal it is set back to what User
// says.
void DevicesWindow::onErrorDeviceUpdated()
{
    preventNewDevicesAction->setChecked(!User::getAllowNewDevices());
    QMessageBox box(QMessageBox::Information, tr("Something went wrong"), tr("Incorrect password. Please try again."),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void DevicesWindow::clear()
{
    const QSignalBlocker blocker(deviceTree);
    deviceTree->clear();
}

QTreeWidgetItem *DevicesWindow::findRow(qlonglong id) const
{
    for (int i = 0; i < deviceTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = deviceTree->topLevelItem(i);
        if (item->data(IdColumn, Qt::UserRole).toLongLong() == id)
            return item;
    }
    return nullptr;
}

void DevicesWindow::setDeviceActivity(qlonglong id, bool online)
{
    const QSignalBlocker blocker(deviceTree);
    QTreeWidgetItem *item = findRow(id);
    if (!item)
        return;
    item->setText(ActivityColumn, online ? tr("online") : tr("offline"));
    // Online implies logged in; going offline says nothing about the session, so that column
    // stays.
    if (online)
        item->setText(LoggedInColumn, tr("Yes"));
}

void DevicesWindow::setDeviceSess(qlonglong id, bool loggedIn)
{
    const QSignalBlocker blocker(deviceTree);
    if (QTreeWidgetItem *item = findRow(id))
        item->setText(LoggedInColumn, loggedIn ? tr("Yes") : tr("No"));
}

void DevicesWindow::onContextMenuRequest(QPoint pos)
{
    QTreeWidgetItem *item = deviceTree->itemAt(pos);
    bool locked = true;
    // Over no row the device entries act on nothing: a remembered id would let
    // them reach a device the user did not point at.
    menuDeviceId = item ? item->data(IdColumn, Qt::UserRole).toLongLong() : -1;
    if (item)
        locked = item->data(ActivityColumn, Qt::UserRole).toBool();

    // -1 means no row was hit. The device in use cannot be deleted, logged out or locked from its
    // own list.
    const bool other = menuDeviceId != -1 && menuDeviceId != qint64(User::getMyDeviceId());
    deleteAction->setEnabled(other);
    logOutAction->setEnabled(other);
    lockAction->setEnabled(other && !locked);
    unlockAction->setEnabled(other && locked);
    preventNewDevicesAction->setEnabled(true);

    // itemAt and this mapping both use viewport coordinates, which leave out the header.
    deviceMenu->exec(deviceTree->viewport()->mapToGlobal(pos));
}

void DevicesWindow::onTreeWidgetItemDoubleClicked(QTreeWidgetItem *item, int column)
{
    if (item && column == NameColumn)
        deviceTree->editItem(item, column);
}

void DevicesWindow::onItemChanged(QTreeWidgetItem *item)
{
    if (!item)
        return;
    // Sent for whatever change the tree reports, so a write to a row without a QSignalBlocker
    // would go out as a rename.
    emit changeDeviceName(item->data(IdColumn, Qt::UserRole).toULongLong(), item->text(NameColumn));
}

// Returns false on cancel and then leaves password and length untouched. On success the caller
// passes the buffer on with its signal; it is not freed in this class.
bool DevicesWindow::askPassword(const QString &title, char **password, int *length)
{
    // On the stack: leaving this function wipes its field.
    SecureInputDialog prompt(this);
    prompt.setWindowModality(Qt::WindowModal);
    prompt.setTexts(title, tr("Enter your password to confirm this action"));
    if (prompt.exec() != QDialog::Accepted)
        return false;
    *length = prompt.getSecureValue(password);
    return true;
}

void DevicesWindow::runPasswordAction(const QString &title, void (DevicesWindow::*signal)(uint, char *, int))
{
    if (menuDeviceId == -1)
        return;
    // Taken before the prompt runs its event loop, so the signal names the device the user was
    // asked about.
    const uint id = uint(menuDeviceId);
    char *password = nullptr;
    int length = 0;
    if (askPassword(title, &password, &length))
        emit(this->*signal)(id, password, length);
}

void DevicesWindow::runQuestionAction(const QString &question, void (DevicesWindow::*signal)(uint))
{
    if (menuDeviceId == -1)
        return;
    const uint id = uint(menuDeviceId);
    // arg replaces %0 with the id. The default button is No, so Enter alone does nothing.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Zelvo"), question.arg(id),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes)
        emit(this->*signal)(id);
}

void DevicesWindow::onPreventNewDevices(bool checked)
{
    // checked is the state after the click. Allowing new devices again asks for no password, hence
    // the null buffer and length 0.
    if (!checked) {
        emit lockAllDevices(false, nullptr, 0);
        return;
    }
    char *password = nullptr;
    int length = 0;
    if (askPassword(tr("Prevent adding new devices to account"), &password, &length)) {
        emit lockAllDevices(true, password, length);
        return;
    }
    // Cancelled: nothing changed on the server, so the entry must not say otherwise.
    qCDebug(lcUi) << "DevicesWindow: preventing new devices cancelled";
    preventNewDevicesAction->setChecked(!User::getAllowNewDevices());
}
