#include "store/SQLiteManager.h"

// Message rows. The bodies are filled in with the messages table.

quint64 SQLiteManager::updateMessageId(quint64 localId)
{
    return localId;
}

void SQLiteManager::updateMessageFileData(quint64, float, QString, QByteArray, qint64, QString)
{
}

void SQLiteManager::removeMessageByLocalId(quint64)
{
}
