/*
 * Measures and places items with the same pass, doLayout(): heightForWidth() runs it without
 * moving anything, setGeometry() runs it to move the items, so the reported height and the real
 * rows follow one rule. A negative spacing is looked up in the parent first and then in the item
 * widget's style. The layout owns its items until takeAt() hands them out.
 */
#include "ui/widgets/FlowLayout.h"

#include <QWidget>

FlowLayout::FlowLayout(int margin, int hSpacing, int vSpacing)
    : horizontalSpace(hSpacing), verticalSpace(vSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout()
{
    // takeAt() returns null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    layoutItems.append(item);
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : layoutItems)
        size = size.expandedTo(item->minimumSize());
    const int m = singleMargin();
    size += QSize(2 * m, 2 * m);
    return size;
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    // An index out of range gives null, which is how callers walking a QLayout find the end.
    return layoutItems.value(index, nullptr);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= layoutItems.size())
        return nullptr;
    return layoutItems.takeAt(index);
}

int FlowLayout::count() const
{
    return layoutItems.size();
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // The height of 0 does not matter, as the pass reads only the rectangle's position and right
    // edge.
    return doLayout(QRect(0, 0, width, 0), true);
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

int FlowLayout::horizontalSpacing() const
{
    // Zero is a real spacing, with items touching; only a negative value goes to the parent.
    return horizontalSpace >= 0 ? horizontalSpace : smartSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int FlowLayout::verticalSpacing() const
{
    return verticalSpace >= 0 ? verticalSpace : smartSpacing(QStyle::PM_LayoutVerticalSpacing);
}

int FlowLayout::singleMargin() const
{
    const QMargins m = contentsMargins();
    if (m.left() == m.top() && m.top() == m.right() && m.right() == m.bottom())
        return m.left();
    return -1;
}

int FlowLayout::smartSpacing(QStyle::PixelMetric pm) const
{
    QObject *owner = parent();
    if (!owner)
        return -1;
    // A layout's parent is either a widget or, when nested, another layout, so the cast at the end
    // holds.
    if (owner->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(owner);
        return widget->style()->pixelMetric(pm, nullptr, widget);
    }
    return static_cast<QLayout *>(owner)->spacing();
}

int FlowLayout::doLayout(const QRect &rect, bool testOnly) const
{
    int left, top, right, bottom;
    getContentsMargins(&left, &top, &right, &bottom);
    const int x0 = rect.x() + left;
    const int y0 = rect.y() + top;
    // QRect::right() is x + width - 1. With width 100, no margins, spacings of 10 and three items
    // of 40 by 20, the edge is 99: the second item ends at 90 and fits, the third would reach 140
    // and wraps to y 30, so the height returned is 50.
    const int rightEdge = rect.right() - right;
    int x = x0;
    int y = y0;
    int lineHeight = 0;

    for (QLayoutItem *item : layoutItems) {
        const QWidget *widget = item->widget();
        int spaceX = horizontalSpacing();
        // Still -1 when there is no parent or its style names no single value; the item's own
        // style then decides.
        if (spaceX == -1)
            spaceX = widget->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                                    Qt::Horizontal);
        int spaceY = verticalSpacing();
        if (spaceY == -1)
            spaceY = widget->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                                    Qt::Vertical);
        const QSize hint = item->sizeHint();
        int nextX = x + hint.width() + spaceX;
        // A row wraps only once it holds an item with some height.
        if (x + hint.width() > rightEdge && lineHeight > 0) {
            x = x0;
            y = y + lineHeight + spaceY;
            // The earlier value was counted from the old row's x, so it is worked out again from
            // the row start.
            nextX = x + hint.width() + spaceX;
            lineHeight = 0;
        }
        if (!testOnly)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x = nextX;
        lineHeight = qMax(lineHeight, hint.height());
    }
    // Taking off rect.y() turns the bottom position into a height that does not depend on where
    // the rectangle lies.
    return y + lineHeight - rect.y() + bottom;
}
