#pragma once

#include "client/Chat.h"
#include "core/Message.h"
#include "core/User.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

class ChatWindow;
class CustomTextEdit;
class QWebFrame;
class SearchWidget;

// Chats, users and messages for chat-window tests, and a look at the window's page.
namespace ChatViewFixture {

// A user with a signing key and one device key unless told otherwise.
QSharedPointer<User> makeUser(uint id, const QString &name = QString(), bool signingKey = true,
                              bool deviceKey = true);
QSharedPointer<Chat> makeChat(uint id, Chat::Status status, bool group, const QList<QSharedPointer<User>> &users,
                              const QString &name = QString());

struct MessageSpec {
    quint64 localId = 0;
    quint64 serverId = 0;
    uint fromId = 0;
    QDateTime date;
    Message::Status status = Message::Delivered;
    QByteArray text;
    bool system = false;
};
QSharedPointer<Message> makeMessage(const MessageSpec &spec);
// A file message; a file description, not a file on disk.
QSharedPointer<Message> makeFileMessage(quint64 localId, quint64 serverId, uint fromId, const QDateTime &date,
                                        const QString &name);

// Parts of the window, found by their object names.
CustomTextEdit *inputOf(ChatWindow *window);
SearchWidget *searchBarOf(ChatWindow *window);
QWebFrame *frameOf(ChatWindow *window);
QVariant js(ChatWindow *window, const QString &script);
// The page script and the bridge are there.
bool pageReady(ChatWindow *window);
// The history as the page shows it, top to bottom: "D<date>" for a date line, "N<name>" for a
// sender line, the local id for a message; the loading overlay left out.
QString layout(ChatWindow *window);

} // namespace ChatViewFixture
