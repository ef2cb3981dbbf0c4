#include "tools/testserver/MessageRegistry.h"

namespace {

quint64 chatSenderKey(quint32 chatId, quint32 senderId)
{
    return (quint64(chatId) << 32) | senderId;
}

} // namespace

MessageRegistry::Entry *MessageRegistry::find(quint64 id)
{
    auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : &it.value();
}

quint64 MessageRegistry::sentId(quint32 userId, quint64 clientMessageId) const
{
    return m_sent.value(userId).value(clientMessageId);
}

void MessageRegistry::noteSent(quint32 userId, quint64 clientMessageId, quint64 serverId)
{
    m_sent[userId].insert(clientMessageId, serverId);
}

quint32 MessageRegistry::currentKey(quint32 chatId, quint32 senderId) const
{
    return m_keys.value(chatSenderKey(chatId, senderId));
}

void MessageRegistry::setCurrentKey(quint32 chatId, quint32 senderId, quint32 keyId)
{
    m_keys.insert(chatSenderKey(chatId, senderId), keyId);
}
