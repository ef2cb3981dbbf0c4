#pragma once

#include "client/NetworkManager.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <functional>

class CachedKey;
class Chat;
class Message;
class JsonRequestWriter;
class NetworkContext;

// Receiving, sending and editing messages, and the chats' message-key caches. Owned by NetworkManager
// and lives on its thread.
class MessageExchange
{
public:
    using ReplyCallback = NetworkManager::ReplyCallback;

    explicit MessageExchange(NetworkContext &ctx);
    ~MessageExchange();
    MessageExchange(const MessageExchange &) = delete;
    MessageExchange &operator=(const MessageExchange &) = delete;

    // Verifies, decrypts and stores one pushed message (chatId 0: its "chat_id"). Null
    // when no device key is loaded, a number of it is malformed or the store made no
    // row; an unstored "[Decryption error. Msg id: %0]" stand-in when it cannot be decrypted.
    QSharedPointer<Message> parseMessage(const QJsonObject &message, uint chatId);
    // "set_messages_delivered" for the server ids; the chat id is not sent.
    void setMessagesDelivered(const uint &chatId, const QList<quint64> &ids);
    // "send_message" / "edit_message" with the message's encrypted text, its signature while
    // the account key is held and its wraps when it carries any.
    void sendMessage(const QSharedPointer<Message> &m);
    // True while a "send_message" of the message (by local id) awaits its reply on this
    // connection: sending it again would reach the server as a second copy.
    bool isBeingSent(quint64 localId);
    void editMessage(const QSharedPointer<Message> &m);
    void onMessageSent(const QJsonObject &reply, const QSharedPointer<Message> &message);
    // "message_already_sent": the server holds the message from an earlier connection. Records
    // where its copy lies as a gap, then removes the local row; false when the row stays (the
    // gap could not be written, or the row holds its server id by now).
    bool replaceByServerCopy(const QSharedPointer<Message> &message, const QSharedPointer<Chat> &chat);
    void onMessageEdited(const QJsonObject &reply, const QSharedPointer<Message> &message);
    // A delivery confirmation for the messages; nothing asks for one (deliveries come pushed).
    void onMessagesDelivered(const QJsonObject &reply, const QList<QSharedPointer<Message>> &messages);
    // The pushed "message_sent": decoded, taken into its chat, reported delivered.
    void onMessageSent(const QJsonObject &event);
    // The chat's message-key cache, made on first use.
    CachedKey &messageKeysOf(quint32 chatId);
    // Adds "signature" (account key held) and "keys" (the message carries wraps).
    void addSignatureAndKeys(JsonRequestWriter &request, const QSharedPointer<Message> &m) const;

    // Worker thread only.
    // Per chat, per sender: the last wrapped message key and its unwrapped form.
    QHash<quint32, CachedKey *> messageKeyCache;

private:
    NetworkContext &ctx;
    NetworkManager &nm;
    // Local message id -> the request id of its latest "send_message".
    QHash<quint64, quint64> sendRequests;
};
