#include "ui/widgets/ElidedButton.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStyleOptionButton>

ElidedButton::ElidedButton(QWidget *parent)
    : QPushButton(parent)
{
    updateMinimumWidth();
}

ElidedButton::ElidedButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent), fullText(text)
{
    updateMinimumWidth();
}

void ElidedButton::setText(const QString &text)
{
    fullText = text;
    QPushButton::setText(text);
    if (keepWhole)
        updateMinimumWidth();
}

void ElidedButton::setKeepWhole(bool keep)
{
    keepWhole = keep;
    updateMinimumWidth();
}

void ElidedButton::updateMinimumWidth()
{
    // Only a polished button knows its style sheet's font and padding.
    setMinimumWidth(keepWhole && testAttribute(Qt::WA_WState_Polished) ? sizeHint().width() : 1);
}

bool ElidedButton::event(QEvent *event)
{
    const bool handled = QPushButton::event(event);
    switch (event->type()) {
    case QEvent::Polish:
    case QEvent::StyleChange:
    case QEvent::FontChange:
        if (keepWhole)
            updateMinimumWidth();
        break;
    default:
        break;
    }
    return handled;
}

QSize ElidedButton::sizeHint() const
{
    // The base measures what the last paint showed, which may be the cut copy.
    if (text() == fullText)
        return QPushButton::sizeHint();
    ensurePolished();
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = fullText;
    QSize contents = fontMetrics().size(Qt::TextShowMnemonic, fullText);
    if (!icon().isNull()) {
        // The gap the style leaves between the icon and the text.
        contents.rwidth() += iconSize().width() + 4;
        contents.setHeight(qMax(contents.height(), iconSize().height()));
    }
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, this);
}

void ElidedButton::paintEvent(QPaintEvent *event)
{
    const QFontMetrics metrics(font());
    QPushButton::paintEvent(event);

    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const int iconWidth = icon().isNull() ? 0 : iconSize().width();
    const int available = contents.width() - iconWidth + 1;
    const QString shown = metrics.elidedText(fullText, Qt::ElideRight, available, 0);
    // A changed text schedules another paint, which shows the elided copy.
    QPushButton::setText(shown);
}
