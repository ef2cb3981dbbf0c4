/*
 * Reads pages of stored messages and keeps the record of which server id ranges a chat still
 * lacks. A page is read by getHistory, in either direction from a given message. Missing ranges
 * are rows of the gaps table; adding, closing and tidying them all end in rewriteGaps, which reads
 * the chat's rows, has mergeGaps combine them, cuts out the ids already stored and writes back
 * only the differences. The rest finds message ids by count or date, and keeps two values per
 * chat: the newest event id, and a fetch position that is cached in memory after its first read.
 */
#include "store/SQLiteManager.h"

#include "core/Logging.h"
#include "core/Message.h"
#include "core/Utils.h"
#include "store/SqlStatement.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QSqlQuery>

#include <algorithm>
#include <limits>


// History pages, gaps and the per-chat event id.

namespace {
// SQLite reads a negative LIMIT as none.
qint64 limitValue(uint limit)
{
    return limit == 0 ? -1 : qint64(limit);
}
} // namespace

// Returns the page newest first in both directions; above means smaller ids, and msgId itself is
// left out. With ids 1 to 10, msgId 4 and limit 3, above gives 3, 2, 1 and below gives 7, 6, 5. A
// limit of 0 reads all rows on that side.
QList<QSharedPointer<Message>> SQLiteManager::getHistory(quint64 chatId, quint64 msgId, bool above,
                                                         uint limit)
{
    QList<QSharedPointer<Message>> result;
    const QSqlDatabase db = database;
    if (!SqlStatement::usable(db, "getHistory"))
        return result;
    QElapsedTimer timer;
    // IS NOT also keeps rows whose status is NULL, which a plain inequality would drop.
    timer.start();

    // Expired rows are deleted once the page has been read.
    // Only the columns a message is made of: a page reads no search text.
    static const QString aboveSql = QStringLiteral(
        "SELECT %1 FROM messages WHERE chat_id = ? AND virtual_server_msg_id < ? AND status IS NOT 2"
        " ORDER BY virtual_server_msg_id DESC, id DESC LIMIT ?").arg(messageRowColumns);
    // The inner SELECT sorts upwards so that the limit keeps the rows nearest to msgId; the outer
    // one turns them round. Sorting downwards at once would give the newest rows of the chat
    // instead, leaving a hole after msgId.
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
        // The statement is kept for the next page, so it is reset here; left unfinished, it could
        // hold its read of the database open.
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
    // Despite the method's name, the rows returned are those whose status is Sending.
    return historyInStatus(contactId, Message::Sending);
}

QList<QSharedPointer<Message>> SQLiteManager::getPendingHistory(uint contactId)
{
    return historyInStatus(contactId, Message::Pending);
}

// A contactId of 0 stands for all chats. Rows come in rising local id, and a failed read gives the
// same empty list as no match.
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

// Takes the upper bound before the lower one. A gap is returned whole when its start or its end
// lies within the bounds, both included: for 10 to 20, the gaps 5 to 12 and 18 to 30 both match,
// unclipped. The highest end comes first.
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
    // An empty stretch is nothing to add, which counts as success.
    if (stopId < startId)
        return true;
    if (!SqlStatement::usable(database, "addGaps"))
        return false;
    qCDebug(lcStore) << "Gap added in chat" << cId << "from" << startId << "to" << stopId;
    const MsgGap added{startId, stopId};
    return rewriteGaps(uint(cId), &added, nullptr);
}

bool SQLiteManager::addGapBelow(uint cId, quint64 serverId)
{
    if (serverId < 2)
        return true;
    // Covers the ids between the highest one known in the chat and serverId. If getMaxServerId
    // gives 10 and serverId is 15, the gap is 11 to 14; for serverId 11 the stretch is 11 to 10,
    // which addGaps takes as empty. Call it before the message with serverId is stored, or that
    // message is itself the highest.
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
    // Ids above the signed range are above every stored id: the range stops at the largest.
    const MsgGap downloaded{SqlStatement::storedId(startId), SqlStatement::storedId(stopId)};
    if (startId <= quint64(std::numeric_limits<qint64>::max()))
        rewriteGaps(cId, nullptr, &downloaded);
    SqlStatement::exec(db, "removeGaps: empty", QStringLiteral("DELETE FROM gaps WHERE start_id > end_id"));
    getGaps(cId, 99999999, 0);
}

