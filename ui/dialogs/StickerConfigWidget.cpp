/*
 * Shows the sticker packs as rows that can be dragged, and reports the installed ones when the
 * user confirms. The first onStickersInit() builds the controls; until then rowsLayout and
 * rowsArea are null, so code that can run earlier tests built or the pointer. The layout is the
 * one list of rows: sorting, lookup and the final id list all walk it, so its order is the order
 * reported. Install clicks and drags change only the rows. DONE emits the ids, while rejecting the
 * dialog runs onStickersUpdated(), which reloads the rows from the manager's records.
 */
#include "ui/dialogs/StickerConfigWidget.h"

#include "core/Logging.h"
#include "ui/dialogs/StickerConfigItemWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Gives null for an index out of range as well as for an item that is not a pack row, so callers
// must test the result.
StickerConfigItemWidget *rowAt(QBoxLayout *layout, int index)
{
    QLayoutItem *item = layout->itemAt(index);
    return item ? qobject_cast<StickerConfigItemWidget *>(item->widget()) : nullptr;
}

int indexOfRow(QBoxLayout *layout, uint id)
{
    for (int i = 0; i < layout->count(); ++i) {
        const StickerConfigItemWidget *row = rowAt(layout, i);
        if (row && row->getId() == id)
            return i;
    }
    return -1;
}

// Takes the row at from out and puts it in at to.
void moveRow(QBoxLayout *layout, int from, int to)
{
    // takeAt closes the gap before the insertion, so the target index counts in the shortened
    // layout: in A B C, moving 2 to 0 gives C A B. The item moves whole, and its row widget is
    // neither deleted nor rebuilt.
    QLayoutItem *item = layout->takeAt(from);
    layout->insertItem(to, item);
}

} // namespace

