#include "store/SQLiteManager.h"

#include "core/Logging.h"
#include "core/Message.h"
#include "core/Utils.h"
#include "store/SqlStatement.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QSqlQuery>


// History pages, gaps and the per-chat event id.

namespace {
// SQLite reads a negative LIMIT as none.
qint64 limitValue(uint limit)
{
    return limit == 0 ? -1 : qint64(limit);
}
} // namespace

QList<QSharedPointer<Message>> SQLiteManager::getHistory(quint64 chatId, quint64 msgId, bool above,
                                                         uint limit)
{
    QList<QSharedPointer<Message>> result;
    const QSqlDatabase db = database;
    if (!SqlStatement::usable(db, "getHistory"))
        return result;
    QElapsedTimer timer;
    timer.start();

    // Expired rows are deleted once the page has been read.
    // Only the columns a message is made of: a page reads no search text.
    static const QString aboveSql = QStringLiteral(
        "SELECT %1 FROM messages WHERE chat_id = ? AND virtual_server_msg_id < ? AND status IS NOT 2"
        " ORDER BY virtual_server_msg_id DESC, id DESC LIMIT ?").arg(messageRowColumns);
    static const QString belowSql = QStringLiteral(
        "SELECT %1 FROM (SELECT %1 FROM messages WHERE chat_id = ? AND virtual_server_msg_id > ?"
        " AND status IS NOT 2 ORDER BY virtual_server_msg_id ASC, date ASC LIMIT ?)"
        " ORDER BY virtual_server_msg_id DESC").arg(messageRowColumns);
    QSqlQuery *const query = above ? SqlStatement::kept(historyAboveQuery, db, "getHistory", aboveSql)
                                   : SqlStatement::kept(historyBelowQuery, db, "getHistory", belowSql);
    if (query) {
        if (SqlStatement::execPrepared(*query, "getHistory",
                                       {chatId, msgId, limitValue(limit)}))
            result = messagesFromQuery(*query, qint64(chatId), true);
        query->finish();
    }
    qCDebug(lcStore) << "get history time" << timer.elapsed();
    return result;
}

QList<QSharedPointer<Message>> SQLiteManager::getHistory(quint64 chatId, quint64 msgId, bool above)
{
    return getHistory(chatId, msgId, above, 0);
}

QList<QSharedPointer<Message>> SQLiteManager::getNonSendingHistory(uint contactId)
{
    return historyInStatus(contactId, Message::Sending);
}

QList<QSharedPointer<Message>> SQLiteManager::getPendingHistory(uint contactId)
{
    return historyInStatus(contactId, Message::Pending);
}

QList<QSharedPointer<Message>> SQLiteManager::historyInStatus(uint contactId, Message::Status status)
{
    QList<QSharedPointer<Message>> result;
    QSqlQuery query = contactId == 0
        ? SqlStatement::rows(database, "historyInStatus",
                             QStringLiteral("SELECT * FROM messages WHERE status = ? ORDER BY id ASC"), {int(status)})
        : SqlStatement::rows(database, "historyInStatus",
                             QStringLiteral("SELECT * FROM messages WHERE status = ? AND chat_id = ?"
                                            " ORDER BY id ASC"),
                             {int(status), contactId});
    if (!query.isActive())
        return result;
    return messagesFromQuery(query, rowChatId, false);
}

QList<MsgGap> SQLiteManager::getGaps(uint cId, quint64 newId, quint64 oldId)
{
    QList<MsgGap> gaps;
    if (newId < oldId)
        return gaps;
    if (!SqlStatement::usable(database, "getGaps"))
        return gaps;
    qCDebug(lcStore) << "Reading the gaps of chat" << cId << "between" << newId << "and" << oldId;
    const QVariant oldest(oldId);
    const QVariant newest(newId);
    QSqlQuery query = SqlStatement::rows(database, "getGaps",
                           QStringLiteral("SELECT start_id, end_id FROM gaps WHERE contact_id = ? AND"
                                          " ((start_id >= ? AND start_id <= ?) OR (end_id >= ? AND"
                                          " end_id <= ?)) ORDER BY end_id DESC"),
                           {cId, oldest, newest, oldest, newest});
    while (query.next()) {
        MsgGap gap;
        gap.startId = query.value(0).toLongLong();
        gap.endId = query.value(1).toLongLong();
        qCDebug(lcStore) << "gap:" << gap.endId << gap.startId;
        gaps.append(gap);
    }
    return gaps;
}

bool SQLiteManager::addGaps(qint64 cId, qint64 startId, qint64 stopId)
{
    if (stopId < startId)
        return true;
    if (!SqlStatement::usable(database, "addGaps"))
        return false;
    qCDebug(lcStore) << "Gap added in chat" << cId << "from" << startId << "to" << stopId;
    return SqlStatement::exec(database, "addGaps",
                              QStringLiteral("INSERT INTO gaps (start_id, end_id, contact_id) VALUES (?, ?, ?)"),
                              {startId, stopId, cId});
}

