/*
 * Paints a push button whose stored full text is cut anew to the present width in each paint, so
 * widening the button brings back letters that an earlier paint cut off.
 */
#include "ui/main/ElidedButton.h"

#include <QFontMetrics>
#include <QStyleOptionButton>

ElidedButton::ElidedButton(QWidget *parent)
    : QPushButton(parent)
{
}

ElidedButton::ElidedButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent), fullText(text)
{
}

void ElidedButton::setText(const QString &text)
{
    fullText = text;
    QPushButton::setText(text);
}

void ElidedButton::paintEvent(QPaintEvent *event)
{
    const QFontMetrics metrics(font());
    QPushButton::paintEvent(event);

    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const int iconWidth = icon().isNull() ? 0 : iconSize().width();
    // The icon takes its share of the width: contents 100 pixels wide with a 16 pixel icon leave
    // 85 for the text.
    const int available = contents.width() - iconWidth + 1;
    const QString shown = metrics.elidedText(fullText, Qt::ElideRight, available, 0);
    // A changed text schedules another paint, which shows the elided copy.
    QPushButton::setText(shown);
}
