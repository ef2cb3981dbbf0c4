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
    QSqlQuery query(db);
    // Participants come from the server with every contact list; both columns stay empty blobs.
    SqlStatement::run(query, "addChat:",
                      QStringLiteral("INSERT OR REPLACE INTO chats (chat_id, status, messages_lifetime, mute, "
                                     "oldest_sync_msg_id, name, custom_name, users, former_users, last_active, "
                                     "is_group, newest_messages_event_id) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"),
                      {chat.id, chat.status, chat.messagesLifetime, chat.mute ? 1 : 0, chat.oldestSyncMessageId,
                       chat.name, chat.customName, QByteArray(""), QByteArray(""), chat.lastActivity,
                       chat.group ? 1 : 0, chat.currentMessageEventId});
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
