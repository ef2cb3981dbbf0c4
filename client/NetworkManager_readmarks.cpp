// Read marks: messages read by the peer, or by the user on another device.

#include "client/NetworkManager.h"

#include "client/Chat.h"
#include "client/ProtocolFields.h"
#include "core/Message.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QJsonArray>
#include <QMap>

using namespace ProtocolFields;

void NetworkManager::onMessagesRead(const QJsonObject &json)
{
    if (isError(json))
        return;
    const quint32 chatId = idOf(json.value(QStringLiteral("chat_id")));
    const QSharedPointer<Chat> chat = chatById(chatId);
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    QMap<quint64, Message::Status> changed;
    store->beginTransaction();
    const QJsonArray ids = json.value(QStringLiteral("ids")).toArray();
    for (const QJsonValue &value : ids) {
        const quint64 id = serverIdOf(value);
        if (store->updateMessageStatus(id, Message::Read))
            changed.insert(id, Message::Read);
    }
    store->endTransaction();
    if (!chat)
        return;
    if (idOf(json.value(QStringLiteral("by_id"))) == User::getMyId()) {
        // Read on another device: nothing newer waits unread here.
        const QSharedPointer<Message> last = store->getLastMessage(chatId);
        if (!last || last->IsFromMe() || last->getStatus() == Message::Read)
            chat->clearUnreadMessages();
    }
    chat->updateMessageStatus(changed);
}
