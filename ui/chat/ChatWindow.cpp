/*
 * Builds and runs the window of one conversation: a header, a web page that draws the history, and
 * an input panel. The constructor makes the widgets, loads the page, connects settings and
 * services, and only then hands the chat to setChat, which needs all of these. The chat's signals
 * arrive queued and end in slots that update the widgets and the page. The page is changed by
 * script: at once through runPageCall, gathered into one script within inOneScript, or later
 * through queuePageCall while a load may be under way. The maps of shown messages serve playback
 * and reconnection, and clear resets them with the page.
 */
#include "ui/chat/ChatWindow.h"

#include "client/Chat.h"
#include "client/HistoryRequest.h"
#include "core/GlobalSettings.h"
#include "core/Logging.h"
#include "core/RunOnThread.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/platform/AFKMonitor.h"
#include "ui/platform/NativeProxyObject.h"
#include "services/ImageLinkChecker.h"
#include "ui/chat/ChatHeader.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindowBridge.h"
#include "ui/chat/ChatWindowServices.h"
#include "ui/chat/CustomTextEdit.h"
#include "services/PageAccessManager.h"
#include "ui/chat/PageScript.h"
#include "ui/chat/SearchWidget.h"
#include "ui/chat/StickerPane.h"
#include "ui/chat/VoicePlayback.h"

#include <QEvent>
#include <QFile>
#include <QMenu>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>

#include <limits>
#include <utility>

// Q_INIT_RESOURCE declares a function that has to be found at global scope, so this stays outside
// the unnamed namespace below. It must run before readStylesHtml, which opens a file of these
// resources.
static void initChatPageResources()
{
    Q_INIT_RESOURCE(html);
}

