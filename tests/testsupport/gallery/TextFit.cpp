/*
 * Finds texts that do not fit in a window's widgets and returns one line of description for each.
 * clippedTexts walks the visible widgets and passes each supported kind to the matching Checker
 * method. That method works out the text's size, the room the widget gives it and the part of the
 * widget on screen, all in the same coordinates, and Checker::check compares them and collects the
 * faults in found. The measures come from the widget's own style and font, so the window must be
 * shown and laid out first.
 */
#include "tests/testsupport/gallery/TextFit.h"

#include "ui/chat/ElidedLabel.h"
#include "ui/widgets/ElidedButton.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>

namespace {

// Rows of a view looked at; the gallery's lists are short.
constexpr int rowsLooked = 200;
// Between an item's icon and its text, as the button and item styles draw them.
constexpr int iconSpacing = 4;
// Between a field's frame and its text, on either side, as QLineEdit draws it.
constexpr int lineEditMargin = 2;

// Names a widget for the report, such as QPushButton#newAccountButton, or by its class alone when
// it has no object name.
QString describe(const QWidget *widget)
{
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        name += QLatin1Char('#') + widget->objectName();
    return name;
}

// The part of the widget that its ancestors leave on screen, in its own coordinates. What a
// scroll area hides is scrolled away, not cut off: the climb stops at a viewport.
QRect visiblePart(const QWidget *widget)
{
    // Starts from the whole widget and cuts it down by each ancestor in turn. A widget 100 wide at
    // x 50 in a parent 120 wide sees that parent as -50 to 69, so 0 to 69 remains, 70 pixels. The
    // result is empty when nothing of the widget lies inside its ancestors.
    QRect part = widget->rect();
    for (const QWidget *child = widget; child->parentWidget() && !child->isWindow(); child = child->parentWidget()) {
        const QWidget *parent = child->parentWidget();
        // A viewport is a child of its scroll area, so the grandparent is tested. Comparing with
        // viewport() keeps other children of a scroll area subject to the normal clipping. The
        // break comes before the intersection, so neither the viewport nor anything above it trims
        // the part.
        if (qobject_cast<const QAbstractScrollArea *>(parent->parentWidget())
            && static_cast<const QAbstractScrollArea *>(parent->parentWidget())->viewport() == parent)
            break;
        // mapFrom turns the parent's origin into the widget's own coordinates, which lets one
        // rectangle gather the limits of all levels.
        part &= QRect(widget->mapFrom(parent, QPoint(0, 0)), parent->size());
    }
    return part;
}

// Collects faults over one run. The methods named after widgets decide what to measure and skip
// blank texts; check alone decides what counts as a fault.
class Checker
{
public:
    QStringList found;

    // A text of need (in pixels) drawn into room, aligned as align says, on a widget of which
    // visible is on screen.
    void check(const QWidget *widget, const QString &what, const QString &text, const QSize &need,
               const QRect &room, const QRect &visible, Qt::Alignment align)
    {
        // Centred unless align says otherwise. QRect::right() is the last pixel inside, hence the
        // + 1: in a room from 0 to 99, a text 40 wide aligned right starts at 99 + 1 - 40 = 60.
        // The vertical case works the same way.
        int left = room.left() + (room.width() - need.width()) / 2;
        if (align & Qt::AlignLeft)
            left = room.left();
        else if (align & Qt::AlignRight)
            left = room.right() + 1 - need.width();
        int top = room.top() + (room.height() - need.height()) / 2;
        if (align & Qt::AlignTop)
            top = room.top();
        else if (align & Qt::AlignBottom)
            top = room.bottom() + 1 - need.height();
        const QRect drawn(left, top, need.width(), need.height());
        QString fault;
        // Height is not held against the room, only against what is visible. A text 20 high
        // centred in a room 16 high starts 2 pixels above it, and passes if the widget shows those
        // pixels. When both faults apply, the width is the one reported.
        if (need.width() > room.width())
            fault = QStringLiteral("wider than its room");
        else if (!visible.contains(drawn))
            fault = QStringLiteral("cut off by its widget or a parent");
        if (fault.isEmpty())
            return;
        found << QStringLiteral("%1%2 \"%3\": %4 (needs %5x%6, has %7x%8, visible %9x%10)")
                     .arg(describe(widget), what, text, fault)
                     .arg(need.width())
                     .arg(need.height())
                     .arg(room.width())
                     .arg(room.height())
                     .arg(visible.width())
                     .arg(visible.height());
    }

