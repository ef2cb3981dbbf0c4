#include "store/SQLiteManager.h"

#include "core/Logging.h"
#include "store/SqlStatement.h"

#include <QDebug>
#include <QSqlQuery>

// What identifies each send of an own message: the digests of the encrypted texts that went,
// kept with the row until it has its server id. A NULL record marks a row an earlier version
// sent without keeping one.

bool SQLiteManager::recordSends(const QList<SendRecord> &sends)
{
    const QSqlDatabase db = database;
    if (sends.isEmpty())
        return true;
    if (!SqlStatement::usable(db, "recordSends"))
        return false;
    const bool ownTransaction = beginOwnTransaction(db);
    bool ok = true;
    for (const SendRecord &send : sends) {
        // An unknown record stays unknown.
        ok = ok
            && SqlStatement::exec(db, "recordSends",
                                  QStringLiteral("INSERT OR IGNORE INTO message_sends (message_id, digests) "
                                                 "VALUES (?, '')"),
                                  {send.localId})
            && SqlStatement::exec(db, "recordSends",
                                  QStringLiteral("UPDATE message_sends SET digests = digests || ? WHERE message_id = ?"),
                                  {QString::fromLatin1(send.digest.toHex()), send.localId});
    }
    return settleOwnTransaction(db, ownTransaction, ok, "recordSends");
}

bool SQLiteManager::recordedSends(quint64 localId, RecordedSends *sends)
{
    *sends = RecordedSends();
    QSqlQuery query = SqlStatement::rows(database, "recordedSends",
                                         QStringLiteral("SELECT digests FROM message_sends WHERE message_id = ?"),
                                         {localId});
    if (!query.isActive())
        return false;
    if (!query.next())
        return true;
    if (query.value(0).isNull()) {
        sends->known = false;
        return true;
    }
    sends->digests = SendRecord::digestsOfStored(query.value(0).toString());
    return true;
}

void SQLiteManager::tidySendRecords()
{
    SqlStatement::exec(database, "tidySendRecords",
                       QStringLiteral("DELETE FROM message_sends WHERE message_id NOT IN "
                                      "(SELECT id FROM messages WHERE server_msg_id IS NULL)"));
}