namespace {

// Gives an empty string when the resource cannot be opened: the window still opens, with an empty
// history page.
QString readStylesHtml()
{
    QFile file(QStringLiteral(":/html/styles.html"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcUi) << "ChatWindow: cannot read the chat page" << file.fileName();
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

// What reaches the window queued from the chat's thread, and what it sends there.
void registerQueuedTypes()
{
    // A queued connection copies its arguments and Qt finds their types by name, so these have to
    // be known before setChat connects the chat. The map names have no space after the comma, as
    // Qt normalises signatures. Registering again for each further window changes nothing.
    qRegisterMetaType<ChatWindowInfo>("ChatWindowInfo");
    qRegisterMetaType<QSharedPointer<Message>>("QSharedPointer<Message>");
    qRegisterMetaType<QList<QSharedPointer<Message>>>("QList<QSharedPointer<Message>>");
    qRegisterMetaType<QMap<quint64, Message::Status>>("QMap<quint64,Message::Status>");
    qRegisterMetaType<QMap<quint64, quint32>>("QMap<quint64,quint32>");
    qRegisterMetaType<QList<quint64>>("QList<quint64>");
    qRegisterMetaType<QList<qint64>>("QList<qint64>");
    qRegisterMetaType<QSharedPointer<Chat>>("QSharedPointer<Chat>");
    qRegisterMetaType<QSharedPointer<User>>("QSharedPointer<User>");
    qRegisterMetaType<HistoryRequest>("HistoryRequest");
}

// The result is a script literal and goes into page calls without quotes, as in
// setSearchMode(true).
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

ChatWindow::ChatWindow(const QSharedPointer<Chat> &newChat, QWidget *parent)
    : QWidget(parent)
    , services(ChatWindowServices::instance())
{
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    qCDebug(lcUi) << "Opening a chat window";
    initChatPageResources();
    registerQueuedTypes();
    hide();
    setFocusPolicy(Qt::ClickFocus);
    // Read before the first page is loaded; event() compares later palette changes with this value
    // and tells the page only about a real switch.
    darkMode = NativeProxyObject::isDarkMode();
    setObjectName(QStringLiteral("chatWidget"));

    // The order counts: buildHistorySplitter puts the web view into its upper panel, and
    // connectInputBox below hands the splitter and the input panel to the sticker pane.
    buildHistoryView();
    buildHistorySplitter();
    header = new ChatHeader(this);
    connectHeader();

    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(historySplitter);

    connectInputBox();
    connect(searchWidget, &SearchWidget::search, this, &ChatWindow::doLocalSearch);
    connect(searchWidget, &SearchWidget::dateSearch, this, &ChatWindow::doDateSearch);
    connect(searchWidget, &SearchWidget::closed, this, &ChatWindow::searchClosed);
    connect(webView, &QWidget::customContextMenuRequested, this, &ChatWindow::showContextMenu);
    // At least 150 wide, and wider while the header's request buttons need it: a minimum set
    // on the window itself would win over theirs.
    layout->addStrut(150);
    resize(400, 600);
    contextMenu = new QMenu(this);
    contextMenu->setObjectName(QStringLiteral("historyContextMenu"));

    bridge = new ChatWindowBridge(this);
    // Kept for the window's life, as clear() empties the view by loading the same page again.
    stylesHtml = readStylesHtml();
    webView->setHtml(stylesHtml, QUrl());

    setContentFont(GlobalSettings::instance()->getMsgFont());
    setLayout(layout);
    QWidget::setFocus();
    inputBox->setFocus(Qt::OtherFocusReason);

    connectPageAndSettings();
    services->connectWindow(this);

    voice = new VoicePlayback([this] { return services->createAudioPlayer(this); }, this);
    connect(voice, &VoicePlayback::progressChanged, this, [this](qlonglong position, qlonglong duration) {
        runPageCall(QStringLiteral("audioProgressChangeHandler(%0,%1);"),
                    {QString::number(position), QString::number(duration)});
    });

    // The page got its HTML before connectPageAndSettings connected the signal for this, so the
    // bridge is added by hand once. Later loads add it through the signal.
    onJavaScriptWindowObjectCleared();
    // Comes after setLayout and the building of the header, input box and bridge: setChat changes
    // the header and the layout for some chats.
    setChat(newChat);
    if (darkMode)
        queuePageCall(QStringLiteral("setDarkModeEnabled(true)"));
    queuePageTexts();

    qCDebug(lcUi) << "create chat window" << (chat ? chat->getId() : 0u)
             << QDateTime::currentMSecsSinceEpoch() - started;
}

void ChatWindow::buildHistoryView()
{
    webView = new ChatWebWidget(this);
    webView->setObjectName(QStringLiteral("webWindow"));
    webView->setContentsMargins(0, 0, 0, 0);
    QWebPage *page = webView->page();
    // Has to be set before the page loads anything, since Qt does not support changing the manager
    // once the page has used it. The page owns it as its parent.
    page->setNetworkAccessManager(new PageAccessManager(page));
    // A clicked link is reported by a signal instead of being followed, which would replace the
    // chat page in the view.
    page->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    page->mainFrame()->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
    page->mainFrame()->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAsNeeded);
    page->settings()->setAttribute(QWebSettings::JavascriptEnabled, true);
    page->settings()->setAttribute(QWebSettings::LocalContentCanAccessFileUrls, true);
    page->settings()->setAttribute(QWebSettings::DeveloperExtrasEnabled, false);
    // With this policy a right click emits customContextMenuRequested, which the constructor
    // connects to showContextMenu, and the web view's own menu stays away.
    webView->setContextMenuPolicy(Qt::CustomContextMenu);
    webView->installEventFilter(this);

    // Lives on the worker thread; it goes with the window, queued to its own thread.
    linkChecker = services->createLinkChecker();
    connect(this, &QObject::destroyed, linkChecker, &QObject::deleteLater, Qt::QueuedConnection);
    connectLinks();
}

void ChatWindow::buildHistorySplitter()
{
    inputBox = new CustomTextEdit(this);
    inputBox->setObjectName(QStringLiteral("chatTextEdit"));
    inputBox->setAcceptRichText(false);
    inputBox->setPlaceholderText(tr("Zelvo is offline"));
    // The box starts locked, and enableInput unlocks it once the chat can take messages.
    inputBox->lock();

    historySplitter = new QSplitter(Qt::Vertical, this);
    historySplitter->setObjectName(QStringLiteral("historySplitter"));
    searchWidget = new SearchWidget(this);
    searchWidget->setObjectName(QStringLiteral("chatSearchBar"));
    searchWidget->hide();

    inputPanel = new QWidget(this);
    auto *inputLayout = new QVBoxLayout(inputPanel);
    inputLayout->setSpacing(0);
    inputLayout->setContentsMargins(0, 0, 0, 0);
    inputLayout->addWidget(searchWidget);
    inputLayout->addWidget(inputBox);

    auto *historyPanel = new QWidget(this);
    auto *historyLayout = new QVBoxLayout(historyPanel);
    historyLayout->setSpacing(0);
    historyLayout->setContentsMargins(0, 0, 0, 15);
    historyLayout->addWidget(webView);
    historyLayout->addSpacing(0);

    historySplitter->addWidget(historyPanel);
    historySplitter->addWidget(inputPanel);
    historySplitter->setCollapsible(0, false);
    historySplitter->setCollapsible(1, false);
    // When the window grows, the extra height goes to the history; the input panel keeps its own.
    historySplitter->setStretchFactor(0, 1);
    historySplitter->setStretchFactor(1, 0);
    // These act as shares of the height rather than fixed pixels: the splitter scales them to fit,
    // so the history starts with about four fifths. A state restored by setSplitterState replaces
    // them.
    historySplitter->setSizes({400, 100});
}

void ChatWindow::connectHeader()
{
    connect(header, &ChatHeader::titleClicked, this, &ChatWindow::onHeaderClicked);
    connect(header, &ChatHeader::addUserClicked, this, &ChatWindow::showAddUserDialog);
    connect(header, &ChatHeader::participantClicked, this, &ChatWindow::openChatWithUser);
    // The header names one participant while the signal takes a list, so the id is wrapped into a
    // list of one.
    connect(header, &ChatHeader::removeParticipantChosen, this,
            [this](qint64 userId, qlonglong chatId) { emit deleteUsersFromChat({userId}, chatId); });
    connect(header, &ChatHeader::addContactClicked, this, &ChatWindow::sendAddRequest);
    connect(header, &ChatHeader::declineClicked, this, [this](uint chatId) {
        emit deleteContact(chatId);
        close();
    });
}

void ChatWindow::connectInputBox()
{
    // A text edit is a scroll area: keys go to the box itself, while mouse and drop events go to
    // its viewport. Both need the filter for eventFilter to see them all.
    inputBox->installEventFilter(this);
    inputBox->viewport()->installEventFilter(this);
    connect(inputBox, &CustomTextEdit::timerValueUpdated, this, &ChatWindow::onTimerValueUpdated);
    connect(inputBox, &CustomTextEdit::insertFiltered, this, &ChatWindow::onKeyInserted);
    connect(inputBox, &QTextEdit::textChanged, this, &ChatWindow::onTextChanged);
    stickers = new StickerPane(historySplitter, inputPanel, inputBox, this);
    connect(inputBox, &CustomTextEdit::smileClickled, this, &ChatWindow::showStickerWidget);
    // Closed first, so the input box is back before the sticker is sent.
    connect(stickers, &StickerPane::stickerChosen, this, &ChatWindow::hideStickerWidget);
    connect(stickers, &StickerPane::stickerChosen, this, [this](const QString &text) { insertSmile(text); });
    connect(stickers, &StickerPane::settingsRequested, this, &ChatWindow::showStickerSettings);
}

void ChatWindow::connectPageAndSettings()
{
    connect(GlobalSettings::instance(), &GlobalSettings::fontChanged, this, &ChatWindow::setContentFont);
    // Each load gives the page a new script window object without the bridge, so it has to be
    // added every time.
    connect(webView->page()->mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this,
            &ChatWindow::onJavaScriptWindowObjectCleared);
    // The queued dark-style call can run before the page script has arrived: the end of
    // every load sets it again.
    connect(webView, &QWebView::loadFinished, this, [this](bool) {
        if (darkMode)
            runPageCall(QStringLiteral("setDarkModeEnabled(true);"));
        queuePageTexts();
    });
    // Without a monitor, messages are still reported read when the window is activated.
    if (AFKMonitor *monitor = AFKMonitor::instance())
        connect(monitor, &AFKMonitor::wakedUp, this, &ChatWindow::emitReadMessages);
}

ChatWindow::~ChatWindow()
{
    // The view empties its page when it goes, after this part of the window is gone.
    QObject::disconnect(webView, nullptr, this, nullptr);
    QObject::disconnect(webView->page()->mainFrame(), nullptr, this, nullptr);
    if (chat)
        services->stopSearch(chat);
    // The child widgets are deleted by the base class after this body, so the input box, the
    // splitter and the sticker pane can still be read here.
    ChatWindowInfo info;
    info.lastTrustWarningTime = chat ? chat->getWarnedTime() : 0;
    info.editingMessage = inputBox->getEditingMessage();
    info.geometry = saveGeometry();
    info.splitterState = getSplitterState();
    info.text = inputBox->toPlainText();
    info.stickerSplitterState = getStickerSplitterState();
    // The state travels by value, so a receiver needs nothing from the window, which is already
    // being destroyed.
    emit closed(info);
}

// Replaces the chat the window follows. A null chat only drops the connections to the old one; the
// widgets stay as they are.
void ChatWindow::setChat(QSharedPointer<Chat> newChat)
{
    if (chat) {
        QObject::disconnect(chat.data(), nullptr, this, nullptr);
        // Participants of the old chat that left keep their connections; the new chat's
        // participants are connected once below.
        const auto participants = newChat ? newChat->getParticipants() : QMap<uint, QSharedPointer<User>>();
        // Someone who takes part in both chats would otherwise be connected twice, and each change
        // of their data would run updateChatData twice.
        for (const QSharedPointer<User> &user : participants)
            QObject::disconnect(user.data(), nullptr, this, nullptr);
    }
    chat = newChat;
    if (!chat)
        return;

    if (!chat->isGroup() && chat->getUserId() == 1) {
        // The service-notifications chat: no input, but the search bar stays usable.
        inputBox->hide();
        header->showServiceLine();
        historySplitter->widget(1)->hide();
        // The search bar sits in the input panel, which was just hidden and would hide it too.
        // Adding it to the window's layout moves it out of there, so the layout has to be set
        // before setChat runs.
        layout()->addWidget(searchWidget);
    }

    Chat *c = chat.data();
    // addMessage is overloaded, so the version for live messages has to be picked by its type. The
    // handlers of the chat are all queued, as it lives on the worker thread and they touch
    // widgets.
    connect(c, &Chat::messageReceived, this, QOverload<QSharedPointer<Message>>::of(&ChatWindow::addMessage),
            Qt::QueuedConnection);
    connect(c, &Chat::historyRequestFinished, this, &ChatWindow::setHistory, Qt::QueuedConnection);
    connect(c, &Chat::messagesStatusChanged, this, &ChatWindow::messageStatusUpdated, Qt::QueuedConnection);
    connect(c, &Chat::messagesLifitimeUpdated, this, &ChatWindow::messagesLifitimeUpdated, Qt::QueuedConnection);
    connect(c, &Chat::messageNotSent, this, &ChatWindow::onMessageNotSent, Qt::QueuedConnection);
    connect(c, &Chat::textNotSent, this, &ChatWindow::onTextNotSent, Qt::QueuedConnection);
    connect(c, &Chat::messageServerIdReceived, this, &ChatWindow::messageServerIdReceived, Qt::QueuedConnection);
    connect(c, &Chat::dataUpdated, this, &ChatWindow::updateChatData, Qt::QueuedConnection);
    connect(c, &Chat::messagesRemoved, this, &ChatWindow::onMessagesRemoved, Qt::QueuedConnection);
    connect(c, &Chat::historyCleared, this, &ChatWindow::onHistoryClearedUpTo, Qt::QueuedConnection);
    connect(c, &Chat::messageEditFinished, this, &ChatWindow::onMessageEdited, Qt::QueuedConnection);
    connect(c, &Chat::searchFinished, this, &ChatWindow::onSearchFinished, Qt::QueuedConnection);
    connect(c, &Chat::dateSearchFinished, this, &ChatWindow::onDateSearchFinished, Qt::QueuedConnection);
    // Messages missed while the disk was full come as an import does.
    connect(c, &Chat::missedMessagesStored, this, &ChatWindow::showImportedHistory, Qt::QueuedConnection);

    const auto participants = chat->getParticipants();
    for (const QSharedPointer<User> &user : participants)
        connect(user.data(), &User::dataChanged, this, &ChatWindow::updateChatData, Qt::QueuedConnection);

    // Left to the event loop, so that a constructor calling setChat has finished before the header
    // and the status are first filled in.
    queueOnThreadOf(this, [this] { updateChatData(); });
}

bool ChatWindow::isOwnChat() const
{
    return chat && chat->getUserId() == User::getMyId();
}

void ChatWindow::enableInput(QString placeholder)
{
    // A refused call changes nothing: a locked box keeps its lock and its placeholder, and an
    // unlocked one stays unlocked.
    if (!chat || chat->getStatus() != Chat::Active)
        return;
    if (!chat->isGroup()) {
        // Both kinds of key are needed: a peer with a signing key but no device keys keeps the box
        // as it was. A peer not found among the participants does not hold it back, and groups
        // skip this test.
        const QSharedPointer<User> peer = chat->getParticipant(chat->getUserId());
        if (peer && (peer->getSigningKey().isEmpty() || peer->getKeys().isEmpty()))
            return;
    }
    inputBox->setPlaceholderText(placeholder);
    inputBox->unlock();
}

void ChatWindow::enableInput()
{
    enableInput(tr("Enter a message"));
}

void ChatWindow::disableInput(QString placeholder)
{
    inputBox->setPlaceholderText(placeholder);
    inputBox->lock();
}

void ChatWindow::disableInput()
{
    disableInput(tr("Zelvo is offline"));
}

void ChatWindow::onDisconnected()
{
    disableInput(tr("Zelvo is offline"));
    resyncPending = true;
    if (chat && services->isSearching(chat))
        services->stopSearch(chat);
    if (searchMode)
        onSearchFinished(0, {});
    // The chat with oneself shows the connection as its online mark.
    if (isOwnChat())
        queueOnThreadOf(this, [this] { updateChatData(); });
}

// Catches up after a connection loss in two steps: statuses of own messages that may have moved
// on, then messages newer than the newest shown.
void ChatWindow::reconnect()
{
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    historyTopReached = false;
    if (!chat)
        return;

    // Only own messages that are Sent or Delivered are asked about, since their status may have
    // advanced meanwhile.
    QList<quint64> unconfirmed;
    for (const QSharedPointer<Message> &message : qAsConst(messagesByLocalId)) {
        if (message->IsFromMe()
            && (message->getStatus() == Message::Sent || message->getStatus() == Message::Delivered))
            unconfirmed << message->getServerId(false);
    }
    if (!unconfirmed.isEmpty())
        emit recheckStatuses(unconfirmed, chat->getId());

    // While an older stretch is shown, nothing is asked for: messages after its last one belong to
    // paging down, not to the live end.
    if (!olderStretchShown()) {
        HistoryRequest request;
        request.type = HistoryRequest::Page;
        // The map is ordered by local id, so its last entry is the newest shown message; 0 stands
        // for an empty view. With above and inclusive both false, a last shown server id of 120
        // asks for what follows 120, without 120 itself.
        request.relativeTo = messagesByLocalId.isEmpty() ? 0 : messagesByLocalId.last()->getServerId(false);
        request.amount = 0;
        request.above = false;
        request.inclusive = false;
        request.newerFirst = true;
        lastHistoryRequestTime = QDateTime::currentMSecsSinceEpoch();
        services->requestHistory(chat, request);
    }
    // Setting this after the request is still in time: setHistory is connected queued, so no
    // answer can be handled before this method returns.
    resyncPending = true;
    qCDebug(lcUi) << "reconnect chat data time:" << chat->getId() << QDateTime::currentMSecsSinceEpoch() - started;
}

void ChatWindow::setContentFont(QFont value)
{
    qCDebug(lcUi) << "Chat font size set to" << value.pointSizeF();
    // A font given in pixels reports a point size of -1 and keeps its pixel size. One given in
    // points is converted for 96 dots per inch, and the cast drops the fraction, so 17.33 becomes
    // 17. Input box and page then use the same pixel size.
    QFont font = value;
    if (font.pointSizeF() > 0)
        font.setPixelSize(int(Utils::pointToPixelSize(font.pointSizeF(), 96)));
    inputBox->setFont(font);

    QString style;
    if (!font.family().isEmpty()) {
        QString family = font.family();
        // Backslashes are doubled first, then quotes escaped. A family named A"B becomes A\"B; in
        // the other order the backslash added for the quote would be doubled too, and the quote
        // would end the CSS string early.
        family.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        style += QStringLiteral("font-family:\"%1\";").arg(family);
    }
    if (font.pixelSize() >= 2)
        style += QStringLiteral("font-size:%1px;").arg(font.pixelSize());
    // The page knows only bold or not: each weight above Medium, DemiBold included, is shown as
    // bold.
    if (font.weight() > QFont::Medium)
        style += QStringLiteral("font-weight: bold;");
    if (font.style() == QFont::StyleItalic)
        style += QStringLiteral("font-style: italic;");
    if (font.strikeOut() || font.underline() || font.overline())
        style += QStringLiteral("text-decoration: %1%2%3;")
                     .arg(font.strikeOut() ? QStringLiteral("line-through ") : QString(),
                          font.underline() ? QStringLiteral("underline ") : QString(),
                          font.overline() ? QStringLiteral("overline ") : QString());
    else if (font.style() == QFont::StyleOblique)
        style += QStringLiteral("font-style: oblique;");

    const QByteArray css = QStringLiteral("body {margin:0px; %1}\n").arg(style).toUtf8();
    // Base64 spares the style sheet any escaping inside the URL, whatever characters the font
    // family has. As a setting of the page it outlasts a reload, so clear() does not have to set
    // the font again.
    webView->page()->settings()->setUserStyleSheetUrl(
        QUrl(QStringLiteral("data:text/css;charset=utf-8;base64,") + QString::fromLatin1(css.toBase64())));
    webView->setFont(font);
}

void ChatWindow::setFocus()
{
    QWidget::setFocus();
    inputBox->setFocus(Qt::OtherFocusReason);
}

// Besides the page, this resets what was drawn last and the maps of shown messages. Live messages
// held in pendingMessages are kept.
void ChatWindow::clear()
{
    // Done before the reload, so the call reaches the page that is in search mode; the page loaded
    // next starts afresh.
    setSearchMode(false);
    webView->page()->mainFrame()->setHtml(stylesHtml, QUrl());
    if (darkMode)
        queuePageCall(QStringLiteral("setDarkModeEnabled(true);"));
    queuePageTexts();
    // No real message matches this sender and date, so the first message drawn on the empty page
    // gets its date line and sender header.
    lastSenderId = -1;
    lastMessageDate = QDateTime::fromMSecsSinceEpoch(0);
    messagesByLocalId.clear();
    messagesByServerId.clear();
    newerInStore = false;
    // An import page asked for earlier was meant for the view just emptied; its answer can tell by
    // this that the view was read anew.
    importPage.viewCleared = true;
}

void ChatWindow::showLoading()
{
    webView->showLoading(true);
}

void ChatWindow::setSearchMode(bool value)
{
    searchMode = value;
    runPageCall(QStringLiteral("setSearchMode(%0);"), {boolText(value)});
}

void ChatWindow::setLastWarnedTime(qlonglong time)
{
    if (chat)
        chat->setWarnedTime(time);
}

qlonglong ChatWindow::getLastWarnedTime() const
{
    return chat ? chat->getWarnedTime() : 0;
}

QByteArray ChatWindow::getSplitterState() const
{
    // Asked of the pane rather than the splitter, which may be arranged for the sticker picker
    // when the window's state is saved.
    return stickers->typingSplitterState();
}

QByteArray ChatWindow::getStickerSplitterState() const
{
    return stickers->pickerSplitterState();
}

void ChatWindow::setStickerSplitterState(const QByteArray &state)
{
    stickers->setPickerSplitterState(state);
}

void ChatWindow::setSplitterState(const QByteArray &state)
{
    historySplitter->restoreState(state);
}

void ChatWindow::runPageCall(const QString &script, const QStringList &args)
{
    // Outside inOneScript the call runs before this returns. Inside, it is only added to the held
    // text, with its arguments already filled in, so later changes to them do not matter.
    if (oneScriptDepth == 0) {
        webView->page()->mainFrame()->evaluateJavaScript(composePageCall(script, args));
        // Two held calls a() and b() become two try blocks in one script, and b() still runs when
        // a() throws. The line break before the closing brace keeps a comment at the end of a call
        // from swallowing the brace.
        return;
    }
    // An exception ends only its own call, as in a script of its own.
    heldPageCalls += QLatin1String("try {") + composePageCall(script, args) + QLatin1String("\n} catch (e) {}\n");
}

// Calls may nest: the depth then goes 1, 2, 1, 0, and only the outermost return, at 0, runs the
// script. Page changes made inside are therefore not visible to code that reads the page before
// that.
void ChatWindow::inOneScript(const std::function<void()> &calls)
{
    ++oneScriptDepth;
    calls();
    if (--oneScriptDepth == 0)
        runHeldPageCalls();
}

void ChatWindow::runHeldPageCalls()
{
    if (heldPageCalls.isEmpty())
        return;
    // Emptied before the script runs: the page may call back through the bridge and cause new page
    // calls, and those must not run the old ones again.
    const QString script = std::exchange(heldPageCalls, QString());
    webView->page()->mainFrame()->evaluateJavaScript(script);
}

// Runs from the event loop and on its own, even when called within inOneScript, so it is not
// ordered with the calls held there.
void ChatWindow::queuePageCall(const QString &script)
{
    QWebFrame *frame = webView->page()->mainFrame();
    queueOnThreadOf(frame, [frame, script] { frame->evaluateJavaScript(script); });
}

void ChatWindow::queuePageTexts()
{
    queuePageCall(composePageCall(QStringLiteral("setNotSentTitle('%0');"), {tr("Not sent")}));
}

void ChatWindow::onJavaScriptWindowObjectCleared()
{
    // The page sees the bridge under the name ChatWindow, not this window, so it reaches only what
    // the bridge offers. The bridge stays owned by the window; the page does not delete it.
    webView->page()->mainFrame()->addToJavaScriptWindowObject(QStringLiteral("ChatWindow"), bridge);
}

bool ChatWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
        // Palettes also change for other reasons, so the stored mode is compared first and the
        // page is told only when dark and light really swap.
        if (darkMode != NativeProxyObject::isDarkMode()) {
            darkMode = !darkMode;
            runPageCall(QStringLiteral("setDarkModeEnabled(%0)"), {boolText(darkMode)});
            qCDebug(lcUi) << "UPDATE STYLEDHEETS";
        }
        return QWidget::event(event);
    case QEvent::WindowActivate:
        onWindowsActivate();
        QWidget::event(event);
        return true;
    case QEvent::WindowDeactivate:
        onWindowsDeactivate();
        QWidget::event(event);
        return true;
    default:
        return QWidget::event(event);
    }
}

