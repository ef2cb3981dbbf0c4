#include "ui/dialogs/KeyWidget.h"

// The key text and comparison come with the verification issue; the frame needs the window.
KeyWidget::KeyWidget(QWidget *parent)
    : QWidget(parent)
{
}

void KeyWidget::setData(const QSharedPointer<User> &)
{
}

void KeyWidget::hideTrustButton()
{
}
