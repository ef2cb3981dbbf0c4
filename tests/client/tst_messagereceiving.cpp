#include "client/Chat.h"
#include "client/MessageCodec.h"
#include "client/NetworkManager.h"
#include "core/Message.h"
#include "core/User.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"

#include <QJsonArray>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(ScriptedPeer::Fault)

namespace {

constexpr quint32 myId = 1;
constexpr quint32 aliceId = 2;
constexpr quint32 bobId = 3;
constexpr quint32 aliceChat = 10;
constexpr quint32 groupChat = 20;
constexpr quint32 ownChat = 100;

QSharedPointer<User> userWithKey(quint32 id, const QString &signingKey)
{
    QSharedPointer<User> user(new User);
    user->setId(id);
    user->setSigningKey(signingKey);
    return user;
}

QVariant column(const char *name, quint64 serverId)
{
    return StoreFixture::scalar(QStringLiteral("SELECT %1 FROM messages WHERE server_msg_id = %2")
                                    .arg(QLatin1String(name))
                                    .arg(serverId));
}

} // namespace

// Pushed "message_sent" from scripted peers through the stand-in server: decoding, the key
// cache, verification, the stand-in for what cannot be decrypted, and the delivery reports.
class TestMessageReceiving : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sameWrapUnwrappedOnce();
    void twoSendersKeepSeparateKeys();
    void faults_data();
    void faults();
    void ownMessagesAndOwnChat();
    void pushBeforeTheCheckMarksTheStretchBelow();
    void unstoredPushIsAGapNotDelivered();
    void malformedNumbersAreNotApplied();

private:
    QSharedPointer<Chat> addChat(quint32 id);
    // Pushes and waits until the chat took the message in; null on time-out.
    QSharedPointer<Message> receive(ScriptedPeer &peer, quint32 chatId, const QByteArray &text,
                                    ScriptedPeer::Fault fault = ScriptedPeer::Fault::None);
    QSharedPointer<Message> receiveEvent(const QJsonObject &event);
    QList<qint64> deliveredIds() const;

    std::unique_ptr<ProtocolTestBed> bed;
    StoreFixture fixture;
    std::unique_ptr<ScriptedPeer> alice;
    std::unique_ptr<ScriptedPeer> bob;
    // The manager keeps weak pointers only, as the contact list's owners do.
    QList<QSharedPointer<User>> users;
    QList<QSharedPointer<Chat>> chats;
    QList<QSharedPointer<Message>> received;
    quint64 connection = 0;
};

void TestMessageReceiving::initTestCase()
{
    QVERIFY(!TestSupport::rsaKeyPair().publicPem.isEmpty());
}

void TestMessageReceiving::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    QVERIFY(fixture.open());
    alice = std::make_unique<ScriptedPeer>(aliceId, 21);
    bob = std::make_unique<ScriptedPeer>(bobId, 31);
    for (ScriptedPeer *peer : {alice.get(), bob.get()}) {
        peer->setRecipientKey(TestSupport::rsaKeyPair().publicPem);
        users << userWithKey(peer->userId(), peer->signingKey());
        NetworkManagerProbe::addKnownUser(bed->manager(), users.last());
    }
    NetworkManagerProbe::setRsaKey(bed->manager(), TestSupport::rsaPrivateKey());
    addChat(aliceChat);
    addChat(groupChat);
    addChat(ownChat);
    QVERIFY(bed->connectManager());
    connection = bed->lastConnectionId();
    QVERIFY(connection != 0);
    // After the connect, which forgets the own user while nobody is signed in.
    User::setMyId(myId);
    User::setMyChatId(ownChat);
}

void TestMessageReceiving::cleanup()
{
    received.clear();
    chats.clear();
    users.clear();
    bed.reset();
    fixture.reset();
    User::clearMyUser();
}

QSharedPointer<Chat> TestMessageReceiving::addChat(quint32 id)
{
    QSharedPointer<Chat> chat(new Chat);
    chat->setId(id);
    connect(chat.data(), &Chat::messageReceived, this, [this](QSharedPointer<Message> m) { received << m; });
    NetworkManagerProbe::addKnownChat(bed->manager(), chat);
    chats << chat;
    return chat;
}

QSharedPointer<Message> TestMessageReceiving::receive(ScriptedPeer &peer, quint32 chatId, const QByteArray &text,
                                                      ScriptedPeer::Fault fault)
{
    const int before = received.size();
    peer.push(bed->server(), connection, chatId, text, fault);
    return QTest::qWaitFor([&] { return received.size() > before; }, 10000) ? received.last()
                                                                              : QSharedPointer<Message>();
}

QSharedPointer<Message> TestMessageReceiving::receiveEvent(const QJsonObject &event)
{
    const int before = received.size();
    bed->server().push(connection, event);
    return QTest::qWaitFor([&] { return received.size() > before; }, 10000) ? received.last()
                                                                              : QSharedPointer<Message>();
}