    // Measures the full text of an eliding label, not the shortened one on display, so an elided
    // label counts as too narrow. Labels that show a picture or a movie are left out.
    void label(QLabel *label)
    {
        auto *eliding = qobject_cast<ElidedLabel *>(label);
        const QString text = eliding ? eliding->fullText() : label->text();
        if (text.trimmed().isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull() || label->movie())
            return;
        // The label's own measure, of the whole text: an eliding label shows it again at its
        // next paint, after the check.
        if (eliding)
            label->QLabel::setText(text);
        const int margin = label->margin();
        const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        // The label's size hints include its frame and margins, while room does not. Subtracting
        // the difference makes them comparable: with a label 100 wide and a room of 90, a hint of
        // 98 means the text needs 88 and fits.
        const int widthAround = label->width() - room.width();
        const int heightAround = label->height() - room.height();
        // A wrapped label may be as narrow as its minimum hint, but its height depends on the
        // width it has now. Without wrapping, the plain size hint is the size of the text as its
        // line breaks stand.
        QSize need;
        if (label->wordWrap())
            need = QSize(label->minimumSizeHint().width() - widthAround,
                         label->heightForWidth(label->width()) - heightAround);
        else
            need = label->sizeHint() - QSize(widthAround, heightAround);
        check(label, QString(), text, need, room, visiblePart(label), label->alignment());
    }

    // Covers push buttons, check boxes and radio buttons. An ElidedButton is measured by its full
    // text, so a shortened caption is reported.
    void button(QAbstractButton *button)
    {
        auto *eliding = qobject_cast<ElidedButton *>(button);
        const QString text = eliding ? eliding->getFullText() : button->text();
        if (text.trimmed().isEmpty())
            return;
        // The option is filled in by hand because the button's own initStyleOption is protected.
        // It must describe the button as it is painted, or the style returns the wrong contents
        // rectangle.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        Qt::Alignment align = Qt::AlignCenter;
        // For check boxes and radio buttons the contents rectangle leaves out the indicator, and
        // the text starts at its left edge instead of being centred.
        if (qobject_cast<QCheckBox *>(button)) {
            contents = QStyle::SE_CheckBoxContents;
            align = Qt::AlignLeft | Qt::AlignVCenter;
        } else if (qobject_cast<QRadioButton *>(button)) {
            contents = QStyle::SE_RadioButtonContents;
            align = Qt::AlignLeft | Qt::AlignVCenter;
        } else if (auto *push = qobject_cast<QPushButton *>(button)) {
            // These features can change the borders a style draws, and so the room that is left
            // for the text.
            if (push->isFlat())
                option.features |= QStyleOptionButton::Flat;
            if (push->menu())
                option.features |= QStyleOptionButton::HasMenu;
            if (push->isDefault())
                option.features |= QStyleOptionButton::DefaultButton;
            if (push->autoDefault())
                option.features |= QStyleOptionButton::AutoDefaultButton;
        }
        QRect room = button->style()->subElementRect(contents, &option, button);
        // The menu arrow is drawn at the right end of the contents, so its width is taken from the
        // text's room.
        if (option.features & QStyleOptionButton::HasMenu)
            room.setRight(room.right() - button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, button));
        // The mnemonic flag keeps the marker out of the measure: "&Save" is as wide as "Save".
        QSize need = button->fontMetrics().size(Qt::TextShowMnemonic, text);
        if (!option.icon.isNull()) {
            // Icon and text stand side by side, so a 16-pixel icon adds 16 + 4 = 20 to the width,
            // while the height is that of the taller one.
            need.rwidth() += option.iconSize.width() + iconSpacing;
            need.setHeight(qMax(need.height(), option.iconSize.height()));
        }
        check(button, QString(), text, need, room, visiblePart(button), align);
    }

