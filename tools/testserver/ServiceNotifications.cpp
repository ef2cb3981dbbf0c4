/*
 * Handles the test request that sends a user a text from the service account. The request is
 * checked, the direct chat is found or made, the text is encrypted under a fresh key, that key is
 * wrapped for the user's devices and stored, and the signed message is posted. Chat, key and
 * message sit in separate parts of one ServerState, tied together by the chat id and the key id.
 */
#include "tools/testserver/ServiceNotifications.h"

#include "core/Crypto.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageActions.h"
#include "tools/testserver/MessageRegistry.h"
#include "tools/testserver/ServerClock.h"
#include "tools/testserver/ServiceAccount.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/WireNumber.h"

#include <openssl/rand.h>

#include <QJsonValue>

namespace {

// Empty when the generator fails; the caller must test for that before using the bytes as a key or
// IV.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), size) != 1)
        return QByteArray();
    return bytes;
}

// The chat key wrapped for every device of the user that has a key, in base64 by device id.
QHash<quint32, QString> wrapsFor(const AccountRegistry::Account &account, const QByteArray &chatKey)
{
    QHash<quint32, QString> wraps;
    for (const AccountRegistry::Device &device : account.devices) {
        // A device without a public key gets no entry, nor does one for which encryptKey() leaves
        // length at 0, so the stored key has no copy for it.
        if (device.publicKey.isEmpty())
            continue;
        const QByteArray pem = device.publicKey.toUtf8();
        unsigned char wrapped[512];
        int length = 0;
        encryptKey(reinterpret_cast<const unsigned char *>(chatKey.constData()), pem.constData(), pem.size(),
                   wrapped, length);
        if (length > 0)
            wraps.insert(device.id, QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(wrapped), length).toBase64()));
    }
    return wraps;
}

QJsonObject sendNotification(RequestContext &context, const QJsonObject &request)
{
    const QString refused = QStringLiteral("invalid_request.test_service_notification");
    ServerState &state = context.state();
    const QJsonValue userValue = request.value(QStringLiteral("user_id"));
    quint32 userId = 0;
    const bool known = WireNumber::read(userValue, &userId);
    const AccountRegistry::Account *account = state.part<AccountRegistry>().findByUserId(userId);
    const QByteArray plain = request.value(QStringLiteral("text")).toString().toUtf8();
    // One reply covers an unreadable or unknown id, the service account itself, and a text that is
    // missing, empty or not a string.
    if (!known || !account || account->service || plain.isEmpty())
        return TestServer::errorReply(refused);

    ContactRegistry &contacts = state.part<ContactRegistry>();
    ContactRegistry::Chat *chat = contacts.findDirect(ServiceAccount::userId, userId);
    if (!chat) {
        chat = &contacts.create(state, false);
        chat->participants = {ServiceAccount::userId, userId};
        chat->requester = ServiceAccount::userId;
        chat->accepted = true;
        // Built once the participants and flags are set, since contactObject() is given the chat,
        // and pushed before the message is posted, so the chat is announced first.
        QJsonObject added = contacts.contactObject(state, *chat, userId);
        added.insert(QStringLiteral("event"), QStringLiteral("contact_added"));
        context.server().pushToUser(userId, added);
    }

    // The text in the message wire form, under a chat key of its own.
    const QByteArray chatKey = randomBytes(32);
    const QByteArray iv = randomBytes(16);
    // Leaves 16 bytes beyond the text for what the cipher adds, and left(length) later cuts off
    // the unused end: "hello" gets a buffer of 21 bytes.
    QByteArray cipher(plain.size() + 16, '\0');
    const int length = chatKey.isEmpty() || iv.isEmpty()
        ? 0
        : encrypt(reinterpret_cast<const unsigned char *>(plain.constData()), plain.size(),
                  reinterpret_cast<const unsigned char *>(chatKey.constData()),
                  reinterpret_cast<const unsigned char *>(iv.constData()),
                  reinterpret_cast<unsigned char *>(cipher.data()), true);
    if (length <= 0)
        return TestServer::errorReply(QStringLiteral("server.internal_error"));
    const QByteArray wire = iv + cipher.left(length);
    const quint32 keyId = state.part<HistoryStore>().addKey(state, wrapsFor(*account, chatKey));
    // postMessage() is given no key id, so the new key is made the sender's current one in this
    // chat before the message is posted.
    state.part<MessageRegistry>().setCurrentKey(chat->id, ServiceAccount::userId, 0, keyId);

    HistoryStore::Message message;
    message.fromId = ServiceAccount::userId;
    message.text = QString::fromLatin1(wire.toBase64());
    // The signature covers the raw bytes, IV included, and not their base64 form, so whoever
    // checks it must decode the text first.
    message.signature = QString::fromLatin1(state.part<ServiceAccount>().sign(wire).toBase64());
    message.time = state.part<ServerClock>().nowMs();
    message.lifetime = chat->messagesLifetime;
    const quint64 id = postMessage(context, *chat, message, 0);
    // The ids are cast because QJsonValue has no constructor for quint64.
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("test_service_notification_sent")},
                       {QStringLiteral("chat_id"), qint64(chat->id)},
                       {QStringLiteral("id"), qint64(id)}};
}

} // namespace

void registerServiceNotifications(TestServer &server)
{
    server.registerAction(QStringLiteral("test_service_notification"), sendNotification);
}
