#include "ui/dialogs/HistoryProgressWidget.h"

// The bar and its buttons come with the history dialogs; the frame needs the window and its signals.
HistoryProgressWidget::HistoryProgressWidget(QWidget *parent)
    : QWidget(parent)
{
}

void HistoryProgressWidget::setProgress(int, int)
{
}

void HistoryProgressWidget::addToProgress(int)
{
}

void HistoryProgressWidget::setFinished()
{
}