// With nothing added or downloaded, rewriteGaps still merges touching rows and cuts out ids that
// have been stored since. The chat ids are collected first, so the table is not rewritten while it
// is being read.
void SQLiteManager::tidyGaps()
{
    QList<uint> chats;
    QSqlQuery query = SqlStatement::rows(database, "tidyGaps", QStringLiteral("SELECT DISTINCT contact_id FROM gaps"));
    while (query.next())
        chats << query.value(0).toUInt();
    query.finish();
    for (const uint chat : qAsConst(chats))
        rewriteGaps(chat, nullptr, nullptr);
}

// Cuts the downloaded range out of the gaps, then joins what overlaps or touches. The result is
// sorted by start, with no two stretches adjacent.
QList<MsgGap> SQLiteManager::mergeGaps(QList<MsgGap> gaps, const MsgGap *downloaded)
{
    if (downloaded) {
        QList<MsgGap> left;
        for (const MsgGap &gap : qAsConst(gaps)) {
            if (gap.endId < downloaded->startId || gap.startId > downloaded->endId) {
                left << gap;
                continue;
            }
            // Up to two pieces remain of a gap: 10 to 20 with 13 to 15 downloaded leaves 10 to 12
            // and 16 to 20. Each condition also keeps the step of one beside it from overflowing.
            if (gap.startId < downloaded->startId)
                left << MsgGap{gap.startId, downloaded->startId - 1};
            if (gap.endId > downloaded->endId)
                left << MsgGap{downloaded->endId + 1, gap.endId};
        }
        gaps = left;
    }
    // The merge below compares each gap with the last merged one only, which is enough just
    // because the starts rise.
    std::sort(gaps.begin(), gaps.end(),
              [](const MsgGap &a, const MsgGap &b) { return a.startId < b.startId; });
    QList<MsgGap> merged;
    for (const MsgGap &gap : qAsConst(gaps)) {
        if (gap.endId < gap.startId)
            continue;
        // Overlapping or next to each other: one stretch.
        if (!merged.isEmpty() && (gap.startId <= merged.last().endId || gap.startId - merged.last().endId == 1))
            merged.last().endId = std::max(merged.last().endId, gap.endId);
        else
            merged << gap;
    }
    return merged;
}

