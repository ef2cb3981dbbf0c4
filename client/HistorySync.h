#pragma once

#include "client/NetworkManager.h"
#include "core/SecretBytes.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <functional>
#include <memory>
#include <vector>

class Chat;
class DeliveryMarks;
class NetworkContext;

// History pages, message events, read marks, statuses, full download and pushed chat changes. Owned by
// NetworkManager and lives on its thread.
class HistorySync
{
public:
    using ReplyCallback = NetworkManager::ReplyCallback;

    explicit HistorySync(NetworkContext &ctx);
    ~HistorySync();
    HistorySync(const HistorySync &) = delete;
    HistorySync &operator=(const HistorySync &) = delete;

    // Unwraps one chat key of a page into slot; slot stays null when it does not unwrap.
    static void decryptAESKey(SecretBytes *slot, const QByteArray &wrap, EVP_PKEY *deviceKey);
    // One message of a page: verified against its sender's key of signingKeys, decrypted with
    // the key its "key_id" names (the first key when the page lists no such id). An empty
    // MessageData (chat id 0, never stored) when it cannot be decrypted.
    static MessageData parseMessageFromHistory(uint chatId, const QJsonObject &message,
                                               const QHash<unsigned int, unsigned int> &keyIndex,
                                               const SecretBytes *keyTable, int keyCount,
                                               const QHash<unsigned int, QString> &signingKeys);
    // What a look-up for the server's copies of own rows found.
    struct OwnCopies
    {
        // Every page was read; nothing else counts without it.
        bool read = false;
        // The server's messages of this account whose encrypted texts are among the digests,
        // by digest.
        QHash<QByteArray, QJsonObject> byDigest;
    };
    // Looks for this account's messages that the server took from earlier sends of own rows of
    // the chat: its history from afterId (the lowest of the rows' virtual ids) up to the newest,
    // nothing of it stored. A message is a row's copy only by its encrypted text, whose digest
    // is among the row's sends; one not there was never taken, or is deleted since.
    void findOwnCopies(quint32 chatId, quint64 afterId, const QSet<QByteArray> &digests, int rows,
                       std::function<void(const OwnCopies &)> done);
    // A chat event of a page as a system message.
    static MessageData parseChatEvent(const QJsonObject &event, uint chatId);
    // "get_history" for hr; the reply goes to onHistoryGot with a copy of hr.
    void getHistory(HistoryRequest hr);
    // "get_message_events": the chat's events after eventId, 300 a page, oldest first; each
    // page is applied and the next one asked for until the chat's newest event id.
    void getMessagesEvent(uint chatId, qulonglong const &eventId);
    // Asks for the single message at or before oldNewestId; it becomes the chat's newest.
    void updateLastMessage(uint cId, qulonglong oldNewestId);
    // "clear_history" up to serverMsgId (0: the whole history); the store follows when the
    // server announces "history_cleared".
    void clearHistory(uint chatId, qulonglong serverMsgId);
    // Deletes the chat's stored history up to serverMsgId on this device only.
    void clearLocalHistory(uint chatId, qulonglong serverMsgId);
    // Deletes the stored history of every chat and the image-preview cache, then emits
    // deletingLocalHistoryFinished.
    void clearAllLocalHistory();
    // Records the never-downloaded beginning of every chat without gaps as a gap.
    void initDownloadAllHistory();
    // "get_messages_stats" with every chat's gaps; answered by messagesStatsReceived.
    void getMessagesStats();
    // Lets the first chat with gaps download them; historyDownloadFinished when none has any.
    // force clears a stop; without it a stopped download stays stopped.
    void downloadAllHistory(bool force);
    void stopDownloadingAllHistory();
    // "set_messages_read"; the reply marks them read even when it is an error.
    void setMessagesRead(const QList<quint64> &ids, uint chatId);
    // "get_messages_statuses"; the reply sets statuses and lifetimes, a lifetime 0 removes.
    void getMessagesStatus(QList<quint64> ids, uint chatId);
    // "delete_messages"; nothing changes here until "messages_deleted" comes.
    void removeMessages(const QList<quint64> &ids, const bool &froEveryone);
    // "delete_messages" for everyone, its reply applied as "messages_deleted" is; then done(true),
    // or done(false) when the server refused it. The request id; 0 when the connection is closed.
    quint64 deleteForEveryone(const QList<quint64> &ids, std::function<void(bool deleted)> done);
    // "set_messages_lifetime" (0: none, sent as null); applied when "messages_lifetime_set" comes.
    void sendDeleteTimerValue(uint chatId, uint seconds);
    // The pushed "messages_read": the chat and ids come from the event.
    void onMessagesRead(const QJsonObject &json);
    // The "set_messages_read" reply with the chat and ids it asked for (0 and empty: the event).
    void onMessagesRead(const QJsonObject &json, quint64 chatId, const QList<quint64> &ids);
    void onMessagesStatusesGot(const QJsonObject &reply, const unsigned int &chatId);
    // Stores a history page in one transaction and hands it back to the chat.
    void onHistoryGot(const QJsonObject &reply, const HistoryRequest &hr);
    // Applies a page of events in one transaction and asks for the next page. eventId: the
    // page's relative_to.
    void onMessagesEventsGot(const QJsonObject &reply, const qulonglong &eventId, const uint &chatId);
    // An "edited" event: the new text decrypted with the sender's chat key and stored.
    void applyEditEvent(const QSharedPointer<Chat> &chat, const QJsonObject &event);
    void onLastMessageReceived(const QJsonObject &reply, uint cId);
    void onMessagesStatsReceived(const QJsonObject &reply);
    void onContactNameSet(const QJsonObject &event);
    void onContactMuted(const QJsonObject &event, bool muted);
    void onMessagesLifetimeSet(const QJsonObject &event);
    // A signed edit is applied only when the signature is the stored message's sender's.
    void onMessageEditedEvent(const QJsonObject &event);
    void onMessagesDeletedEvent(const QJsonObject &event);
    // Raises to Delivered in the store (never lowering Read) with the other marks of its burst;
    // the chat hears of changed rows.
    void onMessagesDeliveredEvent(const QJsonObject &event);
    void onHistoryClearedEvent(const QJsonObject &event);

    // Worker thread only.
    // Set by stopDownloadingAllHistory; only downloadAllHistory(true) clears it.
    bool historyDownloadStopped = false;
    // The contacts' delivery marks waiting for their write (the account's end writes them too).
    const std::unique_ptr<DeliveryMarks> deliveryMarks;

private:
    // What one history page left in the store.
    struct StoredPage {
        QList<quint64> storedIds;
        // Stored messages of other users that the server still lists as sent.
        QList<quint64> undelivered;
        quint64 lowest = 0;
        quint64 highest = 0;
        bool writeFailed = false;
        bool committed = false;
    };
    // Unwraps the page's keys, decodes its messages and events on the pool and writes them in
    // one transaction.
    StoredPage storeHistoryPage(const QJsonObject &reply, const HistoryRequest &hr, const QSharedPointer<Chat> &chat);
    // The page's chat keys unwrapped on the pool (a key that does not unwrap stays null) and
    // their places by key id.
    void unwrapPageKeys(const QJsonObject &reply, std::vector<SecretBytes> *keyTable,
                        QHash<unsigned int, unsigned int> *keyIndex) const;
    // The next history page of a findOwnCopies from afterId, found holding what the pages so
    // far found.
    void readOwnCopies(quint32 chatId, quint64 afterId, const QSet<QByteArray> &digests, int rows,
                       OwnCopies found, std::function<void(const OwnCopies &)> done);

    NetworkContext &ctx;
    NetworkManager &nm;
};
