#pragma once

#include "client/NetworkManager.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <functional>
#include <memory>

class CachedKey;
class Chat;
class Message;
class JsonRequestWriter;
class NetworkContext;
class SentConfirmations;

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
    // The outbox's requests. "send_message" with the message's encrypted text, its signature
    // while the account key is held and its wraps when it carries any; "edit_message" the same
    // with the edit's. The request id; 0 when the connection is closed. A send's reply goes to
    // answered, which hands it to onMessageSent, or to onWithdrawnMessageSent when the user
    // deleted the message meanwhile (without answered, straight to onMessageSent); an edit's
    // goes to its handler, then to done.
    quint64 sendMessage(const QSharedPointer<Message> &m, std::function<void(const QJsonObject &reply)> answered);
    quint64 editMessage(const QSharedPointer<Message> &m, const QByteArray &text, const QString &encrypted,
                        const QMap<quint32, QString> &wraps, std::function<void()> done);
    // A send reply; also the server's copy of the message found in the history (an object with
    // its "id", "lifetime" and "status"), which the row takes the same way. "message_already_sent"
    // leaves the row as it is.
    void onMessageSent(const QJsonObject &reply, const QSharedPointer<Message> &message);
    // The message is not known to be sent (the server refused it, or cannot be told to hold
    // it): its row shows the error, and the user may send its text again.
    void markNotSent(const QSharedPointer<Message> &message);
    // A send reply for a message the user deleted while it was on its way (its row is gone):
    // nothing is stored or shown, and the chat key follows what the server did with the
    // message's wraps. The server id of the copy it took; 0 when it took none (or the reply
    // gives none).
    quint64 onWithdrawnMessageSent(const QJsonObject &reply, const QSharedPointer<Message> &message);
    // A success stores the text (and gives it to the message); an error leaves both as they were.
    void onMessageEdited(const QJsonObject &reply, const QSharedPointer<Message> &message, const QByteArray &text,
                         const QMap<quint32, QString> &wraps);
    // A delivery confirmation for the messages; nothing asks for one (deliveries come pushed).
    void onMessagesDelivered(const QJsonObject &reply, const QList<QSharedPointer<Message>> &messages);
    // The pushed "message_sent": decoded, taken into its chat, reported delivered.
    void onMessageSent(const QJsonObject &event);
    // The chat's message-key cache, made on first use.
    CachedKey &messageKeysOf(quint32 chatId);
    // Stores a live message by write under the chat's rules (Chat::storeLiveMessage). Without a
    // chat object the ids below it are always marked, and a failed write leaves its own id a gap.
    static bool storeLive(const QSharedPointer<Chat> &chat, uint chatId, quint64 serverId,
                          const std::function<bool()> &write);
    // Adds "text", "signature" (account key held) and "keys" (when there are wraps).
    void addSignatureAndKeys(JsonRequestWriter &request, const QString &text, const QMap<quint32, QString> &wraps) const;

    // Worker thread only.
    // Per chat, per sender: the last wrapped message key and its unwrapped form.
    QHash<quint32, CachedKey *> messageKeyCache;
    // The answers of sent messages waiting to be stored together.
    const std::unique_ptr<SentConfirmations> confirmations;

private:
    NetworkContext &ctx;
    NetworkManager &nm;
};