QList<qint64> TestMessageReceiving::deliveredIds() const
{
    QList<qint64> ids;
    for (const QJsonObject &request : bed->server().log().requests("set_messages_delivered")) {
        for (const QJsonValue id : request.value("ids").toArray())
            ids << id.toVariant().toLongLong();
    }
    return ids;
}

// A sender's wrap costs one RSA operation however many messages carry it or follow
// it without a key; a new chat key costs one more. Each message is stored, verified
// and reported delivered once.
void TestMessageReceiving::sameWrapUnwrappedOnce()
{
    const quint64 unwrapsBefore = MessageCodec::unwrapCount();
    QList<qint64> ids;
    for (const auto &step : {qMakePair(QByteArray("first"), ScriptedPeer::Fault::None),
                             qMakePair(QByteArray("second, same wrap"), ScriptedPeer::Fault::None),
                             qMakePair(QByteArray("third, no key"), ScriptedPeer::Fault::NoKey)}) {
        const QSharedPointer<Message> m = receive(*alice, aliceChat, step.first, step.second);
        QVERIFY(m);
        QCOMPARE(m->getText(), step.first);
        QVERIFY(m->getUniqueId() != 0);
        QVERIFY(m->getVerified());
        QCOMPARE(m->getStatus(), Message::Sent);
        QCOMPARE(m->getFromId(), aliceId);
        QCOMPARE(fixture.store()->getLastMessage(aliceChat)->getText(), step.first);
        ids << qint64(m->getServerId(true));
    }
    QCOMPARE(MessageCodec::unwrapCount() - unwrapsBefore, quint64(1));
    QTRY_COMPARE(deliveredIds(), ids);
    QCOMPARE(chats.first()->getNewestServerId(), quint64(ids.last()));

    alice->newChatKey();
    QCOMPARE(receive(*alice, aliceChat, "new key")->getText(), QByteArray("new key"));
    QCOMPARE(MessageCodec::unwrapCount() - unwrapsBefore, quint64(2));
}

void TestMessageReceiving::twoSendersKeepSeparateKeys()
{
    const quint64 unwrapsBefore = MessageCodec::unwrapCount();
    QCOMPARE(receive(*alice, groupChat, "a1")->getText(), QByteArray("a1"));
    QCOMPARE(receive(*bob, groupChat, "b1")->getText(), QByteArray("b1"));
    QCOMPARE(receive(*alice, groupChat, "a2", ScriptedPeer::Fault::NoKey)->getText(), QByteArray("a2"));
    QCOMPARE(receive(*bob, groupChat, "b2", ScriptedPeer::Fault::NoKey)->getText(), QByteArray("b2"));
    QCOMPARE(MessageCodec::unwrapCount() - unwrapsBefore, quint64(2));
    // A key cached in one chat is not used in another.
    const QSharedPointer<Message> elsewhere = receive(*alice, aliceChat, "a3", ScriptedPeer::Fault::NoKey);
    QCOMPARE(elsewhere->getUniqueId(), quint64(0));
}

void TestMessageReceiving::faults_data()
{
    QTest::addColumn<ScriptedPeer::Fault>("fault");
    QTest::addColumn<QByteArray>("key");  // replaces the peer's "key" when not empty
    QTest::addColumn<bool>("decrypted");
    QTest::addColumn<bool>("verified");

    using F = ScriptedPeer::Fault;
    QTest::newRow("bad signature") << F::BadSignature << QByteArray() << true << false;
    QTest::newRow("no signature") << F::NoSignature << QByteArray() << true << false;
    QTest::newRow("damaged wrap") << F::DamagedWrap << QByteArray() << false << false;
    QTest::newRow("no key, nothing cached") << F::NoKey << QByteArray() << false << false;
    QTest::newRow("600-byte wrap") << F::None << QByteArray(600, '\x5a') << false << false;
    QTest::newRow("512 zero bytes, nothing cached") << F::None << QByteArray(512, '\0') << false << false;
}

// A signature fault never blocks a message; a key fault gives the unstored stand-in,
// which is still reported delivered and leaves a one-id gap for the next history fill.
void TestMessageReceiving::faults()
{
    QFETCH(ScriptedPeer::Fault, fault);
    QFETCH(QByteArray, key);
    QFETCH(bool, decrypted);
    QFETCH(bool, verified);

    const quint64 id = 77;
    QJsonObject event = alice->message(aliceChat, id, "hello", fault);
    if (!key.isEmpty())
        event.insert("key", QString::fromLatin1(key.toBase64()));
    const QSharedPointer<Message> m = receiveEvent(event);
    QVERIFY(m);
    QCOMPARE(m->getServerId(true), id);
    QCOMPARE(m->getFromId(), aliceId);
    QCOMPARE(m->getVerified(), verified);
    QTRY_COMPARE(deliveredIds(), QList<qint64>{qint64(id)});
    const QList<MsgGap> gaps = fixture.store()->getGaps(aliceChat, id, id);
    if (decrypted) {
        QCOMPARE(m->getText(), QByteArray("hello"));
        QCOMPARE(column("is_verified", id).toBool(), verified);
        QVERIFY(gaps.isEmpty());
    } else {
        QCOMPARE(m->getText(), QByteArray("[Decryption error. Msg id: 77]"));
        QCOMPARE(m->getUniqueId(), quint64(0));
        QCOMPARE(m->getDate().toMSecsSinceEpoch(), event.value("time").toVariant().toLongLong());
        QVERIFY(!column("id", id).isValid());
        QCOMPARE(gaps.size(), 1);
        QCOMPARE(gaps.first().startId, qint64(id));
        QCOMPARE(gaps.first().endId, qint64(id));
    }
}

