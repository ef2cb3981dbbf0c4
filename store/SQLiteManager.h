#pragma once

#include "core/Message.h"
#include "store/MessageData.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class QSqlQuery;
class QTimer;

// The local encrypted store: one object on the worker thread that owns the
// account database connection. Calls from other threads go through queued
// (or blocking queued) invocations by slot name; a store operation called
// directly from another thread finds no connection and returns its empty value.
class SQLiteManager : public QObject
{
    Q_OBJECT
public:
    // --- Any thread ---
    // Created on first use under a mutex; null once the exit clean-up deleted it.
    static SQLiteManager *instance();
    // The store if it exists; never creates it (for the log handler).
    static SQLiteManager *existingInstance();
    // Tests only: deletes the store (on its thread) so that the next instance() makes a
    // fresh one, and drops its connection.
    static void resetInstanceForTests();

    ~SQLiteManager() override;

    // --- Database file and connection (worker thread) ---
    // Opens, keys and completes the account database. home_key points at the 32-byte
    // home key, wiped once the open succeeds. name is the own login when a database
    // file named after it may be adopted, else empty. newDatabase is not written.
    bool initDatabase(QString name, char *home_key, bool &newDatabase);
    // The error text of the last failed initDatabase.
    QString getErrorString() const;
    // New local message ids continue above value.
    void updateAutoincrementValue(qulonglong value);
    // BEGIN / COMMIT on the account database; brackets do not nest.
    void beginTransaction();
    void endTransaction();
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
    quint64 updateMessageId(quint64 localId);
    // True only when a row changed; a read (5) row is never changed.
    bool updateMessageStatus(quint64 serverId, Message::Status status);
    void updateMessageStatusByLocalId(quint64 id, Message::Status status);
    // Gives an own message its server id and the status Sent.
    void setMessageServerId(quint64 localId, quint64 serverId);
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
    // Rows of all chats whose server id lies in [minId, maxId].
    quint64 localMessagesCount(quint64 minId, quint64 maxId);
    // Server ids of the chat's messages of other users still in status Sent.
    QList<quint64> getUndeliveredIds(uint chatId);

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

private:
    explicit SQLiteManager(QObject *parent = nullptr);

    // The connection (open or not) when called on the store's thread, else an invalid one.
    QSqlDatabase connection() const;
    // The connection if it is open and this is the store's thread, else an invalid one;
    // then logs "<operation>: ..." unless operation is null. Store operations check this
    // before running statements: Qt warns about closed connections, and warnings come
    // back here through the log handler.
    QSqlDatabase openConnection(const char *operation) const;
    // Brings a file of an older schema version to the current one while it is opened;
    // false when the open must fail (the error text is set).
    bool upgradeDatabase(int version, const QString &baseName, char *home_key);
    void createMissingTables();

    // --- Message rows (worker thread) ---
    // Messages from the rows of an executed query over all columns of messages, in row
    // order. Rows of read messages whose lifetime ran out are deleted and left out.
    // chatId is given to every message; rowChatId takes each row's own chat_id.
    // Pages use this: columns are looked up once and previews read in one go.
    static constexpr qint64 rowChatId = -1;
    QList<QSharedPointer<Message>> messagesFromQuery(QSqlQuery &query, qint64 chatId,
                                                     bool withPreviews);
    // Inserts the row; its local id (0 on failure) and the virtual server id written.
    quint64 insertMessageRow(const QSqlDatabase &db, const MessageData &data,
                             qint64 *virtualId);
    std::unique_ptr<QSqlQuery> insertQuery; // compiled once per open connection

    QSqlDatabase database;
    QByteArray guid;
    QString errorString;
    QTimer *imageCacheTimer = nullptr;
    QString dataLocation;
};
