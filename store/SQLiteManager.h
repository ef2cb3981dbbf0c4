#pragma once

#include "core/Message.h"
#include "core/SecretBytes.h"
#include "store/DeferredDeletion.h"
#include "store/MessageData.h"
#include "store/MsgGap.h"
#include "store/SendRecord.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QString>
#include <QThread>

#include <deque>
#include <memory>
#include <vector>

struct ChatRow;
class KeyHashCalculator;
class QSqlError;
class QSqlQuery;
class QTimer;
typedef struct evp_pkey_st EVP_PKEY;

// The local encrypted store: one object on the worker thread that owns the
// account database connection. Calls from other threads go through queued
// (or blocking queued) invocations by slot name; a store operation called
// directly from another thread finds no connection and returns its empty value.
class SQLiteManager : public QObject
{
    Q_OBJECT
public:
    // What readDebugLog gave: the lines, and what removeDebugLog needs to drop just those.
    struct DebugLogPart {
        QByteArray text;
        qint64 newestTimestamp = 0;
        QString databaseName;
        // Number of the newest held line (lines logged while the database was closed) in
        // text; 0 when it holds none.
        quint64 newestHeldLine = 0;
    };
    // --- Any thread ---
    // Created on first use under a mutex; null once the exit clean-up deleted it.
    static SQLiteManager *instance();
    // The store if it exists; never creates it (for the log handler).
    static SQLiteManager *existingInstance();
    // Tests only: deletes the store on the calling thread so that the next instance() makes a
    // fresh one, and drops its connection.
    static void resetForTesting();
    // Tests only: a fresh store, made on the calling thread, in place of the current one, which
    // is deleted; another thread's instance() meanwhile never makes one of its own.
    static SQLiteManager *renewForTesting();
    // Tests only: called with the step's name at each step boundary of the old-layout rebuild
    // (a test ends the process there, as a crash would).
    static void setRebuildStepHookForTesting(void (*hook)(const char *step));

    ~SQLiteManager() override;

    // --- Database file and connection (worker thread) ---
    // Opens, keys and completes the account database. home_key points at the 32-byte
    // home key, wiped once the open succeeds. name is the own login when a database
    // file named after it may be adopted, else empty. newDatabase is not written.
    bool initDatabase(QString name, char *home_key, bool &newDatabase);
    // The error text of the last failed initDatabase.
    QString getErrorString() const;
    // True when the last failed initDatabase found the account's file damaged (a wrong key
    // or a file in use is not damage). The file is left as it was.
    bool databaseDamaged() const;
    // Moves that damaged file aside under a new name, never over another file, so that the
    // next initDatabase starts an empty database; false (the error text set) when it cannot.
    bool setDamagedDatabaseAside();
    // New local message ids continue above value.
    void updateAutoincrementValue(qulonglong value);
    // BEGIN / COMMIT on the account database; brackets do not nest. A COMMIT that fails (a full
    // disk) is rolled back: false then, and none of the transaction's writes count as made.
    void beginTransaction();
    bool endTransaction();
    void close();

    QByteArray getGuid() const;
    // The sticker configuration of the account row; empty when missing.
    QByteArray getStrickerConfig();

    // --- Message rows (worker thread) ---
    // Inserts a message row and returns a new Message for it (the caller owns it); null
    // when the insert fails (a server id that is stored already) or with onlyAdd.
    Message *createNewMessage(qint64 chatId, QByteArray text = QByteArray(), qint64 date = 0,
                              int status = 0, quint64 serverId = 0, uint deathTime = 0,
                              float fileProgress = 0.0f, qint64 fromId = -1,
                              QString filepath = QString(), bool system = false,
                              bool edited = false, bool verified = false, bool onlyAdd = false);
    // Inserts the row of one downloaded history message; false for chat id 0 or a
    // failed insert (a server id that is stored already).
    bool writeMessageData(MessageData data);
    // Moves the row to a fresh local id and returns that id. Returns 0 when no row has
    // localId, and localId itself when the row could not be copied (nothing is lost).
    Q_INVOKABLE quint64 updateMessageId(quint64 localId);
    // True only when a row changed; a read (5) row is never changed.
    bool updateMessageStatus(quint64 serverId, Message::Status status);
    void updateMessageStatusByLocalId(quint64 id, Message::Status status);
    // Gives an own message its server id and the status Sent; false when the write failed or no
    // row has the local id (the server's copy then has no row to go to).
    bool setMessageServerId(quint64 localId, quint64 serverId);
    void updateMessageLifetime(quint64 serverId, uint lifetime);
    // Replaces the text and marks the message edited.
    void updateMessageText(quint64 serverId, QByteArray text);
    void removeMessageByServerId(quint64 id);
    // In a transaction of its own (or the caller's): drops every gap of the chat and
    // its rows up to serverMsgId (virtual ids).
    void deleteHistory(uint id, quint64 serverMsgId);

