#pragma once

#include "core/Message.h"
#include "ui/chat/ChatWindowInfo.h"

#include <QDate>
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QWeakPointer>
#include <QWidget>

#include <functional>

class Chat;
class ChatHeader;
class ChatWebWidget;
class ChatWindowBridge;
class ChatWindowServices;
class CustomTextEdit;
class ImageLinkChecker;
class QAction;
class QKeyEvent;
class QWebHitTestResult;
class QMenu;
class QMimeData;
class QUrl;
class QSplitter;
class SearchWidget;
class StickerPane;
class User;
class VoicePlayback;

// The window of one conversation: header, history page, input box, search bar and voice
// player. The main window makes one per open chat, without parent, and shows it itself.
//
// GUI thread. The chat lives on the worker thread; its signals arrive queued.
class ChatWindow : public QWidget
{
    Q_OBJECT
public:
    // The activity picture of the header and the window icon.
    enum ActivityIcon {
        IconOffline = 0,
        IconOnline = 1,
        IconOfflineNotContact = 2,
        IconOnlineNotContact = 3,
        IconGroup = 4,
        IconGroupInactive = 5,
        IconUnavailable = 6,
        IconService = 7,
    };
    Q_ENUM(ActivityIcon)

    explicit ChatWindow(const QSharedPointer<Chat> &chat, QWidget *parent = nullptr);
    // Reports the window's state with closed().
    ~ChatWindow() override;

    QSharedPointer<Chat> getData() const { return chat; }

    // Seconds since the epoch of the chat's last trust alert.
    void setLastWarnedTime(qlonglong time);
    qlonglong getLastWarnedTime() const;

    QByteArray getSplitterState() const;
    QByteArray getStickerSplitterState() const;
    void setSplitterState(const QByteArray &state);
    void setStickerSplitterState(const QByteArray &state);
    // The next activation reports nothing read.
    void setFNoRead(bool value) { noReadOnce = value; }

    // The page calls, composed and run on the page of the history view (within
    // inOneScript, when it returns).
    void runPageCall(const QString &script, const QStringList &args = QStringList());

    // --- Bridge calls from the page (through ChatWindowBridge) ---
    void onScrollPositionChanged(qlonglong newValue, qlonglong oldValue, qlonglong scrollMax);
    QString getStickerPath(const QString &stickerPackID, const QString &stickerID);
    bool displayLinkImage(qulonglong id);
    QString checkImage(const QString &link, qlonglong id, int number);
    // Plays the voice file of the shown message with this local id from pos (0 to 1).
    void playAudio(qulonglong id, double pos = 0);
    void pauseAudio();
    void stopAudio();
    void seekAudio(double pos);
    // Playing and not paused.
    bool isPlaying() const;
    // Neither playing nor paused.
    bool isStopped() const;

    // Drops and pastes: files and pasted images are sent, file messages and stickers dragged
    // from the history are sent again, addresses and text go to the input box.
    void sendMimeData(const QMimeData *data);

    // --- What the history view shows (read-only) ---
    // The shown message with this local id; null when it is not shown.
    QSharedPointer<Message> shownMessage(quint64 localId) const { return messagesByLocalId.value(localId); }
    // Ascending.
    QList<quint64> shownLocalIds() const { return messagesByLocalId.keys(); }
    QList<quint64> shownServerIds() const { return messagesByServerId.keys(); }
    // Shown messages of others not reported read yet, ascending.
    QList<quint64> unreadShownServerIds() const;
    // Live messages held back until the first page is drawn.
    int pendingMessageCount() const { return pendingMessages.size(); }
    // The last drawn message's date and sender (-1: none, or a system message): the next
    // message draws a date line or a sender header where it differs.
    QDateTime lastShownDate() const { return lastMessageDate; }
    qint64 lastShownSenderId() const { return lastSenderId; }
    // The page's scroll maximum and position as last painted or reported by the page.
    qint64 recordedScrollMaximum() const { return recordedScrollMax; }
    qint64 recordedScrollPosition() const { return recordedScrollValue; }
    // The view shows an older stretch found by search: live messages are not drawn and a
    // reconnection keeps the stretch.
    bool isSearchMode() const { return searchMode; }
    // A text or date search was sent to the chat and has not answered yet.
    bool isSearchRequestPending() const { return searchRequestPending; }
    // The window waits for the first page after opening or reconnecting.
    bool isResyncPending() const { return resyncPending; }

public slots:
    void setChat(QSharedPointer<Chat> chat);
    // Unlocks the input box when the chat can take messages: active, and in a one-to-one chat
    // a known peer has a signing key and a device key.
    void enableInput(QString placeholder);
    void enableInput();
    void disableInput(QString placeholder);
    void disableInput();
    void onDisconnected();
    // Resynchronises the window with its chat: rechecks own message statuses and asks for
    // the messages below the newest shown one.
    void reconnect();
    void setContentFont(QFont value);
    void setFocus();
    // Empties the history view (the page is loaded again) and forgets the shown messages.
    void clear();
    void showLoading();

