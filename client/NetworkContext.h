#pragma once

#include "client/NetworkManager.h"
#include "core/SecretBytes.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <atomic>
#include <functional>

class Chat;
class QJsonArray;
class QJsonValue;
class JsonRequestWriter;
class User;
class WebSocket;
class AccountKeys;
class AccountSession;
class ContactDirectory;
class HistorySync;
class MessageExchange;
class Outbox;
class DeviceDirectory;
class StickerSync;

// What the parts share: the request envelope over the socket, the session's keys and the known users
// and chats. Owned by NetworkManager; worker thread.
class NetworkContext
{
public:
    using ReplyCallback = NetworkManager::ReplyCallback;

    // How far the log-in of the connection has come.
    enum class LoginState {
        Disconnected, // no connection
        Connected,    // no log-in reply has succeeded on this connection (one may be on its way)
        Authorized,   // a log-in reply succeeded on it; the log-in is not complete (its keys are
                      // being settled, it failed after the reply, or a later one is under way)
        SignedIn,     // a log-in completed with success on it
    };

    explicit NetworkContext(NetworkManager &front);
    ~NetworkContext();
    NetworkContext(const NetworkContext &) = delete;
    NetworkContext &operator=(const NetworkContext &) = delete;

    // Stamps the request with the next "request_id", keeps the callback (or the
    // event dispatcher when it is empty) until the reply comes or the connection
    // drops, sends the request and logs it masked. Returns the id; 0: not sent.
    quint64 sendRequest(QJsonObject &request, ReplyCallback callback = {});
    // The same for a request written member by member (the message requests); the
    // writer is spent afterwards.
    quint64 sendRequest(JsonRequestWriter &request, ReplyCallback callback);
    // True while the request's reply can still come on this connection.
    bool awaitsReply(quint64 requestId) const { return pendingReplies.contains(requestId); }
    void replyReceived(const QString &text);
    void processServerReply(const QJsonObject &reply);
    // A message over the transport's limit: the request it answers, when its ends tell,
    // gets a "message too large" error reply.
    void onMessageTooLarge(const QByteArray &head, const QByteArray &tail, qint64 size);
    static void secureLog(QJsonObject object, const QString &prefix);
    // The next "request_id", with the callback (or the dispatcher) kept for its reply;
    // 0 when the connection is closed.
    quint64 takeRequestId(ReplyCallback callback);
    // The callback kept for a reply's "request_id", taken out; empty when none waits.
    ReplyCallback takeReplyCallback(const QJsonValue &requestId);
    static void hideString(QJsonObject &object);
    static void hideString(QJsonArray &array);
    // Tests only: handlers for event names the protocol does not have.
    QHash<QString, std::function<void(const QJsonObject &)>> extraEventHandlers;
    // JSON member names whose values never reach the log.
    static const QSet<QString> privateJSONKeys;

    // A log-in completed with success on this connection, and it has not ended since: the only
    // state in which what the user writes leaves (this device's keys are settled). Any thread.
    bool isSignedIn() const { return loginState.load() == LoginState::SignedIn; }
    // A sign-up, sign-in or resume reply succeeded on this connection (the log-in may not be
    // complete, or a later one is under way). Worker thread.
    bool isAuthorized() const { return loginState.load() >= LoginState::Authorized; }
    // Worker thread. Leaving SignedIn holds the outbox until the next completed log-in.
    void setLoginState(LoginState state);

    // Worker thread only.
    // This device's RSA-4096 key pair, private half included.
    EVP_PKEY *rsaKey = nullptr;
    // The account's Ed25519 secret key, 64 bytes (seed and public key).
    SecretBytes eddsaSecretKey;
    // The password typed at sign-up or sign-in.
    SecretBytes heldPassword;
    WebSocket *socket = nullptr;
    // How far this connection's log-in has come: the one state that says whether it is signed
    // in. Written by AccountSession on the worker thread (setLoginState); read on any thread.
    std::atomic<LoginState> loginState{LoginState::Disconnected};
    // The PIN last typed.
    SecretBytes heldPin;
    // The last request id handed out; the first request carries 2. Never reset.
    quint64 requestCounter = 1;
    QHash<quint64, ReplyCallback> pendingReplies;
    // Every User and Chat built, by id; they outlive disconnects, emptied at log-out.
    QHash<quint32, QWeakPointer<User>> knownUsers;
    QHash<quint32, QWeakPointer<Chat>> knownChats;
    QByteArray guid;
    QByteArray oldGuid;

    NetworkManager &front;
    // The front's dispatch table: pushed events and replies without a handler of their own.
    ReplyCallback dispatch;
    // The parts, owned by the front.
    AccountKeys *keys = nullptr;
    AccountSession *account = nullptr;
    ContactDirectory *contacts = nullptr;
    HistorySync *history = nullptr;
    MessageExchange *messages = nullptr;
    Outbox *outbox = nullptr;
    DeviceDirectory *devices = nullptr;
    StickerSync *stickers = nullptr;
};
