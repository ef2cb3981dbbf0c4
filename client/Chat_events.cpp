// Messages arriving in the chat: received messages and the system messages of created groups,
// joins, departures and lifetime changes.

#include "client/Chat.h"

#include "core/AtomicMax.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"

#include <QDateTime>
#include <QMutexLocker>

void Chat::addSystemMessage(QByteArray json, qulonglong message_id, uint fromId)
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    const Message::Status status = fromId == User::getMyId() ? Message::Read : Message::Delivered;
    // The server id is unique over all messages: an event seen twice is stored once.
    Message *created = store->createNewMessage(getId(), json,
                                               QDateTime::currentMSecsSinceEpoch() - User::getMyDeltaTime(),
                                               status, message_id, 0, 0.0f, fromId, QString(), true, false,
                                               true, false);
    if (!created)
        return;
    addReceivedMessage(QSharedPointer<Message>(created, Utils::deleteLaterDeleter));
}

void Chat::addReceivedMessage(QSharedPointer<Message> m)
{
    if (!m)
        return;
    const quint64 serverId = m->getServerId(true);
    raiseAtomicTo(newestServerId, serverId);
    if (m->getStatus() != Message::Read) {
        {
            QMutexLocker locker(&mutex);
            statusKnownIds.insert(serverId);
        }
        if (!m->IsFromMe())
            addUnread();
    }
    raiseAtomicTo(lastActivity, m->getDateMs());
    startAutomaticDownload(m);
    emit messageReceived(m);
}

void Chat::addUnread()
{
    // After a clearUnread the total holds none of this chat's count: the whole count goes in.
    const quint32 round = globalUnreadRound.load();
    const uint count = unreadCount.fetch_add(1) + 1;
    const bool inTotal = unreadRound.exchange(round) == round;
    addToGlobalUnread(inTotal ? 1 : count);
}
