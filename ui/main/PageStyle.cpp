/*
 * Builds and colours the answer line and paints styled backgrounds for pages that share one look.
 */
#include "ui/main/PageStyle.h"

#include <QLabel>
#include <QPainter>
#include <QStyleOption>

QLabel *makeAnswerLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("answerLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void showAnswer(QLabel *label, const QString &text, bool ok)
{
    label->setText(text);
    // Works on a copy of the label's palette, so only the text colour changes.
    QPalette palette = label->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(ok ? Qt::green : Qt::red, Qt::SolidPattern));
    label->setPalette(palette);
}

void paintStyledBackground(QWidget *widget)
{
    QStyleOption option;
    option.initFrom(widget);
    // Call this from the widget's paintEvent(): Qt allows painting on a widget only there.
    QPainter painter(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}