    // --- Filled by history rendering, message states, header and search ---
    void addMessage(QSharedPointer<Message> message);
    void setHistory(QList<QSharedPointer<Message>> messages, bool above);
    void messageStatusUpdated(QMap<quint64, Message::Status> statuses);
    void messagesLifitimeUpdated(QMap<quint64, quint32> lifetimes);
    void onMessageStatusError(qulonglong localId);
    // A shown message is marked not sent; an own one not shown yet is drawn.
    void onMessageNotSent(QSharedPointer<Message> message);
    void onTextNotSent(const QByteArray &plainText);
    void messageServerIdReceived(qulonglong localId, qulonglong serverId);
    void updateChatData();
    void onMessagesRemoved(QList<quint64> serverIds);
    void onHistoryClearedUpTo(qulonglong serverId);
    void onMessageEdited(QByteArray text, qulonglong serverId);
    void onSearchFinished(qulonglong serverId, QList<QSharedPointer<Message>> messages);
    void onDateSearchFinished(QList<QSharedPointer<Message>> messages);
    void emitReadMessages();

    // --- History rendering and paging ---
    // history: drawn as part of a page (no read report at once, automatic downloads).
    void addMessage(QSharedPointer<Message> message, bool history);
    // Pages come newest first.
    void prependHistory(QList<QSharedPointer<Message>> history);
    void appendHistory(QList<QSharedPointer<Message>> history);
    void connectMessageSignals(QSharedPointer<Message> message);
    // A history file added messages to the chat, or messages missed while the disk was full
    // were stored; their server ids lie from lowest to highest. Messages older than every shown
    // one come as the page above the view, as scrolling up brings it. Newer than every shown
    // one, while the user reads further up or a search's stretch is shown, they change nothing
    // on screen: paging down brings them, and live messages wait for it. Else they go into
    // their places among the shown ones (at the live end the newest come at the bottom), the
    // message at the top of the view staying where it is and search mode staying on; shown
    // messages the page cannot vouch for leave the view, to come back as paging brings them.
    // One page is read, however much the view shows. Waits for a page or search on its way.
    void showImportedHistory(quint64 lowestServerId, quint64 highestServerId);

    // --- Message states ---
    // The sender is the message that asks to go.
    void removeMessage();
    // The sender's row took a new local id (an upload's end, a send again under a new
    // number): its bubble keeps its place under the new id.
    void messageRenumbered(qulonglong oldId);
    void removeMessageFromDocument(Message *message);
    // Leaves editing and empties the input box.
    void stopEditing();

    // --- Input box and editing ---
    // Takes an own message back into the box; replaces any unsent text.
    void startEditing(QSharedPointer<Message> message);
    // The sending action's data is the message.
    void onEditActionTriggered();
    void onTextChanged();
    void onTimerValueUpdated(uint seconds);
    void onKeyInserted(uint userId);
    // The unsent text and edited message of a window that is opened again.
    void restoreText(QString text, QSharedPointer<Message> editingMsg);
    QString plainTextFromHtml(QString s);

    // --- Context menu of the history view ---
    void showContextMenu(QPoint pos);
    // The sending action's data, else the page's selection as text.
    void copyToClipboard();
    void onQuoteAction();
    void onDeleteActionTriggered();

    // --- Header ---
    void setActivityIcon(ChatWindow::ActivityIcon icontype);