    // The chat's newest row (of all chats for 0), without link previews; null when none.
    QSharedPointer<Message> getLastMessage(uint id);
    quint64 getMaxDate(uint cId);
    // Lowest positive server id of the chat, of all chats for 0.
    qint64 getMinId(uint cId);
    uint getFromIdByMessageId(quint64 messageId);
    // Whether a row holds this server id (a failed insert of it was a copy, not a loss).
    bool holdsMessage(quint64 serverId);
    // The status of the row with this server id; New (0) when there is none.
    Message::Status messageStatus(quint64 serverId);
    // Whether the own message's row is there without a server id: the server has not taken
    // it (false too when the row is gone or cannot be read).
    bool isUnsent(quint64 localId);
    // Whether a row has the local id (found), and its server id (0: none yet); false when it
    // cannot be read.
    bool rowServerId(quint64 localId, bool *found, quint64 *serverId);
    // An account database is open.
    bool isOpen() const { return database.isOpen(); }
    // Rows of all chats whose server id lies in [minId, maxId].
    quint64 localMessagesCount(quint64 minId, quint64 maxId);
    // Server ids of the chat's messages of other users still in status Sent.
    QList<quint64> getUndeliveredIds(uint chatId);

    // --- What identifies each send of an own message (worker thread) ---
    // Adds each send to its row's record, in one transaction (or the caller's); false when
    // they are not all stored: then none of them may go. A row's record goes with its server
    // id, its renumbering or its removal.
    bool recordSends(const QList<SendRecord> &sends);
    // The sends recorded for the row (none: never sent since it has its local id); false when
    // they cannot be read.
    bool recordedSends(quint64 localId, RecordedSends *sends);

    // --- Own messages deleted before the server was known to take them (worker thread) ---
    // In one transaction (or the caller's): the row and its send record go, and what finds its
    // copy is kept (its server id as the copy's when it has one). False when nothing was
    // written: the row stays.
    bool deferDeletion(quint64 localId);
    // Every deletion waiting, oldest row first; false when they cannot be read.
    bool deferredDeletions(QList<DeferredDeletion> *deletions);
    // The copy's server id is known.
    bool setDeletionCopy(quint64 localId, quint64 copyId);
    // The copy is deleted for everyone, or there is none.
    bool forgetDeletion(quint64 localId);
    // The digests of the chat's waiting deletions: a history page stores no such copy.
    QSet<QByteArray> deletionDigests(uint chatId);

    // --- Storage after a full disk (worker thread) ---
    // A write failed for a full disk and the disk has not been found to take writes since.
    bool storageFailing() const { return writesFailing; }
    // Tests only, any thread: the time between two probes after a failed write (30 s); taken
    // when the probes start.
    static void setStorageProbeIntervalForTesting(int ms);
    // The time between two probes: the interval, doubled each time room came back and a write
    // failed again before a message row was committed (a probe fits where a history page does
    // not), up to 16 times; back to the interval once a row is committed with room.
    int storageProbeInterval() const;

signals:
    // Worker thread: initDatabase opened an account database.
    void databaseOpened();
    // count rows written; error "" on success, else the message and count 0.
    void exportFinished(int count, QString error);
    // A write failed because the disk (or the database) is full: text tells the user. Again
    // only once a message row was written since, and at most once a minute.
    void storageFull(QString text);
    // Worker thread: the store writes again after a write failed for a full disk (a message
    // row reached the database, or a probe the disk): what could not be stored meanwhile may be
    // fetched again.
    void storageAvailable();
    // totalCount eligible rows of the file, count of them newly added; error "" on
    // success, else the message and both counts 0.
    void importFinished(int totalCount, int count, QString error);
    // Before importFinished, for each chat the import added messages to: the lowest and the
    // highest server id among them.
    void historyImported(uint chatId, quint64 lowestServerId, quint64 highestServerId);

public slots:
    // --- Worker thread, invoked by name (queued) by the entry point ---
    void init();
    void setGuid(QByteArray value);

