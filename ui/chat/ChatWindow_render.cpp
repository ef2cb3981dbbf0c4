/*
 * Draws messages on the history page and keeps the message maps, heading state and unread ids in
 * step with it. Live messages and history pages both go through addMessage(), which registers a
 * message, adds its heading lines and issues its page call; prependHistory() and appendHistory()
 * then place the whole batch. Batches come newest first and are walked backwards, so lastSenderId
 * and lastMessageDate follow reading order. Scrolling near an end calls requestPage(), which holds
 * off further scroll requests until setHistory() takes the answer. Unread ids wait in
 * unreadServerIds until the window is active and the user is present.
 */
#include "ui/chat/ChatWindow.h"

#include "client/Chat.h"
#include "client/HistoryRequest.h"
#include "core/GlobalSettings.h"
#include "core/Logging.h"
#include "core/User.h"
#include "core/Utils.h"
#include "services/FileTransferer.h"
#include "ui/platform/AFKMonitor.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindowServices.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/chat/Waveform.h"

#include <QWebElement>
#include <QWebFrame>

#include <algorithm>

namespace {

const QString timeFormat = QStringLiteral("hh:mm");
const QString dateFormat = QStringLiteral("dd-MM-yyyy");
// Paging starts this close to either end of the view, in pixels.
const qint64 pagingMargin = 1500;
const qint64 autoDownloadDays = 10;
// Texts this long reach the page without a script literal.
const int stagedTextChars = 16 * 1024;

// The words go into scripts without quotes, so they must be JavaScript's own literals.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool userIsAway()
{
    const AFKMonitor *monitor = AFKMonitor::instance();
    // Without a monitor the user counts as present.
    return monitor && monitor->isAFK();
}

} // namespace

quint64 ChatWindow::newestShownServerId() const
{
    // The map is sorted by server id, so its last key is the highest. 0 stands for no shown
    // message having a server id.
    return messagesByServerId.isEmpty() ? 0 : messagesByServerId.lastKey();
}

quint64 ChatWindow::oldestShownServerId() const
{
    return messagesByServerId.isEmpty() ? 0 : messagesByServerId.firstKey();
}

QList<quint64> ChatWindow::unreadShownServerIds() const
{
    QList<quint64> ids = unreadServerIds.values();
    std::sort(ids.begin(), ids.end());
    return ids;
}

void ChatWindow::addMessage(QSharedPointer<Message> message)
{
    addMessage(message, false);
}

void ChatWindow::addMessage(QSharedPointer<Message> message, bool history)
{
    // A message already shown is ignored, so overlapping history pages do not draw it twice.
    if (!message || !chat || messagesByLocalId.contains(message->getUniqueId()))
        return;
    if (!history) {
        // Drawn now, a live message would sit right below the older stretch with a gap between
        // them, so it is not even registered.
        if (olderStretchShown()) {
            qCDebug(lcUi) << "pending" << message->getServerId();
            return;
        }
        // Kept back in order of arrival; setHistory() draws these after the page it is waiting
        // for.
        if (resyncPending) {
            qCDebug(lcUi) << "pending first" << message->getServerId();
            pendingMessages << message;
            return;
        }
    }

    const quint64 localId = message->getUniqueId();
    // Registered before the page call, because displayLinkImage() and checkImage() find messages
    // through this map.
    messagesByLocalId.insert(localId, message);
    // Messages without a server id stay out, as the ends of this map are what paging starts from.
    if (const quint64 serverId = message->getServerId(true))
        messagesByServerId.insert(serverId, message);

    const QDateTime date = message->getDate();
    // Must come before the two assignments below, since the headings depend on the previous
    // message. A system message stores -1 as sender, so the next person in a group gets a name
    // line again.
    queueHeadingLines(message);
    lastMessageDate = date;
    lastSenderId = message->isSystem() ? -1 : qint64(message->getFromId());

    connectMessageSignals(message);

    const QSharedPointer<Message> editing = inputBox->getEditingMessage();
    // The test against 0 matters: two messages that both lack a server id would otherwise compare
    // equal and the wrong one be marked as edited.
    const bool isEditing = editing && editing->getServerId(true) != 0
                           && editing->getServerId(true) == message->getServerId(true);

    if (!message->isFile()) {
        const QStringList args = {Message::getTextFromChatEvent(message, chat), date.toString(timeFormat),
                                  QString::number(int(message->getStatus())), boolText(message->IsFromMe()),
                                  QString::number(localId), boolText(message->isSystem()), boolText(isEditing),
                                  boolText(message->getEdited())};
        // Escaping a long text and parsing it back held the window tens of ms per megabyte: the
        // page takes it from an attribute, and the call leaves %0 out.
        if (args.first().size() >= stagedTextChars) {
            // A held call may still take the text staged before this one.
            runHeldPageCalls();
            webView->page()->mainFrame()->documentElement().setAttribute(QStringLiteral("data-staged-text"),
                                                                         args.first());
            runPageCall(QStringLiteral("appendTextMessage(takeStagedText(), '%1', %2, %3, %4, %5, %6, %7);"), args);
        } else {
            runPageCall(QStringLiteral("appendTextMessage('%0', '%1', %2, %3, %4, %5, %6, %7);"), args);
        }
    } else {
        appendFileMessage(message, history);
    }

    const bool settled = message->IsFromMe() || message->getStatus() == Message::Read;
    // History only collects its unread ids, and setHistory() reports them together after the page
    // is drawn. Own and already read messages need no report.
    if (history) {
        if (!settled)
            unreadServerIds.insert(message->getServerId(false));
        return;
    }
    if (!settled)
        reportReadOrKeep(message);
    const Message::Status status = message->getStatus();
    // The user's own new messages always scroll into view.
    runPageCall(QStringLiteral("appendMessages(%0);"),
                {boolText(status == Message::Sending || status == Message::Pending)});
}