bool SQLiteManager::addGapBelow(uint cId, quint64 serverId)
{
    if (serverId < 2)
        return true;
    return addGaps(cId, qint64(getMaxServerId(cId) + 1), SqlStatement::storedId(serverId - 1));
}

void SQLiteManager::removeGaps(uint cId, quint64 startId, quint64 stopId)
{
    const QSqlDatabase db = database;
    if (!SqlStatement::usable(db, "removeGaps"))
        return;
    qCDebug(lcStore) << "Gaps closed in chat" << cId << "from" << startId << "to" << stopId;
    if (startId > stopId)
        return;

    // Each step runs whatever became of the one before.
    const auto run = [&db](const char *step, const QString &sql, const QVariantList &values) {
        return SqlStatement::rows(db, step, sql, values);
    };
    const QVariant start(startId);
    const QVariant stop(stopId);

    run("removeGaps: inside", QStringLiteral("DELETE FROM gaps WHERE contact_id = ? AND start_id >= ? AND end_id <= ?"),
        {cId, start, stop});
    run("removeGaps: duplicates",
        QStringLiteral("DELETE FROM gaps WHERE contact_id = ? AND id NOT IN"
                       " (SELECT min(id) FROM gaps WHERE contact_id = ? GROUP BY start_id, end_id)"),
        {cId, cId});

    const QString around =
        QStringLiteral(" FROM gaps WHERE contact_id = ? AND start_id < ? AND end_id > ?");
    QSqlQuery split = run("removeGaps: split", QStringLiteral("SELECT start_id, end_id") + around,
                          {cId, start, stop});
    QList<MsgGap> containing;
    while (split.next())
        containing.append(MsgGap{split.value(0).toLongLong(), split.value(1).toLongLong()});
    split.finish();
    // A gap around the range has ids beyond both ends, so both fit the signed range.
    for (const MsgGap &gap : containing) {
        addGaps(cId, gap.startId, qint64(startId));
        addGaps(cId, qint64(stopId), gap.endId);
    }
    run("removeGaps: around", QStringLiteral("DELETE") + around, {cId, start, stop});

    // Wrapping at both ends is wanted: 0 - 1 lies above every id, the largest id + 1 is 0.
    const QVariant below(startId - 1);
    const QVariant beyond(stopId + 1);
    run("removeGaps: from below",
        QStringLiteral("UPDATE gaps SET end_id = ? WHERE contact_id = ? AND start_id <= ? AND end_id >= ?"),
        {below, cId, below, below});
    run("removeGaps: from above",
        QStringLiteral("UPDATE gaps SET start_id = ? WHERE contact_id = ? AND start_id <= ? AND end_id >= ?"),
        {beyond, cId, beyond, beyond});
    run("removeGaps: empty", QStringLiteral("DELETE FROM gaps WHERE start_id > end_id"), {});

    getGaps(cId, 99999999, 0);
}

qint64 SQLiteManager::getIdByLimit(uint cId, quint64 msgId, uint limit)
{
    if (!SqlStatement::usable(database, "getIdByLimit"))
        return 0;
    qCDebug(lcStore) << "Looking" << limit << "messages back from" << msgId << "in chat" << cId;
    QElapsedTimer timer;
    timer.start();
    qint64 id = 0;
    QSqlQuery query = SqlStatement::rows(database, "getIdByLimit",
                          QStringLiteral("SELECT server_msg_id FROM messages WHERE chat_id = ? AND"
                                         " server_msg_id < ? AND server_msg_id > 0"
                                         " ORDER BY server_msg_id DESC LIMIT ?"),
                          {cId, msgId, qMax(limit, 1u)});
    while (query.next())
        id = query.value(0).toLongLong();
    qCDebug(lcStore) << "get id by limit time" << timer.elapsed();
    return id;
}

qint64 SQLiteManager::getIdByDate(uint cId, quint64 date)
{
    if (!SqlStatement::usable(database, "getIdByDate"))
        return 0;
    QElapsedTimer timer;
    timer.start();
    const qint64 id = SqlStatement::scalar(database, "getIdByDate",
                          QStringLiteral("SELECT server_msg_id FROM messages WHERE chat_id = ? AND"
                                         " date < ? ORDER BY date DESC LIMIT 1"),
                          {cId, date}).toLongLong();
    qCDebug(lcStore) << "get id by date time" << timer.elapsed();
    return id;
}

void SQLiteManager::updateLastMessagesEventId(uint chatId, quint64 id)
{
    SqlStatement::exec(database, "updateLastMessagesEventId",
                      QStringLiteral("UPDATE chats SET newest_messages_event_id = ? WHERE chat_id = ?"),
                      {id, chatId});
}

quint64 SQLiteManager::getLastMessagesEventId(uint chatId)
{
    return SqlStatement::scalar(database, "getLastMessagesEventId",
                                QStringLiteral("SELECT newest_messages_event_id FROM chats WHERE chat_id = ?"),
                                {chatId})
        .toULongLong();
}