    void saveStickerConfig(QByteArray config);

    // --- Message rows (worker thread), also invoked by name ---
    // Highest server id of the chat, of all chats for 0 (blocking queued from the GUI).
    quint64 getMaxServerId(uint cId);
    void updateMessageFileData(quint64 localId, float progress, QString path, QByteArray lastiv,
                               qint64 transferredBytes, QString errStr = QString());
    // Points link preview number of the message at the cached image with imageHash.
    void updateMessageImageCache(quint64 id, QString imageHash, int number = 0);
    void removeMessageByLocalId(quint64 id);

    // Daily clean-up of old image previews (image-cache timer).
    void removeOldImageCache();

    // --- Session file and account keys (worker thread) ---
    // The session password: exactly 32 raw bytes, anything else is ignored.
    void saveSessionPass(QByteArray key);
    // The stored session password as 64 lower-case hex digits; "" when there is none.
    QString getSessionPass();
    // Log-out: stops the key-hash calculation, closes the database, blanks the session file.
    void closeSession();

    // Row 0 of my_account; the stored sticker configuration is kept.
    void saveAccount(QString login, uint userId, uint deviceId);
    QString getMyLogin();
    uint getMyDeviceId();
    uint getMyId();

    // The own RSA private key; null does nothing.
    void saveKeys(EVP_PKEY *rsa);
    // The stored RSA private key (caller frees with EVP_PKEY_free), or null.
    EVP_PKEY *getKeys();
    void saveEd25519Private(QByteArray key);
    // The 64 stored bytes; null when no key of that length is stored.
    SecretBytes getEd25519Private();
    // An empty key does nothing.
    void saveEd25519Public(QString key);
    QString getEd25519Public();

    // Replaces the user's device keys (device id to PEM) and queues dataToHash for hashing.
    void setUserKeys(uint id, QHash<quint32, QString> keys, QByteArray dataToHash);
    QHash<quint32, QString> getUserKeys(uint userId);
    // Makes the users row when there is none.
    void saveSigningKey(uint userId, QByteArray key, QByteArray signature);
    // User id to (signing key, trust signature) of every users row.
    QHash<quint32, QPair<QByteArray, QByteArray>> getSigningKeys();
    // User id to stored device-key hash, for the users that have one.
    QHash<quint32, QString> getContactsKeyHashes();
    // Deletes the users rows of the listed ids.
    void removeFromConstatsKeyHashes(QList<quint32> list);
    void reserveKeyHashes(int n);
    // Stops and waits for a running calculation, then starts a new one.
    void startHashCalculation();
    // Queued from the key-hash thread.
    void addUserKeyHash(uint id, QString hash);
    void saveUserKeyHashes();
    // --- History export and import (worker thread; queued from the main window) ---
    // Writes every stored message that has a server id into a new file at filepath,
    // encrypted with password (an empty one is refused); reports through exportFinished.
    void exportHistory(QString filepath, QString password);
    // Adds the messages of an exported file to the account database; reports through
    // importFinished.
    void importHistory(QString filepath, QString password);
    // --- Schema migrations (worker thread, while opening) ---
    // The RSA private key text of the old layout's account row login, or "".
    QString extractOldKey(QString login);