void ChatWindow::queueHeadingLines(const QSharedPointer<Message> &message)
{
    const QDateTime date = message->getDate();
    // daysTo() counts calendar days, so 23:59 and 00:01 are one day apart and get a date line
    // between them.
    if (lastMessageDate.isNull() || lastMessageDate.daysTo(date) != 0)
        runPageCall(QStringLiteral("appendDateLine('%0')"), {date.toString(dateFormat)});
    if (chat->isGroup() && !message->IsFromMe() && !message->isSystem()) {
        // A name heads a run of messages from one sender on one day. Sender 7 writing at 23:59 and
        // again at 00:01 is named twice, because the new date line breaks the run.
        const bool sameRun = qint64(message->getFromId()) == lastSenderId && !lastMessageDate.isNull()
                             && lastMessageDate.daysTo(date) == 0;
        if (!sameRun)
            runPageCall(QStringLiteral("appendUserName('%0','%1')"),
                        {chat->getUserName(message->getFromId()), QString::number(message->getFromId())});
    }
}

void ChatWindow::reportReadOrKeep(const QSharedPointer<Message> &message)
{
    // Read means shown in an active window with the user present; otherwise the id waits for
    // emitReadMessages().
    if (isActiveWindow() && !userIsAway()) {
        emit messagesRead({message->getServerId(false)}, chat->getId());
        return;
    }
    qCDebug(lcUi) << "not read yet" << message->getStatus() << message->getServerId(true);
    unreadServerIds.insert(message->getServerId(false));
}

void ChatWindow::appendFileMessage(const QSharedPointer<Message> &message, bool history)
{
    const quint64 localId = message->getUniqueId();
    const bool fileExists = Utils::fileExists(message->getFilePath());
    if (!fileExists)
        message->setProgress(0, 0, QByteArray(), false);

    GlobalSettings *settings = GlobalSettings::instance();
    // Only history files are fetched unasked. With the limit of 10 days, a file from the 1st is
    // still fetched on the 11th but not on the 12th. One that failed before waits for a click, as
    // its error is still set.
    if (history && !message->isFileTransferFinished() && message->getStatus() != Message::Pending
        && settings->getFFilesAutoload() && message->getDate().daysTo(QDateTime::currentDateTime()) <= autoDownloadDays
        && message->getFileTransferError().isEmpty())
        services->downloadFile(chat, message);

    QString preview;
    // A cached preview wins, cut at its first zero byte. Otherwise one is started only for an
    // image that is completely transferred or pending, and only if the settings allow images.
    if (message->hasImageCache(0)) {
        const QByteArray bytes = message->getImageCache(0);
        const int end = bytes.indexOf('\0');
        preview = QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
    } else if (message->getFileIcon().contains(QLatin1String("img"))
               && (message->isFileTransferFinished() || message->getStatus() == Message::Pending)
               && settings->getFShowImages()) {
        preview = startFilePreview(message, history);
    }
    // A pending voice message needs its file on disk as well, while a finished transfer is enough
    // by itself.
    const bool showAsVoice = message->isVoice()
                             && (message->isFileTransferFinished()
                                 || (message->getStatus() == Message::Pending && fileExists));
    const QString error = message->getFileTransferError();
    // The placeholders %0 to %16 match the list below by position, so a value added in the middle
    // shifts the ones after it, here and in the page's function.
    const QString script = QStringLiteral("appendFileMessage('%0', '%1', %2, %3, %4, %5, '%6', %7, '%8'")
                           + QStringLiteral(",'%9', '%10', '%11', '%12', %13, %14, '%15', '%16');");
    runPageCall(script,
                {FileTransferer::visibleFileName(message->getFilename()), message->getDate().toString(timeFormat),
                 QString::number(int(message->getStatus())), boolText(message->IsFromMe()),
                 QString::number(localId), boolText(message->isTransfering()),
                 message->getStatus() == Message::Pending ? tr("Click to try again") : tr("Click to download"),
                 QString::number(int(message->getProgress() * 100)), error,
                 QString::fromLatin1(message->getText().toBase64()), message->getFileIcon(), message->getFilePath(),
                 preview, boolText(showAsVoice), QString::number(qint64(message->getDuration()) * 1000),
                 message->isVoice() ? QString::fromUtf8(generateWaveformSvg(message->getVoicePeaks())) : QString(),
                 error.isEmpty() ? QString() : error + QLatin1Char('\n') + tr("[Click to try again]")});
}

