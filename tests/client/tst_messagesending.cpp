#include "client/Chat.h"
#include "client/ContactDirectory.h"
#include "client/HistorySync.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "client/NetworkManager.h"
#include "client/SentConfirmations.h"
#include "core/Message.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/client/StoredHistory.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/tools/StandInPeer.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

constexpr quint32 myId = 1;
constexpr quint32 myDevice = 11;
constexpr quint32 peerId = 2;
constexpr quint32 chatId = 10;
constexpr quint32 ownChat = 100;

using Probe = NetworkManagerProbe;

QVariant column(const char *name, const QString &where)
{
    return StoreFixture::scalar(QStringLiteral("SELECT %1 FROM messages WHERE %2").arg(QLatin1String(name), where));
}

QVariant byServerId(const char *name, quint64 serverId)
{
    return column(name, QStringLiteral("server_msg_id = %1").arg(serverId));
}

QVariant byLocalId(const char *name, quint64 localId)
{
    return column(name, QStringLiteral("id = %1").arg(localId));
}

QJsonObject error(const QString &type)
{
    return QJsonObject{{"event", "error"}, {"type", type}};
}

} // namespace

// The outgoing side of a chat and the network manager: the wire form and its keys, the send
// and edit replies, read marks, status replies, deletion and lifetime requests.
class TestMessageSending : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newKeyGoesToEveryDevice();
    void chatWithOneselfWrapsForOwnDevices();
    void sendingNeedsAnActiveChat();
    void sendingNeedsTheOwnDevice_data();
    void sendingNeedsTheOwnDevice();
    void peerReadsEveryEdit();
    void requestForm();
    void sendReplies_data();
    void sendReplies();
    void sendReplyInOwnChatAndLifetime();
    void sendReplyBeforeTheNewHistoryCheck();
    void sendReplyForARowThatMoved();
    void sendReplyAfterAPageBroughtTheCopy();
    void markBeforeItsAnswerIsStored_data();
    void markBeforeItsAnswerIsStored();
    void receivedMessagesCountUnread();
    void readMarks_data();
    void readMarks();
    void statusReply();
    void deletionAndLifetimeRequests();

private:
    // The send's reply, its answer stored (which a burst of answers leaves to the next turn of
    // the event loop).
    void answer(const QJsonObject &reply, const QSharedPointer<Message> &m);
    QSharedPointer<Message> ownMessage(quint32 chat, const QByteArray &text, int status = Message::Sending,
                                       quint64 serverId = 0);
    QSharedPointer<Message> storedMessage(quint32 chat, quint64 serverId, quint32 from, int status);

    std::unique_ptr<ProtocolTestBed> bed;
    StoreFixture fixture;
    QSharedPointer<User> peer;
    QSharedPointer<Chat> chat;
    QSharedPointer<Chat> own;
};

void TestMessageSending::initTestCase()
{
    QVERIFY(!TestSupport::rsaKeyPair().publicPem.isEmpty());
}

void TestMessageSending::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    QVERIFY(fixture.open());
    const QString pem = QString::fromLatin1(TestSupport::rsaKeyPair().publicPem);
    peer.reset(new User);
    peer->setId(peerId);
    // Device 22's key is damaged: it must be left out, the others not.
    peer->setKeys({{21, pem}, {22, QStringLiteral("-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n")}});
    Probe::addKnownUser(bed->manager(), peer);
    chat.reset(new Chat);
    chat->setId(chatId);
    chat->setStatus(Chat::Active);
    chat->addParticipant(peer);
    own.reset(new Chat);
    own->setId(ownChat);
    own->setStatus(Chat::Active);
    Probe::addKnownChat(bed->manager(), chat);
    Probe::addKnownChat(bed->manager(), own);
    User::setMyId(myId);
    User::setMyDeviceId(myDevice);
    User::setMyChatId(ownChat);
    User::setMyPublicKey(pem);
    User::setMyKeys({{12, pem}});
}

void TestMessageSending::cleanup()
{
    chat.clear();
    own.clear();
    peer.clear();
    bed.reset();
    fixture.reset();
    User::clearMyUser();
}

QSharedPointer<Message> TestMessageSending::ownMessage(quint32 chatOf, const QByteArray &text, int status,
                                                       quint64 serverId)
{
    Message *m = fixture.store()->createNewMessage(chatOf, text, 1700000000000, status, serverId, 0, 0.0f, myId);
    return QSharedPointer<Message>(m, Utils::deleteLaterDeleter);
}