// Both pointers may be null. Everything is worked out before the first write, so a failed read
// returns false with the table untouched.
bool SQLiteManager::rewriteGaps(uint cId, const MsgGap *added, const MsgGap *downloaded)
{
    const QSqlDatabase db = database;
    // The chat's rows: row id and stretch.
    QList<QPair<qint64, MsgGap>> rows;
    QSqlQuery read = SqlStatement::rows(db, "rewriteGaps: read",
                                        QStringLiteral("SELECT id, start_id, end_id FROM gaps WHERE contact_id = ?"
                                                       " ORDER BY id"),
                                        {cId});
    if (!read.isActive())
        return false;
    QList<MsgGap> wanted;
    while (read.next()) {
        const MsgGap gap{read.value(1).toLongLong(), read.value(2).toLongLong()};
        rows << qMakePair(read.value(0).toLongLong(), gap);
        wanted << gap;
    }
    read.finish();

    if (added)
        wanted << *added;
    // The new gap is already in the list here, so a downloaded range would be cut out of it too.
    wanted = mergeGaps(wanted, downloaded);
    // The messages stored in a stretch are no gap: it splits around them.
    QList<MsgGap> gaps;
    for (const MsgGap &stretch : qAsConst(wanted)) {
        QSqlQuery stored = SqlStatement::rows(db, "rewriteGaps: stored ids",
                                              QStringLiteral("SELECT server_msg_id FROM messages WHERE chat_id = ?"
                                                             " AND server_msg_id BETWEEN ? AND ?"
                                                             " ORDER BY server_msg_id"),
                                              {cId, stretch.startId, stretch.endId});
        if (!stored.isActive())
            return false;
        // The lowest id not yet dealt with. For the stretch 10 to 15 with 12 and 13 stored, 12
        // yields the gap 10 to 11, 13 yields none as it equals from, and the rest after the loop
        // is 14 to 15. A fully stored stretch yields nothing.
        qint64 from = stretch.startId;
        while (stored.next()) {
            const qint64 id = stored.value(0).toLongLong();
            if (id > from)
                gaps << MsgGap{from, id - 1};
            from = id + 1;
        }
        if (from <= stretch.endId)
            gaps << MsgGap{from, stretch.endId};
    }

    // Rows that stay as they are keep their row ids; the others go, the new stretches come.
    QVariantList dropped;
    // removeOne takes a single match out of gaps, so of two identical rows the second finds none
    // and is dropped. What is left in gaps afterwards are the stretches still to be inserted.
    for (const auto &row : qAsConst(rows)) {
        if (!gaps.removeOne(row.second))
            dropped << row.first;
    }
    if (dropped.isEmpty() && gaps.isEmpty())
        return true;

    // One step: a failure (a full disk) leaves the rows as they were, also inside a caller's
    // transaction.
    if (!SqlStatement::exec(db, "rewriteGaps: savepoint", QStringLiteral("SAVEPOINT gaps")))
        return false;
    // Once one statement fails, the short circuit skips all later ones.
    bool written = true;
    for (const QVariant &id : qAsConst(dropped)) {
        written = written
            && SqlStatement::exec(db, "rewriteGaps: delete", QStringLiteral("DELETE FROM gaps WHERE id = ?"), {id});
    }
    for (const MsgGap &gap : qAsConst(gaps)) {
        written = written
            && SqlStatement::exec(db, "rewriteGaps: insert",
                                  QStringLiteral("INSERT INTO gaps (start_id, end_id, contact_id) VALUES (?, ?, ?)"),
                                  {gap.startId, gap.endId, cId});
    }
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE below is needed
    // in both cases.
    if (!written)
        SqlStatement::exec(db, "rewriteGaps: rollback", QStringLiteral("ROLLBACK TO gaps"));
    // RELEASE stands left of the && so that it runs even after a failure. Without an outer
    // transaction it is also the commit, so its own failure counts.
    written = SqlStatement::exec(db, "rewriteGaps: release", QStringLiteral("RELEASE gaps")) && written;
    return written;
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
    // Ids come in falling order, so the last row read is the furthest back. With ids 3, 5, 8 and
    // 9, msgId 9 and limit 2, the rows are 8 and 5, and 5 is returned. If fewer rows exist, the
    // lowest is returned; if none, 0. A limit of 0 counts as 1.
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
    // The latest message strictly before the date; one stamped exactly with it does not match.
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

bool SQLiteManager::historyFetchFrom(uint chatId, quint64 *fromId)
{
    // The whole table is read once, and later calls are answered from memory. A failed read leaves
    // the flag unset, so the next call tries again, and *fromId is not touched. A chat without a
    // row gives 0.
    if (!historyFetchesRead) {
        QSqlQuery query = SqlStatement::rows(database, "historyFetchFrom",
                                             QStringLiteral("SELECT chat_id, from_id FROM history_fetches"));
        if (!query.isActive())
            return false;
        historyFetches.clear();
        while (query.next())
            historyFetches.insert(query.value(0).toUInt(), query.value(1).toULongLong());
        historyFetchesRead = true;
    }
    *fromId = historyFetches.value(chatId);
    return true;
}

bool SQLiteManager::setHistoryFetchFrom(uint chatId, quint64 fromId)
{
    quint64 stored = 0;
    // An unchanged value costs no write. If the stored value cannot be read, the write is
    // attempted anyway.
    if (historyFetchFrom(chatId, &stored) && stored == fromId)
        return true;
    // 0 means no position and is kept as the absence of a row, which historyFetchFrom reads back
    // as 0.
    const bool written = fromId == 0
        ? SqlStatement::exec(database, "setHistoryFetchFrom",
                             QStringLiteral("DELETE FROM history_fetches WHERE chat_id = ?"), {chatId})
        : SqlStatement::exec(database, "setHistoryFetchFrom",
                             QStringLiteral("INSERT OR REPLACE INTO history_fetches (chat_id, from_id) VALUES (?, ?)"),
                             {chatId, SqlStatement::storedId(fromId)});
    if (!written)
        return false;
    // Memory follows only after the database has accepted the change, so a failed write leaves the
    // cached value as it was.
    if (fromId == 0)
        historyFetches.remove(chatId);
    else
        historyFetches.insert(chatId, fromId);
    return true;
}
