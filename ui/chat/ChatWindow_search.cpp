// In-chat search: the shown page first, then the chat's stored history; date search.
#include "ui/chat/ChatWindow.h"

#include "client/Chat.h"
#include "client/HistoryRequest.h"
#include "core/Logging.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindowServices.h"
#include "ui/chat/SearchWidget.h"

#include <QStyle>
#include <QTimer>
#include <QWebPage>

#include <functional>
#include <memory>

namespace {
const uint neighbourhoodSize = 150;
}

void ChatWindow::doLocalSearch(QString s, bool up, qlonglong selectIdIfNotFound)
{
    // Search texts stay out of the log.
    qCDebug(lcUi) << "doLocalSearch" << s.size() << "characters";
    if (!s.isEmpty()) {
        if (searchRequestPending)
            return;
        if (reloadBeforeSearch) {
            // An older stretch is shown: this press brings the newest history back, the next searches it.
            reloadBeforeSearch = false;
            resyncPending = true;
            showNewestMessages();
            return;
        }
        if (chat && services->isSearching(chat)) {
            if (s == lastSearchText)
                return;
            services->stopSearch(chat);
            webView->findText(QString());
        }
    }

    const quint64 oldestShown = oldestShownServerId();
    searchWidget->setNotFound(false);
    webView->showLoading(false);
    lastSearchForward = up;
    lastSearchText = s;
    pendingSearchText.clear();

    // Up is toward older messages, which the page shows above.
    if (webView->findText(s, up ? QWebPage::FindBackward : QWebPage::FindFlags())) {
        qCDebug(lcUi) << "search success";
        return;
    }
    qCDebug(lcUi) << "search failed";
    if (s.isEmpty())
        return;
    if (selectIdIfNotFound != 0) {
        runPageCall(QStringLiteral("selectMessage(%0);"), {QString::number(selectIdIfNotFound)});
        return;
    }
    if (!chat)
        return;
    pendingSearchText = s;
    webView->showLoading(true);
    searchRequestPending = true;
    // The chat looks below the oldest shown message, whichever way was asked.
    services->startSearch(chat, s, oldestShown);
}

void ChatWindow::onSearchFinished(qulonglong serverId, QList<QSharedPointer<Message>> messages)
{
    qCDebug(lcUi) << "onSearchFinished" << serverId << messages.size();
    webView->showLoading(false);

    if (serverId != 0 && !messages.isEmpty() && chat) {
        // Newest first: the found message is the last one. The emptied page loads its script
        // anew; what it shows goes in once it is there, and until then no other search starts.
        const QSharedPointer<Message> found = messages.takeLast();
        const QString text = pendingSearchText;
        const bool forward = lastSearchForward;
        clearThen([this, found, messages, text, forward] {
            searchRequestPending = false;
            setSearchMode(true);
            setHistory({found}, false);
            doLocalSearch(text, forward, qlonglong(found->getUniqueId()));
            if (!messages.isEmpty())
                setHistory(messages, false);

            historyRequestEnabled = false;
            lastHistoryRequestTime = QDateTime::currentMSecsSinceEpoch();
            const quint64 oldest = oldestShownServerId();
            HistoryRequest request;
            request.type = HistoryRequest::Page;
            request.chatId = chat->getId();
            request.relativeTo = oldest ? oldest - 1 : 0;
            request.amount = neighbourhoodSize;
            request.boundedBy = 0;
            request.inclusive = false;
            request.above = true;
            request.newerFirst = true;
            services->requestHistory(chat, request);
        });
        searchMode = true;
        return;
    }

    searchRequestPending = false;
    if (newerMessagesNotShown())
        reloadBeforeSearch = true;
    doLocalSearch(QString(), true, 0);
    searchWidget->setNotFound(true);
    searchWidget->style()->unpolish(searchWidget);
    searchWidget->style()->polish(searchWidget);
    searchWidget->repaint();
    showWaitingImport();
}

void ChatWindow::clearThen(std::function<void()> show)
{
    // Connected before the load starts, so that a load finishing inside clear() is not
    // missed; show runs after clear() has reset the window's bookkeeping.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(webView, &QWebView::loadFinished, this, [this, connection, show](bool) {
        QObject::disconnect(*connection);
        QTimer::singleShot(0, this, show);
    });
    clear();
}

void ChatWindow::doDateSearch(QDate date)
{
    if (searchRequestPending || !chat)
        return;
    searchRequestPending = true;
    services->startSearchToDate(chat, date);
}

void ChatWindow::onDateSearchFinished(QList<QSharedPointer<Message>> messages)
{
    // A day after the newest message finds nothing; the view stays.
    if (messages.isEmpty()) {
        searchRequestPending = false;
        showWaitingImport();
        return;
    }
    clearThen([this, messages] {
        searchRequestPending = false;
        setSearchMode(true);
        setHistory(messages, false);
    });
    searchMode = true;
}

void ChatWindow::searchClosed()
{
    if (chat && services->isSearching(chat)) {
        doLocalSearch(QString(), false, 0);
        services->stopSearch(chat);
        searchRequestPending = false;
    }
    setSearchMode(false);
    if (newerMessagesNotShown()) {
        reloadBeforeSearch = false;
        showNewestMessages();
    }
}
