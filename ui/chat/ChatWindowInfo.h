#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

class Message;

// The saved state of one chat window: what a closing window hands to the main window, and
// what the main window keeps in settings.ini (all but editingMessage and text).
struct ChatWindowInfo {
    qint64 lastTrustWarningTime = 0; // seconds since the epoch
    bool isOpen = false;
    bool isMinimized = false;
    bool hasFocus = false;
    QSharedPointer<Message> editingMessage;
    QByteArray geometry;
    QByteArray splitterState;
    QString text;
    QByteArray stickerSplitterState;
    uint hkl = 0; // keyboard layout; always 0 here
};

Q_DECLARE_METATYPE(ChatWindowInfo)