    // --- File messages; the sender is the message ---
    void fileMessageProgressChanged();
    void fileTranserFinished(qulonglong oldId);
    void onFileTranserError(qulonglong id);
    // Context menu actions; the action's data is the file link or the local id.
    void openFolder();
    void cancelTransfer();

    // --- In-chat search ---
    // One text search step: the shown page first, then the chat below the oldest shown
    // message. up searches toward older messages. selectIdIfNotFound: the message to select
    // when the page's find misses (the chat's hit).
    void doLocalSearch(QString s, bool up, qlonglong selectIdIfNotFound);
    void doDateSearch(QDate date);
    // Leaves search mode; a window not showing the newest messages reloads them.
    void searchClosed();
    // Enters or leaves search mode, here and on the page.
    void setSearchMode(bool value);

signals:
    void removeMessages(QList<quint64> ids, bool froEveryone);
    void activated();
    void deactivated();
    void closed(ChatWindowInfo info);
    void showStickerSettings(QPoint position);
    void timerValueUpdated(uint chatId, uint time);
    void messagesRead(QList<quint64> ids, uint chatId);
    void deleteContact(uint id);
    void sendAddRequest(uint id);
    void needShowAddUserDialog(QPoint position);
    void showKey(QSharedPointer<Chat> chat, QWidget *parent);
    void openChatWithUser(QSharedPointer<User> user);
    void deleteUsersFromChat(QList<qint64> userIds, qlonglong chatId);
    void recheckStatuses(QList<quint64> ids, uint chatId);
    void transferCancel(qulonglong id);
    // A file transfer of a message shown here completed (the file-complete sound).
    void fileTransferCompleted();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private slots:
    void onJavaScriptWindowObjectCleared();
    void onHeaderClicked();
    void showAddUserDialog();
    void onLinkClicked(const QUrl &url);
    void onImageCheckFinished(bool isImage, qlonglong id, qlonglong n, QString url);
    void onImageDownloadFinished(qulonglong id, int n, QString url, QByteArray data);
    // The sticker picker in place of the input box, and back (the pane does the work).
    void showStickerWidget();
    void hideStickerWidget();

private:
    // The steps of the constructor.
    void buildHistoryView();
    // The history view above the input panel (search bar and input box).
    void buildHistorySplitter();
    void connectHeader();
    void connectInputBox();
    void connectPageAndSettings();
    // The steps of updateChatData: the header of a group or a one-to-one chat (each adds its
    // participants' shared keys to the paste filter), then what the chat's status allows.
    void showGroupHeader(QMap<QString, uint> &insertFilter);
    void showOneToOneHeader(QMap<QString, uint> &insertFilter);
    void showChatStatus();
    void showAsRemoved(const QString &peerName);
    // Sends the sticker code; false when nothing was sent.
    bool insertSmile(QString text);
    // Fills contextMenu for a right click at pos of the history view.
    void buildContextMenu(QPoint pos);
    QSharedPointer<Message> messageAt(const QWebHitTestResult &hit) const;
    void connectFileSlot(QAction *action, const char *slot);
    // The selected page HTML as text, with a sender header before each change of sender.
    QString plainTextFromSelection(QString html) const;
    // Return, line breaks and Up in the input box; true when the key is used up.
    bool onInputKey(QKeyEvent *key);
    // A paint of the history view: records the page's scroll maximum and position.
    void recordPaintedScroll();
    void connectLinks();
    // The local id of the message element at or up to four levels above the element under
    // the mouse; 0 when none.
    quint64 messageIdUnderMouse() const;
    void onWindowsActivate();
    void onWindowsDeactivate();
    // Dark-style calls made while the page (re)loads run after the load has started.
    void queuePageCall(const QString &script);
    // The page's texts in the user's language, queued as the dark style is; a load that ends
    // later hands them in again.
    void queuePageTexts();
    // The page calls that calls makes run together, in their order, in one script when it
    // returns: a page of history costs one script's overhead, not one per message. Each call
    // still fails alone.
    void inOneScript(const std::function<void()> &calls);
    // Runs the page calls held for inOneScript now.
    void runHeldPageCalls();
    // Empties the view; show runs once the emptied page is loaded again.
    void clearThen(std::function<void()> show);
    bool isOwnChat() const;
    // Largest and smallest key of messagesByServerId; 0 when empty.
    quint64 newestShownServerId() const;
    quint64 oldestShownServerId() const;
    static constexpr uint pageSize = 150;
    void requestPage(bool above, quint64 relativeTo, uint amount);
    // The answer to showImportedHistory's request, newest first, merged into the view.
    void mergeImportedPage(const QList<QSharedPointer<Message>> &page);
    // Runs the showImportedHistory that waited for an answer, if any.
    void showWaitingImport();
    // Outside search, with no newer messages left to paging, and the page at its end.
    bool atLiveEnd() const;
    // The store or the chat has messages newer than the newest shown.
    bool newerMessagesNotShown() const;
    // The view shows an older stretch (a search's, or one the user reads while newer messages
    // were stored): live messages are not drawn, paging down brings them.
    bool olderStretchShown() const;
    // The shown message at the top of the view; null when none is.
    QSharedPointer<Message> topVisibleMessage() const;
    // Empties the view and reloads it from the newest messages.
    void showNewestMessages();
    // The date and sender lines the message needs below lastMessageDate and lastSenderId.
    void queueHeadingLines(const QSharedPointer<Message> &message);
    void appendFileMessage(const QSharedPointer<Message> &message, bool history);
    void reportReadOrKeep(const QSharedPointer<Message> &message);
    // Removes the page elements of messages the store no longer holds; keeps the kept
    // boundary's own date and sender lines.
    void removeElementsBefore(quint64 localId, bool includingBoundary);

