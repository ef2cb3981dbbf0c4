#include "client/Chat.h"

#include "core/Message.h"
#include "core/User.h"

Chat::Chat(QObject *parent)
    : QObject(parent)
{
}

Chat::~Chat() = default;

void Chat::addParticipant(const QSharedPointer<User> &user)
{
    if (!user)
        return;
    participants.insert(user->getId(), user);
}

void Chat::addRemovedParticipant(const QSharedPointer<User> &user)
{
    if (!user)
        return;
    formerParticipants.insert(user->getId(), user);
}

QSharedPointer<User> Chat::getParticipant(uint userId) const
{
    if (participants.contains(userId))
        return participants.value(userId);
    return formerParticipants.value(userId);
}

QString Chat::getUserName(uint userId) const
{
    const QSharedPointer<User> user = getParticipant(userId);
    if (user)
        return user->getName();
    return tr("User%0").arg(userId);
}

void Chat::addReceivedMessage(QSharedPointer<Message> m)
{
    if (!m)
        return;
    const quint64 serverId = m->getServerId(true);
    quint64 newest = newestServerId;
    while (serverId > newest && !newestServerId.compare_exchange_weak(newest, serverId)) {
    }
    emit messageReceived(m);
}