void ChatWindow::onWindowsActivate()
{
    qCDebug(lcUi) << "Activate windows" << (chat ? chat->getId() : 0u);
    inputBox->setFocus(Qt::OtherFocusReason);
    // Good for one activation only, which then also skips the trust alert check and activated();
    // the next one reports messages read as usual.
    if (noReadOnce) {
        qCDebug(lcUi) << "no read";
        noReadOnce = false;
        return;
    }
    // daysTo counts changes of date, not spans of 24 hours: from Monday 23:00, Thursday gives 3
    // and does not pass, while Friday 00:30 gives 4 and does. A time of 0 counts from 1970 and
    // passes. Storing the current time starts the count again.
    if (chat && chat->getStatus() == Chat::Active
        && QDateTime::fromSecsSinceEpoch(chat->getWarnedTime()).daysTo(QDateTime::currentDateTime()) > 3) {
        chat->setWarnedTime(QDateTime::currentSecsSinceEpoch());
        qCDebug(lcUi) << "show trust alert";
    }
    emit activated();
    emitReadMessages();
}

void ChatWindow::onWindowsDeactivate()
{
    qCDebug(lcUi) << "Deactivate windows" << (chat ? chat->getId() : 0u);
    emit deactivated();
}

void ChatWindow::playAudio(qulonglong id, double pos)
{
    // The file of the message the window shows, never a path from the page.
    const QSharedPointer<Message> message = messagesByLocalId.value(id);
    // An id that is not shown, or a message that is not a voice message, gives the player an empty
    // path; the null test comes first, so a missing message is not touched.
    const bool playable = message && message->isVoice();
    voice->play(id, playable ? message->getFilePath() : QString(), pos);
}

void ChatWindow::pauseAudio()
{
    voice->pause();
}

void ChatWindow::stopAudio()
{
    voice->stop();
}

void ChatWindow::seekAudio(double pos)
{
    voice->seek(pos);
}

bool ChatWindow::isPlaying() const
{
    return voice->isPlaying();
}

bool ChatWindow::isStopped() const
{
    return voice->isStopped();
}
