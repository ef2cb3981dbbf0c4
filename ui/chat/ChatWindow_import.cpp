// Messages stored behind the view's back (a history file, or what a full disk kept out) go into
// the shown history where they belong, the user keeping the place.
#include "ui/chat/ChatWindow.h"

#include "client/Chat.h"
#include "core/Logging.h"
#include "ui/chat/ChatWebWidget.h"

#include <QWebFrame>
#include <QWebPage>

#include <algorithm>
#include <limits>

namespace {

// Shown messages below the top of the view that the import page reaches down from: one page
// then holds the view's top unless a hundred new messages lie among these.
const int shownBelowTop = 50;

QString idList(const QList<quint64> &ids)
{
    QStringList texts;
    for (const quint64 id : ids)
        texts << QString::number(id);
    return QLatin1Char('[') + texts.join(QLatin1Char(',')) + QLatin1Char(']');
}

} // namespace

bool ChatWindow::atLiveEnd() const
{
    return !searchMode && !newerInStore
           && webView->page()->mainFrame()->evaluateJavaScript(QStringLiteral("wasScrollAtEnd")).toBool();
}

bool ChatWindow::newerMessagesNotShown() const
{
    return newerInStore || (chat && newestShownServerId() < chat->getNewestServerId());
}

bool ChatWindow::olderStretchShown() const
{
    return newerInStore || (searchMode && chat && newestShownServerId() < chat->getNewestServerId());
}

QSharedPointer<Message> ChatWindow::topVisibleMessage() const
{
    const QString id =
        webView->page()->mainFrame()->evaluateJavaScript(QStringLiteral("topVisibleMessageId()")).toString();
    return messagesByLocalId.value(id.toULongLong());
}

void ChatWindow::showNewestMessages()
{
    clear();
    reconnect();
}

void ChatWindow::showImportedHistory(quint64 lowestServerId, quint64 highestServerId)
{
    if (!chat || highestServerId < lowestServerId)
        return;
    // An answer on its way would be told apart from this one by nothing: this one goes after it.
    if (!historyRequestEnabled || resyncPending || searchRequestPending) {
        importLowest = importWaiting ? std::min(importLowest, lowestServerId) : lowestServerId;
        importHighest = importWaiting ? std::max(importHighest, highestServerId) : highestServerId;
        importWaiting = true;
        return;
    }
    importWaiting = false;
    // Older messages may be there now.
    historyTopReached = false;
    const quint64 oldest = oldestShownServerId();
    if (oldest == 0 || highestServerId < oldest) {
        requestPage(true, oldest ? oldest - 1 : 0, pageSize);
        return;
    }
    const quint64 newest = newestShownServerId();
    const bool liveEnd = atLiveEnd();
    if (lowestServerId > newest && !liveEnd) {
        // The user reads further up, or a search's stretch: they come as paging down brings them.
        qCDebug(lcUi) << "stored messages above the view of chat" << chat->getId();
        newerInStore = true;
        return;
    }

    // One page, read down from where it keeps the most of what the user sees: at the live end
    // the newest messages; else the view's top message and those below it.
    quint64 top = std::min(highestServerId, newest);
    if (liveEnd) {
        if (highestServerId >= newest)
            top = std::max(highestServerId, chat->getNewestServerId());
    } else {
        const QSharedPointer<Message> visible = topVisibleMessage();
        const quint64 from = std::max(lowestServerId, visible ? visible->getServerId(false) : 0);
        auto it = messagesByServerId.lowerBound(from);
        for (int i = 0; i < shownBelowTop && it != messagesByServerId.constEnd(); ++i)
            ++it;
        if (it != messagesByServerId.constEnd())
            top = std::min(top, it.key());
    }
    importedPageRequested = true;
    importPage = {lowestServerId, highestServerId, top};
    requestPage(true, top, pageSize);
}

void ChatWindow::showWaitingImport()
{
    if (importWaiting)
        showImportedHistory(importLowest, importHighest);
}