StickerConfigWidget::StickerConfigWidget(QWidget *parent)
    : QDialog(parent)
{
    setProperty("type", "white");
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

bool StickerConfigWidget::compareStickerPack(const StickerConfigItemWidget *first,
                                             const StickerConfigItemWidget *second) const
{
    // Within one group the smaller order comes first. Equal orders give false both ways round, so
    // such rows keep their places when sorted.
    if (first->getIsInstalled() == second->getIsInstalled())
        return first->getOrder() > second->getOrder();
    // Exactly one of the two is installed here, so the first goes below only when it is the one
    // that is not.
    return !first->getIsInstalled();
}

void StickerConfigWidget::onStickersInit(StickerManager::PackMap map)
{
    if (!built) {
        build(map);
        return;
    }
    // Packs published since the first announcement (the first one may come before any
    // account's list) get their rows; the table never drops a pack, so no row goes.
    QList<QSharedPointer<StickerManager::StickerPack>> arrived;
    for (const QSharedPointer<StickerManager::StickerPack> &pack : qAsConst(map)) {
        if (pack && indexOfRow(rowsLayout, pack->id) < 0)
            arrived << pack;
    }
    // In id order, as the map's own order is none.
    std::sort(arrived.begin(), arrived.end(), [](const auto &a, const auto &b) { return a->id < b->id; });
    for (const QSharedPointer<StickerManager::StickerPack> &pack : qAsConst(arrived))
        addRow(pack);
    // New rows may be wider than the old ones, and the area cannot scroll sideways to show them.
    if (!arrived.isEmpty())
        rowsArea->setMinimumWidth(rowsArea->widget()->sizeHint().width() + 20);
    // The new rows stand at the end so far; this sorts them in. It also discards install marks and
    // drags not yet confirmed with DONE, as every row is reloaded.
    onStickersUpdated();
}

void StickerConfigWidget::addRow(const QSharedPointer<StickerManager::StickerPack> &pack)
{
    // The dialog is only the row's first parent: the row passes to the scrolled widget as soon as
    // rowsLayout is that widget's layout.
    auto *row = new StickerConfigItemWidget(pack, this);
    rowsLayout->addWidget(row);
    connect(row, &StickerConfigItemWidget::moveButtonPressed, this, &StickerConfigWidget::onMoveButtonPressed);
    connect(row, &StickerConfigItemWidget::moveButtonReleased, this, &StickerConfigWidget::onMoveButtonReleased);
}

void StickerConfigWidget::build(const StickerManager::PackMap &map)
{
    built = true;

    auto *doneButton = new QPushButton(tr("DONE"), this);
    doneButton->setProperty("type", "link");
    doneButton->setCursor(Qt::PointingHandCursor);
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footerStickerConfigWidget"));
    footer->setProperty("type", "white");
    footer->setFixedHeight(60);
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 20, 10);
    footerLayout->addWidget(doneButton, 0, Qt::AlignRight);

    rowsLayout = new QVBoxLayout;
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    for (const QSharedPointer<StickerManager::StickerPack> &pack : map)
        addRow(pack);
    bubleSort(rowsLayout);

    rowsArea = new QScrollArea(this);
    rowsArea->setProperty("type", "white");
    rowsArea->setObjectName(QStringLiteral("customScroll"));
    auto *scrollBar = new QScrollBar(Qt::Vertical);
    scrollBar->setObjectName(QStringLiteral("customScrollBar"));
    rowsArea->setVerticalScrollBar(scrollBar);
    rowsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowsArea->setFrameShape(QFrame::NoFrame);
    rowsArea->setWidgetResizable(true);
    auto *content = new QWidget;
    content->setProperty("type", "white");
    content->setLayout(rowsLayout);
    rowsArea->setWidget(content);
    // With the horizontal scroll bar off, wider content would be cut off. A content width hint of
    // 300 gives a minimum of 320.
    rowsArea->setMinimumWidth(content->sizeHint().width() + 20);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("headerChatWidget"));
    header->setFixedHeight(50);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    auto *headerLabel = new QLabel(tr("STICKERS"), header);
    headerLabel->setObjectName(QStringLiteral("stickerHeaderConfigLabel"));
    headerLayout->addWidget(headerLabel, 0, Qt::AlignLeft);

    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 20, 0);
    mainLayout->setSpacing(0);
    mainLayout->addWidget(header, 0, Qt::AlignTop);
    mainLayout->addWidget(rowsArea);
    mainLayout->addWidget(footer, 0, Qt::AlignBottom);

    // Connected ahead of accept(), and slots run in the order of connection, so the ids go out
    // before the dialog closes.
    connect(doneButton, &QPushButton::clicked, this, &StickerConfigWidget::acceptChanges, Qt::DirectConnection);
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(this, &QDialog::rejected, this, &StickerConfigWidget::onStickersUpdated);
}

QList<StickerConfigItemWidget *> StickerConfigWidget::rows() const
{
    QList<StickerConfigItemWidget *> list;
    // Before the first build there is no layout to walk, and the list is empty.
    if (!rowsLayout)
        return list;
    for (int i = 0; i < rowsLayout->count(); ++i) {
        if (StickerConfigItemWidget *row = rowAt(rowsLayout, i))
            list << row;
    }
    return list;
}

void StickerConfigWidget::onStickersUpdated()
{
    if (!built)
        return;
    const QList<StickerConfigItemWidget *> all = rows();
    for (StickerConfigItemWidget *row : all)
        row->updatePackData();
    bubleSort(rowsLayout);
}

void StickerConfigWidget::resort()
{
    if (built)
        bubleSort(rowsLayout);
}