QSharedPointer<Message> TestMessageSending::storedMessage(quint32 chatOf, quint64 serverId, quint32 from, int status)
{
    Message *m = fixture.store()->createNewMessage(chatOf, "text", 1700000000000, status, serverId, 0, 0.0f, from);
    return QSharedPointer<Message>(m, Utils::deleteLaterDeleter);
}

void TestMessageSending::answer(const QJsonObject &reply, const QSharedPointer<Message> &m)
{
    bed->manager().onMessageSent(reply, m);
    bed->manager().context().messages->confirmations->flush();
}

void TestMessageSending::newKeyGoesToEveryDevice()
{
    const QSharedPointer<Message> first = ownMessage(chatId, "same words");
    QVERIFY(chat->encryptForSending(first));
    // Participant's device, own other device, this device; not the damaged key.
    const QMap<quint32, QString> keys = first->getEncryptedKeys();
    QCOMPARE(keys.keys(), (QList<quint32>{myDevice, 12, 21}));
    QCOMPARE(TestSupport::rsaUnwrap(QByteArray::fromBase64(keys.value(21).toLatin1())).size(), Chat::keyLength);

    // Until the server has taken a message that carried the wraps, the next ones carry them
    // too: the first one may be refused (sent already on an earlier connection), and its
    // wraps with it.
    const QSharedPointer<Message> second = ownMessage(chatId, "same words");
    QVERIFY(chat->encryptForSending(second));
    QCOMPARE(second->getEncryptedKeys(), keys);
    answer(QJsonObject{{"event", "message_sent"}, {"id", 77}}, second);
    const QSharedPointer<Message> after = ownMessage(chatId, "same words");
    QVERIFY(chat->encryptForSending(after));
    QVERIFY(after->getEncryptedKeys().isEmpty());
    // A fresh IV each time.
    QVERIFY(after->getEncryptedText() != first->getEncryptedText());
    QCOMPARE(QByteArray::fromBase64(after->getEncryptedText().toLatin1()).size(), 16 + 16);

    // A dropped key is made and wrapped anew by the next message.
    chat->clearKey();
    const QSharedPointer<Message> third = ownMessage(chatId, "again");
    QVERIFY(chat->encryptForSending(third));
    QCOMPARE(third->getEncryptedKeys().size(), 3);
}

void TestMessageSending::chatWithOneselfWrapsForOwnDevices()
{
    const QSharedPointer<Message> m = ownMessage(ownChat, "note to self");
    QVERIFY(own->encryptForSending(m));
    QCOMPARE(m->getEncryptedKeys().keys(), (QList<quint32>{myDevice, 12}));
}

void TestMessageSending::sendingNeedsAnActiveChat()
{
    QVERIFY(bed->connectManager());
    // The connect forgets the own user while nobody is signed in.
    User::setMyId(myId);
    User::setMyDeviceId(myDevice);
    User::setMyPublicKey(QString::fromLatin1(TestSupport::rsaKeyPair().publicPem));
    QSignalSpy drawn(chat.data(), &Chat::messageReceived);
    chat->setStatus(Chat::IncomingRequest);
    QVERIFY(!chat->sendTextAsync("not yet"));
    QCOMPARE(drawn.count(), 0);
    QCOMPARE(StoreFixture::scalar("SELECT COUNT(*) FROM messages").toInt(), 0);

    chat->setStatus(Chat::Active);
    User::setMyDeltaTime(3600 * 1000); // the local clock an hour ahead of the server's
    QVERIFY(chat->sendTextAsync("now"));
    QCOMPARE(drawn.count(), 1);
    const QSharedPointer<Message> m = drawn.first().at(0).value<QSharedPointer<Message>>();
    QVERIFY(m);
    QCOMPARE(int(m->getStatus()), int(Message::Sending));
    // Stored in server time, shown in local time.
    const qint64 stored = byLocalId("date", m->getUniqueId()).toLongLong();
    QVERIFY(qAbs(stored - (QDateTime::currentMSecsSinceEpoch() - 3600 * 1000)) < 5000);
    QVERIFY(qAbs(m->getDate().toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()) < 5000);
    // Encrypted and sent once signed in.
    Probe::completeLogIn(bed->manager());
    QTRY_VERIFY(!bed->server().log().requests("send_message").isEmpty());
}