void ChatWindow::connectMessageSignals(QSharedPointer<Message> message)
{
    // The raw pointer keeps the connections from holding the message alive. They are queued, so
    // removeMessage() does not run inside the message's own deleteMe signal.
    Message *m = message.data();
    connect(m, &Message::deleteMe, this, &ChatWindow::removeMessage, Qt::QueuedConnection);
    connect(m, &Message::localIdRenewed, this, &ChatWindow::messageRenumbered, Qt::QueuedConnection);
    if (message->isFile()) {
        connect(m, &Message::fileProgressChanged, this, &ChatWindow::fileMessageProgressChanged, Qt::QueuedConnection);
        connect(m, &Message::fileTransferFinished, this, &ChatWindow::fileTranserFinished, Qt::QueuedConnection);
        connect(m, &Message::fileTransferError, this, &ChatWindow::onFileTranserError, Qt::QueuedConnection);
    }
}

void ChatWindow::setHistory(QList<QSharedPointer<Message>> history, bool above)
{
    qCDebug(lcUi) << "History page to show:" << history.size() << "messages";
    qCDebug(lcUi) << "history get time:" << (chat ? chat->getId() : 0u)
                  << QDateTime::currentMSecsSinceEpoch() - lastHistoryRequestTime;
    if (!chat || !services->isSearching(chat))
        webView->showLoading(false);
    // Switched on again for an empty page too, or scrolling would never ask for another.
    historyRequestEnabled = true;

    if (importedPageRequested && above) {
        importedPageRequested = false;
        mergeImportedPage(history);
        emitReadMessages();
    } else if (history.isEmpty()) {
        // An empty page from above means nothing older is left, and onScrollPositionChanged()
        // stops asking.
        if (above)
            historyTopReached = true;
    } else {
        qCDebug(lcUi) << "first" << history.first()->getServerId() << history.first()->getStatus();
        qCDebug(lcUi) << "last" << history.last()->getServerId() << history.last()->getStatus();
        // Into an empty view a page goes as the bottom does: the page puts a prepended page in
        // on its next turn and then drops the lines heading its first block, which would be
        // those of messages appended meanwhile (held-back live ones, right below).
        if (above && !messagesByLocalId.isEmpty()) {
            qCDebug(lcUi) << "prepend history";
            prependHistory(history);
        } else {
            qCDebug(lcUi) << "append history";
            appendHistory(history);
        }
        emitReadMessages();
    }
    // A page down that is not full reached the newest stored message.
    if (!above && history.size() < int(pageSize))
        newerInStore = false;

    if (resyncPending) {
        // Received messages at the bottom that are still unread wait for the next report.
        for (auto it = messagesByServerId.constEnd(); it != messagesByServerId.constBegin();) {
            --it;
            const QSharedPointer<Message> message = it.value().toStrongRef();
            if (!message)
                continue;
            if (message->IsFromMe() || message->getStatus() == Message::Read)
                break;
            unreadServerIds.insert(message->getServerId(false));
        }
        emitReadMessages();
    }

    if (!pendingMessages.isEmpty()) {
        // Held messages are in order of arrival, but appendHistory() expects newest first: 1, 2, 3
        // is turned into 3, 2, 1 and then drawn as 1, 2, 3.
        QList<QSharedPointer<Message>> newestFirst;
        for (auto it = pendingMessages.crbegin(); it != pendingMessages.crend(); ++it)
            newestFirst << *it;
        pendingMessages.clear();
        // Drawn as history, so the resyncPending test in addMessage(), still true here, does not
        // put them back on hold.
        appendHistory(newestFirst);
    }
    resyncPending = false;
    enableInput(tr("Enter a message"));
    showWaitingImport();
}

