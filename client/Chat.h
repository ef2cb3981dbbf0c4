#pragma once

#include "client/HistoryRequest.h"
#include "core/Message.h"
#include "core/SecretBytes.h"
#include "store/ChatRow.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>

class Message;
class User;
struct MsgGap;

// One conversation: a one-to-one chat, a group chat or the chat with oneself (no participants).
//
// A chat made by NetworkManager lives on the worker thread; a temporary chat of the main
// window lives on the GUI thread. The chat window reads names, participants, trust and the
// counters from the GUI thread: those are atomic or guarded by the chat's mutex, and
// participant maps are handed out as copies.
class Chat : public QObject
{
    Q_OBJECT
public:
    enum Status {
        RemovedByPeer = 0,
        Declined = 1,
        Initial = 2,
        Active = 3,       // the only state in which messages are created
        OutgoingRequest = 4,
        IncomingRequest = 5,
        Removed = 6,      // by the user, or missing from the contact list
    };
    Q_ENUM(Status)

    static constexpr int keyLength = 32;

    explicit Chat(QObject *parent = nullptr);
    // A one-to-one chat with user, or the chat with oneself when user is the own user.
    // The user's key changes are not followed (unlike addParticipant).
    explicit Chat(const QSharedPointer<User> &user, QObject *parent = nullptr);
    ~Chat() override;

    // --- Plain data (any thread) ---
    uint getId() const { return id.load(); }
    void setId(const uint &value) { id.store(value); }
    bool isGroup() const { return group.load(); }
    void setGroup(bool value) { group.store(value); }
    bool isMute() const { return mute.load(); }
    // Emits dataUpdated only on a change.
    void setMute(bool value);
    QString getChatName() const;
    void setChatName(const QString &value);
    QString getCustomName() const;
    // What the store keeps of the chat.
    ChatRow toChatRow() const;
    void setCustomName(const QString &value);
    Status getStatus() const { return Status(status.load()); }
    void setStatus(const Status &value) { status.store(value); }
    uint getMessagesLifetime() const { return messagesLifetime.load(); }
    void setMessagesLifetime(const uint &value) { messagesLifetime.exchange(value); }
    quint64 getNewestServerId() const { return newestServerId.load(); }
    void setNewestServerId(const quint64 &value) { newestServerId.exchange(value); }
    // Milliseconds since the epoch of the newest message; the contact list sorts by it.
    qint64 getLastActivity() const { return lastActivity.load(); }
    void setLastActivity(const qint64 &value) { lastActivity.exchange(value); }
    // Seconds since the epoch of the last unverified-keys warning (GUI thread).
    qint64 getWarnedTime() const { return warnedTime.load(); }
    void setWarnedTime(const qint64 &value) { warnedTime.store(value); }
    quint64 getCurrentMessageEventId() const { return currentMessageEventId.load(); }
    void setCurrentMessageEventId(const quint64 &value) { currentMessageEventId.store(value); }
    quint64 getNewestMessageEventId() const { return newestMessageEventId.load(); }
    void setNewestMessageEventId(const quint64 &value) { newestMessageEventId.store(value); }
    quint64 getOldestSyncMessageId() const { return oldestSyncMessageId; }

    // --- Unread messages (any thread) ---
    uint getUnreadCound() const { return unreadCount.load(); }
    // Replaces the chat's count; the total changes by the difference (by the whole count
    // when the chat is not in the total since the last clearUnread) and stays at 0 or above.
    void setUnreadCound(const uint &value);
    // The unread total over all chats, for the tray icon and the badge.
    static int getGlobalUnreadCount();
    // Sets the total to 0; each chat's next count then enters it afresh (a contact-list reload).
    static void clearUnread();

    // --- Participants (written on the chat's thread, read from any thread) ---
    // Ignores null; follows the user's key changes (they drop the chat key).
    void addParticipant(const QSharedPointer<User> &user);
    void addRemovedParticipant(const QSharedPointer<User> &user);
    // Moves the participant to the former participants; null when it is not one.
    QSharedPointer<User> removeParticipant(uint userId);
    // The participant with this id, else the former participant, else null.
    QSharedPointer<User> getParticipant(uint userId) const;
    QMap<uint, QSharedPointer<User>> getParticipants() const;
    QMap<uint, QSharedPointer<User>> getFormerParticipants() const;

