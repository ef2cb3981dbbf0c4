#pragma once

#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/StoreFixture.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

class Chat;
class ChatWindow;
class User;

// One test's world for a chat window with another user's device at the other end: the
// stand-in server and the messaging client (ProtocolTestBed), a fresh account database, the
// peer (user 2, device 21, keyed for this device) and the active chat 10 with it; the own
// user is 1. Test thread only.
class PeerChatWorld
{
public:
    static constexpr quint32 myId = 1;
    static constexpr quint32 myDeviceId = 11;
    static constexpr quint32 peerId = 2;
    static constexpr quint32 chatId = 10;

    PeerChatWorld();
    // Drops the chat and the peer's user, the database and the own user.
    ~PeerChatWorld();

    // Opens the database, makes the user and the chat known to the client and connects it;
    // false when one of them failed.
    bool open();

    // A file the server holds, encrypted as a client uploads it; its file-message text.
    QByteArray putFileOnServer(const QByteArray &plain, const QString &name);

    // Shows the window as the main window does once connected, with the page ready and
    // the input box on; false when the page did not come.
    static bool showWindow(ChatWindow &window, const QSize &size);
    // Clicks the file link of the shown message with this local id, as the user does.
    static void clickFileLink(ChatWindow *window, quint64 localId);

    ProtocolTestBed bed;
    StoreFixture fixture;
    ScriptedPeer peer;
    QSharedPointer<User> user;
    QSharedPointer<Chat> chat;
    quint64 connection = 0;
};
