#include "ui/dialogs/GroupChatVerifyWidget.h"

// The participant buttons come with the verification issue; the main window needs the type.
GroupChatVerifyWidget::GroupChatVerifyWidget(const QSharedPointer<Chat> &, QWidget *parent)
    : QWidget(parent)
{
}

void GroupChatVerifyWidget::init(const QList<QSharedPointer<User>> &)
{
}