void TestMessageSending::sendingNeedsTheOwnDevice_data()
{
    QTest::addColumn<quint32>("deviceId");
    QTest::addColumn<bool>("withKey");
    QTest::newRow("no device id") << 0u << true;
    QTest::newRow("no device key") << myDevice << false;
}

// Without this device's id or key a new chat key would lack its wrap, and the server's copies
// would come back unreadable here: nothing is encrypted, the send shows its error.
void TestMessageSending::sendingNeedsTheOwnDevice()
{
    QFETCH(quint32, deviceId);
    QFETCH(bool, withKey);
    const QString pem = User::getMyPublicKey();
    const QSharedPointer<Message> sent = ownMessage(chatId, "sent before", Message::Sent, 40);
    QVERIFY(chat->encryptForSending(sent));
    chat->clearKey();
    User::setMyDeviceId(deviceId);
    if (!withKey)
        User::setMyPublicKey(QString());
    QSignalSpy failed(chat.data(), &Chat::messageError);

    const QSharedPointer<Message> m = ownMessage(chatId, "typed now");
    QVERIFY(!chat->encryptForSending(m));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toULongLong(), m->getUniqueId());
    QCOMPARE(int(m->getStatus()), int(Message::Error));
    QCOMPARE(byLocalId("status", m->getUniqueId()).toInt(), int(Message::Error));
    QVERIFY(m->getEncryptedText().isEmpty());
    QVERIFY(chat->encryptKeys().isEmpty());
    QString editText;
    QMap<quint32, QString> editWraps;
    QVERIFY(!chat->encryptText("edited now", &editText, &editWraps));
    QVERIFY(editText.isEmpty());

    // Known again: the next message makes a key with this device's wrap.
    User::setMyDeviceId(myDevice);
    User::setMyPublicKey(pem);
    const QSharedPointer<Message> next = ownMessage(chatId, "typed later");
    QVERIFY(chat->encryptForSending(next));
    QVERIFY(next->getEncryptedKeys().contains(myDevice));
}

