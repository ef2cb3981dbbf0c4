// Chat rows: one row of the chats table per conversation.

#include "store/SQLiteManager.h"

#include "store/ChatRow.h"
#include "store/SqlStatement.h"

#include <QSqlQuery>

void SQLiteManager::addChat(const ChatRow &chat)
{
    const QSqlDatabase db = connection();
    if (!SqlStatement::usable(db, "addChat"))
        return;
    // An update, and an insert for a chat not stored yet: in the transaction of a contact
    // list, INSERT OR REPLACE would copy a page to a statement journal (and encrypt it) for
    // every chat. Participants come from the server with every contact list; both columns
    // stay empty blobs.
    const QVariantList values{chat.status, chat.messagesLifetime, chat.mute ? 1 : 0, chat.oldestSyncMessageId,
                              chat.name, chat.customName, QByteArray(""), QByteArray(""), chat.lastActivity,
                              chat.group ? 1 : 0, chat.currentMessageEventId, chat.id};
    int changed = 0;
    if (!SqlStatement::exec(db, "addChat:",
                            QStringLiteral("UPDATE chats SET status = ?, messages_lifetime = ?, mute = ?, "
                                           "oldest_sync_msg_id = ?, name = ?, custom_name = ?, users = ?, "
                                           "former_users = ?, last_active = ?, is_group = ?, "
                                           "newest_messages_event_id = ? WHERE chat_id = ?"),
                            values, &changed)
        || changed > 0)
        return;
    SqlStatement::exec(db, "addChat:",
                       QStringLiteral("INSERT INTO chats (status, messages_lifetime, mute, oldest_sync_msg_id, "
                                      "name, custom_name, users, former_users, last_active, is_group, "
                                      "newest_messages_event_id, chat_id) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"),
                       values);
}

void SQLiteManager::deleteChat(uint chatId)
{
    const QSqlDatabase db = connection();
    if (!SqlStatement::usable(db, "deleteChat"))
        return;
    QSqlQuery query(db);
    SqlStatement::run(query, "deleteChat:", QStringLiteral("DELETE FROM chats WHERE chat_id = ?"), {chatId});
    SqlStatement::run(query, "deleteChat messages:", QStringLiteral("DELETE FROM messages WHERE chat_id = ?"),
                      {chatId});
}