// A message of the own account from another device is verified with the own key and
// not reported delivered; the chat with oneself stores it read. A message of an unknown
// chat is dropped untouched.
void TestMessageReceiving::ownMessagesAndOwnChat()
{
    ScriptedPeer otherDevice(myId, 8);
    otherDevice.setRecipientKey(TestSupport::rsaKeyPair().publicPem);
    User::setMyPublicEddsaKey(otherDevice.signingKey());

    const QSharedPointer<Message> own = receive(otherDevice, ownChat, "note to self");
    QCOMPARE(own->getText(), QByteArray("note to self"));
    QVERIFY(own->getVerified());
    QCOMPARE(own->getStatus(), Message::Read);
    QCOMPARE(column("status", own->getServerId(true)).toInt(), int(Message::Read));
    QVERIFY(own->IsFromMe());

    const QSharedPointer<Message> fromAlice = receive(*alice, ownChat, "in the own chat");
    QCOMPARE(fromAlice->getStatus(), Message::Read);

    const quint64 unknownId = alice->push(bed->server(), connection, 999, "nowhere");
    // The echo round trip orders after the push: by its reply the push was handled.
    QJsonObject echo{{"action", "echo"}, {"payload", 1}};
    bool echoed = false;
    bed->manager().sendRequest(echo, [&echoed](const QJsonObject &) { echoed = true; });
    QTRY_VERIFY(echoed);
    QVERIFY(!column("id", unknownId).isValid());
    QTRY_COMPARE(deliveredIds(), QList<qint64>{qint64(fromAlice->getServerId(true))});
}

// A push as the connection comes back, before the new-history check: the messages the server
// made while this device was away lie below it, and the check starts above the highest
// stored id. They become a gap first.
void TestMessageReceiving::pushBeforeTheCheckMarksTheStretchBelow()
{
    const std::unique_ptr<Message> older(
        fixture.store()->createNewMessage(aliceChat, "older", 1700000000000, Message::Read, 3, 0, 0.0f, aliceId));
    QVERIFY(older);
    QVERIFY(receiveEvent(alice->message(aliceChat, 9, "after the reconnect")));
    QCOMPARE(fixture.store()->getGaps(aliceChat, 100, 0), QList<MsgGap>({MsgGap{4, 8}}));
}

// A push the store cannot take (a full disk) is neither shown nor reported delivered, and its
// id becomes a gap, which the next history fill brings.
void TestMessageReceiving::unstoredPushIsAGapNotDelivered()
{
    chats.first()->checkNewHistory();
    QVERIFY(StoreFixture::run(QStringLiteral("CREATE TEMP TRIGGER refuse_messages BEFORE INSERT ON messages "
                                             "WHEN NEW.chat_id = %1 "
                                             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                                  .arg(aliceChat)));
    bed->server().push(connection, alice->message(aliceChat, 9, "no room"));
    // Pushes are handled in order: once a later one is in, so is this one.
    const QSharedPointer<Message> later = receive(*bob, groupChat, "elsewhere, later");
    QVERIFY(later);
    QCOMPARE(received.size(), 1);
    QCOMPARE(fixture.store()->getGaps(aliceChat, 100, 0), QList<MsgGap>({MsgGap{9, 9}}));
    QTRY_VERIFY(deliveredIds().contains(qint64(later->getServerId(true))));
    QVERIFY(!deliveredIds().contains(9));
}

// Numbers too big for their integer are logged and left unapplied (the sanitizer build
// traps the conversion they used to get).
void TestMessageReceiving::malformedNumbersAreNotApplied()
{
    User::setMyDeltaTime(1234);
    NetworkManagerProbe::onTimeSynced(bed->manager(), QJsonObject{{"time_difference", 1e19}});
    QCOMPARE(User::getMyDeltaTime(), qint64(1234));
    NetworkManagerProbe::onTimeSynced(bed->manager(), QJsonObject{{"time_difference", -5e3}});
    QCOMPARE(User::getMyDeltaTime(), qint64(-5000));

    QJsonObject event = alice->message(aliceChat, 5, "big");
    event.insert("id", 1e300);
    QVERIFY(!bed->manager().parseMessage(event, 0));
    event.insert("id", 5);
    event.insert("time", -1e30);
    QVERIFY(!bed->manager().parseMessage(event, 0));
    QCOMPARE(StoreFixture::scalar("SELECT COUNT(*) FROM messages").toInt(), 0);
}

QTEST_GUILESS_MAIN(TestMessageReceiving)
#include "tst_messagereceiving.moc"
