#include "tests/testsupport/ScriptedPeer.h"

#include "core/Crypto.h"
#include "core/Message.h"
#include "core/Utils.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/FileStore.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/ServerState.h"
#include "tools/testserver/TestServer.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sodium.h>

namespace {

const unsigned char *bytesOf(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// data() detaches a shared array, so writing through this pointer does not change other copies of
// it.
unsigned char *bytesOf(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    RAND_bytes(bytesOf(bytes), size);
    return bytes;
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

ScriptedPeer::ScriptedPeer(quint32 userId, quint32 deviceId)
    : m_userId(userId)
    , m_deviceId(deviceId)
    , m_signSecret(crypto_sign_SECRETKEYBYTES, '\0')
    , m_signPublic(crypto_sign_PUBLICKEYBYTES, '\0')
{
    // A repeated sodium_init() returns 1, which is fine; only a negative result is a failure.
    if (sodium_init() < 0)
        qWarning("libsodium did not start");
    crypto_sign_keypair(bytesOf(m_signPublic), bytesOf(m_signSecret));
    m_chatKey = randomBytes(32);
}

ScriptedPeer::~ScriptedPeer()
{
    EVP_PKEY_free(m_deviceKey);
}

QString ScriptedPeer::signingKey() const
{
    return QString::fromLatin1(m_signPublic.toHex());
}

EVP_PKEY *ScriptedPeer::deviceKey()
{
    // Making the key is slow, so a peer that never needs one does not pay for it.
    if (!m_deviceKey)
        m_deviceKey = generateRSAKeys();
    return m_deviceKey;
}

QByteArray ScriptedPeer::devicePublicPem()
{
    return TestSupport::rsaPublicPem(deviceKey());
}

void ScriptedPeer::setRecipientKey(const QByteArray &publicPem)
{
    m_recipientPem = publicPem;
    // An RSA-4096 wrap takes 512 bytes. The array is then cut to the length reported, so a failed
    // wrap leaves it empty.
    m_wrap = QByteArray(512, '\0');
    int length = 0;
    encryptKey(bytesOf(m_chatKey), m_recipientPem.constData(), m_recipientPem.size(), bytesOf(m_wrap), length);
    m_wrap.resize(length);
    // The id on the server belongs to the previous wrap; zero makes store() register the new one.
    m_historyKeyId = 0;
    if (length == 0)
        qWarning("ScriptedPeer: the chat key could not be wrapped for the recipient");
}

void ScriptedPeer::newChatKey()
{
    m_chatKey = randomBytes(32);
    // Without a recipient there is nothing to wrap for; setRecipientKey() will wrap the key that
    // is current by then.
    if (!m_recipientPem.isEmpty())
        setRecipientKey(m_recipientPem);
}

QJsonObject ScriptedPeer::message(quint32 chatId, quint64 serverId, const QByteArray &plain, Fault fault,
                                  qint64 timeMs) const
{
    // The message text is 16 random bytes, the IV, followed by the cipher text; read() splits it
    // at the same place.
    QByteArray text = randomBytes(16);
    // The buffer leaves 16 bytes beyond the plain text for padding and is then cut to the length
    // that encrypt() returns.
    QByteArray cipher(plain.size() + 16, '\0');
    cipher.resize(encrypt(bytesOf(plain), plain.size(), bytesOf(m_chatKey), bytesOf(text), bytesOf(cipher), true));
    text += cipher;

    // The signature covers the IV and the cipher text. For BadSignature one byte more is signed,
    // so the signature has the right size and form but does not fit the text sent.
    const QByteArray signedBytes = fault == Fault::BadSignature ? text + "x" : text;
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(bytesOf(signature), nullptr, bytesOf(signedBytes),
                         static_cast<unsigned long long>(signedBytes.size()), bytesOf(m_signSecret));

    QJsonObject event{{QStringLiteral("event"), QStringLiteral("message_sent")},
                      {QStringLiteral("chat_id"), qint64(chatId)},
                      {QStringLiteral("id"), qint64(serverId)},
                      {QStringLiteral("from_id"), qint64(m_userId)},
                      {QStringLiteral("text"), base64(text)},
                      {QStringLiteral("time"), timeMs},
                      {QStringLiteral("lifetime"), 0},
                      {QStringLiteral("edited"), false}};
    if (fault != Fault::NoSignature)
        event.insert(QStringLiteral("signature"), base64(signature));
    if (fault == Fault::DamagedWrap) {
        QByteArray damaged = m_wrap;
        // XOR with a nonzero value is sure to change the byte. The change is made on a copy, so
        // later messages still carry the good wrap.
        if (!damaged.isEmpty())
            damaged[1] = char(damaged.at(1) ^ 0x5a);
        event.insert(QStringLiteral("key"), base64(damaged));
    } else if (fault != Fault::NoKey) {
        event.insert(QStringLiteral("key"), base64(m_wrap));
    }
    return event;
}

quint64 ScriptedPeer::push(TestServer &server, quint64 connectionId, quint32 chatId, const QByteArray &plain,
                           Fault fault)
{
    quint64 serverId = 0;
    // The id is written through a reference and used right after, so this relies on the call
    // returning only when the lambda has run.
    server.runInServerThread([&] { serverId = server.state().nextId(QStringLiteral("message")); });
    server.push(connectionId, message(chatId, serverId, plain, fault));
    return serverId;
}

quint64 ScriptedPeer::store(TestServer &server, quint32 chatId, const QByteArray &plain, quint64 serverId,
                            const QString &status, Fault fault, qint64 timeMs)
{
    // Encrypting and signing are left to message(); with NoSignature the field is absent and the
    // stored signature becomes empty.
    const QJsonObject wire = message(chatId, serverId, plain, fault, timeMs);
    HistoryStore::Message stored;
    stored.id = serverId;
    stored.fromId = m_userId;
    stored.text = wire.value(QStringLiteral("text")).toString();
    stored.signature = wire.value(QStringLiteral("signature")).toString();
    stored.time = timeMs;
    stored.status = status;
    quint64 id = 0;
    server.runInServerThread([&] {
        HistoryStore &history = server.state().part<HistoryStore>();
        if (fault == Fault::NoKey) {
            stored.keyId = 0x7fffffff;
        } else if (fault == Fault::DamagedWrap) {
            // A damaged wrap gets a key entry of its own and is not remembered, so later correct
            // messages keep using the good one.
            stored.keyId = history.addKey(server.state(), {{0, wire.value(QStringLiteral("key")).toString()}});
        } else {
            // Messages under the same wrap share one key entry, registered with the first of them.
            if (m_historyKeyId == 0)
                m_historyKeyId = history.addKey(server.state(), {{0, base64(m_wrap)}});
            stored.keyId = m_historyKeyId;
        }
        id = history.addMessage(server.state(), chatId, stored);
    });
    return id;
}

// Finds the chat key, then decrypts. The signature is not looked at.
QByteArray ScriptedPeer::read(const QJsonObject &sent, const QByteArray &knownChatKey)
{
    QByteArray key = knownChatKey;
    if (key.isEmpty()) {
        // An entry for this device in "keys" goes first; the single "key" is the fallback.
        QString wrap = sent.value(QStringLiteral("keys")).toObject().value(QString::number(m_deviceId)).toString();
        if (wrap.isEmpty())
            wrap = sent.value(QStringLiteral("key")).toString();
        key = TestSupport::rsaUnwrap(deviceKey(), QByteArray::fromBase64(wrap.toLatin1()));
    }
    const QByteArray text = QByteArray::fromBase64(sent.value(QStringLiteral("text")).toString().toLatin1());
    // The shortest readable text is 32 bytes: the 16-byte IV and one 16-byte cipher block.
    if (key.size() != 32 || text.size() < 32)
        return QByteArray();
    QByteArray plain(text.size(), '\0');
    const int length =
        decrypt(bytesOf(text) + 16, text.size() - 16, bytesOf(key), bytesOf(text), bytesOf(plain), true);
    if (length < 0)
        return QByteArray();
    plain.resize(length);
    return plain;
}

QJsonObject ScriptedPeer::keysUpdate()
{
    // The signature is made over the PEM bytes exactly as they are sent in "public_key".
    const QByteArray pem = devicePublicPem();
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(bytesOf(signature), nullptr, bytesOf(pem), static_cast<unsigned long long>(pem.size()),
                         bytesOf(m_signSecret));
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("update_keys")},
                       {QStringLiteral("signing_key"), signingKey()},
                       {QStringLiteral("public_key"), QString::fromUtf8(pem)},
                       {QStringLiteral("public_key_signature"), base64(signature)}};
}

// Uses fresh keys only, none of the peer's, and stores the cipher text under a random id before
// the description naming it is returned.
QByteArray ScriptedPeer::putFile(TestServer &server, const QByteArray &plain, const QString &name)
{
    const QString id = Utils::randomString(32);
    const QByteArray key = TestSupport::randomBytes(32);
    const QByteArray iv = TestSupport::randomBytes(16);
    const QByteArray cipher = TestSupport::aes256Cbc(plain, key, iv, true);
    server.runInServerThread([&] { server.state().part<FileStore>().setData(id, cipher); });
    const QJsonObject description{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("size"), QString::number(plain.size())},
        {QStringLiteral("key"), QString::fromLatin1(key.toBase64())},
        {QStringLiteral("iv"), QString::fromLatin1(iv.toBase64())},
    };
    return Message::fileSignature + QJsonDocument(description).toJson(QJsonDocument::Compact);
}