// The peer's device reads every edit, as the server pushes it and from the history a device
// fetches later, whatever state the chat key is in: its wraps taken by the server, made by the
// edit, made by a message whose reply has not come yet, and made anew after the message was
// sent under an older key. It reads the messages sent after each edit too.
void TestMessageSending::peerReadsEveryEdit()
{
    constexpr quint32 readerDevice = 21;
    QVERIFY(bed->bindManager(myId, myDevice));
    // The connect forgets the own user while nobody is signed in.
    User::setMyId(myId);
    User::setMyDeviceId(myDevice);
    User::setMyPublicKey(QString::fromLatin1(TestSupport::rsaKeyPair().publicPem));
    const quint32 serverChat = bed->createServerChat({myId, peerId});
    ScriptedPeer reader(peerId, readerDevice);
    StandInPeer peerDevice;
    QVERIFY(peerDevice.connectTo(bed->server().port()));
    QCOMPARE(peerDevice.request({{"action", "bind"}, {"user_id", int(peerId)}, {"device_id", int(readerDevice)}})
                 .value("event").toString(),
             QStringLiteral("bound"));
    const QSharedPointer<User> contact(new User);
    contact->setId(peerId);
    contact->setKeys({{readerDevice, QString::fromLatin1(reader.devicePublicPem())}});
    const QSharedPointer<Chat> talk(new Chat);
    talk->setId(serverChat);
    talk->setStatus(Chat::Active);
    talk->addParticipant(contact);
    Probe::addKnownChat(bed->manager(), talk);
    Probe::completeLogIn(bed->manager());

    const auto requests = [this](const char *action) { return bed->server().log().requests(QLatin1String(action)); };
    // The peer's device reads the push of this message, and the message in its history.
    const auto peerReads = [&](const char *event, quint64 serverId, const QByteArray &text) {
        QJsonObject pushed;
        while (quint64(pushed.value("id").toDouble()) != serverId) {
            pushed = peerDevice.pushed(QLatin1String(event), 10000);
            if (pushed.isEmpty())
                return QStringLiteral("no %1 push of message %2").arg(QLatin1String(event)).arg(serverId);
        }
        if (reader.read(pushed) != text)
            return QStringLiteral("%1 push of message %2 unreadable").arg(QLatin1String(event)).arg(serverId);
        const QJsonObject page = peerDevice.request({{"action", "get_history"}, {"chat_id", int(serverChat)},
                                                     {"relative_to", qint64(serverId)}, {"position", "above"},
                                                     {"amount", 1}, {"put_keys_separately", true}, {"inclusive", true}});
        const QJsonObject kept = page.value("messages").toArray().at(0).toObject();
        const QString wrap = page.value("keys").toObject().value(kept.value("key_id").toVariant().toString()).toString();
        if (reader.read(QJsonObject{{"text", kept.value("text")}, {"key", wrap}}) != text)
            return QStringLiteral("message %1 in the history unreadable").arg(serverId);
        return QString();
    };
    const auto serverIdOf = [](const QSharedPointer<Message> &m) {
        return byLocalId("server_msg_id", m->getUniqueId()).toULongLong();
    };
    // The own message once its reply is in, with its server id as the window's copy has it;
    // null when no reply came.
    const auto send = [&](const QByteArray &text) {
        const QSharedPointer<Message> m = ownMessage(serverChat, text);
        talk->sendMessage(m);
        if (!QTest::qWaitFor([&] { return serverIdOf(m) != 0; }, 10000))
            return QSharedPointer<Message>();
        m->setServerId(serverIdOf(m));
        return m;
    };
    // The edit request once its reply is in; empty when none came.
    const auto edit = [&](const QSharedPointer<Message> &m, const QByteArray &text) {
        talk->editMessage(text, m);
        if (!QTest::qWaitFor([&] { return StoredHistory::of(serverChat).value(m->getServerId(true)) == text; }, 10000))
            return QJsonObject();
        return requests("edit_message").last();
    };

    const QSharedPointer<Message> first = send("first");
    QVERIFY(first);
    QCOMPARE(peerReads("message_sent", first->getServerId(true), "first"), QString());

    // The key's wraps are taken: the edit goes without any.
    QList<QJsonObject> edits;
    edits << edit(first, "first, under a taken key");
    QCOMPARE(peerReads("message_edited", first->getServerId(true), "first, under a taken key"), QString());

    // The edit makes the key and carries its wraps; the next message goes under that key.
    talk->clearKey();
    edits << edit(first, "first, under the edit's key");
    QCOMPARE(peerReads("message_edited", first->getServerId(true), "first, under the edit's key"), QString());
    const QSharedPointer<Message> second = send("second");
    QVERIFY(second);
    QCOMPARE(peerReads("message_sent", second->getServerId(true), "second"), QString());
    QVERIFY(!requests("send_message").last().contains("keys"));

    // A message makes a new key and the edit goes before its reply: both carry its wraps.
    talk->clearKey();
    const QSharedPointer<Message> third = ownMessage(serverChat, "third");
    talk->sendMessage(third);
    edits << edit(first, "first, under a key not yet taken");
    QTRY_VERIFY_WITH_TIMEOUT(serverIdOf(third) != 0, 10000);
    QCOMPARE(peerReads("message_sent", serverIdOf(third), "third"), QString());
    QCOMPARE(peerReads("message_edited", first->getServerId(true), "first, under a key not yet taken"), QString());
    const QJsonValue thirdWraps = requests("send_message").last().value("keys");

    // Sent and edited under older keys, the messages are edited under a new, taken one.
    talk->clearKey();
    const QSharedPointer<Message> fourth = send("fourth");
    QVERIFY(fourth);
    QCOMPARE(peerReads("message_sent", fourth->getServerId(true), "fourth"), QString());
    edits << edit(first, "first, under the newest key");
    QCOMPARE(peerReads("message_edited", first->getServerId(true), "first, under the newest key"), QString());
    edits << edit(second, "second, under the newest key");
    QCOMPARE(peerReads("message_edited", second->getServerId(true), "second, under the newest key"), QString());
    const QSharedPointer<Message> fifth = send("fifth");
    QVERIFY(fifth);
    QCOMPARE(peerReads("message_sent", fifth->getServerId(true), "fifth"), QString());

    // Each edit carried the wraps of its own key while they were not taken, else none.
    QList<bool> carried;
    for (const QJsonObject &request : qAsConst(edits))
        carried << request.contains("keys");
    QCOMPARE(carried, (QList<bool>{false, true, true, false, false}));
    QCOMPARE(edits.at(2).value("keys"), thirdWraps);

    // A device that was away applies the edits from the chat's event log.
    const QJsonArray events = peerDevice.request({{"action", "get_message_events"}, {"chat_id", int(serverChat)},
                                                  {"relative_to", 0}, {"position", "below"}, {"amount", 300}})
                                  .value("events")
                                  .toArray();
    QStringList read;
    for (const QJsonValue event : events)
        read << QString::fromUtf8(reader.read(event.toObject()));
    QCOMPARE(read, (QStringList{"first, under a taken key", "first, under the edit's key",
                                "first, under a key not yet taken", "first, under the newest key",
                                "second, under the newest key"}));
}