    // The grey text of an empty field, which the field cuts with an ellipsis where it lacks room.
    void placeholder(QLineEdit *edit)
    {
        const QString text = edit->placeholderText();
        // A field with text in it does not show its placeholder, so there is nothing to measure.
        if (!edit->text().isEmpty() || text.trimmed().isEmpty())
            return;
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.rect = edit->rect();
        option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        const QMargins margins = edit->textMargins();
        QRect room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        // The field's text margins and the fixed margin both narrow the room. With no text margins
        // set, it loses 2 pixels on either side.
        room.adjust(margins.left() + lineEditMargin, margins.top(), -margins.right() - lineEditMargin, -margins.bottom());
        // Actions and buttons inside the field take from the room of its text.
        for (const QWidget *inside : edit->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!inside->isVisible())
                continue;
            // A child centred in the left half moves the left edge of the room, any other moves
            // the right edge. In a field 200 wide, a button from 180 to 195 has its centre at 187,
            // so the room ends at 179 at the latest. Taking max and min lets several children on
            // one side add up correctly.
            if (inside->geometry().center().x() < edit->width() / 2)
                room.setLeft(std::max(room.left(), inside->geometry().right() + 1));
            else
                room.setRight(std::min(room.right(), inside->geometry().left() - 1));
        }
        const QSize need = edit->fontMetrics().size(0, text);
        check(edit, QStringLiteral(" placeholder"), text, need, room, visiblePart(edit),
              Qt::AlignLeft | Qt::AlignVCenter);
    }

    void toolButton(QToolButton *button)
    {
        if (button->text().trimmed().isEmpty() || button->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return;
        // The size hint includes the button's padding and icon, so it is compared with the whole
        // button rather than with an inner rectangle.
        check(button, QString(), button->text(), button->sizeHint(), button->rect(), visiblePart(button),
              Qt::AlignCenter);
    }

    // Looks at the current item alone; longer items further down the list are not measured.
    void comboBox(QComboBox *box)
    {
        const QString text = box->currentText();
        if (text.trimmed().isEmpty())
            return;
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = box->isEditable();
        option.frame = box->hasFrame();
        option.currentText = text;
        option.subControls = QStyle::SC_All;
        // The edit field part of the box excludes the arrow, which is why the style is asked
        // instead of using the box's own rectangle.
        const QRect room = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        QSize need = box->fontMetrics().size(0, text);
        if (!box->itemIcon(box->currentIndex()).isNull())
            need.rwidth() += box->iconSize().width() + iconSpacing;
        check(box, QString(), text, need, room, visiblePart(box), Qt::AlignLeft | Qt::AlignVCenter);
    }

    // Cells and header sections of trees and tables, as the standard item delegates draw them:
    // the text inside a margin on either side.
    void itemView(QAbstractItemView *view)
    {
        QAbstractItemModel *model = view->model();
        if (!model)
            return;
        auto *tree = qobject_cast<QTreeView *>(view);
        auto *table = qobject_cast<QTableView *>(view);
        // The standard delegate adds one pixel to the style's focus margin. A metric of 2 gives 3
        // here, and 6 for both sides of a cell.
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const bool wrapped = (tree && tree->wordWrap()) || (table && table->wordWrap());
        const QModelIndex root = view->rootIndex();
        // Only the rows directly under the root index are read; the children of a tree's rows are
        // not.
        const int rows = qMin(model->rowCount(root), rowsLooked);
        for (int row = 0; row < rows; ++row) {
            if (table && table->isRowHidden(row))
                continue;
            for (int column = 0; column < model->columnCount(root); ++column) {
                if ((tree && tree->isColumnHidden(column)) || (table && table->isColumnHidden(column)))
                    continue;
                const QModelIndex index = model->index(row, column, root);
                const QString text = index.data(Qt::DisplayRole).toString();
                const QRect cell = view->visualRect(index);
                // visualRect is relative to the viewport, so a negative bottom means the cell is
                // scrolled off above, and a top beyond the height means it is below.
                if (text.trimmed().isEmpty() || !cell.isValid() || cell.bottom() < 0
                    || cell.top() > view->viewport()->height())
                    continue;
                // A model may give a cell its own font, such as bold, which is wider than the
                // view's.
                const QVariant font = index.data(Qt::FontRole);
                const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : view->font());
                int around = 2 * margin;
                // A decoration needs its own width and one more margin: with a margin of 3 and a
                // 16-pixel icon, around grows from 6 to 25.
                if (!index.data(Qt::DecorationRole).isNull())
                    around += (view->iconSize().isValid() ? view->iconSize().width()
                                                          : view->style()->pixelMetric(QStyle::PM_SmallIconSize))
                              + margin;
                QSize need = metrics.size(0, text);
                if (wrapped) {
                    // Wrapped at the cell's width; no word may be wider than that.
                    need = metrics.boundingRect(QRect(0, 0, qMax(1, cell.width() - around), 100000), Qt::TextWordWrap, text).size();
                    for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                        need.setWidth(qMax(need.width(), metrics.horizontalAdvance(word)));
                }
                need.rwidth() += around;
                // Rows scrolled out of sight are fine; columns must all be in sight.
                const QRect viewport = view->viewport()->rect();
                const QRect visible(viewport.left(), cell.top(), viewport.width(), cell.height());
                const QVariant align = index.data(Qt::TextAlignmentRole);
                // The viewport is passed as the widget, because cell and visible are both in its
                // coordinates. Without an alignment from the model, the text is taken as
                // left-aligned.
                check(view->viewport(), QStringLiteral(" cell %1,%2").arg(row).arg(column), text, need, cell, visible,
                      align.isValid() ? Qt::Alignment(align.toInt()) : Qt::AlignLeft | Qt::AlignVCenter);
            }
        }
        // Headers are handled from here because clippedTexts tests for trees and tables, and a
        // QHeaderView is neither.
        if (tree)
            header(tree->header());
        if (table) {
            header(table->horizontalHeader());
            header(table->verticalHeader());
        }
    }

    void header(QHeaderView *header)
    {
        if (!header->isVisible() || !header->model())
            return;
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int section = 0; section < header->count(); ++section) {
            if (header->isSectionHidden(section))
                continue;
            const QString text = header->model()->headerData(section, header->orientation(), Qt::DisplayRole).toString();
            if (text.trimmed().isEmpty())
                continue;
            QSize need = header->fontMetrics().size(0, text);
            need.rwidth() += 2 * margin;
            // The sort arrow shares the section with its text, so the sorted section needs room
            // for the arrow and another margin.
            if (header->isSortIndicatorShown() && header->sortIndicatorSection() == section)
                need.rwidth() += header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + margin;
            // The position already allows for scrolling, so room can be compared directly with the
            // header's rectangle.
            const int position = header->sectionViewportPosition(section);
            const QRect room = header->orientation() == Qt::Horizontal
                                   ? QRect(position, 0, header->sectionSize(section), header->height())
                                   : QRect(0, position, header->width(), header->sectionSize(section));
            check(header, QStringLiteral(" section %1").arg(section), text, need, room, header->rect(), Qt::AlignCenter);
        }
    }
};

} // namespace

// A window that is not visible gives an empty list, since hidden widgets are skipped. Widgets that
// lie wholly outside their ancestors are skipped too and not reported.
QStringList TextFit::clippedTexts(QWidget *window)
{
    Checker checker;
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    // findChildren leaves out the window itself, which may be a label or a button of its own.
    widgets.prepend(window);
    for (QWidget *widget : qAsConst(widgets)) {
        if (!widget->isVisible() || visiblePart(widget).isEmpty())
            continue;
        // The order of the tests matters: a QToolButton is also a QAbstractButton, so it must be
        // caught first to get its own measure.
        if (auto *label = qobject_cast<QLabel *>(widget))
            checker.label(label);
        else if (auto *toolButton = qobject_cast<QToolButton *>(widget))
            checker.toolButton(toolButton);
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            checker.button(button);
        else if (auto *box = qobject_cast<QComboBox *>(widget))
            checker.comboBox(box);
        else if (auto *edit = qobject_cast<QLineEdit *>(widget))
            checker.placeholder(edit);
        else if (qobject_cast<QTreeView *>(widget) || qobject_cast<QTableView *>(widget))
            checker.itemView(static_cast<QAbstractItemView *>(widget));
    }
    return checker.found;
}