    QDateTime lastMessageDate;
    SearchWidget *searchWidget = nullptr;
    ChatWebWidget *webView = nullptr;
    QString stylesHtml;
    QSharedPointer<Chat> chat;
    ChatHeader *header = nullptr;
    CustomTextEdit *inputBox = nullptr;
    QWidget *inputPanel = nullptr;
    StickerPane *stickers = nullptr;
    QSplitter *historySplitter = nullptr;
    qint64 lastSenderId = -1;
    bool searchMode = false;
    bool historyRequestEnabled = true;
    bool resyncPending = true;
    QMenu *contextMenu = nullptr;
    qint64 recordedScrollMax = 0;
    qint64 recordedScrollValue = 0;
    ImageLinkChecker *linkChecker = nullptr;
    bool noReadOnce = false;
    bool historyTopReached = false;
    QMap<quint64, QSharedPointer<Message>> messagesByLocalId;
    QMap<quint64, QWeakPointer<Message>> messagesByServerId;
    QSet<quint64> unreadServerIds;
    QList<QSharedPointer<Message>> pendingMessages;
    VoicePlayback *voice = nullptr;
    qint64 lastHistoryRequestTime = 0;
    bool darkMode = false;
    // In-chat search.
    bool searchRequestPending = false;
    bool lastSearchForward = true;
    QString lastSearchText;
    QString pendingSearchText;
    // The next search press reloads the newest history instead of searching.
    bool reloadBeforeSearch = false;
    // The store holds messages newer than the newest shown that are left to paging down:
    // live messages are not drawn meanwhile.
    bool newerInStore = false;
    // showImportedHistory: its page was asked for, read down from top for the stretch from
    // lowest to highest (viewCleared: the view was read anew meanwhile); it waits for another
    // request's answer, with the stretch of server ids that came meanwhile.
    struct ImportPage {
        quint64 lowest = 0;
        quint64 highest = 0;
        quint64 top = 0;
        bool viewCleared = false;
    };
    bool importedPageRequested = false;
    ImportPage importPage;
    bool importWaiting = false;
    quint64 importLowest = 0;
    quint64 importHighest = 0;

    ChatWindowServices *services;
    ChatWindowBridge *bridge;
    // Page calls held for one script (inOneScript), and how deep the calls to it are nested.
    QString heldPageCalls;
    int oneScriptDepth = 0;

    // --- Drops, pastes and file previews ---
    // Drags and drops over the history view and the input box; true when the event is used up.
    bool onDropEvent(QObject *watched, QEvent *event);
    // The window-level paste: the clipboard's files, image or text.
    void pasteFromClipboard();
    // The preview of an image file message. Returns it when the image cache already holds it;
    // else empty, and the page and the store get it once the conversion ends.
    QString startFilePreview(const QSharedPointer<Message> &message, bool delayed);
};