void ChatWindow::prependHistory(QList<QSharedPointer<Message>> history)
{
    if (history.isEmpty())
        return;
    // addMessage() overwrites this state while drawing the older page, so the values for the
    // bottom of the view are saved here and restored below.
    const qint64 bottomSender = lastSenderId;
    const QDateTime bottomDate = lastMessageDate;
    const bool drawnBefore = !messagesByLocalId.isEmpty();

    // The joint: the oldest shown message, whose heading lines the page drops.
    QSharedPointer<Message> joint;
    // The map holds weak references; if the oldest message is gone, the newest of the new page
    // stands in for it.
    if (!messagesByServerId.isEmpty())
        joint = messagesByServerId.first().toStrongRef();
    if (!joint)
        joint = history.first();
    const QDateTime jointDate = joint->getDate();
    const qint64 jointSender = joint->isSystem() ? -1 : qint64(joint->getFromId());
    const bool jointOwnOrSystem = joint->isSystem() || joint->getFromId() == User::getMyId();

    // Cleared so that the oldest message of the page gets a date line, whatever stands at the
    // bottom.
    lastSenderId = -1;
    lastMessageDate = QDateTime();
    inOneScript([&] {
        for (auto it = history.crbegin(); it != history.crend(); ++it)
            addMessage(*it, true);

        if (drawnBefore) {
            // history.first() ends up right above the joint. If it is from the 3rd and the joint
            // from the 4th, the joint's date line is drawn again, and in a group its name line
            // too.
            const QSharedPointer<Message> &newest = history.first();
            const bool otherDay = newest->getDate().daysTo(jointDate) != 0;
            if (otherDay)
                runPageCall(QStringLiteral("appendDateLine('%0')"), {jointDate.toString(dateFormat)});
            // A system joint has sender -1; the first test keeps that value away from the
            // conversion to uint below.
            if (chat->isGroup() && !jointOwnOrSystem
                && (qint64(newest->getFromId()) != jointSender || newest->isSystem() || otherDay))
                runPageCall(QStringLiteral("appendUserName('%0','%1')"),
                            {chat->getUserName(uint(jointSender)), QString::number(jointSender)});
            // The next live message is compared with the bottom of the view, not with the page
            // just put on top.
            lastSenderId = bottomSender;
            lastMessageDate = bottomDate;
        }
        // Comes last, when the messages and the joint's headings are already drawn, so they move
        // to the top as one block.
        runPageCall(QStringLiteral("prependMessages()"));
    });
}

void ChatWindow::appendHistory(QList<QSharedPointer<Message>> history)
{
    if (history.isEmpty())
        return;
    inOneScript([&] {
        // Oldest first, which leaves lastSenderId and lastMessageDate at the newest message, the
        // new bottom of the view.
        for (auto it = history.crbegin(); it != history.crend(); ++it)
            addMessage(*it, true);
        runPageCall(QStringLiteral("appendMessages()"));
    });
}

void ChatWindow::emitReadMessages()
{
    // Until these conditions hold the ids stay in the set, so a later call can still report them.
    if (!chat || !isActiveWindow() || userIsAway() || unreadServerIds.isEmpty())
        return;
    emit messagesRead(unreadServerIds.values(), chat->getId());
    unreadServerIds.clear();
}

void ChatWindow::requestPage(bool above, quint64 relativeTo, uint amount)
{
    // setHistory() switches this back on, so scroll events arriving meanwhile do not ask for the
    // same page again. The chat must be set, as it is used below without a test.
    historyRequestEnabled = false;
    HistoryRequest request;
    request.type = HistoryRequest::Page;
    request.chatId = chat->getId();
    request.above = above;
    request.newerFirst = true;
    request.amount = amount;
    request.relativeTo = relativeTo;
    request.inclusive = false;
    lastHistoryRequestTime = QDateTime::currentMSecsSinceEpoch();
    services->requestHistory(chat, request);
}

void ChatWindow::onScrollPositionChanged(qlonglong newValue, qlonglong oldValue, qlonglong scrollMax)
{
    // Recorded before any return, so recordPaintedScroll() sees only moves that came without a
    // report.
    recordedScrollMax = scrollMax;
    recordedScrollValue = newValue;
    if (!chat)
        return;
    // Both position and direction count. Moving from 1600 to 1400 crosses the 1500 margin and asks
    // for older messages; moving from 1400 to 1450 does not.
    if (newValue < pagingMargin && newValue < oldValue && historyRequestEnabled) {
        if (historyTopReached)
            return;
        const quint64 oldest = oldestShownServerId();
        requestPage(true, oldest ? oldest - 1 : 0, pageSize);
        return;
    }
    // The same margin at the lower end: with scrollMax 9000, moving down past 7500 asks for newer
    // messages, provided some are not shown yet.
    if (historyRequestEnabled && newValue > oldValue && newValue > scrollMax - pagingMargin
        && newerMessagesNotShown())
        requestPage(false, newestShownServerId(), pageSize);
}