    // --- Derived from participants (any thread) ---
    // Custom name, else chat name, else the own name (chat with oneself), else "Group chat
    // NNNN" for a group, else the first participant's name.
    QString getName() const;
    // Display name of a current or former participant, for chat-event sentences.
    QString getUserName(uint userId) const;
    // 0 for a group, the own id for the chat with oneself, else the first participant's id.
    uint getUserId() const;
    // The online mark: the connection for the chat with oneself, always for a group,
    // else the participant's activity.
    bool isActive() const;
    // False as soon as one participant with a signing key is not trusted.
    bool trusted() const;

public slots:
    void updateData();
    // Sets the count to 0 and tells the main window (tray and badge); sends nothing.
    void clearUnreadMessages();
    // Wipes and frees the chat key; the next send makes a new one.
    void clearKey();
    // Stores a chat-event message (the event's JSON text) with the server's id.
    void addSystemMessage(QByteArray json, qulonglong message_id, uint fromId);

    // --- History requests, gaps and search (the chat's thread unless said) ---
    // Serves a page from the store when its range has no hole, else asks the server to
    // fill the holes first; waits in the queue while another request runs.
    void addHistoryRequest(HistoryRequest hr);
    // A server page of hr was stored: ids are the stored server ids, minId and maxId the
    // page's lowest and highest id. Marks the range downloaded, runs hr's follow-up and
    // serves the queue.
    void finishHistoryRequest(QList<quint64> ids, HistoryRequest hr, qulonglong minId, qulonglong maxId);
    // The server answered hr with an error: nothing is marked downloaded, so the hole is
    // asked for again later; the request's follow-up ends and the queue is served.
    void failHistoryRequest(HistoryRequest hr);
    // Asks the server for messages newer than the newest one stored.
    void checkNewHistory();
    // Queues a download of the lowest hole below the newest id; false when none is left.
    bool downloadAllHistory();
    void stopDownloadingAllHistory();
    // Searches the stored messages below serverMessageId, fetching holes as it goes.
    void startSearch(QString text, qulonglong serverMessageId);
    void startSearchToDate(QDate date);
    // Any thread.
    void stopSearch();
    // Any thread.
    bool isSearching() const { return searching.load(); }
    // A new connection: forgets known statuses, the key and every waiting request.
    void reconnect();
    // The newest server id after removals: the last stored message's, unless a hole lies
    // above it; asks for the server's last message when nothing is stored.
    void updateLastMessageId();
    void removeMessages(QList<quint64> ids);
    // History up to serverId is gone, here or on the server: none of it is fetched again.
    void setHistoryClearedUpTo(qulonglong serverId);
    void stopSyncMessageEvents();
    // Takes in a message its creator already stored: raises the newest server id, counts it
    // unread (another user's, not yet read) and raises the last activity, then emits
    // messageReceived. Stores nothing and reports nothing to the server.
    void addReceivedMessage(QSharedPointer<Message> m);

