#pragma once

#include <QString>

// One row of the chats table: what the client hands SQLiteManager::addChat.
struct ChatRow
{
    uint id = 0;
    int status = 0; // Chat::Status
    uint messagesLifetime = 0;
    bool mute = false;
    quint64 oldestSyncMessageId = 0;
    QString name;
    QString customName;
    qint64 lastActivity = 0;
    bool group = false;
    quint64 currentMessageEventId = 0;
};
