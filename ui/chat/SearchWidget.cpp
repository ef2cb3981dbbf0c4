#include "ui/chat/SearchWidget.h"

SearchWidget::SearchWidget(QWidget *parent)
    : QWidget(parent)
{
}
