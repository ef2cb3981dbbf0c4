/*
 * Implements the message input box, with its sticker and lifetime buttons, its lock and its filter
 * for pasted text. A lifetime ticked by the user goes through setNewTime, which announces it with
 * timerValueUpdated; setCheckedTimer ticks the same menu from code, with the box's signals
 * blocked. Both keep checkedTimer and the label in step. The lock is a dynamic property, read by
 * isLocked and by style rules.
 */
#include "ui/chat/CustomTextEdit.h"

#include "core/GlobalSettings.h"
#include "core/Message.h"
#include "core/Utils.h"

#include <QAction>
#include <QActionGroup>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStyle>
#include <QVariant>

namespace {

QPushButton *cornerButton(QWidget *parent, const QString &icon, const QString &toolTip, const QString &name)
{
    auto *button = new QPushButton(parent);
    button->setIcon(Utils::getScaledIcon(icon, QSize(16, 16)));
    button->setIconSize(QSize(16, 16));
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(toolTip);
    button->setProperty("type", QStringLiteral("white"));
    button->setObjectName(name);
    button->setAttribute(Qt::WA_TranslucentBackground);
    return button;
}

} // namespace

CustomTextEdit::CustomTextEdit(QWidget *parent)
    : QTextEdit(parent)
{
    setMinimumHeight(40);
    smileButton = cornerButton(this, QStringLiteral(":/icons/smile_button.PNG"), tr("Send a sticker"),
                               QStringLiteral("smileButton"));
    timerButton = cornerButton(this, QStringLiteral(":/icons/clock.png"), tr("Set messages lifetime"),
                               QStringLiteral("timerButton"));

    timerMenu = new QMenu(this);
    timerGroup = new QActionGroup(this);
    timerGroup->setExclusive(true);
    const QStringList labels{tr("Not limited"), tr("5 seconds"), tr("15 seconds"), tr("30 seconds"), tr("1 minute"),
                             tr("1 hour"),      tr("1 day"),     tr("1 week"),     tr("1 month")};
    // Labels and seconds are paired by index, so the order of the labels must match the keys of
    // the timer map. An index the map lacks gets 0, which shows no lifetime.
    const QMap<int, int> seconds = GlobalSettings::instance()->getTimerMap();
    for (int i = 0; i < labels.size(); ++i) {
        QAction *action = timerMenu->addAction(labels.at(i));
        action->setCheckable(true);
        action->setData(seconds.value(i, 0));
        timerGroup->addAction(action);
        // toggled also fires when code ticks an entry, which brings setCheckedTimer through
        // setNewTime. Choosing the entry that is already ticked fires nothing.
        connect(action, &QAction::toggled, this, &CustomTextEdit::setNewTime);
    }
    connect(timerButton, &QPushButton::clicked, this, &CustomTextEdit::showTimerMenu);

    timerLabel = new QLabel(this);
    timerLabel->setProperty("type", QStringLiteral("white"));
    timerLabel->setObjectName(QStringLiteral("timerLabel"));
    timerLabel->setMinimumSize(18, 18);
    timerLabel->setAlignment(Qt::Alignment(0x85));
    timerLabel->setAttribute(Qt::WA_TranslucentBackground);

    auto *inner = new QHBoxLayout;
    inner->setSpacing(0);
    inner->addStretch(10);
    inner->addWidget(timerButton, 0, Qt::AlignRight | Qt::AlignBottom);
    inner->addWidget(timerLabel, 0, Qt::AlignLeft | Qt::AlignBottom);
    inner->addWidget(smileButton, 0, Qt::AlignRight | Qt::AlignBottom);
    auto *outer = new QHBoxLayout(this);
    outer->addStretch();
    outer->addLayout(inner);
    setViewportMargins(20, 0, 20, 0);

    connect(smileButton, &QPushButton::clicked, this, &CustomTextEdit::smileClickled);
}

QSize CustomTextEdit::minimumSizeHint() const
{
    return QSize(0, 50);
}