void TestMessageSending::requestForm()
{
    QVERIFY(bed->connectManager());
    const QSharedPointer<Message> m = ownMessage(chatId, "hello", Message::Sending);
    m->setEncryptedText(QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
    m->setEncryptedKeys({{21, "d3JhcA=="}});
    // Without the account key: no signature.
    MessageExchange &exchange = *bed->manager().context().messages;
    QVERIFY(exchange.sendMessage(m, {}) != 0);
    QJsonObject sent = bed->server().log().waitForRequest("send_message", 10000);
    QCOMPARE(sent.value("client_message_id").toInt(), int(m->getUniqueId()));
    QCOMPARE(sent.value("chat_id").toInt(), int(chatId));
    QCOMPARE(sent.value("keys").toObject(), (QJsonObject{{"21", "d3JhcA=="}}));
    QVERIFY(!sent.contains("signature"));

    const TestSupport::SigningAccount account;
    Probe::setAccountSecretKey(bed->manager(), account.secretKey);
    m->setServerId(40);
    const QString edited = QStringLiteral("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB=");
    QVERIFY(exchange.editMessage(m, "edited", edited, {}, {}) != 0);
    sent = bed->server().log().waitForRequest("edit_message", 10000);
    QCOMPARE(sent.value("id").toInt(), 40);
    QCOMPARE(sent.value("text").toString(), edited);
    QVERIFY(!sent.contains("keys"));
    QVERIFY(TestSupport::verifiesEd25519(sent.value("signature").toString(), account.hex(),
                                         QByteArray::fromBase64(edited.toLatin1())));
}

void TestMessageSending::sendReplies_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<bool>("carriedKeys");
    QTest::addColumn<bool>("rowKept");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("keyKept");
    QTest::addColumn<int>("firstCopyId"); // a server id the first copy's reply stored, or 0

    QTest::newRow("sent") << QJsonObject{{"event", "message_sent"}, {"id", 77}} << true << true << 3 << true << 0;
    // The server refused this copy with its wraps: the key reached no one and must not stay. The
    // row stays as it was: the outbox decides whether the server's copy is this one.
    QTest::newRow("already sent with keys") << error("invalid_request.message_already_sent") << true << true << 2 << false << 0;
    // Two copies on one connection: the first one's reply gave the row its server id.
    QTest::newRow("already sent, first copy answered") << error("invalid_request.message_already_sent") << true << true << 3 << false << 76;
    QTest::newRow("already sent without keys") << error("invalid_request.message_already_sent") << false << true << 2 << true << 0;
    // No usable id: still Sending, to go again at the next log-in.
    QTest::newRow("sent without an id") << QJsonObject{{"event", "message_sent"}} << true << true << 2 << true << 0;
    QTest::newRow("sent with a negative id") << QJsonObject{{"event", "message_sent"}, {"id", -77}} << true << true << 2 << true << 0;
    QTest::newRow("error with keys") << error("invalid_request.chat_id.invalid") << true << true << -1 << false << 0;
    QTest::newRow("error without keys") << error("invalid_request.chat_id.invalid") << false << true << -1 << true << 0;
}