    // --- Chat rows (worker thread, called directly) ---
    // Writes the chat's whole row (insert or replace); participants are not stored.
    void addChat(const ChatRow &chat);
    // Deletes the chat's row, then its messages; no transaction of its own.
    void deleteChat(uint chatId);
    // --- History pages, gaps and event ids (worker thread, called directly) ---
    // One page next to msgId (never including it), newest first, without rows in status 2
    // (sending); above gives older messages. limit 0 means no limit.
    QList<QSharedPointer<Message>> getHistory(quint64 chatId, quint64 msgId, bool above, uint limit);
    QList<QSharedPointer<Message>> getHistory(quint64 chatId, quint64 msgId, bool above);
    // The messages in status 2 (sending) of the chat, of all chats when contactId is 0,
    // oldest first, each with its own chat id.
    QList<QSharedPointer<Message>> getNonSendingHistory(uint contactId);
    // The same for status 1 (pending): own file messages not sent yet.
    QList<QSharedPointer<Message>> getPendingHistory(uint contactId);
    // The chat's gaps that begin or end inside [oldId, newId], largest end first; a gap
    // spanning the whole range is not among them.
    QList<MsgGap> getGaps(uint cId, quint64 newId, quint64 oldId);
    // Records the gap [startId, stopId]: merged with the chat's gaps it overlaps or touches,
    // less the ids stored meanwhile, so each missing id is in one row. False only when the
    // write failed.
    bool addGaps(qint64 cId, qint64 startId, qint64 stopId);
    // Records the chat's ids between its highest stored server id and serverId (both left
    // out) as a gap, before a message with serverId is stored; false only when the write failed.
    bool addGapBelow(uint cId, quint64 serverId);
    // Marks [startId, stopId] of the chat as downloaded: the chat's gaps lose those ids.
    void removeGaps(uint cId, quint64 startId, quint64 stopId);
    // Server id of the limit-th stored message below msgId (the lowest found when fewer
    // exist; limit 0 counts as 1); 0 when there is none.
    qint64 getIdByLimit(uint cId, quint64 msgId, uint limit);
    // Server id of the chat's newest stored message dated before date (ms since the epoch).
    qint64 getIdByDate(uint cId, quint64 date);
    // The id of the newest message event applied to the chat; 0 when none.
    void updateLastMessagesEventId(uint chatId, quint64 id);
    quint64 getLastMessagesEventId(uint chatId);
    // Where the chat's stretch of gaps begins that is to be fetched at the next log-in (a
    // fetch of new messages the connection took with it), 0 when none, into fromId; false when
    // it could not be read. The table is read once per opened database.
    bool historyFetchFrom(uint chatId, quint64 *fromId);
    // 0 forgets the chat's stretch; false when the write failed.
    bool setHistoryFetchFrom(uint chatId, quint64 fromId);
    // --- Message search (worker thread, called directly) ---
    // Server id of the chat's newest message between stopId and upperId (both excluded)
    // whose text contains str (UTF-8), ignoring case; 0 when there is none.
    quint64 search(qint64 id, qint64 upperId, qint64 stopId, QByteArray str);
    // --- Image-preview cache (worker thread; "getImageData" blocking queued and "saveImage"
    // queued by name from other threads) ---
    // The cached preview for the key, refreshing its last use; "" when it is not cached.
    QString getImageData(QString imageHash);
    void saveImage(QString imageHash, QString imageData);
    void removeAllImageCache();
    // --- Debug-log ring (worker thread, but queueDebugLogLine) ---
    // Any thread, the log handler's way in: keeps the line for the store's thread, where the
    // lines that came meanwhile are written together, each as writeDebugLog would, in one
    // transaction: a commit of its own would sync the disk for every line, several for each
    // message that goes or comes while the log is written.
    void queueDebugLogLine(const QByteArray &line);
    // Stores one log line in the ring. While the database is closed, or when it refuses the
    // line, the line is held in memory (the newest lines, up to a bound) and stored when the
    // next database opens, unless that is another account's: lines logged after an account's
    // database closed go only into that account's log (the start-up's, before any account,
    // into the first one's). Does nothing, and logs nothing, when called off the store's
    // thread (each log line would make another one).
    void writeDebugLog(QByteArray line);
    // All stored log lines in time order, then the held ones, each followed by "\n"; nothing
    // is removed. Lines stored from now on are stamped after every line read here.
    DebugLogPart readDebugLog();
    // Removes the lines a readDebugLog gave; lines stored or held since then stay. Stored
    // lines stay when the account database was changed meanwhile.
    void removeDebugLog(const DebugLogPart &part);
    // readDebugLog and removeDebugLog at once: the text of every line, and the table emptied.
    QByteArray takeDebugLog();
private:
    explicit SQLiteManager(QObject *parent = nullptr);

