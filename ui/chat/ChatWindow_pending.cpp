#include "ui/chat/ChatWindow.h"

// Slots the chat and the page are wired to from the start, whose behaviour belongs to
// history rendering, message states, the header, links, stickers and search. Until those
// are built they keep only the bookkeeping the frame itself relies on.

void ChatWindow::addMessage(QSharedPointer<Message>) {}

void ChatWindow::setHistory(QList<QSharedPointer<Message>>, bool)
{
    resyncPending = false;
}

void ChatWindow::messageStatusUpdated(QMap<quint64, Message::Status>) {}

void ChatWindow::messagesLifitimeUpdated(QMap<quint64, quint32>) {}

void ChatWindow::onMessageStatusError(qulonglong) {}

void ChatWindow::messageServerIdReceived(qulonglong, qulonglong) {}

void ChatWindow::updateChatData() {}

void ChatWindow::onMessagesRemoved(QList<quint64>) {}

void ChatWindow::onHistoryClearedUpTo(qulonglong) {}

void ChatWindow::onMessageEdited(QByteArray, qulonglong) {}

void ChatWindow::onSearchFinished(qulonglong, QList<QSharedPointer<Message>>)
{
    setSearchMode(false);
}

void ChatWindow::onDateSearchFinished(QList<QSharedPointer<Message>>) {}

void ChatWindow::emitReadMessages() {}

void ChatWindow::onScrollPositionChanged(qlonglong newValue, qlonglong, qlonglong scrollMax)
{
    recordedScrollValue = newValue;
    recordedScrollMax = scrollMax;
}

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
