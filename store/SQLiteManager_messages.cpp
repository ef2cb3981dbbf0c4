/*
 * Turns rows of the messages table into Message objects and carries out the inserts, updates,
 * deletions and lookups on that table. New messages go through insertMessageRow, which stores the
 * text as Base64 beside an upper-cased search form; messagesFromQuery reads rows back, deletes the
 * expired ones and attaches previews. A row has a local id from the start, and a server id either
 * at insertion or later through setMessageServerId. Until then server_msg_id is NULL and
 * virtual_server_msg_id gives the row its place in the chat. Changes that belong together share a
 * transaction, the caller's or one begun here.
 */
#include "store/SQLiteManager.h"

#include "core/Logging.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SqlStatement.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QVector>

#include <cmath>
#include <limits>

// Message rows: rows into messages, new rows, renumbering, single-column updates,
// removals and the questions about a chat's stored messages.

namespace {
// Keeps a damaged cache_number from growing a message's preview list without bound.
constexpr int maxPreviewNumber = 1024;

// A server id of 0 is stored as NULL (no id yet).
QVariant serverIdValue(quint64 serverId)
{
    // The NULL matters to the queries below: isUnsent tests for it, and MAX, MIN and range
    // comparisons pass over such rows, which a stored 0 would not allow.
    return serverId == 0 ? QVariant(QVariant::LongLong) : QVariant(serverId);
}

// The progress 0..1 is stored as a percentage with up to 6 significant digits.
QString storedProgress(float progress)
{
    // Six digits hide the float's rounding error, which the cut in progressFromStored would
    // otherwise turn into a lost percent: 0.29f times 100 is 28.9999992, is written as "29" and
    // reads back as 0.29, not 0.28.
    return QString::number(double(progress) * 100.0, 'g', 6);
}

// Read back as a whole percentage, cut rather than rounded: 99.6 % is not finished.
float progressFromStored(const QVariant &value)
{
    // For example, 0.996 is stored as "99.6", is cut to 99 and comes back as 0.99. A NULL or
    // unreadable value gives 0.
    return float(std::trunc(value.toDouble())) / 100.0f;
}

QString base64Text(const QByteArray &text)
{
    // Base64 is plain ASCII, so Latin-1 loses nothing. messageFromRecord does the decoding.
    return QString::fromLatin1(text.toBase64());
}

// The search form of a text: up to the first zero byte, upper-cased.
QString searchText(const QByteArray &bytes)
{
    // A null text gives a null string, while an empty one goes on to the conversion below.
    if (bytes.isNull())
        return QString();
    // Without a zero byte indexOf returns -1, and the whole array is used.
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(bytes.constData(), end < 0 ? bytes.size() : end).toUpper();
}

// A file message is found by its file name.
QString newMessageSearchText(const QByteArray &text)
{
    if (!text.contains(Message::fileSignature))
        return searchText(text);
    // The signature is cut from the front, and what follows is tried as JSON. If that is not an
    // object, the remaining bytes themselves become the search text.
    QByteArray bytes = text.mid(Message::fileSignature.size());
    const QJsonDocument json = QJsonDocument::fromJson(bytes);
    if (json.isObject())
        bytes = json.object().value(QLatin1String("name")).toString().toUtf8();
    // An object without a name yields null bytes; they are made empty here so that searchText does
    // not return a null string for a file message.
    return searchText(bytes.isNull() ? QByteArray("") : bytes);
}

// Column positions of a query over the columns of messages, looked up once per query.
struct MessageColumns
{
    // Positions are found by name because the queries differ in column order: getLastMessage
    // selects *, others can use messageRowColumns. That list therefore has to keep the alias
    // "text" on its cast column. A name that is absent gives -1, and reading it yields an invalid
    // value.
    explicit MessageColumns(const QSqlRecord &record)
        : id(record.indexOf(QStringLiteral("id")))
        , text(record.indexOf(QStringLiteral("text")))
        , date(record.indexOf(QStringLiteral("date")))
        , fromId(record.indexOf(QStringLiteral("from_id")))
        , chatId(record.indexOf(QStringLiteral("chat_id")))
        , serverId(record.indexOf(QStringLiteral("server_msg_id")))
        , virtualId(record.indexOf(QStringLiteral("virtual_server_msg_id")))
        , progress(record.indexOf(QStringLiteral("file_progress")))
        , filePath(record.indexOf(QStringLiteral("file_path")))
        , lifetime(record.indexOf(QStringLiteral("lifetime")))
        , status(record.indexOf(QStringLiteral("status")))
        , timestamp(record.indexOf(QStringLiteral("timestamp")))
        , lastIv(record.indexOf(QStringLiteral("lastiv")))
        , transferredBytes(record.indexOf(QStringLiteral("transferred_bytes")))
        , system(record.indexOf(QStringLiteral("is_system")))
        , edited(record.indexOf(QStringLiteral("is_edited")))
        , verified(record.indexOf(QStringLiteral("is_verified")))
        , lastError(record.indexOf(QStringLiteral("last_error_string")))
    {
    }

