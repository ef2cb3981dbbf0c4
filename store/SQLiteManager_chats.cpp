// Chat rows: one row of the chats table per conversation.

#include "store/SQLiteManager.h"

#include "client/Chat.h"
#include "store/SqlStatement.h"

#include <QSqlQuery>

void SQLiteManager::addChat(QSharedPointer<Chat> chat)
{
    if (!chat)
        return;
    const QSqlDatabase db = openConnection("addChat");
    if (!db.isValid())
        return;
    QSqlQuery query(db);
    // Participants come from the server with every contact list; both columns stay empty blobs.
    SqlStatement::run(query, "addChat:",
                      QStringLiteral("INSERT OR REPLACE INTO chats (chat_id, status, messages_lifetime, mute, "
                                     "oldest_sync_msg_id, name, custom_name, users, former_users, last_active, "
                                     "is_group, newest_messages_event_id) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"),
                      {chat->getId(), int(chat->getStatus()), chat->getMessagesLifetime(), chat->isMute() ? 1 : 0,
                       chat->getOldestSyncMessageId(), chat->getChatName(), chat->getCustomName(),
                       QByteArray(""), QByteArray(""), chat->getLastActivity(), chat->isGroup() ? 1 : 0,
                       chat->getCurrentMessageEventId()});
}

void SQLiteManager::deleteChat(uint chatId)
{
    const QSqlDatabase db = openConnection("deleteChat");
    if (!db.isValid())
        return;
    QSqlQuery query(db);
    SqlStatement::run(query, "deleteChat:", QStringLiteral("DELETE FROM chats WHERE chat_id = ?"), {chatId});
    SqlStatement::run(query, "deleteChat messages:", QStringLiteral("DELETE FROM messages WHERE chat_id = ?"),
                      {chatId});
}