void ChatWindow::mergeImportedPage(const QList<QSharedPointer<Message>> &page)
{
    const ImportPage asked = importPage;
    // The view emptied since was read from the store anew, the stretch with it.
    if (asked.viewCleared)
        return;
    // The page holds every stored message from its oldest one up to asked.top; from the chat's
    // first one when it is not full.
    const quint64 pageBottom = page.size() >= int(pageSize) ? page.last()->getServerId(false) : 0;
    const QSharedPointer<Message> visible = atLiveEnd() ? QSharedPointer<Message>() : topVisibleMessage();
    const quint64 visibleId = visible ? visible->getServerId(false) : 0;

    // The view stays without holes: shown messages stay from keptLow to keptHigh, beyond which
    // the stretch may hold messages the page lacks. Those come back as paging brings them.
    quint64 keptLow = 0;
    quint64 keptHigh = std::numeric_limits<quint64>::max();
    bool usePage = true;
    if (asked.lowest < pageBottom) {
        if (visibleId != 0 && visibleId < asked.lowest) {
            // The user reads below a stretch longer than the page: the view ends below it.
            keptHigh = asked.lowest - 1;
            usePage = false;
        } else {
            keptLow = pageBottom;
        }
    }
    if (usePage && asked.highest > asked.top)
        keptHigh = asked.top;
    if (keptHigh != std::numeric_limits<quint64>::max())
        newerInStore = true;
    qCDebug(lcUi) << "stored messages merged into the view of chat" << chat->getId() << "page" << page.size()
                  << "kept from" << keptLow << "to" << keptHigh;

    // What stays, in the order shown: by server id, own texts on their way (no id yet) below.
    QList<QSharedPointer<Message>> kept;
    QList<quint64> dropped;
    const auto keep = [&](const QSharedPointer<Message> &message, bool stays) {
        if (stays) {
            kept << message;
            return;
        }
        dropped << message->getUniqueId();
        QObject::disconnect(message.data(), nullptr, this, nullptr);
        messagesByLocalId.remove(message->getUniqueId());
    };
    for (auto it = messagesByServerId.begin(); it != messagesByServerId.end();) {
        const QSharedPointer<Message> message = it.value().toStrongRef();
        const bool stays = message && it.key() >= keptLow && it.key() <= keptHigh;
        if (message)
            keep(message, stays);
        it = stays ? std::next(it) : messagesByServerId.erase(it);
    }
    const QList<QSharedPointer<Message>> shown = messagesByLocalId.values();
    for (const QSharedPointer<Message> &message : shown) {
        if (message->getServerId(true) == 0)
            keep(message, keptHigh == std::numeric_limits<quint64>::max());
    }

    // The page's new messages, oldest first, each with the shown message it goes before (an
    // index into kept; kept.size() for the bottom).
    QMap<int, QList<QSharedPointer<Message>>> runs;
    if (usePage) {
        for (auto it = page.crbegin(); it != page.crend(); ++it) {
            const QSharedPointer<Message> &message = *it;
            if (messagesByLocalId.contains(message->getUniqueId()))
                continue;
            const quint64 id = message->getServerId(false);
            const auto next = std::partition_point(kept.cbegin(), kept.cend(), [id](const QSharedPointer<Message> &shownOne) {
                const quint64 shownId = shownOne->getServerId(true);
                return shownId != 0 && shownId <= id;
            });
            runs[int(next - kept.cbegin())] << message;
        }
    }

    const qint64 bottomSender = lastSenderId;
    const QDateTime bottomDate = lastMessageDate;
    inOneScript([&] {
        runPageCall(QStringLiteral("holdView();"));
        if (kept.isEmpty() && !dropped.isEmpty())
            runPageCall(QStringLiteral("dropAllLines();"));
        else if (!dropped.isEmpty())
            runPageCall(QStringLiteral("dropMessages(%0);"), {idList(dropped)});
        for (auto run = runs.constBegin(); run != runs.constEnd(); ++run) {
            // Lines as below the shown message before the run; the one after gets its lines anew.
            const int before = run.key();
            const QSharedPointer<Message> above = before > 0 ? kept.at(before - 1) : QSharedPointer<Message>();
            lastMessageDate = above ? above->getDate() : QDateTime();
            lastSenderId = !above || above->isSystem() ? -1 : qint64(above->getFromId());
            for (const QSharedPointer<Message> &message : run.value())
                addMessage(message, true);
            if (before < kept.size()) {
                queueHeadingLines(kept.at(before));
                runPageCall(QStringLiteral("insertMessages(%0, 0);"), {QString::number(kept.at(before)->getUniqueId())});
            } else {
                runPageCall(QStringLiteral("insertMessages(0, %0);"),
                            {QString::number(above ? above->getUniqueId() : 0)});
            }
        }
        // The bottom of the view: the last run's, as it was, or the last message that stayed.
        if (!runs.contains(kept.size())) {
            const bool bottomStayed = !kept.isEmpty() && keptHigh == std::numeric_limits<quint64>::max();
            const QSharedPointer<Message> last = kept.isEmpty() ? QSharedPointer<Message>() : kept.last();
            lastMessageDate = bottomStayed ? bottomDate : last ? last->getDate() : QDateTime::fromMSecsSinceEpoch(0);
            lastSenderId = bottomStayed ? bottomSender : !last || last->isSystem() ? -1 : qint64(last->getFromId());
        }
        // When the top message went, the shown one nearest to it takes its place.
        quint64 fallback = 0;
        if (!messagesByServerId.isEmpty()) {
            const auto near = messagesByServerId.lowerBound(visibleId);
            const QSharedPointer<Message> message =
                (near != messagesByServerId.constEnd() ? near.value() : messagesByServerId.last()).toStrongRef();
            fallback = message ? message->getUniqueId() : 0;
        }
        runPageCall(QStringLiteral("restoreView(%0);"), {QString::number(fallback)});
    });
}
