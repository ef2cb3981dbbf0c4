#pragma once

#include "core/Message.h"
#include "store/MessageData.h"
#include "store/SQLiteManager.h"
#include "tests/testsupport/StoreFixture.h"

#include <QList>
#include <QMap>
#include <QSqlQuery>

// The client's stored history as the history tests read and seed it (store thread).
namespace StoredHistory {

// The chat's stored messages: server id to text.
inline QMap<quint64, QByteArray> of(quint32 chatId)
{
    QMap<quint64, QByteArray> history;
    QSqlQuery query(StoreFixture::db());
    query.exec(QStringLiteral("SELECT server_msg_id, text FROM messages WHERE chat_id = %1").arg(chatId));
    while (query.next())
        history.insert(query.value(0).toULongLong(), QByteArray::fromBase64(query.value(1).toByteArray()));
    return history;
}

// Plain delivered rows "local <id>" of fromId, as earlier pages would have stored them;
// false when one was not stored.
inline bool seed(quint32 chatId, const QList<quint64> &ids, quint32 fromId)
{
    SQLiteManager *store = SQLiteManager::instance();
    bool ok = true;
    store->beginTransaction();
    for (const quint64 id : ids) {
        MessageData data;
        data.chatId = chatId;
        data.text = "local " + QByteArray::number(id);
        data.serverId = id;
        data.fromId = fromId;
        data.status = Message::Delivered;
        ok = store->writeMessageData(data) && ok;
    }
    store->endTransaction();
    return ok;
}

} // namespace StoredHistory