void TestMessageSending::sendReplies()
{
    QFETCH(QJsonObject, reply);
    QFETCH(bool, carriedKeys);
    QFETCH(bool, rowKept);
    QFETCH(int, status);
    QFETCH(bool, keyKept);
    QFETCH(int, firstCopyId);

    const QSharedPointer<Message> m = ownMessage(chatId, "hello");
    QVERIFY(chat->encryptForSending(m)); // the chat now holds a key
    const QMap<quint32, QString> firstWraps = m->getEncryptedKeys();
    if (!carriedKeys)
        m->setEncryptedKeys({});
    if (firstCopyId)
        SQLiteManager::instance()->setMessageServerId(m->getUniqueId(), quint64(firstCopyId));
    QSignalSpy deleted(m.data(), &Message::deleteMe);
    QSignalSpy errors(chat.data(), &Chat::messageError);
    QSignalSpy serverIds(chat.data(), &Chat::messageServerIdReceived);

    answer(reply, m);
    QCOMPARE(byLocalId("status", m->getUniqueId()).isValid(), rowKept);
    if (rowKept)
        QCOMPARE(byLocalId("status", m->getUniqueId()).toInt(), status);
    QCOMPARE(errors.count(), status == -1 ? 1 : 0);
    QCOMPARE(serverIds.count(), status == 3 && !firstCopyId ? 1 : 0);
    if (rowKept) {
        QCoreApplication::processEvents();
        QCOMPARE(deleted.count(), 0);
    } else {
        QTRY_COMPARE(deleted.count(), 1);
    }
    const QSharedPointer<Message> next = ownMessage(chatId, "next");
    QVERIFY(chat->encryptForSending(next));
    // A kept key goes on, with its wraps until the server has taken a message that carried them.
    const QMap<quint32, QString> nextWraps = next->getEncryptedKeys();
    QCOMPARE(!nextWraps.isEmpty() && nextWraps != firstWraps, !keyKept);
    if (status == 3 && carriedKeys && !firstCopyId)
        QVERIFY(nextWraps.isEmpty());
}

void TestMessageSending::sendReplyInOwnChatAndLifetime()
{
    const QSharedPointer<Message> m = ownMessage(ownChat, "to myself");
    answer(QJsonObject{{"event", "message_sent"}, {"id", 90}, {"lifetime", 60}}, m);
    QCOMPARE(byServerId("status", 90).toInt(), 5);
    QCOMPARE(byServerId("lifetime", 90).toInt(), 60);
    QCOMPARE(m->getDeathTime(), 60u);
    QCOMPARE(own->getNewestServerId(), quint64(90));
}

// The reply to a message sent as the connection came back, before the new-history check: its
// id is above what the server made while this device was away, which the check would no
// longer see.
void TestMessageSending::sendReplyBeforeTheNewHistoryCheck()
{
    storedMessage(chatId, 30, peerId, Message::Delivered);
    const QSharedPointer<Message> m = ownMessage(chatId, "typed as the connection came back");
    answer(QJsonObject{{"event", "message_sent"}, {"id", 40}}, m);
    QCOMPARE(byLocalId("server_msg_id", m->getUniqueId()).toInt(), 40);
    QCOMPARE(fixture.store()->getGaps(chatId, 100, 0), QList<MsgGap>({MsgGap{31, 39}}));
}

// The reply finds no row for the local id (a file message's row took a new one when its upload
// ended): the server's id does not vanish, it becomes a gap that brings the server's copy.
void TestMessageSending::sendReplyForARowThatMoved()
{
    storedMessage(chatId, 30, peerId, Message::Delivered);
    const QSharedPointer<Message> m = ownMessage(chatId, "renumbered meanwhile");
    QVERIFY(fixture.store()->updateMessageId(m->getUniqueId()) != m->getUniqueId());
    QSignalSpy serverIds(chat.data(), &Chat::messageServerIdReceived);
    answer(QJsonObject{{"event", "message_sent"}, {"id", 40}}, m);
    QCOMPARE(serverIds.count(), 0);
    const QList<MsgGap> gaps = fixture.store()->getGaps(chatId, 100, 0);
    QVERIFY(std::any_of(gaps.begin(), gaps.end(), [](const MsgGap &gap) { return gap.startId <= 40 && 40 <= gap.endId; }));
}