// Exchanges neighbours that compareStickerPack() finds in the wrong order. As many passes as items
// are enough for any starting order, since each pass carries the last of the unsorted rows to its
// final place. Installed rows with orders 3, 1, 2 become 1, 2, 3 in the first pass, and the other
// two change nothing.
void StickerConfigWidget::bubleSort(QBoxLayout *layout)
{
    const int count = layout->count();
    if (count < 2)
        return;
    for (int pass = 0; pass < count; ++pass) {
        for (int j = 0; j + 1 < count; ++j) {
            const StickerConfigItemWidget *upper = rowAt(layout, j);
            const StickerConfigItemWidget *lower = rowAt(layout, j + 1);
            if (upper && lower && compareStickerPack(upper, lower))
                moveRow(layout, j + 1, j);
        }
    }
}

// The orders are exchanged along with the places, because the next sort goes by order and not by
// position. With A at order 1 above B at order 2, dragging B onto A gives B, A in the layout; B
// then takes order 1 and A order 2.
void StickerConfigWidget::swapStickerPacks(QBoxLayout *layout, uint hoveredId, uint movingId)
{
    if (hoveredId == movingId || layout->count() < 2)
        return;
    const int hovered = indexOfRow(layout, hoveredId);
    const int moving = indexOfRow(layout, movingId);
    if (hovered < 0 || moving < 0)
        return;
    qCDebug(lcUi) << "swap" << hovered << moving;
    moveRow(layout, moving, hovered);
    // Both are looked up after the move: the first is the dragged row, the second is whichever row
    // now fills its old place.
    StickerConfigItemWidget *atHovered = rowAt(layout, hovered);
    StickerConfigItemWidget *atMoving = rowAt(layout, moving);
    const int order = atHovered->getOrder();
    atHovered->setOrder(atMoving->getOrder());
    atMoving->setOrder(order);
}

void StickerConfigWidget::acceptChanges()
{
    QList<quint32> ids;
    const QList<StickerConfigItemWidget *> all = rows();
    // A removed pack shows only by its id being absent; with nothing installed the list is emitted
    // empty.
    for (const StickerConfigItemWidget *row : all) {
        if (row->getIsInstalled())
            ids << row->getId();
    }
    emit changesAccepted(ids);
}

void StickerConfigWidget::onMoveButtonPressed(uint id)
{
    qCDebug(lcUi) << "Moving sticker pack" << id;
    // Cleared so that the pointer moves that follow shift the row and not the whole dialog.
    windowDragging = false;
    rowMoving = true;
    movingPackId = id;
}

void StickerConfigWidget::onMoveButtonReleased(uint id)
{
    qCDebug(lcUi) << "Sticker pack" << id << "let go";
    windowDragging = false;
    rowMoving = false;
    movingPackId = 0;
}

void StickerConfigWidget::mousePressEvent(QMouseEvent *event)
{
    QDialog::mousePressEvent(event);
    windowDragging = false;
    if (event->button() == Qt::LeftButton) {
        // The pointer's offset from the dialog's corner, which mouseMoveEvent subtracts again. A
        // press at 130, 90 on a dialog at 100, 50 stores 30, 40; a pointer at 200, 100 then puts
        // the dialog at 170, 60.
        dragOffset = event->globalPos() - pos();
        windowDragging = true;
    }
}

void StickerConfigWidget::mouseReleaseEvent(QMouseEvent *event)
{
    QDialog::mouseReleaseEvent(event);
    windowDragging = false;
}

void StickerConfigWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (rowMoving && rowsLayout) {
        // childAt returns the innermost child, so over the handle it finds the button, and the row
        // is one parent up. Over a row's label the cast below gives null and nothing moves.
        QWidget *child = childAt(event->pos());
        if (child && child->objectName() == QLatin1String("moveStickerButton"))
            child = child->parentWidget();
        if (auto *row = qobject_cast<StickerConfigItemWidget *>(child)) {
            qCDebug(lcUi) << row << movingPackId << "Id" << row->getId();
            // Runs on every move event during a drag; once the dragged row lies under the pointer
            // both ids are equal and the call returns at once.
            swapStickerPacks(rowsLayout, row->getId(), movingPackId);
        }
    }
    if (windowDragging)
        move(event->globalPos() - dragOffset);
    event->ignore();
}