    int id, text, date, fromId, chatId, serverId, virtualId, progress, filePath, lifetime,
        status, timestamp, lastIv, transferredBytes, system, edited, verified, lastError;
};

// The message of the query's current row; null when it is a read message whose lifetime
// ran out (the caller deletes the row then).
Message *messageFromRecord(const QSqlQuery &row, const MessageColumns &c, qint64 chatId,
                           qint64 nowSeconds)
{
    // Lifetime is in seconds and timestamp in milliseconds. With timestamp 1700000000000, lifetime
    // 60 and now 1700000045, the remaining time is 15 s; at 1700000060 it is 0 and the message has
    // expired. A lifetime of 0 means no limit, and an unread message keeps its full lifetime.
    const int status = row.value(c.status).toInt();
    quint32 lifetime = row.value(c.lifetime).toUInt();
    if (lifetime != 0 && status == Message::Read) {
        const qint64 remaining = row.value(c.timestamp).toLongLong() / 1000 + lifetime
            - nowSeconds;
        if (remaining <= 0)
            return nullptr;
        // If the clock was set back to before the timestamp, the remaining time can exceed the
        // stored lifetime and even 32 bits, so it is capped before the cast.
        lifetime = quint32(qMin<qint64>(remaining, std::numeric_limits<quint32>::max()));
    }

    // From here on nothing returns early, so the new object reaches the caller, who owns it.
    auto *message = new Message(row.value(c.id).toULongLong());
    message->setText(QByteArray::fromBase64(row.value(c.text).toByteArray()));
    message->setDate(QDateTime::fromMSecsSinceEpoch(row.value(c.date).toLongLong(), Qt::UTC));
    const quint64 serverId = row.value(c.serverId).toULongLong();
    message->setServerId(serverId);
    message->setProgress(progressFromStored(row.value(c.progress)),
                         row.value(c.transferredBytes).toLongLong(),
                         row.value(c.lastIv).toByteArray(), false);
    message->setFromId(row.value(c.fromId).toLongLong());
    message->setFilepath(row.value(c.filePath).toString());
    message->setFileTranserError(row.value(c.lastError).toString(), false);
    // The virtual id is taken from the row only when there is no server id to place the message
    // by.
    if (serverId == 0)
        message->setVirtualServerId(row.value(c.virtualId).toLongLong());
    // A negative chatId means that the query spans several chats and the row names its own.
    message->setChatId(chatId < 0 ? row.value(c.chatId).toUInt() : uint(chatId));
    // The lifetime, already reduced to the time left, has to be set before the status, since
    // setting a read status starts the countdown.
    message->setDeathTime(lifetime);
    // A read message with a lifetime starts counting down at once.
    message->setStatus(Message::Status(status));
    message->setSystem(row.value(c.system).toBool());
    message->setEdited(row.value(c.edited).toBool());
    message->setVerified(row.value(c.verified).toBool());
    return message;
}

// Link previews of the messages in one select over the span of their ids (index on
// message_id; rows of other messages in the span are passed over), not one per message.
void loadPreviews(std::unique_ptr<QSqlQuery> &slot, const QSqlDatabase &db,
                  const QList<QSharedPointer<Message>> &messages)
{
    // Each wanted message gets an empty entry first, so that a row of some other message can be
    // recognised and skipped. For messages 10, 12 and 15 the select covers 10 to 15, and a row of
    // message 11 finds no entry.
    QHash<quint64, QVector<QByteArray>> previews;
    quint64 lowest = std::numeric_limits<quint64>::max();
    quint64 highest = 0;
    for (const QSharedPointer<Message> &message : messages) {
        previews.insert(message->getUniqueId(), QVector<QByteArray>());
        lowest = qMin(lowest, message->getUniqueId());
        highest = qMax(highest, message->getUniqueId());
    }
    // The LEFT JOIN keeps a proxy row whose image is gone from image_cache. Its data is NULL and
    // becomes an empty array, so the other previews stay at their numbers.
    QSqlQuery *const kept = SqlStatement::kept(slot, db, "loadPreviews",
                     QStringLiteral("SELECT image_cache_proxy.message_id, "
                                    "image_cache_proxy.cache_number, image_cache.data "
                                    "FROM image_cache_proxy LEFT JOIN image_cache ON "
                                    "image_cache_proxy.image_cache_id = image_cache.id "
                                    "WHERE image_cache_proxy.message_id BETWEEN ? AND ?"));
    if (kept && SqlStatement::execPrepared(*kept, "loadPreviews", {lowest, highest})) {
        QSqlQuery &query = *kept;
        while (query.next()) {
            const quint64 messageId = query.value(0).toULongLong();
            const auto list = previews.find(messageId);
            if (list == previews.end())
                continue;
            const qint64 number = query.value(1).toLongLong();
            // Checked while still 64 bits wide: a negative or huge number must not reach the cast
            // to int, the resize or the index below. The accepted range is 0 to 1024.
            if (number < 0 || number > maxPreviewNumber) {
                qCWarning(lcStore) << "loadPreviews: preview number" << number << "of message" << messageId
                         << "ignored";
                continue;
            }
            // Rows come in no fixed order. If number 2 arrives first, the list grows to 3 entries,
            // and 0 and 1 stay empty until their rows come.
            if (list->size() <= number)
                list->resize(int(number) + 1);
            (*list)[int(number)] = query.value(2).toByteArray();
        }
        // The query object lives on in the slot after this call, so its cursor is released here.
        query.finish();
    }
    for (const QSharedPointer<Message> &message : messages) {
        const QVector<QByteArray> list = previews.value(message->getUniqueId());
        // A message without previews is left as it is instead of being given an empty list.
        if (!list.isEmpty())
            message->setImageCache(list);
    }
}


} // namespace