// A history page stored the server's copy of an own message before the answer's id was written
// (the copy a look-up found after a lost reply, or a reply a page overtook): the copy gives way,
// the row the user wrote takes the id in its place, and the window drops the copy.
void TestMessageSending::sendReplyAfterAPageBroughtTheCopy()
{
    const QSharedPointer<Message> m = ownMessage(chatId, "typed before the stall");
    storedMessage(chatId, 40, User::getMyId(), Message::Delivered);
    QSignalSpy removed(chat.data(), &Chat::messagesRemoved);
    QSignalSpy serverIds(chat.data(), &Chat::messageServerIdReceived);
    QSignalSpy statuses(chat.data(), &Chat::messagesStatusChanged);
    answer(QJsonObject{{"event", "message_sent"}, {"id", 40}}, m);
    QCOMPARE(byLocalId("server_msg_id", m->getUniqueId()).toInt(), 40);
    QCOMPARE(StoreFixture::scalar("SELECT COUNT(*) FROM messages WHERE server_msg_id = 40").toInt(), 1);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().first().value<QList<quint64>>(), QList<quint64>{40});
    QCOMPARE(serverIds.count(), 1);
    // The copy's status goes on with the row.
    QCOMPARE(byLocalId("status", m->getUniqueId()).toInt(), int(Message::Delivered));
    QCOMPARE(statuses.count(), 1);
    QCOMPARE(int(statuses.first().first().value<QMap<quint64, Message::Status>>().value(40)), int(Message::Delivered));
}

void TestMessageSending::markBeforeItsAnswerIsStored_data()
{
    QTest::addColumn<QJsonObject>("mark");
    QTest::addColumn<int>("status");

    const QJsonArray ids{77};
    QTest::newRow("delivered") << QJsonObject{{"event", "messages_delivered"}, {"chat_id", int(chatId)}, {"ids", ids}}
                               << int(Message::Delivered);
    QTest::newRow("read") << QJsonObject{{"event", "messages_read"}, {"chat_id", int(chatId)}, {"ids", ids}, {"by_id", int(peerId)}}
                          << int(Message::Read);
}

// A backlog's answers and its contact's marks come in one burst: a mark handled before the
// answers of its turn are written still finds its row, and the chat hears of it.
void TestMessageSending::markBeforeItsAnswerIsStored()
{
    QFETCH(QJsonObject, mark);
    QFETCH(int, status);

    const QSharedPointer<Message> m = ownMessage(chatId, "one of a backlog");
    QSignalSpy changed(chat.data(), &Chat::messagesStatusChanged);
    bed->manager().onMessageSent(QJsonObject{{"event", "message_sent"}, {"id", 77}}, m);
    HistorySync &history = *bed->manager().context().history;
    if (mark.value("event").toString() == "messages_read")
        history.onMessagesRead(mark);
    else
        history.onMessagesDeliveredEvent(mark);
    QTRY_COMPARE(byServerId("status", 77).toInt(), status);
    QCOMPARE(byLocalId("server_msg_id", m->getUniqueId()).toULongLong(), 77ull);
    QTRY_COMPARE(changed.count(), 1);
    using Statuses = QMap<quint64, Message::Status>;
    QCOMPARE(changed.first().first().value<Statuses>(), Statuses({{77, Message::Status(status)}}));
}

void TestMessageSending::receivedMessagesCountUnread()
{
    struct Case { quint32 from; int status; bool system; int unread; };
    const Case cases[] = {
        {peerId, Message::Sent, false, 1},
        {peerId, Message::Read, false, 0},
        {myId, Message::Sent, false, 0},
        {peerId, Message::Delivered, true, 1},
        {myId, Message::Read, true, 0},
    };
    quint64 serverId = 500;
    for (const Case &c : cases) {
        const uint before = chat->getUnreadCound();
        const int total = Chat::getGlobalUnreadCount();
        ++serverId;
        if (c.system)
            chat->addSystemMessage("{}", serverId, c.from);
        else
            chat->addReceivedMessage(storedMessage(chatId, serverId, c.from, c.status));
        QCOMPARE(int(chat->getUnreadCound() - before), c.unread);
        QCOMPARE(Chat::getGlobalUnreadCount() - total, c.unread);
        QCOMPARE(chat->getNewestServerId(), serverId);
    }
}

void TestMessageSending::readMarks_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<quint64>("boundChat");
    QTest::addColumn<QList<quint64>>("boundIds");
    QTest::addColumn<bool>("unreadCleared");

    const QJsonArray ids{10, 11};
    QTest::newRow("pushed, another user") << QJsonObject{{"event", "messages_read"}, {"chat_id", int(chatId)}, {"ids", ids}, {"by_id", int(peerId)}}
                                          << quint64(0) << QList<quint64>() << false;
    QTest::newRow("pushed, own other device") << QJsonObject{{"event", "messages_read"}, {"chat_id", int(chatId)}, {"ids", ids}, {"by_id", int(myId)}}
                                              << quint64(0) << QList<quint64>() << true;
    QTest::newRow("reply naming an unknown chat") << QJsonObject{{"event", "messages_read"}, {"chat_id", 999}, {"ids", QJsonArray{}}, {"by_id", int(myId)}}
                                                  << quint64(chatId) << QList<quint64>{10, 11} << true;
    QTest::newRow("error reply") << error("invalid_request") << quint64(chatId) << QList<quint64>{10, 11} << false;
}