    // --- File messages ---
    // GUI thread: queue sendFile / sendExistingFile on the chat's thread.
    void sendFileAsync(QString filepath);
    void sendExistingFileAsync(QString filepath, QByteArray text);
    // Chat's thread: stores a pending file message with a fresh file id, key and IV and
    // starts its upload; the message is sent once the upload is complete.
    void sendFile(QString filepath);
    // GUI thread: uploads the message's file again under the same id, key and IV; nothing
    // while its upload runs (one the next log-in took up again, say).
    void resendFile(QSharedPointer<Message> message);
    // GUI thread (the user's click: asks for a download folder when none is set) or the
    // chat's thread. Starts the download of a received file unless one runs.
    void downloadFile(QSharedPointer<Message> message);
    // The chat's thread, after a log-in: an own file message that an ended process left
    // pending goes on. Uploaded, it is sent; its file still there, the upload resumes and then
    // it is sent; else it shows a transfer error, whose click tries again. One being uploaded,
    // or already showing an error, is left alone.
    void resumePendingFile(QSharedPointer<Message> message);
    // The chat's thread, after every log-in: the uploads a lost connection cut go on, the
    // message the window shows resuming from what the server holds. One whose file is gone
    // shows a transfer error instead.
    void resumeInterruptedUploads();
    // A message's upload is complete: oldId is its unique id from before the renumbering.
    void onFileTranferFinished(qulonglong oldId);
    void removeTransferingMessage(qulonglong id);
    // --- Sending and editing ---
    // The chat window's send (any thread, never waits): the message is
    // made on the chat's thread, drawn (messageReceived), then encrypted and sent there. False
    // when the chat is not active and nothing will be made.
    bool sendTextAsync(QByteArray plainText);
    // The flood tester's send: as sendTextAsync, but waits until the chat's thread has made
    // the message (not for its sending), and returns it; null when none was made.
    QSharedPointer<Message> sendTextAsyncTest(QByteArray plainText);
    // Any thread: hands a message that is ready to go (messageCreated) to the network
    // manager's outbox, which encrypts and sends it once signed in, in the order made.
    // Virtual: a test chat records its sends in place of this.
    virtual void sendMessage(QSharedPointer<Message> m);
    // Any thread (the chat window calls it on the GUI thread): hands the edit to the outbox
    // (messageEdited). The message keeps its text until the server has taken the edit.
    void editMessage(QByteArray plainText, QSharedPointer<Message> m);
    // Any thread: the user deletes an own message the server has not confirmed. Its upload
    // stops, and the outbox takes it (messageWithdrawn): it goes nowhere.
    void withdrawMessage(QSharedPointer<Message> m);
    // Worker thread, the outbox, when the message goes: makes and wraps the chat key when there
    // is none and encrypts the text with a fresh IV into the message; a failed encryption marks
    // the message -1 (messageError) and gives false.
    bool encryptForSending(const QSharedPointer<Message> &m);
    // The same for an edit's text, into text and wraps, the message untouched: the wraps of
    // the key the text is under while the server has not taken them, else none; false when it
    // failed or this device's id or key is not known.
    bool encryptText(const QByteArray &plain, QString *text, QMap<quint32, QString> *wraps);
    // The results the network manager hands back.
    void setMessageEdited(QByteArray newText, qulonglong serverId);
    void updateMessageStatus(QMap<quint64, Message::Status> statusList);
    void setServerMsgId(qulonglong localId, qulonglong serverId);
    // The message's row is stored not sent (-1): the message says so, and the windows are told
    // (messageError, messageNotSent).
    void setMessageErrorStatus(const QSharedPointer<Message> &message);

public:
    // --- Live messages (the chat's thread) ---
    // Stores a live message, one made while this connection is up: pushed, a pushed chat
    // event, or the server's id for an own message. write stores it and says whether its
    // server id is stored now. Until the stored history is known to reach the live end on
    // this connection, the ids between the highest stored one and serverId go into a gap
    // first: stored above them, the message would hide them from checkNewHistory. A message
    // that could not be stored becomes a gap. False when it was not stored.
    bool storeLiveMessage(quint64 serverId, const std::function<bool()> &write);
    // A live message that is not stored (it could not be decrypted): its id becomes a gap,
    // or, while even that cannot be written, one as soon as the store writes again. It is the
    // chat's newest message all the same.
    void liveMessageMissed(quint64 serverId);
    // The store writes again after a full disk (or a log-in's new-history check is done): what
    // it could not take is fetched, one fetch at a time, and missedMessagesStored follows once
    // it is all stored. A fetch that fails is tried again once the store writes again (it could
    // not take the page) or after the next log-in (refused, or lost with the connection).
    void fetchMissedMessages();
    // The server took a message or an edit that carried these wraps: when they are the
    // current key's, the next messages go without them.
    void keyWrapsTaken(const QMap<quint32, QString> &wraps);
    // The new-history check's gap did not reach the store (its transaction failed): the
    // stretch is fetched once the store writes again.
    void forgetNewHistoryCheck();

