/*
 * Applies reports about messages the window already holds, such as a new status, lifetime, server
 * id, edit or removal, first to the Message objects and then to the web page. Two maps find the
 * messages: messagesByLocalId keeps them alive with strong pointers, while messagesByServerId
 * holds weak ones sorted by server id. The server's reports name server ids and the page's rows
 * carry local ids, so most slots translate from one to the other. A message joins the second map
 * in messageServerIdReceived, and a report for an id that is not there is skipped.
 */
#include "ui/chat/ChatWindow.h"

#include "client/Chat.h"
#include "core/Logging.h"
#include "core/RunOnThread.h"
#include "core/User.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/CustomTextEdit.h"

#include <QWebElement>
#include <QWebFrame>

namespace {

// The message of a weak index entry; the entry is dropped when its message is gone.
QSharedPointer<Message> takeLive(QMap<quint64, QWeakPointer<Message>> &index, quint64 serverId)
{
    auto it = index.find(serverId);
    if (it == index.end())
        return {};
    QSharedPointer<Message> message = it.value().toStrongRef();
    if (!message)
        index.erase(it);
    return message;
}

} // namespace

// A repeated report costs no page call, because an equal status is skipped along with a lower one.
void ChatWindow::messageStatusUpdated(QMap<quint64, Message::Status> statuses)
{
    for (auto it = statuses.constBegin(); it != statuses.constEnd(); ++it) {
        const QSharedPointer<Message> message = takeLive(messagesByServerId, it.key());
        if (!message)
            continue;
        // Statuses only rise, and a read message never changes.
        if (message->getStatus() == Message::Read || it.value() <= message->getStatus())
            continue;
        message->setStatus(it.value(), false);
        // The page is told only about the user's own ordinary messages; others change in the
        // object alone.
        if (message->IsFromMe() && !message->isSystem())
            runPageCall(QStringLiteral("setMessageStatus(%0,%1);"),
                        {QString::number(message->getUniqueId()), QString::number(int(it.value()))});
    }
}

void ChatWindow::messagesLifitimeUpdated(QMap<quint64, quint32> lifetimes)
{
    for (auto it = lifetimes.constBegin(); it != lifetimes.constEnd(); ++it) {
        // The message's timers belong to its thread; the lifetime must be in place before
        // a read status of the same report starts the countdown, which is queued there too.
        if (const QSharedPointer<Message> message = takeLive(messagesByServerId, it.key())) {
            const uint seconds = it.value();
            // The closure holds a strong pointer, so the message outlives the wait in the queue
            // even if the window drops it meanwhile.
            runOnThreadOf(message.data(), [message, seconds] { message->setDeathTime(seconds); });
        }
    }
}

// Found by local id, so it also works for a message that never got a server id. Unlike
// messageStatusUpdated it compares nothing: Error replaces whatever status was there.
void ChatWindow::onMessageStatusError(qulonglong localId)
{
    const QSharedPointer<Message> message = messagesByLocalId.value(localId);
    if (!message)
        return;
    message->setStatus(Message::Error, false);
    if (message->IsFromMe() && !message->isSystem())
        runPageCall(QStringLiteral("setMessageStatus(%0,%1);"),
                    {QString::number(localId), QString::number(int(Message::Error))});
}

void ChatWindow::onMessageNotSent(QSharedPointer<Message> message)
{
    if (!message)
        return;
    // A message the window already holds is marked in place instead of being added a second time.
    if (messagesByLocalId.contains(message->getUniqueId())) {
        onMessageStatusError(message->getUniqueId());
        return;
    }
    // A row left on its way is in no page this window read: the user learns it went nowhere.
    if (message->IsFromMe() && !message->isSystem())
        addMessage(message);
}

void ChatWindow::messageServerIdReceived(qulonglong localId, qulonglong serverId)
{
    const QSharedPointer<Message> message = messagesByLocalId.value(localId);
    if (!message)
        return;
    message->setServerId(serverId);
    // The chat with oneself is read as soon as the server has it.
    const Message::Status target = (chat && chat->getId() == User::getMyChatId()) ? Message::Read : Message::Sent;
    // A delivery or read report may have come first: a status never goes down.
    if (message->getStatus() < target)
        message->setStatus(target, false);
    // From here on, reports that name the server id reach this message. The entry is weak;
    // messagesByLocalId keeps the object alive.
    messagesByServerId.insert(serverId, message);
    // Sends the status the message holds, not target: if Read was reported before the id came, the
    // page gets Read and not Sent.
    if (message->IsFromMe() && !message->isSystem())
        runPageCall(QStringLiteral("setMessageStatus(%0,%1);"),
                    {QString::number(localId), QString::number(int(message->getStatus()))});
}

// Runs as a slot of the renumbered message, which by now returns its new id. Unless the entry
// under oldId is the very object that signals, nothing moves; a direct call without a sender does
// nothing either.
void ChatWindow::messageRenumbered(qulonglong oldId)
{
    auto *renumbered = qobject_cast<Message *>(sender());
    const QSharedPointer<Message> message = messagesByLocalId.value(oldId);
    if (!renumbered || !message || message.data() != renumbered)
        return;
    const quint64 localId = message->getUniqueId();
    messagesByLocalId.remove(oldId);
    messagesByLocalId.insert(localId, message);
    runPageCall(QStringLiteral("renumberMessage(%0,%1);"), {QString::number(oldId), QString::number(localId)});
}

void ChatWindow::removeMessage()
{
    if (auto *message = qobject_cast<Message *>(sender()))
        removeMessageFromDocument(message);
}

