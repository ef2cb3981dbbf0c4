#include "ui/widgets/ShellDialog.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cmath>

namespace {

// Between a field's frame and its text, on either side, as QLineEdit draws it.
constexpr int lineEditMargin = 2;

void fitPlaceholder(QLineEdit *field)
{
    const QFontMetrics metrics = field->fontMetrics();
    const QMargins margins = field->textMargins();
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    option.state |= QStyle::State_Sunken;
    // The field shows the text whole only when its exact width fits: a rounded one may be short.
    const int textWidth = int(std::ceil(QFontMetricsF(field->font()).horizontalAdvance(field->placeholderText())));
    const QSize text(textWidth + 2 * lineEditMargin + margins.left() + margins.right(),
                     metrics.height() + margins.top() + margins.bottom());
    const int width = field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, field).width();
    // A minimum the field was given for its own reasons stays.
    field->setMinimumWidth(std::max(field->minimumWidth(), width));
}

// Measures again whenever the field's font or style changes (the style sheet comes at polish).
class PlaceholderFit : public QObject
{
public:
    explicit PlaceholderFit(QLineEdit *field)
        : QObject(field)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Polish || type == QEvent::FontChange || type == QEvent::StyleChange)
            fitPlaceholder(static_cast<QLineEdit *>(watched));
        return false;
    }
};

} // namespace

void setShellDialogFlags(QDialog *dialog)
{
    dialog->setWindowFlags(dialog->windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

QDialogButtonBox *addOkCancelBox(QDialog *dialog, QBoxLayout *layout)
{
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    layout->addWidget(box);
    // accept() is virtual: a dialog's own override runs.
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

void keepPlaceholderWhole(QLineEdit *field)
{
    field->installEventFilter(new PlaceholderFit(field));
    fitPlaceholder(field);
}
