// The chat-event text of system messages, as the chat window words it, and a history page's
// chat event as the client stores it: any bytes, any JSON member types.

#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/Message.h"
#include "core/User.h"
#include "store/MessageData.h"
#include "tests/fuzz/FuzzApp.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSharedPointer>

#include <cstddef>
#include <cstdint>

namespace {

// Made once and shared by every input, so whatever one input changes on alice or the chat is still
// there for the next. The client's own user is 1, alice is 2, and both belong with group chat 7.
struct World
{
    World()
    {
        User::setMyId(1);
        User::setMyNickname(QStringLiteral("me"));
        QSharedPointer<User> alice(new User);
        alice->setId(2);
        alice->setNickname(QStringLiteral("alice"));
        chat.reset(new Chat);
        chat->setId(7);
        chat->setGroup(true);
        chat->addParticipant(alice);
        users.append(alice);
    }
    QSharedPointer<Chat> chat;
    QList<QSharedPointer<User>> users;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The application object comes first, before the Qt objects of the world are made.
    fuzzApplication();
    static World world;

    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QSharedPointer<Message> message(new Message(1));
    message->setSystem(true);
    // The first byte also picks the sender: 'A' is 65, and 65 % 4 gives 1, the client itself; 2 is
    // alice, 0 and 3 match neither. Empty input has no byte to read and takes alice.
    message->setFromId(size > 0 ? data[0] % 4 : 2);
    message->setText(bytes);
    (void)Message::getTextFromChatEvent(message, world.chat);
    (void)Message::getTextFromChatEvent(message, QSharedPointer<Chat>());

    // Bytes that are not a JSON object give an empty object here, so the parser runs for every
    // input.
    const QJsonObject event = QJsonDocument::fromJson(bytes).object();
    const MessageData stored = NetworkManager::parseChatEvent(event, 7);
    message->setText(stored.text);
    (void)Message::getTextFromChatEvent(message, world.chat);
    return 0;
}