// The Base64 text is read as bytes: it is decoded from bytes, so no string is made of it.
const QString SQLiteManager::messageRowColumns = QStringLiteral(
    "id, CAST(text AS BLOB) AS text, date, from_id, chat_id, server_msg_id, virtual_server_msg_id, file_progress, "
    "file_path, lifetime, status, timestamp, lastiv, transferred_bytes, is_system, is_edited, "
    "is_verified, last_error_string");

// Reads the query to its end and finishes it, so the caller cannot go on reading from it. A
// negative chatId takes the chat from each row. A query that is not active, for instance because
// it failed, gives an empty list, the same as no rows.
QList<QSharedPointer<Message>> SQLiteManager::messagesFromQuery(QSqlQuery &query, qint64 chatId,
                                                                bool withPreviews)
{
    QList<QSharedPointer<Message>> messages;
    if (!query.isActive())
        return messages;
    const QSqlDatabase db = connection();
    const MessageColumns columns(query.record());
    // Taken once, so that all rows of the page are judged against the same second.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVariantList expired;
    while (query.next()) {
        if (Message *message = messageFromRecord(query, columns, chatId, now))
            messages.append(QSharedPointer<Message>(message, Utils::deleteLaterDeleter));
        else
            expired.append(query.value(columns.id));
    }
    // Ends the read before the deletions below write to the same table.
    query.finish();
    // Deleted after the read, in one transaction (or the caller's): a page without expired
    // rows, the common case, opens none.
    if (!expired.isEmpty()) {
        const bool own = beginOwnTransaction(db);
        for (const QVariant &id : expired)
            SqlStatement::exec(db, "Can not delete an expired message",
                               QStringLiteral("DELETE FROM messages WHERE id = ?"), {id});
        endOwnTransaction(db, own, "deleteExpiredRows");
    }
    if (withPreviews && !messages.isEmpty())
        loadPreviews(previewsQuery, db, messages);
    return messages;
}

