#include "ui/chat/ChatWindow.h"

// Slots the chat and the page are wired to from the start, whose behaviour belongs to
// stickers and search. Until those are built they keep only the bookkeeping the frame
// itself relies on.

void ChatWindow::onSearchFinished(qulonglong, QList<QSharedPointer<Message>>)
{
    setSearchMode(false);
}

void ChatWindow::onDateSearchFinished(QList<QSharedPointer<Message>>) {}

QString ChatWindow::getStickerPath(const QString &, const QString &)
{
    return QString();
}
