#include "ui/chat/ChatWindow.h"

// Slots the chat, the messages and the page are wired to from the start, whose behaviour
// belongs to file messages, links, stickers and search. Until those are built they keep
// only the bookkeeping the frame itself relies on.

void ChatWindow::onSearchFinished(qulonglong, QList<QSharedPointer<Message>>)
{
    setSearchMode(false);
}

void ChatWindow::onDateSearchFinished(QList<QSharedPointer<Message>>) {}

QString ChatWindow::getStickerPath(const QString &, const QString &)
{
    return QString();
}

bool ChatWindow::displayLinkImage(qulonglong)
{
    return false;
}

QString ChatWindow::checkImage(const QString &, qlonglong, int)
{
    return QString();
}

void ChatWindow::fileMessageProgressChanged() {}

void ChatWindow::fileTranserFinished(qulonglong) {}

void ChatWindow::onFileTranserError(qulonglong) {}
