/*
 * Moves a message out of the messages table into message_deletions and keeps that record until it
 * is no longer needed. deferDeletion writes the record and removes the message with its row in
 * message_sends. deferredDeletions lists the records, setDeletionCopy fills in a copy id learned
 * later, and forgetDeletion drops a record. deletionDigests gathers the digests of one chat's
 * records. All of them find a record by the message's local id, except the digest lookup, which
 * goes by chat.
 */
#include "store/SQLiteManager.h"

#include "core/Logging.h"
#include "store/SqlStatement.h"

#include <QDebug>
#include <QSqlQuery>

// Own messages the user deleted before the server was known to have taken them. The row goes
// at once; what finds its copy (the digests of its sends, the copy's id once known) stays until
// the copy is deleted for everyone or known never to have been taken.

bool SQLiteManager::deferDeletion(quint64 localId)
{
    const QSqlDatabase db = database;
    if (!SqlStatement::usable(db, "deferDeletion"))
        return false;
    const bool ownTransaction = beginOwnTransaction(db);
    int kept = 0;
    // The order matters: the record is built from the messages and message_sends rows, so it must
    // be written before they go. The LEFT JOIN still yields a record for a message without a
    // message_sends row, with NULL digests. An unknown localId inserts nothing, so kept stays 0,
    // neither DELETE runs and ok is false.
    bool ok = SqlStatement::exec(db, "deferDeletion",
                                 QStringLiteral("INSERT OR REPLACE INTO message_deletions "
                                                "(message_id, chat_id, virtual_id, copy_id, digests) "
                                                "SELECT m.id, m.chat_id, m.virtual_server_msg_id, "
                                                "IFNULL(m.server_msg_id, 0), s.digests FROM messages m "
                                                "LEFT JOIN message_sends s ON s.message_id = m.id WHERE m.id = ?"),
                                 {localId}, &kept)
        && kept == 1
        && SqlStatement::exec(db, "deferDeletion: row", QStringLiteral("DELETE FROM messages WHERE id = ?"), {localId})
        && SqlStatement::exec(db, "deferDeletion: sends",
                              QStringLiteral("DELETE FROM message_sends WHERE message_id = ?"), {localId});
    return settleOwnTransaction(db, ownTransaction, ok, "deferDeletion");
}

bool SQLiteManager::deferredDeletions(QList<DeferredDeletion> *deletions)
{
    deletions->clear();
    QSqlQuery query = SqlStatement::rows(database, "deferredDeletions",
                                         QStringLiteral("SELECT message_id, chat_id, virtual_id, copy_id, digests "
                                                        "FROM message_deletions ORDER BY message_id"));
    // Tells a failed read from an empty table: the first returns false, the second true with an
    // empty list.
    if (!query.isActive())
        return false;
    while (query.next()) {
        DeferredDeletion deletion;
        deletion.localId = query.value(0).toULongLong();
        deletion.chatId = query.value(1).toUInt();
        deletion.virtualId = query.value(2).toULongLong();
        deletion.copyId = query.value(3).toULongLong();
        deletion.digests = SendRecord::digestsOfStored(query.value(4).toString());
        deletions->append(deletion);
    }
    return true;
}

bool SQLiteManager::setDeletionCopy(quint64 localId, quint64 copyId)
{
    return SqlStatement::exec(database, "setDeletionCopy",
                              QStringLiteral("UPDATE message_deletions SET copy_id = ? WHERE message_id = ?"),
                              {SqlStatement::storedId(copyId), localId});
}

bool SQLiteManager::forgetDeletion(quint64 localId)
{
    return SqlStatement::exec(database, "forgetDeletion",
                              QStringLiteral("DELETE FROM message_deletions WHERE message_id = ?"), {localId});
}

QSet<QByteArray> SQLiteManager::deletionDigests(uint chatId)
{
    QSet<QByteArray> digests;
    QSqlQuery query = SqlStatement::rows(database, "deletionDigests",
                                         QStringLiteral("SELECT digests FROM message_deletions WHERE chat_id = ?"),
                                         {chatId});
    // A set, so a digest found in several records of the chat appears once.
    while (query.next()) {
        for (const QByteArray &digest : SendRecord::digestsOfStored(query.value(0).toString()))
            digests.insert(digest);
    }
    return digests;
}
