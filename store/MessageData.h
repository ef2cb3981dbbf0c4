#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// One decoded message of a downloaded history page, stored by
// SQLiteManager::writeMessageData.
struct MessageData
{
    quint64 chatId = 0;
    QByteArray text;
    qint64 date = 0; // milliseconds since the epoch
    int status = 0;  // Message::Status
    quint64 serverId = 0;
    uint lifetime = 0; // seconds; 0 keeps the message
    float progress = 0.0f;
    qint64 fromId = -1;
    QString filePath;
    bool system = false;
    bool edited = false;
    bool verified = false;
};

Q_DECLARE_METATYPE(MessageData)
