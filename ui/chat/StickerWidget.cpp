/*
 * Builds a panel of sticker buttons grouped by pack and reports the sticker that was picked.
 * addStickerPacks fills it, from the constructor when the packs are already loaded or from the
 * manager's signal later. A pack's button id, its page index and its key in packTitles are the
 * same number, so one click on a pack button switches page, title and layout together.
 * reshapeWidgets fits the grids to the host's width after a fill, a pack change or a resize.
 */
#include "ui/chat/StickerWidget.h"

#include "core/GlobalSettings.h"
#include "core/Utils.h"
#include "ui/chat/CustomIconButton.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

std::atomic<bool> StickerWidget::fInit{false};

namespace {

const QString settingsGroup = QStringLiteral("StickerWidget");
const QString currentPackKey = QStringLiteral("CurrentPack");
// Both sizes fix the buttons and also give the column counts in reshapeWidgets; that works because
// the grids have no spacing.
const int packButtonSize = 55;
const int stickerButtonSize = 95;

// Lays the items of grid out again, in their order, c to a row.
int reflow(QGridLayout *grid, int columns)
{
    // Everything is taken out before anything is put back, as an item added during the takeAt loop
    // would be taken again. With 3 columns, item 5 goes to row 1, column 2. columns must be at
    // least 1.
    QList<QLayoutItem *> items;
    while (QLayoutItem *item = grid->takeAt(0))
        items << item;
    for (int k = 0; k < items.size(); ++k)
        grid->addItem(items.at(k), k / columns, k % columns);
    return items.size();
}

} // namespace

StickerWidget::StickerWidget(QWidget *parent)
    : QWidget(parent)
{
    // Connected before fInit is read further down, so that an initFinished emitted in between is
    // not missed. A second fill does no harm, since addStickerPacks starts from nothing.
    if (StickerManager *manager = StickerManager::instance())
        connect(manager, &StickerManager::initFinished, this, &StickerWidget::addStickerPacks, Qt::QueuedConnection);

    setProperty("type", "white");
    setFocusPolicy(Qt::ClickFocus);

    headerLabel = new QLabel(this);
    headerLabel->setObjectName(QStringLiteral("sticker"));
    headerLabel->setFixedHeight(30);
    // Pack titles come from the server.
    headerLabel->setTextFormat(Qt::PlainText);

    auto *closeButton = new QPushButton(this);
    closeButton->setIcon(Utils::getScaledIcon(QStringLiteral(":/icons/close_widget.png"), QSize(16, 16)));
    closeButton->setFixedSize(16, 16);
    closeButton->setIconSize(QSize(16, 16));
    closeButton->setProperty("type", "white");
    closeButton->setCursor(Qt::PointingHandCursor);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(30, 0, 35, 0);
    header->addWidget(headerLabel);
    header->addWidget(closeButton, 0, Qt::AlignRight);
    header->addSpacing(0);

    pages = new QStackedWidget;
    pages->setObjectName(QStringLiteral("sticker"));
    pages->setProperty("type", "white");
    scrollArea = new QScrollArea(this);
    // The pages are made 5 pixels wider than the panel; they reflow, never scroll sideways.
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setWidget(pages);

    packGrid = new QGridLayout;
    packGrid->setSpacing(0);
    packGrid->setContentsMargins(7, 0, 7, 0);
    packButtons = new QButtonGroup(this);
    packButtons->setExclusive(true);

    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    mainLayout->addLayout(header);
    mainLayout->addWidget(scrollArea);
    mainLayout->addLayout(packGrid);
    setFocus();

    connect(closeButton, &QPushButton::clicked, this, &QWidget::hide);
    connect(closeButton, &QPushButton::clicked, this, [this] { emit smileClicked(); });

    if (fInit)
        addStickerPacks(StickerManager::instance() ? StickerManager::instance()->getStickerPackMap()
                                                   : StickerManager::PackMap());

    // Qt calls slots in the order they were connected: the page is switched first, so that
    // reshapeWidgets in the next slot measures the new page and not the old one.
    connect(packButtons, &QButtonGroup::idClicked, pages, &QStackedWidget::setCurrentIndex);
    connect(packButtons, &QButtonGroup::idClicked, this, [this](int id) {
        showHeader(id);
        reshapeWidgets(size());
    });
}

void StickerWidget::iconMapInit()
{
    fInit = true;
}

int StickerWidget::hostWidth() const
{
    return parentWidget() ? parentWidget()->width() : width();
}

void StickerWidget::showHeader(int id)
{
    headerLabel->setText(packTitles.value(id));
}