    // The connection (open or not) when called on the store's thread, else an invalid one.
    QSqlDatabase connection() const;
    static constexpr int currentSchemaVersion = 123;
    // Brings a file of an older schema version to the current one while it is opened;
    // false when the open must fail (the error text is set).
    bool upgradeDatabase(int version, const QString &baseName, const QByteArray &homeKey);
    // Replaces a file of the old layout by a new one that holds only its RSA key.
    bool rebuildOldLayout(const QString &baseName, const QByteArray &homeKey);
    // Moves in the new file of a rebuild that stopped after setting the old file aside.
    void finishRebuild(const QString &baseName);
    static void rebuildStep(const char *step);
    // The account database file of baseName, and the new file a rebuild writes first.
    QString databasePath(const QString &baseName) const;
    QString rebuiltPath(const QString &baseName) const;
    // Opens and keys fileName on the connection; false (the error text set) on failure.
    bool openKeyed(const QString &fileName, const QByteArray &homeKey);
    // Deletes a database file with the journal files SQLite keeps beside it.
    static void removeDatabaseFile(const QString &path);
    // A failed step of opening: closes the connection, logs, sets the error text (a busy
    // file is "in use") and returns false.
    bool openFailed(QSqlDatabase db, const QSqlError &error, const char *step);
    void createMissingTables();
    // Drops the send records of rows that are gone or have their server id.
    void tidySendRecords();
    // The schema version of the open file; false (the error set) when it cannot be read.
    bool readVersion(int *version, QSqlError *error);
    // Whether the file just opened is damaged, judged by its size, the error of the first
    // read (invalid when the read succeeded) and, when SQLite cannot tell damage from a wrong
    // key, whether the key fits the file's pages. foundEmpty: the file was there before the
    // open, with no byte.
    bool isDamaged(const QString &fileName, const QByteArray &homeKey, const QSqlError &readError,
                   bool foundEmpty);
    // Whether a session is stored (not blanked): the account has signed in on this device,
    // and its database has been written here.
    bool hasStoredSession() const;
    // One operation's transaction. Inside a caller's transaction BEGIN fails: the work
    // joins that one, whose end is the caller's. True when this call opened one.
    static bool beginOwnTransaction(const QSqlDatabase &db);
    // Commits (or with commit false rolls back) what beginOwnTransaction opened; nothing
    // when it opened none. A failure is logged as "<operation>: commit ...".
    static void endOwnTransaction(const QSqlDatabase &db, bool own, const char *operation,
                                  bool commit = true);
    // Ends what beginOwnTransaction opened: committed when all of it went well (ok), else
    // rolled back. Whether the work stands; inside a caller's transaction, ok.
    static bool settleOwnTransaction(const QSqlDatabase &db, bool own, bool ok, const char *operation);

    // --- Message rows (worker thread) ---
    // Messages from the rows of an executed query over all columns of messages, in row
    // order. Rows of read messages whose lifetime ran out are deleted and left out.
    // chatId is given to every message; rowChatId takes each row's own chat_id.
    // Pages use this: columns are looked up once and previews read in one go.
    static constexpr qint64 rowChatId = -1;
    // The columns messagesFromQuery reads, for a query that needs no others.
    static const QString messageRowColumns;
    QList<QSharedPointer<Message>> messagesFromQuery(QSqlQuery &query, qint64 chatId,
                                                     bool withPreviews);
    // The rows of the chat (of all chats for 0) in status, oldest first.
    QList<QSharedPointer<Message>> historyInStatus(uint contactId, Message::Status status);
    // The statements' failure observer: a full disk is told to the user (storageFull).
    static void statementFailed(const QSqlError &error);
    void noteStatementFailure(const QSqlError &error);
    // The users row of userId, made empty when missing; false when the statement failed.
    static bool ensureUserRow(const QSqlDatabase &db, uint userId, const char *operation);
    // Gaps: the chat's rows made anew from themselves, added and less downloaded, as
    // disjoint stretches that hold no stored id; nothing written when they are that already.
    // False when a statement failed (the rows stay as they were).
    bool rewriteGaps(uint cId, const MsgGap *added, const MsgGap *downloaded);
    // Sorted, overlapping and adjacent gaps joined, less the downloaded ids.
    static QList<MsgGap> mergeGaps(QList<MsgGap> gaps, const MsgGap *downloaded);
    // At opening: every chat's gaps as rewriteGaps leaves them (older rows may repeat a gap
    // or cover stored messages).
    void tidyGaps();
    // Inserts the row; its local id (0 on failure) and the virtual server id written.
    quint64 insertMessageRow(const QSqlDatabase &db, const MessageData &data,
                             qint64 *virtualId);
    // Statements run many times in a row, kept compiled (SqlStatement::kept).
    std::unique_ptr<QSqlQuery> insertQuery;
    std::unique_ptr<QSqlQuery> historyAboveQuery;
    std::unique_ptr<QSqlQuery> historyBelowQuery;
    std::unique_ptr<QSqlQuery> previewsQuery;
    // history_fetches as read and written since the database opened; read again after a
    // transaction that was rolled back.
    QHash<uint, quint64> historyFetches;
    bool historyFetchesRead = false;