void TestMessageSending::readMarks()
{
    QFETCH(QJsonObject, json);
    QFETCH(quint64, boundChat);
    QFETCH(QList<quint64>, boundIds);
    QFETCH(bool, unreadCleared);

    storedMessage(chatId, 10, peerId, Message::Delivered);
    storedMessage(chatId, 11, peerId, Message::Delivered);
    chat->setUnreadCound(2);
    QSignalSpy changed(chat.data(), &Chat::messagesStatusChanged);
    bed->manager().onMessagesRead(json, boundChat, boundIds);
    QCOMPARE(byServerId("status", 10).toInt(), 5);
    QCOMPARE(byServerId("status", 11).toInt(), 5);
    QCOMPARE(changed.count(), 1);
    const auto map = changed.first().first().value<QMap<quint64, Message::Status>>();
    QCOMPARE(map, (QMap<quint64, Message::Status>{{10, Message::Read}, {11, Message::Read}}));
    QCOMPARE(chat->getUnreadCound(), unreadCleared ? 0u : 2u);
}

void TestMessageSending::statusReply()
{
    storedMessage(chatId, 12, myId, Message::Sent);
    storedMessage(chatId, 13, myId, Message::Read);
    storedMessage(chatId, 14, myId, Message::Sent);
    QStringList order;
    connect(chat.data(), &Chat::messagesLifitimeUpdated, this, [&](QMap<quint64, quint32> lifetimes) {
        order << QStringLiteral("lifetimes");
        QCOMPARE(lifetimes, (QMap<quint64, quint32>{{12, 0}, {14, 30}}));
    });
    connect(chat.data(), &Chat::messagesStatusChanged, this, [&](QMap<quint64, Message::Status> statuses) {
        order << QStringLiteral("statuses");
        QCOMPARE(statuses, (QMap<quint64, Message::Status>{{12, Message::Delivered}, {13, Message::Sent}, {14, Message::Read}}));
    });
    QSignalSpy removed(chat.data(), &Chat::messagesRemoved);
    const QJsonObject reply{{"event", "messages_statuses"},
                            {"statuses", QJsonObject{{"12", "delivered"}, {"13", "sent"}, {"14", "read"}, {"15", "lost"}}},
                            {"lifetimes", QJsonObject{{"12", 0}, {"14", 30}}}};
    bed->manager().onMessagesStatusesGot(reply, chatId);
    QCOMPARE(order, (QStringList{"lifetimes", "statuses"}));
    QVERIFY(!byServerId("status", 12).isValid());
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().first().value<QList<quint64>>(), QList<quint64>{12});
    QCOMPARE(byServerId("status", 13).toInt(), 5); // never lowered
    QCOMPARE(byServerId("status", 14).toInt(), 5);
    QCOMPARE(byServerId("lifetime", 14).toInt(), 30);

    // An error reply, or a chat that is gone, changes nothing.
    bed->manager().onMessagesStatusesGot(error("invalid_request"), chatId);
    bed->manager().onMessagesStatusesGot(reply, 4242);
    QCOMPARE(order.size(), 2);
}

void TestMessageSending::deletionAndLifetimeRequests()
{
    QVERIFY(bed->connectManager());
    storedMessage(chatId, 12, myId, Message::Sent);
    bed->manager().removeMessages({12, 13}, true);
    QJsonObject sent = bed->server().log().waitForRequest("delete_messages", 10000);
    QCOMPARE(sent.value("for_everyone").toBool(), true);
    QCOMPARE(sent.value("ids").toArray(), (QJsonArray{12, 13}));
    // Nothing goes locally until the server's event.
    QVERIFY(byServerId("status", 12).isValid());

    bed->manager().sendDeleteTimerValue(chatId, 0);
    sent = bed->server().log().waitForRequest("set_messages_lifetime", 10000);
    QVERIFY(sent.value("messages_lifetime").isNull());
    QCOMPARE(sent.value("chat_id").toInt(), int(chatId));
}

QTEST_GUILESS_MAIN(TestMessageSending)
#include "tst_messagesending.moc"
