#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class TestServer;
typedef struct evp_pkey_st EVP_PKEY;

// Another user's device as the client under test sees it: it owns an Ed25519 signing key
// and an RSA-4096 device key, keeps one chat key at a time with the wrap the server hands
// the recipient, and pushes "message_sent" events through the stand-in server, correct or
// with a scripted fault. Built from the crypto primitives, not from the client's codec, so
// that a fault in the codec shows. Test thread only.
class ScriptedPeer
{
public:
    enum class Fault {
        None,
        BadSignature, // the signature of other bytes
        NoSignature,
        DamagedWrap,  // a wrap with one byte changed: it no longer unwraps
        NoKey,        // no "key" member: the recipient must have the chat key cached
    };

    ScriptedPeer(quint32 userId, quint32 deviceId);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    quint32 userId() const { return m_userId; }
    quint32 deviceId() const { return m_deviceId; }
    // Hex of the Ed25519 public key, the form the server hands out as "signing_key".
    QString signingKey() const;
    // The device key in the PKCS#1 "RSA PUBLIC KEY" form; made on first use (seconds).
    QByteArray devicePublicPem();

    // The device that receives: its RSA public key (PKCS#1 PEM). Wraps the current chat key for it.
    void setRecipientKey(const QByteArray &publicPem);
    // A fresh chat key, wrapped anew: the next message carries a new "key".
    void newChatKey();
    QByteArray chatKey() const { return m_chatKey; }
    // The raw wrap of the current chat key for the recipient (512 bytes).
    QByteArray wrap() const { return m_wrap; }

    // A "message_sent" event of this peer, as the server pushes it to the recipient.
    QJsonObject message(quint32 chatId, quint64 serverId, const QByteArray &plain, Fault fault = Fault::None,
                        qint64 timeMs = 1700000000000) const;
    // Numbers the message with the server's "message" sequence, pushes it to the
    // connection and returns the server id.
    quint64 push(TestServer &server, quint64 connectionId, quint32 chatId, const QByteArray &plain,
                 Fault fault = Fault::None);

    // Keeps a message of this peer in the server's history ("get_history"), under the current
    // chat key, which the server holds as a wrap for any device. serverId 0 takes the next
    // id of the server's "message" sequence; status empty leaves "status" out. DamagedWrap
    // names a key whose wrap does not unwrap, NoKey a key id the server does not know.
    // Returns the server id.
    quint64 store(TestServer &server, quint32 chatId, const QByteArray &plain, quint64 serverId = 0,
                  const QString &status = QString(), Fault fault = Fault::None, qint64 timeMs = 1700000000000);

    // Reads a message object the client sent ("send_message"/"edit_message") or the server
    // pushed to this device ("message_sent"): the text under the chat key wrapped for this
    // device in "keys" or "key", or the given key. Empty when it cannot be read.
    QByteArray read(const QJsonObject &sent, const QByteArray &knownChatKey = QByteArray());

    // A file the server holds, encrypted as a client uploads it under a fresh key and IV; the
    // file-message text that names it.
    static QByteArray putFile(TestServer &server, const QByteArray &plain, const QString &name);

    // The "update_keys" request with which this peer's own client publishes its signing key
    // and its device key, signed with the signing key.
    QJsonObject keysUpdate();

private:
    EVP_PKEY *deviceKey();

    quint32 m_userId;
    quint32 m_deviceId;
    QByteArray m_signSecret; // 64 bytes
    QByteArray m_signPublic; // 32 bytes
    EVP_PKEY *m_deviceKey = nullptr;
    QByteArray m_recipientPem;
    QByteArray m_chatKey;
    QByteArray m_wrap;
    // The server's id of the current chat key, 0 until store() registered it.
    quint32 m_historyKeyId = 0;
};