void ChatWindow::removeMessageFromDocument(Message *message)
{
    if (!message)
        return;
    const quint64 localId = message->getUniqueId();
    // Editing ends while the row still exists, since stopEditing calls the page for that row.
    const QSharedPointer<Message> editing = inputBox->getEditingMessage();
    if (editing && editing->getUniqueId() == localId)
        stopEditing();
    runPageCall(QStringLiteral("removeMessageFromDocument(%0)"), {QString::number(localId)});
    // Both ids are read before the maps let go: removing the entry by local id may release the
    // last strong pointer, and message must not be touched after that.
    const quint64 serverId = message->getServerId(true);
    messagesByLocalId.remove(localId);
    messagesByServerId.remove(serverId);

    // The map is sorted by server id, so its last entry is the newest message the server has
    // numbered. If there is none, or its object is gone, the date falls back to the epoch and the
    // sender to -1, which also marks a system message.
    const QSharedPointer<Message> newest =
        messagesByServerId.isEmpty() ? QSharedPointer<Message>() : messagesByServerId.last().toStrongRef();
    if (newest) {
        lastMessageDate = newest->getDate();
        lastSenderId = newest->isSystem() ? -1 : qint64(newest->getFromId());
    } else {
        lastMessageDate = QDateTime::fromMSecsSinceEpoch(0);
        lastSenderId = -1;
    }
}

void ChatWindow::onMessagesRemoved(QList<quint64> serverIds)
{
    for (const quint64 serverId : qAsConst(serverIds)) {
        // This strong pointer keeps the object alive while removeMessageFromDocument works on the
        // raw one.
        const QSharedPointer<Message> message = messagesByServerId.value(serverId).toStrongRef();
        if (!message)
            continue;
        removeMessageFromDocument(message.data());
        unreadServerIds.remove(serverId);
    }
    if (chat && unreadServerIds.isEmpty() && !resyncPending)
        chat->clearUnreadMessages();
}

void ChatWindow::onMessageEdited(QByteArray text, qulonglong serverId)
{
    const QSharedPointer<Message> message = messagesByServerId.value(serverId).toStrongRef();
    if (!message)
        return;
    message->setLinkChecked(false);
    message->setText(text);
    message->setEdited(true);
    QString shown;
    if (!message->isFile()) {
        // Only the part before the first zero byte is shown: "hi\0abc" appears as "hi". For a file
        // the shown text stays empty.
        const int end = text.indexOf('\0');
        shown = QString::fromUtf8(end < 0 ? text : text.left(end));
    }
    runPageCall(QStringLiteral("setMessageEdited(%0, '%1');"), {QString::number(message->getUniqueId()), shown});
}

void ChatWindow::onHistoryClearedUpTo(qulonglong serverId)
{
    // The cleared messages are gone for good: never reported read later.
    for (auto it = unreadServerIds.begin(); it != unreadServerIds.end();)
        it = *it <= serverId ? unreadServerIds.erase(it) : std::next(it);
    // With ids 10, 20 and 30 shown, clearing up to 30 or more empties the window. Clearing up to
    // 20 removes 10 and 20; up to 15 removes 10 and keeps 20 as the boundary. The empty check
    // comes first because lastKey needs an entry.
    if (messagesByServerId.isEmpty() || serverId >= messagesByServerId.lastKey()) {
        clear();
        return;
    }
    auto boundary = messagesByServerId.lowerBound(serverId);
    const quint64 boundaryId = boundary.key();
    const QSharedPointer<Message> boundaryMessage = boundary.value().toStrongRef();
    while (messagesByServerId.firstKey() != boundaryId)
        messagesByServerId.erase(messagesByServerId.begin());
    // Without the boundary's object its local id is unknown, so there is no row to cut the page
    // at.
    if (!boundaryMessage) {
        clear();
        return;
    }
    // The store keeps a boundary above the cleared id.
    const bool boundaryCleared = boundaryId <= serverId;
    if (boundaryCleared)
        messagesByServerId.remove(boundaryId);
    removeElementsBefore(boundaryMessage->getUniqueId(), boundaryCleared);

    // Nor edited with the Up key.
    for (auto it = messagesByLocalId.begin(); it != messagesByLocalId.end();) {
        // Zero means the server has not numbered the message yet; it is newer than the clearing
        // and stays.
        const quint64 id = it.value()->getServerId(true);
        it = (id != 0 && id <= serverId) ? messagesByLocalId.erase(it) : std::next(it);
    }
}

void ChatWindow::removeElementsBefore(quint64 localId, bool includingBoundary)
{
    QWebFrame *frame = webView->page()->mainFrame();
    const QWebElementCollection found =
        frame->findAllElements(QStringLiteral("div[id=\"%0\"]").arg(localId));
    for (QWebElement element : found) {
        // The neighbour is fetched before the element goes, since a removed element has no
        // siblings to walk.
        QWebElement previous = element.previousSibling();
        if (!includingBoundary) {
            // The date and sender lines that head the kept message stay with it.
            while (!previous.isNull() && !previous.hasClass(QStringLiteral("message")))
                previous = previous.previousSibling();
        } else {
            element.removeFromDocument();
        }
        while (!previous.isNull()) {
            QWebElement older = previous.previousSibling();
            // The loading overlay is no history.
            if (previous.attribute(QStringLiteral("id")) != QLatin1String("loader"))
                previous.removeFromDocument();
            previous = older;
        }
    }
}

void ChatWindow::stopEditing()
{
    // Taken before setEditMode(false), which drops the input box's own pointer; the page call
    // below still needs the id.
    const QSharedPointer<Message> editing = inputBox->getEditingMessage();
    if (!editing)
        return;
    inputBox->setEditMode(false);
    runPageCall(QStringLiteral("setMessageEditing(%0,false);"), {QString::number(editing->getUniqueId())});
}