void CustomTextEdit::showTimerMenu()
{
    // Opens the menu above the button: with the button at y 20 and a menu 200 high it starts at y
    // -180, measured from the box, and ends at the button's top edge.
    const QPoint at = timerButton->pos() - QPoint(0, timerMenu->sizeHint().height());
    timerMenu->exec(mapToGlobal(at));
}

void CustomTextEdit::lock()
{
    setLocked(true);
}

void CustomTextEdit::unlock()
{
    setLocked(false);
}

bool CustomTextEdit::isLocked() const
{
    return property("locked").toBool();
}

// Typing is not blocked here; code that sends has to ask isLocked, as insertSmile does.
void CustomTextEdit::setLocked(bool locked)
{
    // The re-polish for the property selector would otherwise reset a font set in code.
    const QFont kept = font();
    smileButton->setEnabled(!locked);
    timerButton->setEnabled(!locked);
    setProperty("locked", locked);
    // Qt does not re-evaluate style rules when a dynamic property changes, so the style is removed
    // and applied again.
    style()->unpolish(this);
    style()->polish(this);
    setFont(kept);
}

// Only leaving edit mode does anything; true returns at once.
void CustomTextEdit::setEditMode(bool editing)
{
    if (editing)
        return;
    editingMessage.reset();
    // Blocked so that emptying the box emits no textChanged as if the user had typed. The earlier
    // state is restored, so a block set by a caller survives.
    const bool blocked = blockSignals(true);
    clear();
    blockSignals(blocked);
}

void CustomTextEdit::setNewTime(bool checked)
{
    auto *action = qobject_cast<QAction *>(sender());
    // In the exclusive group a new choice also unticks the old entry, which calls this slot with
    // false. Dropping that call leaves one signal per choice.
    if (!checked || !action)
        return;
    const int seconds = action->data().toInt();
    checkedTimer = seconds;
    emit timerValueUpdated(uint(seconds));
    showTimerLabel(seconds);
}

void CustomTextEdit::setCheckedTimer(int seconds)
{
    // Only the box is silenced: the exclusive group learns of the change through the action's
    // own signals, or the old choice would stay ticked beside the new one.
    const bool blocked = blockSignals(true);
    const QList<QAction *> actions = timerGroup->actions();
    for (QAction *action : actions) {
        if (action->data().toInt() != seconds)
            continue;
        // Ticking the entry runs setNewTime, whose signal is blocked. The two lines below cover an
        // entry that was ticked already, where toggled does not fire. A value that matches no
        // entry changes nothing.
        action->setChecked(true);
        checkedTimer = seconds;
        showTimerLabel(seconds);
    }
    blockSignals(blocked);
}

void CustomTextEdit::showTimerLabel(int seconds)
{
    timerLabel->setText(seconds != 0 ? Utils::seconds_to_DHMS(seconds, false) : QString());
}

void CustomTextEdit::setInsertFilterMap(const QMap<QString, uint> &map)
{
    insertFilterMap.clear();
    // Upper-case keys make the lookup ignore case; of two keys that differ only in case, the later
    // one in map order wins.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        insertFilterMap.insert(it.key().toUpper(), it.value());
}

void CustomTextEdit::insertFromMimeData(const QMimeData *source)
{
    // The whole pasted text must match a key: with "abc" mapped to 7, pasting "ABC" emits
    // insertFiltered(7) and inserts nothing. Zero means no match, so it cannot serve as a user id
    // in the map.
    const uint userId = insertFilterMap.value(source->text().toUpper(), 0);
    if (userId != 0) {
        emit insertFiltered(userId);
        return;
    }
    // Plain text only: pasted markup goes in as typed.
    if (source->hasText())
        insertPlainText(source->text());
}

void CustomTextEdit::dropEvent(QDropEvent *event)
{
    // Dropped files go to the chat through the window; the text takes nothing from a drop.
    QMimeData empty;
    // The base class still gets a drop at the same place, so its own drag handling can finish, but
    // with no data to insert.
    QDropEvent copy(event->posF(), event->possibleActions(), &empty, event->mouseButtons(), event->keyboardModifiers());
    QTextEdit::dropEvent(&copy);
    event->setAccepted(copy.isAccepted());
}