    // The chat key wrapped for every device of the participants, of the own account and this
    // device; device id to Base64. Empty when the chat has no key.
    QMap<quint32, QString> encryptKeys();
    // Wraps key for each device's PEM on the calling thread with up to helpers of the kept
    // pool's threads (0: alone); the devices whose wrap fails are left out. Any thread.
    static QMap<quint32, QString> wrapForDevices(const unsigned char *key, const QMap<quint32, QByteArray> &pems,
                                                 size_t helpers);
    // How many of the pool's workers threads help with wraps wraps: none until each would
    // take enough of them to outweigh waking it on a busy machine.
    static size_t wrapHelpers(size_t wraps, size_t workers);
    // Device id to PEM of everyone who gets a new key: participants in id order, then the
    // own other devices, then this device; a repeated id keeps the last.
    QMap<quint32, QByteArray> keyRecipients() const;
    // The cross-thread types of messages and statuses; once before the first queued use.
    static void registerMessageTypes();

signals:
    void updateLastMessage(uint cId, qulonglong oldNewestId);
    void progressChanged(int count);
    void clearReadAlert();
    void dateSearchFinished(QList<QSharedPointer<Message>>);
    void searchFinished(qulonglong serverId, QList<QSharedPointer<Message>>);
    void historyCleared(qulonglong serverId);
    void messagesRemoved(QList<quint64>);
    void cancleTransfer(qulonglong);
    void loadHistory(HistoryRequest hr);
    void allHistoryDownloaded();
    void historyRequestFinished(QList<QSharedPointer<Message>> messages, bool above);
    // Messages the store could not take when they came are stored now (fetchMissedMessages):
    // those with server ids from lowest to highest.
    void missedMessagesStored(qulonglong lowest, qulonglong highest);
    void messageServerIdReceived(qulonglong localId, qulonglong serverId);
    void messageError(qulonglong localId);
    // The same, with the message: a window that does not show it (a row taken up from the
    // store at a log-in; rows on their way are in no history page) draws it from this.
    void messageNotSent(QSharedPointer<Message> message);
    void messagesStatusChanged(QMap<quint64, Message::Status> statusList);
    void messageReceived(QSharedPointer<Message> message);
    // A text sendTextAsync took could not be made into a message (no open store, a chat no
    // longer active): the sender gets it back.
    void textNotSent(QByteArray plainText);
    void messageCreated(QSharedPointer<Message> message);
    void messageEdited(QSharedPointer<Message> message, QByteArray text);
    void messageWithdrawn(QSharedPointer<Message> message);
    void messageEditFinished(QByteArray newText, qulonglong serverId);
    void messagesLifitimeUpdated(QMap<quint64, quint32> lifetimes);
    void msgStatusRequest(QList<quint64>, uint chatid);
    void uploadFile(QString filename, QString ID, QSharedPointer<Message> msg, QByteArray, QByteArray iv);
    void downloadFileRequest(QString fileName, QString ID, QSharedPointer<Message> msg, qlonglong size,
                             QByteArray key, QByteArray iv);
    void dataUpdated();

private slots:
    // Chat's thread: stores a message with a complete file-message text and sends it.
    void sendExistingFile(QString filepath, QByteArray text);

private:
    // Makes the outgoing message row; null when the chat is not active or nothing was stored.
    QSharedPointer<Message> prepareMessage(QByteArray plainText);
    // Chat's thread: the window draws the new message, then it is encrypted and sent.
    void drawAndSend(const QSharedPointer<Message> &m);
    // Copies the chat key into out (32 bytes), making and wrapping one first when there is
    // none (made). The key's wraps the server has not taken yet go to wraps.
    bool takeKey(unsigned char *out, bool *made, QMap<quint32, QString> *wraps);
    QMap<quint32, QString> wrapKeyCopy(const unsigned char *keyBytes);
    // This device's id and public key are known: a new key can be wrapped for it.
    static bool ownDeviceKnown();
    // One more unread message in the chat and in the total.
    void addUnread();

