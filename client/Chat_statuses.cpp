// Message statuses and edits that the server reports for a chat's messages.

#include "client/Chat.h"

void Chat::setMessageEdited(QByteArray newText, qulonglong serverId)
{
    emit messageEditFinished(newText, serverId);
}

void Chat::updateMessageStatus(QMap<quint64, Message::Status> statusList)
{
    for (auto it = statusList.constBegin(); it != statusList.constEnd(); ++it)
        statusKnownIds.insert(it.key());
    emit messagesStatusChanged(statusList);
}
