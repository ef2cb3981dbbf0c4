/*
 * Keeps a column of pop-ups whose box layout is the record of what is shown: the limit, the height
 * and popups() are all read from it. addPopup() appends a row, placeColumn() turns the row count
 * into a size and a target, and moveTo() brings the window there. A pop-up leaves by being closed,
 * whether by its timer, the button, its id or the limit. Being deleted on close, it then emits
 * destroyed(), and updateSize() drops its row and places the column again.
 */
#include "ui/main/TrayPopupWidget.h"

#include "core/GlobalSettings.h"
#include "ui/main/Popup.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// placeColumn() computes the height from these numbers instead of asking the layout, so they must
// agree with the real sizes of the rows.
const int columnWidth = 327;
const int popupHeight = 87;
const int barHeight = 45;
// Item 0 is the stretch, item 1 the button bar; pop-ups follow.
const int firstPopupItem = 2;
const int maxPopups = 6;

QSize availableSize()
{
    // Qt lists the primary screen first. Without a screen the result is -1 by -1, and positions
    // simply come out negative, such as x = -1 - 327 = -328.
    const QList<QScreen *> screens = QGuiApplication::screens();
    return screens.isEmpty() ? QSize() : screens.first()->availableSize();
}
} // namespace

TrayPopupWidget::TrayPopupWidget(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(columnWidth);

    auto *buttonBar = new QWidget(this);
    buttonBar->setAttribute(Qt::WA_TranslucentBackground);
    buttonBar->setFixedSize(columnWidth, barHeight);
    hideAllButton = new QPushButton(tr("Hide all"), buttonBar);
    hideAllButton->setObjectName(QStringLiteral("popup"));
    hideAllButton->setProperty("type", "link");
    hideAllButton->setStyleSheet(QStringLiteral("border-right: none;"));
    hideAllButton->setFixedSize(320, 38);
    auto *barLayout = new QHBoxLayout(buttonBar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(0);
    barLayout->addWidget(hideAllButton);
    barLayout->addStretch();

    popupLayout = new QVBoxLayout(this);
    popupLayout->setContentsMargins(0, 0, 0, 0);
    popupLayout->setSpacing(0);
    // The stretch absorbs spare height, keeping the bar and the pop-ups against the bottom edge.
    popupLayout->addStretch(10);
    popupLayout->addWidget(buttonBar);

    const QSize available = availableSize();
    // Starts just below the visible area, so the first pop-up slides in from the edge.
    targetPos = QPoint(available.width() - columnWidth, available.height());
    move(targetPos);
    hide();
}

TrayPopupWidget::~TrayPopupWidget()
{
    // The pop-ups go with the column; their destruction must not re-size a
    // column whose layout is already gone.
    for (QObject *child : children())
        disconnect(child, nullptr, this, nullptr);
}

QList<QWidget *> TrayPopupWidget::popups() const
{
    // The list is a snapshot, so callers can close pop-ups while walking it without the layout
    // shifting under them.
    QList<QWidget *> shown;
    for (int i = firstPopupItem; i < popupLayout->count(); ++i) {
        if (QWidget *widget = popupLayout->itemAt(i)->widget())
            shown << widget;
    }
    return shown;
}

int TrayPopupWidget::addPopup(QString title, QString text, QString username, qulonglong id, QVariant data,
                              QString avatar)
{
    show();
    hideAllButton->show();

    auto *popup = new Popup(avatar, this);
    popup->setProperty("id", id);
    connect(hideAllButton, &QPushButton::clicked, popup, &QWidget::close);
    popup->setObjectName(QStringLiteral("popup"));
    connect(popup, &Popup::clicked, this, &TrayPopupWidget::clicked);
    popup->setData(data);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // The name first: the text is laid out once, with it.
    popup->setUsername(username);
    popup->setTitle(title);
    popup->setText(text);

    targetPos.setX(availableSize().width() - columnWidth);

    // True from 8 items on, which is the stretch, the bar and six pop-ups; dropping one makes room
    // for the new one. takeAt() hands over the item, which is deleted here, while the widget
    // deletes itself after closing.
    if (popupLayout->count() > firstPopupItem + maxPopups - 1) {
        QLayoutItem *oldest = popupLayout->takeAt(firstPopupItem);
        if (QWidget *widget = oldest->widget())
            widget->close();
        delete oldest;
        // Placing the column for five first makes it drop, so the new pop-up slides in too. With
        // 1000 pixels of height, y goes from 433 to 520 at once, then climbs back.
        placeColumn();
    }

    popupLayout->addWidget(popup, 0, Qt::AlignBottom);
    placeColumn();

    // The setting is in seconds, the timer in milliseconds. With the popup as context, the timer
    // does nothing once it is destroyed.
    QTimer::singleShot(GlobalSettings::instance()->getTimeToClosePopup() * 1000, popup, &QWidget::close);
    connect(popup, &QObject::destroyed, this, &TrayPopupWidget::updateSize);
    popup->show();
    return 0;
}

int TrayPopupWidget::addPopup(QString title, QString text, QString username, qulonglong id, QVariant data)
{
    return addPopup(title, text, username, id, data, QString());
}

int TrayPopupWidget::addPopup(QString title, QString text, QString username, qulonglong id)
{
    return addPopup(title, text, username, id, QVariant(), QString());
}

int TrayPopupWidget::addPopup(QString title, QString text, QString username)
{
    // Pop-ups added without an id share id 0, so closePopup(0) closes them together.
    return addPopup(title, text, username, 0, QVariant(), QString());
}

int TrayPopupWidget::addPopup(QString title, QString text)
{
    return addPopup(title, text, QString(), 0, QVariant(), QString());
}

void TrayPopupWidget::placeColumn()
{
    // Two pop-ups give a height of 2 * 87 + 45 = 219; with 1040 pixels available, y becomes 821
    // and the lower edge meets 1040.
    const int n = popupLayout->count() - firstPopupItem;
    resize(width(), n * popupHeight + barHeight);
    targetPos.setY(availableSize().height() - n * popupHeight - barHeight);
    moveTo();
}

void TrayPopupWidget::moveTo()
{
    // Climbs 5 pixels every 10 ms and stops within 3 pixels of the target, since such steps rarely
    // land on it exactly: from 821 towards 734 it rests at 736. Without that tolerance it would
    // swing around the target.
    if (targetPos.y() < y() - 3) {
        move(targetPos.x(), y() - 5);
        QTimer::singleShot(10, this, &TrayPopupWidget::moveTo);
    } else if (targetPos.y() > y() + 3) {
        move(targetPos);
    }
}

void TrayPopupWidget::updateSize()
{
    // destroyed() comes from ~QObject: the sender is no longer a widget, so the
    // layout is searched by address.
    QObject *gone = sender();
    for (int i = firstPopupItem; i < popupLayout->count(); ++i) {
        QLayoutItem *item = popupLayout->itemAt(i);
        if (static_cast<QObject *>(item->widget()) == gone) {
            // A pop-up pushed out by the limit has lost its row already; the loop then finds
            // nothing and the column is just placed again.
            delete popupLayout->takeAt(i);
            break;
        }
    }
    placeColumn();
    // Fewer than three items means no pop-up is left; addPopup() shows the column again.
    if (popupLayout->count() < firstPopupItem + 1) {
        hideAllButton->hide();
        hide();
    }
}

void TrayPopupWidget::closePopup(qulonglong id)
{
    for (QWidget *popup : popups()) {
        if (popup->property("id").toULongLong() == id)
            popup->close();
    }
}

void TrayPopupWidget::editPopup(qulonglong id, QString text)
{
    // The closing timer is not restarted, so an edited pop-up still goes at its original time.
    for (QWidget *popup : popups()) {
        if (popup->property("id").toULongLong() == id) {
            if (auto *shown = qobject_cast<Popup *>(popup))
                shown->setText(text);
        }
    }
}

void TrayPopupWidget::clear()
{
    for (QWidget *popup : popups())
        popup->close();
}