    void connectSignals();
    // The signals towards the file transfer service.
    void connectFileTransfers();
    // Watches an upload: its end sends the message or forgets the transfer, once each.
    void watchUpload(const QSharedPointer<Message> &message);
    // Without a download folder only mayAskForFolder (the user's click on the GUI thread)
    // asks for one; otherwise nothing starts.
    void startDownload(const QSharedPointer<Message> &message, bool mayAskForFolder);
    // A received file message with files autoload on.
    void startAutomaticDownload(const QSharedPointer<Message> &message);
    // True when a server request went out.
    bool processHistoryRequest(const HistoryRequest &request);
    void loadLocalHistory(const HistoryRequest &hr);
    // A request the store answers: a page for the window, or the end of a refetch.
    void answerFromStore(const HistoryRequest &hr);
    // The server request that fills gaps for hr: from the highest end down, a page at most.
    HistoryRequest gapFill(const QList<MsgGap> &gaps, const HistoryRequest &hr) const;
    // The fetch of what the store could not take, from refetchFrom up to the newest message.
    HistoryRequest refetchRequest() const;
    // Takes queued requests, newest first, until one goes to the server.
    void serveHistoryQueue();
    // Records the ids of the live messages that could be neither stored nor gapped as a gap;
    // false while that still fails.
    bool recordMissedMessages();
    // The stretch from the id above the highest stored one to the newest is not marked in the
    // store: kept to be recorded and fetched once it writes again.
    void keepNewHistoryForRefetch();
    // Fetched again from id up once the store writes again, and after the next log-in.
    void keepForRefetch(quint64 id);
    // The new-history check on its way will not be answered (refused, or lost with the
    // connection): its stretch is fetched with the missed messages.
    void loseNewHistoryCheck();
    // What an earlier run left to fetch (history_fetches) joins refetchFrom; once per chat.
    void loadHistoryFetch();
    // Keeps in the store where the stretch starts that the next log-in is to fetch, should this
    // run end now: refetchFrom, and a stretch stored messages hide from the next new-history
    // check (a live jump, or the check on its way that they are stored above).
    void saveHistoryFetch();
    // Adds delta to the unread total, which never goes below 0.
    static void addToGlobalUnread(qint64 delta);
    // Takes the chat's count out of the total when the total holds it.
    void dropUnreadFromTotal(uint count);
    // The first participant (lowest user id), null without participants.
    QSharedPointer<User> firstParticipant() const;

    // Guards key, the names, both participant maps, historyRequests and transfers. Never held
    // while calling out (a participant's name reads this chat's custom name).
    mutable QMutex mutex;
    // 32 bytes, new[]-allocated, wiped before it is freed; null until the next send makes one.
    SecretBytes key;
    // The wraps of key until the server has taken a message that carried them.
    QMap<quint32, QString> unconfirmedWraps;
    std::atomic<uint> id{0};
    std::atomic<bool> group{false};
    std::atomic<bool> mute{false};
    QString chatName;
    QString customName;
    std::atomic<int> status{Initial};
    std::atomic<uint> unreadCount{0};
    // The clearUnread round whose total holds unreadCount; another round's total does not.
    std::atomic<quint32> unreadRound{0};
    std::atomic<uint> messagesLifetime{0};
    std::atomic<quint64> newestServerId{0};
    std::atomic<qint64> lastActivity{0};
    QMap<uint, QSharedPointer<User>> participants;
    QMap<uint, QSharedPointer<User>> formerParticipants;
    QList<HistoryRequest> historyRequests;
    HistoryRequest currentRequest;
    bool requestRunning = false;
    QSet<quint64> statusKnownIds;
    QMap<quint64, QSharedPointer<Message>> transfers;
    // Stored with the chat row; nothing sets it.
    quint64 oldestSyncMessageId = 0;
    std::atomic<quint64> newestMessageEventId{0};
    std::atomic<quint64> currentMessageEventId{0};
    bool syncronizingMessageEvents = false;
    // The chat's thread. The stored history reaches the live end on this connection: every
    // message the server has made is stored, in a gap, or still to arrive here live (set by
    // the new-history check or the first live message stored; cleared by reconnect).
    bool historyReachesLive = false;
    // The lowest and highest id of messages neither stored nor in a gap (live ones, or a
    // new-history check's stretch); 0 when none.
    quint64 missedLow = 0;
    quint64 missedHigh = 0;
    // The lowest id of messages the store could not take and not fetched since; 0 when none.
    quint64 refetchFrom = 0;
    // The lowest id a live message jumped over before the new-history check (its stretch went
    // into a gap): the next check fetches from there; 0 when none.
    quint64 liveJumpedFrom = 0;
    // A fetch of them is queued or under way.
    bool refetchUnderWay = false;
    // The lowest id the new-history check on its way reaches down to; 0 when none is. Hidden:
    // messages are stored above its stretch, so that a check of a later run would start above
    // them: the store keeps where it starts until its page is in.
    quint64 checkFrom = 0;
    bool checkHidden = false;
    // The stretch an earlier run left to fetch has been read from the store.
    bool historyFetchLoaded = false;
    // Set from the GUI thread by stopSearch, read on the chat's thread.
    std::atomic<bool> searching{false};
    std::atomic<bool> historyDownloadStopped{false};
    std::atomic<bool> searchStopped{false};
    std::atomic<qint64> warnedTime{0};

    static std::atomic<int> globalUnreadCount;
    static std::atomic<quint32> globalUnreadRound;
};