void StickerWidget::addStickerPacks(StickerManager::PackMap map)
{
    packTitles.clear();
    while (pages->count() > 0) {
        QWidget *page = pages->widget(pages->count() - 1);
        pages->removeWidget(page);
        page->setParent(nullptr);
        page->hide();
        page->deleteLater();
    }
    // The old buttons live until their deferred deletion, so they must leave the group now: its
    // size and button(0) are used below for the new set.
    const QList<QAbstractButton *> oldButtons = packButtons->buttons();
    for (QAbstractButton *button : oldButtons)
        packButtons->removeButton(button);
    while (QLayoutItem *item = packGrid->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->setParent(nullptr);
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }

    QList<QSharedPointer<StickerManager::StickerPack>> packs = map.values();
    std::sort(packs.begin(), packs.end(),
              [](const auto &a, const auto &b) { return a->order < b->order; });

    int id = 0;
    for (const QSharedPointer<StickerManager::StickerPack> &pack : qAsConst(packs)) {
        // A disabled pack uses up no id, which keeps the ids free of gaps and equal to the page
        // indexes.
        if (!pack->enabled)
            continue;
        auto *packButton = new CustomIconButton(pack->titleIcon, QSize(45, 45));
        packButton->setFixedSize(packButtonSize, packButtonSize);
        packButton->setObjectName(QStringLiteral("StickerPack"));
        packButton->setCheckable(true);
        packButton->setProperty("type", "white");
        packButton->setProperty("pack_id", pack->id);
        packTitles.insert(id, pack->titles.value(QStringLiteral("en")));
        packGrid->addWidget(packButton, 0, id);
        packButtons->addButton(packButton, id);
        ++id;

        auto *grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        stickerCount = 0;
        // A first arrangement only: a host 400 wide gives 4 columns here, and reshapeWidgets makes
        // it 3 once the page is shown. At least one column, or the division below would be by
        // zero.
        const int columns = std::max(1, hostWidth() / 100);
        for (uint stickerId : pack->stickerIds) {
            const QSharedPointer<StickerManager::Sticker> sticker = pack->stickers.value(stickerId);
            // An id without a sticker leaves no hole, because stickerCount advances only for
            // buttons added.
            if (!sticker)
                continue;
            auto *button = new CustomIconButton(sticker->data, QSize(90, 90));
            button->setFixedSize(stickerButtonSize, stickerButtonSize);
            button->setObjectName(QStringLiteral("Sticker"));
            button->setProperty("type", "white");
            grid->addWidget(button, stickerCount / columns, stickerCount % columns);
            ++stickerCount;
            const QString text = sticker->text;
            const uint packId = sticker->packId;
            connect(button, &QPushButton::clicked, this, [this, text, packId] {
                emit smileClicked(text);
                saveCurrentPack(packId);
                hide();
            });
        }
        auto *page = new QWidget;
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->setSpacing(0);
        pageLayout->addLayout(grid);
        pages->addWidget(page);
    }

    if (packButtons->buttons().isEmpty()) {
        headerLabel->clear();
    } else {
        // setChecked does not emit idClicked, hence the title is set by hand; the stacked widget
        // shows the first page added by itself.
        packButtons->button(0)->setChecked(true);
        showHeader(0);
    }

    auto *settingsButton = new QPushButton;
    settingsButton->setIcon(Utils::getScaledIcon(QStringLiteral(":/icons/setting_blue.png"), QSize(40, 40)));
    settingsButton->setIconSize(QSize(40, 40));
    settingsButton->setFixedSize(packButtonSize, packButtonSize);
    settingsButton->setObjectName(QStringLiteral("StickerPack"));
    settingsButton->setCheckable(true);
    settingsButton->setProperty("type", "white");
    // The next free id, one past the last page, so the settings button selects no page.
    // loadCurrentPack relies on this button being the last one.
    const int settingsId = packButtons->buttons().size();
    packGrid->addWidget(settingsButton, 0, settingsId);
    packButtons->addButton(settingsButton, settingsId);
    connect(settingsButton, &QPushButton::clicked, this, [this] {
        emit showSettings(mapToGlobal(QPoint(pos().x() + width() / 2, pos().y())));
    });

    reshapeWidgets(size());
}

void StickerWidget::reshapeWidgets(QSize size)
{
    if (pages->count() == 0) {
        pages->resize(QSize(-1, -1));
        return;
    }
    // Example for a width of 400: (400 - 40) / 95 gives 3 columns, 7 stickers take (7 + 2) / 3 = 3
    // rows, and the pages become 95 * 3 + 30 = 315 high. The pack row gets (400 - 15) / 55 = 7
    // buttons. Only the current page is laid out; the others wait until they are selected.
    const int width = hostWidth();
    const int columns = std::max(1, (width - 40) / stickerButtonSize);
    int stickers = 0;
    if (QWidget *page = pages->currentWidget()) {
        if (QLayoutItem *item = page->layout() ? page->layout()->itemAt(0) : nullptr) {
            if (auto *grid = qobject_cast<QGridLayout *>(item->layout()))
                stickers = reflow(grid, columns);
        }
    }
    stickerCount = stickers;
    const int rows = (stickers + columns - 1) / columns;
    pages->resize(size.width() + 5, stickerButtonSize * rows + 30);

    reflow(packGrid, std::max(1, (width - 15) / packButtonSize));
}

void StickerWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    reshapeWidgets(event->size());
}

void StickerWidget::saveCurrentPack(uint pack_id)
{
    QSettings settings(GlobalSettings::getSettingsPath(), QSettings::IniFormat);
    settings.beginGroup(settingsGroup);
    settings.setValue(currentPackKey, pack_id);
    settings.endGroup();
}

void StickerWidget::loadCurrentPack()
{
    QSettings settings(GlobalSettings::getSettingsPath(), QSettings::IniFormat);
    settings.beginGroup(settingsGroup);
    // Reads as 0 when nothing was saved; without a matching button the selection stays as it is.
    const uint current = settings.value(currentPackKey, 0).toUInt();
    settings.endGroup();
    // Leaves out the settings button. Before the first fill this is -1 and the loop does not run.
    const int packCount = packButtons->buttons().size() - 1;
    for (int i = 0; i < packCount; ++i) {
        QAbstractButton *button = packButtons->button(i);
        if (button && button->property("pack_id").toUInt() == current) {
            // click() rather than setChecked(), as it emits idClicked, which brings the page,
            // title and layout along.
            button->click();
            return;
        }
    }
}