// Writes one row and returns its local id, or 0 if nothing was stored. virtualId may be null and
// is set only on success.
quint64 SQLiteManager::insertMessageRow(const QSqlDatabase &db, const MessageData &data,
                                        qint64 *virtualId)
{
    qint64 virtualServerId = SqlStatement::storedId(data.serverId);
    // Without a server id the row borrows the highest one known in its chat, or 1 in a chat that
    // has none. If the chat holds messages up to 120, the new row gets virtual id 120, and
    // deleteHistory up to 120 removes it too. Chat 0 would make getMaxServerId look across all
    // chats.
    if (data.serverId == 0) {
        const quint64 maxId = getMaxServerId(uint(data.chatId));
        virtualServerId = maxId != 0 ? SqlStatement::storedId(maxId) : 1;
    }
    QSqlQuery *const insert = SqlStatement::kept(
        insertQuery, db, "Can not store the message",
        QStringLiteral("INSERT INTO messages (chat_id, date, status, server_msg_id, "
                       "virtual_server_msg_id, from_id, file_progress, lifetime, timestamp, is_file, "
                       "text, upper_text, file_path, is_system, is_edited, is_verified) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    if (!insert)
        return 0;
    QSqlQuery &query = *insert;
    // The values are bound by position, so their order has to follow the column list above. The
    // arrival time is taken here, in milliseconds, as messageFromRecord expects of timestamp.
    const bool inserted = SqlStatement::execPrepared(
        query, "Can not store the message",
        {qint64(data.chatId), data.date, data.status, serverIdValue(data.serverId),
         virtualServerId, data.fromId, storedProgress(data.progress), data.lifetime,
         QDateTime::currentMSecsSinceEpoch(), int(data.text.contains(Message::fileSignature)),
         base64Text(data.text), newMessageSearchText(data.text), data.filePath,
         int(data.system), int(data.edited), int(data.verified)});
    if (!inserted)
        return 0;
    noteRowWritten(db);
    if (virtualId)
        *virtualId = virtualServerId;
    return query.lastInsertId().toULongLong();
}

// Stores the message and builds its object from the arguments, without reading the row back. The
// result is null when the database is unusable, when the insert fails and also when onlyAdd is
// set, so with onlyAdd null does not mean failure. Otherwise the caller owns the object.
Message *SQLiteManager::createNewMessage(qint64 chatId, QByteArray text, qint64 date, int status,
                                         quint64 serverId, uint deathTime, float fileProgress,
                                         qint64 fromId, QString filepath, bool system,
                                         bool edited, bool verified, bool onlyAdd)
{
    if (!SqlStatement::usable(database, "createNewMessage"))
        return nullptr;
    MessageData data;
    data.chatId = quint64(chatId);
    data.text = text;
    data.date = date;
    data.status = status;
    data.serverId = serverId;
    data.lifetime = deathTime;
    data.progress = fileProgress;
    data.fromId = fromId;
    data.filePath = filepath;
    data.system = system;
    data.edited = edited;
    data.verified = verified;
    qint64 virtualId = 0;
    const quint64 localId = insertMessageRow(database, data, &virtualId);
    if (localId == 0 || onlyAdd)
        return nullptr;

    auto *message = new Message(localId);
    message->setChatId(uint(chatId));
    message->setDate(QDateTime::fromMSecsSinceEpoch(date, Qt::UTC));
    message->setServerId(serverId);
    message->setFromId(fromId);
    message->setProgress(fileProgress, 0, QByteArray(), false);
    // The virtual id comes from the insert, so the object agrees with the row about its place in
    // the chat.
    message->setVirtualServerId(virtualId);
    // Before the status, for the same reason as in messageFromRecord.
    message->setDeathTime(deathTime);
    message->setStatus(Message::Status(status));
    message->setText(text);
    message->setSystem(system);
    message->setEdited(edited);
    // Chat events are made by this client or the server: trusted without a signature.
    message->setVerified(system || verified);
    return message;
}

bool SQLiteManager::writeMessageData(MessageData data)
{
    // Chat 0 is refused because the lookups below use 0 for all chats.
    if (data.chatId == 0)
        return false;
    if (!SqlStatement::usable(database, "writeMessageData"))
        return false;
    return insertMessageRow(database, data, nullptr) != 0;
}

// Gives the message a new local id by copying its row and deleting the original. Returns the new
// id, the old one if the renumbering did not take place, or 0 if there is no such message or the
// database is unusable.
quint64 SQLiteManager::updateMessageId(quint64 localId)
{
    const QSqlDatabase db = database;
    if (!SqlStatement::usable(db, "updateMessageId"))
        return 0;
    const bool ownTransaction = beginOwnTransaction(db);
    // A tmp left behind by an interrupted renumbering would make the copy fail.
    SqlStatement::exec(db, "updateMessageId: drop tmp", QStringLiteral("DROP TABLE IF EXISTS tmp"));

    bool ok = SqlStatement::exec(db, "updateMessageId: copy",
                                 QStringLiteral("CREATE TEMPORARY TABLE tmp AS "
                                                "SELECT * FROM messages WHERE id = ?"),
                                 {localId});
    // A count that cannot be read is a failure, while a count of 0 means that the message does not
    // exist; the two lead to different results below.
    const QVariant copies = ok ? SqlStatement::scalar(db, "updateMessageId: count",
                                                      QStringLiteral("SELECT COUNT(*) FROM tmp"))
                               : QVariant();
    const bool missing = copies.isValid() && copies.toLongLong() == 0;
    ok = ok && copies.isValid() && !missing;

    quint64 newId = 0;
    // A table made by CREATE TABLE AS has no primary key, so the id can be set to NULL in tmp, and
    // the insert into messages then assigns a fresh one. The insert goes by position and relies on
    // tmp having the columns of messages in the same order.
    QVariant insertedId;
    // The copy takes the next id; with a server id it replaces its original at once.
    ok = ok && SqlStatement::exec(db, "updateMessageId: renumber",
                                  QStringLiteral("UPDATE tmp SET id = NULL"));
    ok = ok && SqlStatement::exec(db, "updateMessageId: insert",
                                  QStringLiteral("INSERT OR REPLACE INTO messages SELECT * FROM tmp"),
                                  {}, nullptr, &insertedId);
    // Zero is treated as no id, so the original is not deleted on the strength of it.
    if (ok)
        newId = insertedId.toULongLong();
    ok = ok && newId != 0;
    // The original goes only once its copy exists. Its sends went under the old number:
    // the new one has none.
    const bool removed = ok
        && SqlStatement::exec(db, "updateMessageId: delete",
                              QStringLiteral("DELETE FROM messages WHERE id = ?"), {localId})
        && SqlStatement::exec(db, "updateMessageId: sends",
                              QStringLiteral("DELETE FROM message_sends WHERE message_id = ?"), {localId});
    // Outside the chain of ok, so that tmp goes after a failure too.
    SqlStatement::exec(db, "updateMessageId: drop tmp", QStringLiteral("DROP TABLE IF EXISTS tmp"));

    // A missing message changed nothing, so ending normally is right for it. In the other cases
    // only a complete renumbering is kept.
    const bool keep = removed || missing;
    endOwnTransaction(db, ownTransaction, "updateMessageId", keep);
    // The rollback took the copy with it. Say message 7 was copied to 42 and the deletion failed:
    // in a transaction begun here the result is 7, in the caller's, where nothing was rolled back,
    // it is 42.
    if (ownTransaction && !keep)
        newId = 0;
    if (missing)
        return 0;
    // Without a copy the message keeps its id; in a caller's transaction a copy that
    // exists is kept even when its original could not be removed.
    return newId != 0 ? newId : localId;
}

// True only when a row was written. False covers a server id of 0, an unknown id, a message
// already read and a failed statement alike.
bool SQLiteManager::updateMessageStatus(quint64 serverId, Message::Status status)
{
    if (serverId == 0)
        return false;
    int changed = 0;
    // A read message stays read.
    return SqlStatement::exec(database, "updateMessageStatus",
                 QStringLiteral("UPDATE messages SET status = ? "
                                "WHERE server_msg_id = ? AND status != 5"),
                 {int(status), serverId}, &changed)
        && changed > 0;
}

// Goes by the local id, which a row has before the server knows it. Unlike updateMessageStatus it
// also overwrites the read status, and it does not report whether a row matched.
void SQLiteManager::updateMessageStatusByLocalId(quint64 id, Message::Status status)
{
    if (id == 0)
        return;
    SqlStatement::exec(database, "updateMessageStatusByLocalId",
          QStringLiteral("UPDATE messages SET status = ? WHERE id = ?"),
          {int(status), id});
}

// Records the id the server gave a message. The virtual id takes the same value, so the place
// borrowed at insertion is replaced by the real one, and isUnsent turns false for the row.
bool SQLiteManager::setMessageServerId(quint64 localId, quint64 serverId)
{
    int changed = 0;
    const bool written = SqlStatement::exec(database, "setMessageServerId",
          QStringLiteral("UPDATE messages SET server_msg_id = ?, virtual_server_msg_id = ?, "
                         "status = ? WHERE id = ?"),
          {serverIdValue(serverId), serverId, int(Message::Sent), localId}, &changed);
    // No row with this local id, or a failed write: the records in message_sends stay, since the
    // message is still not known by a server id.
    if (!written || changed != 1)
        return false;
    // Known by its id now: its sends need no record.
    SqlStatement::exec(database, "setMessageServerId: sends",
                       QStringLiteral("DELETE FROM message_sends WHERE message_id = ?"), {localId});
    return true;
}

void SQLiteManager::updateMessageLifetime(quint64 serverId, uint lifetime)
{
    qCDebug(lcStore) << "Lifetime of message" << serverId << "set to" << lifetime;
    if (serverId == 0)
        return;
    SqlStatement::exec(database, "updateMessageLifetime",
          QStringLiteral("UPDATE messages SET lifetime = ? WHERE server_msg_id = ?"),
          {lifetime, serverId});
}

// Both text columns change in one statement, so a search cannot match the old wording of an edited
// message. The text is stored in Base64, as at insertion.
void SQLiteManager::updateMessageText(quint64 serverId, QByteArray text)
{
    if (serverId == 0)
        return;
    SqlStatement::exec(database, "updateMessageText",
          QStringLiteral("UPDATE messages SET text = ?, upper_text = ?, is_edited = 1 "
                         "WHERE server_msg_id = ?"),
          {base64Text(text), searchText(text), serverId});
}

// Saves the state of a transfer under the local id, so it also works for a message without a
// server id. messageFromRecord restores these five values.
void SQLiteManager::updateMessageFileData(quint64 localId, float progress, QString path,
                                          QByteArray lastiv, qint64 transferredBytes,
                                          QString errStr)
{
    SqlStatement::exec(database, "updateMessageFileData",
          QStringLiteral("UPDATE messages SET file_progress = ?, file_path = ?, "
                         "last_error_string = ?, lastiv = ?, transferred_bytes = ? "
                         "WHERE id = ?"),
          {storedProgress(progress), path, errStr, lastiv, transferredBytes,
           localId});
}

// Links an image to place number in the message's preview list. The image has to be in image_cache
// first: for an unknown hash the inner select gives NULL, and no image can be joined to it later.
// Numbers outside 0 to 1024 are ignored when previews are loaded.
void SQLiteManager::updateMessageImageCache(quint64 id, QString imageHash, int number)
{
    if (imageHash.isEmpty())
        return;
    SqlStatement::exec(database, "updateMessageImageCache",
          QStringLiteral("INSERT OR REPLACE INTO image_cache_proxy "
                         "(image_cache_id, cache_number, message_id) VALUES "
                         "((SELECT id FROM image_cache WHERE image_hash = ?), ?, ?)"),
          {imageHash, number, id});
}

// Touches no send records: setMessageServerId drops those when the id becomes known. An id of 0
// finds no unsent row, as these hold NULL.
void SQLiteManager::removeMessageByServerId(quint64 id)
{
    SqlStatement::exec(database, "removeMessageByServerId",
          QStringLiteral("DELETE FROM messages WHERE server_msg_id = ?"), {id});
}

void SQLiteManager::removeMessageByLocalId(quint64 id)
{
    SqlStatement::exec(database, "removeMessageByLocalId",
          QStringLiteral("DELETE FROM messages WHERE id = ?"), {id});
    SqlStatement::exec(database, "removeMessageByLocalId: sends",
          QStringLiteral("DELETE FROM message_sends WHERE message_id = ?"), {id});
}

// Clears a chat up to and including serverMsgId, with gaps and messages in one transaction so that
// they stay in step. For id 100, a gap 20 to 50 is deleted, 80 to 130 becomes 101 to 130, and 150
// to 170 is untouched.
void SQLiteManager::deleteHistory(uint id, quint64 serverMsgId)
{
    const QSqlDatabase db = database;
    if (!SqlStatement::usable(db, "deleteHistory"))
        return;
    const bool ownTransaction = beginOwnTransaction(db);
    // Only the gaps up to the cleared id go: a hole above it still holds messages the
    // server has, and without its gap nothing would fetch them.
    SqlStatement::exec(db, "deleteHistory: gaps",
                       QStringLiteral("DELETE FROM gaps WHERE contact_id = ? AND end_id <= ?"), {id, serverMsgId});
    const qint64 upTo = SqlStatement::storedId(serverMsgId);
    // At the largest 64-bit value upTo + 1 would overflow, and no gap could lie above it anyway.
    if (upTo < std::numeric_limits<qint64>::max()) {
        SqlStatement::exec(db, "deleteHistory: gaps above",
                           QStringLiteral("UPDATE gaps SET start_id = ? WHERE contact_id = ? AND start_id <= ?"),
                           {upTo + 1, id, upTo});
    }
    // Compares the virtual id because it is set for unsent rows too; against their NULL server id
    // the condition would never hold.
    SqlStatement::exec(db, "deleteHistory: messages",
                       QStringLiteral("DELETE FROM messages WHERE chat_id = ? "
                                      "AND virtual_server_msg_id <= ?"),
                       {id, serverMsgId});
    endOwnTransaction(db, ownTransaction, "deleteHistory");
}

// Chat 0 asks across all chats. MAX skips NULL, so a chat with only unsent messages gives 0, like
// an empty one, and insertMessageRow then falls back to 1.
quint64 SQLiteManager::getMaxServerId(uint cId)
{
    if (cId == 0)
        return SqlStatement::scalar(database, "getMaxServerId",
                           QStringLiteral("SELECT MAX(server_msg_id) FROM messages"))
            .toULongLong();
    return SqlStatement::scalar(database, "getMaxServerId",
                       QStringLiteral("SELECT MAX(server_msg_id) FROM messages WHERE chat_id = ?"),
                       {cId})
        .toULongLong();
}

// SQLite sorts NULL last in descending order, so an unsent message is returned only if no row has
// a server id. The result is null for no rows, for a failed query and for a row that has expired:
// messagesFromQuery deletes that row and no older one is tried.
QSharedPointer<Message> SQLiteManager::getLastMessage(uint id)
{
    QSqlQuery query = id == 0
        ? SqlStatement::rows(database, "getLastMessage",
                             QStringLiteral("SELECT * FROM messages "
                                            "ORDER BY server_msg_id DESC LIMIT 1"))
        : SqlStatement::rows(database, "getLastMessage",
                             QStringLiteral("SELECT * FROM messages WHERE chat_id = ? "
                                            "ORDER BY server_msg_id DESC LIMIT 1"),
                             {id});
    if (!query.isActive())
        return QSharedPointer<Message>();
    if (query.size() == 0) {
        qCDebug(lcStore) << "query is empty";
        return QSharedPointer<Message>();
    }
    const QList<QSharedPointer<Message>> messages = messagesFromQuery(query, id, false);
    return messages.isEmpty() ? QSharedPointer<Message>() : messages.first();
}

// The date is in milliseconds, and 0 means no messages. Here chat 0 has no special meaning.
quint64 SQLiteManager::getMaxDate(uint cId)
{
    return SqlStatement::scalar(database, "getMaxDate",
                       QStringLiteral("SELECT MAX(date) FROM messages WHERE chat_id = ?"), {cId})
        .toULongLong();
}

// The smallest server id of a chat, or of all chats for 0. The result is 0 when no message has
// one.
qint64 SQLiteManager::getMinId(uint cId)
{
    if (!SqlStatement::usable(database, "getMinId"))
        return 0;
    QElapsedTimer timer;
    timer.start();
    const qint64 minId = cId == 0
        ? SqlStatement::scalar(database, "getMinId",
                      QStringLiteral("SELECT MIN(server_msg_id) FROM messages "
                                     "WHERE server_msg_id > 0"))
              .toLongLong()
        : SqlStatement::scalar(database, "getMinId",
                      QStringLiteral("SELECT MIN(server_msg_id) FROM messages "
                                     "WHERE chat_id = ? AND server_msg_id > 0"),
                      {cId})
              .toLongLong();
    qCDebug(lcStore) << "MIN: " << minId;
    qCDebug(lcStore) << "get min id time:" << timer.elapsed();
    return minId;
}

// Gives 0 when no message has this server id.
uint SQLiteManager::getFromIdByMessageId(quint64 messageId)
{
    return SqlStatement::scalar(database, "getFromIdByMessageId",
                       QStringLiteral("SELECT from_id FROM messages WHERE server_msg_id = ?"),
                       {messageId})
        .toUInt();
}

// Counts across all chats with both ends included, so 10 to 12 gives at most 3 if ids are not
// repeated. Unsent messages are not counted.
quint64 SQLiteManager::localMessagesCount(quint64 minId, quint64 maxId)
{
    if (!SqlStatement::usable(database, "localMessagesCount"))
        return 0;
    const QVariant count =
        SqlStatement::scalar(database, "localMessagesCount",
                    QStringLiteral("SELECT COUNT(*) FROM messages "
                                   "WHERE server_msg_id >= ? AND server_msg_id <= ?"),
                    {minId, maxId});
    if (!count.isValid())
        qCDebug(lcStore) << "no messages in db";
    return count.toULongLong();
}

bool SQLiteManager::holdsMessage(quint64 serverId)
{
    // The select returns a constant, so a valid value means just that a row was found, whatever
    // its columns hold.
    return serverId != 0
        && SqlStatement::scalar(database, "holdsMessage",
                                QStringLiteral("SELECT 1 FROM messages WHERE server_msg_id = ?"), {serverId})
               .isValid();
}

Message::Status SQLiteManager::messageStatus(quint64 serverId)
{
    if (serverId == 0)
        return Message::New;
    // An unknown id gives an invalid value, which toInt makes 0, so the caller gets the status
    // numbered 0 and not an error.
    return Message::Status(SqlStatement::scalar(database, "messageStatus",
                                                QStringLiteral("SELECT status FROM messages WHERE server_msg_id = ?"),
                                                {serverId})
                               .toInt());
}

// False both for a message that has a server id and for one that does not exist; rowServerId tells
// these apart.
bool SQLiteManager::isUnsent(quint64 localId)
{
    return SqlStatement::scalar(database, "isUnsent",
                                QStringLiteral("SELECT 1 FROM messages WHERE id = ? AND server_msg_id IS NULL"), {localId})
        .isValid();
}

// Keeps three cases apart: false means the query failed, true with found unset means there is no
// such row, and true with found set and serverId 0 means the row has no server id yet. Both
// pointers are written at once and must not be null.
bool SQLiteManager::rowServerId(quint64 localId, bool *found, quint64 *serverId)
{
    *found = false;
    *serverId = 0;
    QSqlQuery query = SqlStatement::rows(database, "rowServerId",
                                         QStringLiteral("SELECT IFNULL(server_msg_id, 0) FROM messages WHERE id = ?"),
                                         {localId});
    if (!query.isActive())
        return false;
    if (query.next()) {
        *found = true;
        *serverId = query.value(0).toULongLong();
    }
    return true;
}

// Server ids of the chat's messages from others whose status is still Sent, in no particular
// order. A failed query gives an empty list, the same as none.
QList<quint64> SQLiteManager::getUndeliveredIds(uint chatId)
{
    QList<quint64> ids;
    QSqlQuery query = SqlStatement::rows(database, "getUndeliveredIds",
                      QStringLiteral("SELECT server_msg_id FROM messages "
                                     "WHERE chat_id = ? AND from_id != ? AND status = ?"),
                      {chatId, qint64(User::getMyId()), int(Message::Sent)});
    while (query.next())
        ids << query.value(0).toULongLong();
    return ids;
}
