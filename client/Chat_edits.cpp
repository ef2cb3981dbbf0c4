// Edits that reach a chat after they were stored: pushed, synchronised or confirmed.

#include "client/Chat.h"

void Chat::setMessageEdited(QByteArray text, qulonglong serverId)
{
    emit messageEditFinished(text, serverId);
}