    QSqlDatabase database;
    QByteArray guid;
    QString errorString;
    // The file the last initDatabase found damaged; empty when none.
    QString damagedPath;
    QTimer *imageCacheTimer = nullptr;
    // storageFull was emitted (when, ms since the epoch) and no message row written since.
    bool storageFullReported = false;
    qint64 storageFullReportedAt = 0;
    // A write failed for a full disk and the disk has not been found to take writes since (a
    // committed message row, or a probe); a row is written in a transaction not yet committed.
    bool writesFailing = false;
    bool rowAwaitingCommit = false;
    // storageAvailable went out and no message row has been committed since; how often in a
    // row such room was too small (storageProbeInterval).
    bool roomUnconfirmed = false;
    int storageBackOff = 0;
    // A message row was written: storageAvailable once it is committed after a full disk,
    // unless the probes back off.
    void noteRowWritten(const QSqlDatabase &db);
    void noteRowCommitted();
    // Runs while a write failed for a full disk: a probe each interval until one writes.
    // Stopped while the database is closed; the next opening probes.
    QTimer *storageProbeTimer = nullptr;
    void startStorageProbes();
    void probeStorage();
    // Whether the database may grow and the disk takes a write beside it; changes nothing
    // that stays.
    bool storageTakesWrites();
    // A write reached the disk again: the probes stop and storageAvailable goes out.
    void storageWritesAgain();
    QString dataLocation;

    // Session file and account keys
    void setUpKeyHashCalculator();
    // Stops the calculation and ends the key-hash thread (terminated after 1000 ms).
    void stopKeyHashThread();
    KeyHashCalculator *keyHashCalculator = nullptr; // lives on keyHashThread
    QThread keyHashThread;
    QHash<quint32, QString> userKeyHashes;

    // Debug-log ring
    // Slot of the next debug-log line; resumed from the newest stored row once per process.
    quint32 logRingPosition = 0;
    // Timestamp of the last stored log line, so that lines of one millisecond keep their order.
    qint64 lastLogTimestamp = 0;
    // Inserts one line into the ring of the open database; false when the insert failed.
    bool storeDebugLogLine(const QByteArray &line);
    // Keeps a line for a database to come, within the bounds (the newest lines stay).
    void holdDebugLogLine(QByteArray line);
    // The database has just opened: stores the held lines of its account, oldest first, and
    // drops those of another one.
    void takeHeldDebugLog();
    struct HeldLogLine {
        quint64 number;
        QByteArray text;
        // Database of the account the line belongs to; empty for a line of the start-up,
        // before any account, which the next account to open takes.
        QString account;
    };
    // Lines logged while no database was open, or that the open one could not store,
    // oldest first, within a bound of lines and bytes.
    std::deque<HeldLogLine> heldLogLines;
    qint64 heldLogBytes = 0;
    // Number of the newest held line, so that a report removes just the lines it sent.
    quint64 newestHeldLogLine = 0;
    // Account of the lines held from now on: the database that was open last.
    QString heldLogAccount;
    // Lines of queueDebugLogLine not yet taken by the store's thread; guarded by the mutex.
    QMutex queuedLogMutex;
    std::vector<QByteArray> queuedLogLines;
    // Stores the queued lines in one transaction; should it not commit, none is stored (and
    // none twice): they are held, as lines the database refuses are.
    void writeQueuedDebugLog();
};
