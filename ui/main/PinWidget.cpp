#include "ui/main/PinWidget.h"

#include <QVariant>

// The PIN form comes with the lock page; the frame needs the page and its signals.
PinWidget::PinWidget(QWidget *parent)
    : QWidget(parent)
{
    setProperty("type", "blue");
}

void PinWidget::setAnswer(QString, bool, bool)
{
}

void PinWidget::enableInput()
{
}

void PinWidget::disableInput()
{
}

void PinWidget::setFoucusToPin()
{
}

void PinWidget::clearPin()
{
}
