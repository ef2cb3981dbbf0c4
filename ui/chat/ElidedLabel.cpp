#include "ui/chat/ElidedLabel.h"

#include <QFontMetrics>
#include <QMouseEvent>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A long text must not widen the window: it is elided instead.
    setMinimumWidth(1);
}

void ElidedLabel::setText(const QString &text)
{
    wholeText = text;
    QLabel::setText(text);
}

void ElidedLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    const QString shown = QFontMetrics(font()).elidedText(wholeText, Qt::ElideRight, width() - 10);
    // A changed text schedules another paint, which shows the elided copy.
    if (shown != text())
        QLabel::setText(shown);
}
