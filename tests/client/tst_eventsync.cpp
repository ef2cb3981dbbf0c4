#include "client/Chat.h"
#include "client/MessageCodec.h"
#include "client/NetworkManager.h"
#include "core/Message.h"
#include "core/User.h"
#include "store/MessageData.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/client/StoredHistory.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageEventLog.h"
#include "tools/testserver/MessageRegistry.h"
#include "tools/testserver/ServerClock.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace {

const QString passkey = QString(64, QLatin1Char('c'));
constexpr quint32 chatId = 10;
constexpr quint32 peerId = 2;

QList<quint64> relativeTos(TestServer &server, const QString &action)
{
    QList<quint64> values;
    for (const QJsonObject &request : server.log().requests(action))
        values << request.value(QStringLiteral("relative_to")).toVariant().toULongLong();
    return values;
}

} // namespace

// Message events: a client that was away catches up with the edits, deletions and clearings
// of its chats page by page, and asks for the newest message once its newest one is gone.
class TestEventSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void offlinePeerChangesCaughtUp();
    void pageOutcomes_data();
    void pageOutcomes();
    void newestMessageAfterDeletion_data();
    void newestMessageAfterDeletion();

private:
    // A chat known to the manager and stored, with stored event id 1200 and newest 1500.
    QSharedPointer<Chat> knownChat();
    // Answers every "get_message_events" with reply.
    void answerEvents(const QJsonObject &reply);
    // An "echo" request answered and handled.
    bool roundTrip();

    std::unique_ptr<ProtocolTestBed> bed;
    StoreFixture fixture;
};

void TestEventSync::initTestCase()
{
    QVERIFY(!TestSupport::rsaKeyPair().publicPem.isEmpty());
}

void TestEventSync::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    QVERIFY(fixture.open());
    NetworkManagerProbe::setRsaKey(bed->manager(), TestSupport::rsaPrivateKey());
}

void TestEventSync::cleanup()
{
    bed.reset();
    fixture.reset();
    User::clearMyUser();
}

QSharedPointer<Chat> TestEventSync::knownChat()
{
    QSharedPointer<Chat> chat(new Chat);
    chat->setId(chatId);
    chat->setNewestMessageEventId(1500);
    NetworkManagerProbe::addKnownChat(bed->manager(), chat);
    fixture.store()->addChat(chat->toChatRow());
    fixture.store()->updateLastMessagesEventId(chatId, 1200);
    return chat;
}

void TestEventSync::answerEvents(const QJsonObject &reply)
{
    bed->server().registerAction(QStringLiteral("get_message_events"),
                                 [reply](RequestContext &, const QJsonObject &) { return reply; });
}

bool TestEventSync::roundTrip()
{
    bool answered = false;
    QJsonObject echo{{"action", "echo"}, {"payload", 1}};
    bed->manager().sendRequest(echo, [&answered](const QJsonObject &) { answered = true; });
    return QTest::qWaitFor([&] { return answered; }, 10000);
}

// The peer edits (under two chat keys), deletes and clears while this client is away; the
// client that comes back reads the events in two pages (1200 -> 1500 -> 1506) and ends with
// the peer's history. Repeated wraps cost no RSA operation; edits that cannot be applied
// (not stored here, a key that does not unwrap) are skipped and the rest still applies.
void TestEventSync::offlinePeerChangesCaughtUp()
{
    QVERIFY(bed->connectManager());
    QJsonObject signedUp;
    bed->sendAndWait({{"action", "sign_up"}, {"login", "me"}, {"passkey", passkey}},
                     [&](const QJsonObject &reply) { signedUp = reply; });
    QTRY_VERIFY(!signedUp.isEmpty());
    const quint32 me = quint32(signedUp.value("user_id").toInt());
    User::setMyId(me);

    ScriptedPeer sender(me + 1, 21);
    sender.setRecipientKey(TestSupport::rsaKeyPair().publicPem);
    quint32 chat = 0;
    quint32 senderAccount = 0;
    TestServer &server = bed->server();
    server.runInServerThread([&] {
        ServerState &state = server.state();
        senderAccount = quint32(state.nextId("user"));
        state.part<AccountRegistry>().create(senderAccount, "peer", passkey).signingKey = sender.signingKey();
        ContactRegistry::Chat &made = state.part<ContactRegistry>().create(state, false);
        made.participants = {me, senderAccount};
        made.requester = senderAccount;
        made.accepted = true;
        chat = made.id;
        state.part<MessageEventLog>().startAfter(chat, 1200);
    });
    QCOMPARE(senderAccount, sender.userId());
    QMap<quint64, QByteArray> expected;
    for (int i = 1; i <= 40; ++i)
        expected.insert(sender.store(server, chat, "m" + QByteArray::number(i)), "m" + QByteArray::number(i));

    // The main window holds the listed chats; the manager only knows them weakly.
    QList<QSharedPointer<Chat>> held;
    const auto holdChats = [&] {
        QObject::connect(&bed->manager(), &NetworkManager::contatListRecived, &bed->manager(),
                         [&held](const QList<QSharedPointer<Chat>> &chats) { held = chats; });
    };
    holdChats();

    // Online: the newest 40 arrive with the contact list; no events yet, so 1200 is stored.
    bed->manager().getContactList();
    QTRY_COMPARE_WITH_TIMEOUT(StoredHistory::of(chat).size(), 40, 10000);
    QTRY_COMPARE(fixture.store()->getLastMessagesEventId(chat), quint64(1200));

    // Away: 300 edits, a new chat key half way, deletions (the newest message among them),
    // a clearing, an unknown kind, an edit of a message gone here and one whose key is damaged.
    const QString sessionKey = signedUp.value("session_key").toString();
    held.clear();
    bed->restartManager();
    QVERIFY(fixture.restart());
    holdChats();
    const QList<quint64> ids = expected.keys();
    const auto wrapped = [&](quint64 id, const QByteArray &plain) {
        return sender.message(chat, id, plain).value(QStringLiteral("text")).toString();
    };
    server.runInServerThread([&] {
        ServerState &state = server.state();
        MessageEventLog &events = state.part<MessageEventLog>();
        for (int round = 1; round <= 10; ++round) {
            if (round == 6)
                sender.newChatKey();
            const QHash<quint32, QString> wraps{{0, QString::fromLatin1(sender.wrap().toBase64())}};
            for (int i = 0; i < 30; ++i) {
                const QByteArray text = "m" + QByteArray::number(i + 1) + " v" + QByteArray::number(round);
                QVERIFY(events.edit(state, chat, ids.at(i), wrapped(ids.at(i), text), wraps) != 0);
                expected[ids.at(i)] = text;
            }
        }
        QVERIFY(events.remove(state, chat, ids.at(34)) != 0);
        QVERIFY(events.remove(state, chat, ids.at(39)) != 0);
        events.clear(state, chat, ids.at(4), me);
        events.record(chat, {{"event", "pinned"}, {"message_id", qint64(ids.at(10))}});
        events.record(chat, {{"event", "edited"}, {"message_id", 99999}, {"text", wrapped(99999, "ghost")}},
                      {{0, QString::fromLatin1(sender.wrap().toBase64())}});
        QByteArray damaged = sender.wrap();
        damaged[1] = char(damaged.at(1) ^ 0x5a);
        events.record(chat, {{"event", "edited"}, {"message_id", qint64(ids.at(19))}, {"text", wrapped(ids.at(19), "lost")}},
                      {{0, QString::fromLatin1(damaged.toBase64())}});
    });
    expected.remove(ids.at(34));
    expected.remove(ids.at(39));
    for (int i = 0; i <= 4; ++i)
        expected.remove(ids.at(i));

    // Back: the session resumes and the contact list starts the catch-up.
    NetworkManagerProbe::setRsaKey(bed->manager(), TestSupport::rsaPrivateKey());
    QVERIFY(bed->connectManager());
    bed->sendAndWait({{"action", "authorize"}, {"protocol", 10}, {"session_key", sessionKey}, {"guid", ""}});
    const int requestsBefore = server.log().requests("get_message_events").size();
    const quint64 unwrapsBefore = MessageCodec::unwrapCount();
    bed->manager().getContactList();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.store()->getLastMessagesEventId(chat), quint64(1506), 20000);

    QCOMPARE(relativeTos(server, "get_message_events").mid(requestsBefore), (QList<quint64>{1200, 1500}));
    QCOMPARE(StoredHistory::of(chat), expected);
    // The server's history as this account reads it (the clearing was its own).
    QList<quint64> serverIds;
    server.runInServerThread([&] {
        ServerState &state = server.state();
        serverIds = state.part<HistoryStore>().ids(chat, state.part<MessageRegistry>().goneFor(me, state.part<ServerClock>().nowMs()));
    });
    QCOMPARE(StoredHistory::of(chat).keys(), serverIds);
    // One unwrap per chat key, plus the damaged one.
    QCOMPARE(MessageCodec::unwrapCount() - unwrapsBefore, quint64(3));
    const QJsonObject sent = server.log().requests("get_message_events").last();
    QCOMPARE(sent.value("position").toString(), QStringLiteral("below"));
    QCOMPARE(sent.value("order").toString(), QStringLiteral("older_first"));
    QCOMPARE(sent.value("amount").toInt(), 300);
    QCOMPARE(sent.value("chat_id").toInt(), int(chat));
}

// How a page ends the chain and what it leaves stored, from stored 1200 with newest 1500.
// The stand-in answers every request with the same page.
void TestEventSync::pageOutcomes_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<quint64>("stored");
    QTest::addColumn<QList<quint64>>("asked");
    QTest::addColumn<QList<quint64>>("left");

    const auto events = [](std::initializer_list<QJsonObject> list) {
        QJsonArray array;
        for (const QJsonObject &event : list)
            array.append(event);
        return QJsonObject{{"event", "message_events_got"}, {"events", array}};
    };
    const QJsonObject delete7{{"id", 1300}, {"event", "deleted"}, {"message_id", 7}};
    const QList<quint64> first{1200};
    // Missed events must not be marked applied: the next contact-list load asks again.
    QTest::newRow("error reply") << QJsonObject{{"event", "error"}, {"type", "internal_error"}} << quint64(1200)
                                 << first << QList<quint64>{7, 8};
    QTest::newRow("no events member") << QJsonObject{{"event", "message_events_got"}} << quint64(1200) << first
                                      << QList<quint64>{7, 8};
    QTest::newRow("page not past relative_to")
        << events({{{"id", 1100}, {"event", "pinned"}, {"message_id", 8}}}) << quint64(1200) << first << QList<quint64>{7, 8};
    // The server has nothing after 1200: the newest id counts as applied.
    QTest::newRow("empty page") << events({}) << quint64(1500) << first << QList<quint64>{7, 8};
    // An unknown kind still counts; reaching the newest ends the chain.
    QTest::newRow("unknown kind reaches newest")
        << events({delete7, {{"id", 1500}, {"event", "pinned"}, {"message_id", 8}}}) << quint64(1500) << first
        << QList<quint64>{8};
    // Short of the newest: the next page starts at the page's highest id; the same page
    // again makes no progress and ends the chain.
    QTest::newRow("short of newest") << events({delete7}) << quint64(1300) << QList<quint64>{1200, 1300}
                                     << QList<quint64>{8};
    // A clearing up to id 0 would clear nothing but drop every gap of the chat.
    QTest::newRow("message id 0")
        << events({{{"id", 1500}, {"event", "history_cleared_up_to"}, {"message_id", 0}}}) << quint64(1500) << first
        << QList<quint64>{7, 8};
}

void TestEventSync::pageOutcomes()
{
    QFETCH(QJsonObject, reply);
    QFETCH(quint64, stored);
    QFETCH(QList<quint64>, asked);
    QFETCH(QList<quint64>, left);
    const QSharedPointer<Chat> chat = knownChat();
    QVERIFY((StoredHistory::seed(chatId, {7, 8}, peerId)));
    fixture.store()->addGaps(chatId, 20, 30);
    answerEvents(reply);
    QVERIFY(bed->connectManager());
    bed->manager().getMessagesEvent(chatId, 1200);
    QVERIFY(!bed->server().log().waitForRequest("get_message_events", 10000).isEmpty());
    // Replies are handled in order: two round trips cover the page and a next page it asked for.
    for (int i = 0; i < 2; ++i)
        QVERIFY(roundTrip());
    QCOMPARE(relativeTos(bed->server(), "get_message_events"), asked);
    QCOMPARE(fixture.store()->getLastMessagesEventId(chatId), stored);
    QCOMPARE(StoredHistory::of(chatId).keys(), left);
    QCOMPARE(fixture.store()->getGaps(chatId, 100, 0).size(), 1);
}

// The chat's newest message deleted, nothing stored left: the server's newest message at or
// before it becomes the chat's newest id, 0 when the server has none. A clearing at or above
// the newest id resets it, one below leaves it.
void TestEventSync::newestMessageAfterDeletion_data()
{
    QTest::addColumn<QJsonObject>("event");
    QTest::addColumn<bool>("serverHolds38");
    QTest::addColumn<quint64>("newest");
    QTest::addColumn<QList<quint64>>("left");

    const QJsonObject deleted{{"id", 1500}, {"event", "deleted"}, {"message_id", 40}};
    QTest::newRow("deleted, older one on the server") << deleted << true << quint64(38) << QList<quint64>{};
    QTest::newRow("deleted, none on the server") << deleted << false << quint64(0) << QList<quint64>{};
    QTest::newRow("cleared at newest")
        << QJsonObject{{"id", 1500}, {"event", "history_cleared_up_to"}, {"message_id", 40}} << false << quint64(0)
        << QList<quint64>{};
    QTest::newRow("cleared below newest")
        << QJsonObject{{"id", 1500}, {"event", "history_cleared_up_to"}, {"message_id", 39}} << false << quint64(40)
        << QList<quint64>{40};
}

void TestEventSync::newestMessageAfterDeletion()
{
    QFETCH(QJsonObject, event);
    QFETCH(bool, serverHolds38);
    QFETCH(quint64, newest);
    QFETCH(QList<quint64>, left);
    const QSharedPointer<Chat> chat = knownChat();
    chat->setNewestServerId(40);
    QVERIFY((StoredHistory::seed(chatId, {39, 40}, peerId)));
    if (event.value("event").toString() == QLatin1String("deleted"))
        fixture.store()->removeMessageByServerId(39);
    ScriptedPeer sender(peerId, 21);
    sender.setRecipientKey(TestSupport::rsaKeyPair().publicPem);
    if (serverHolds38)
        sender.store(bed->server(), chatId, "older", 38);
    answerEvents({{"event", "message_events_got"}, {"events", QJsonArray{event}}});
    QSignalSpy cleared(chat.get(), &Chat::historyCleared);
    QVERIFY(bed->connectManager());
    bed->manager().getMessagesEvent(chatId, 1200);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.store()->getLastMessagesEventId(chatId), quint64(1500), 10000);
    if (event.value("event").toString() == QLatin1String("deleted")) {
        const QJsonObject asked = bed->server().log().waitForRequest("get_history", 10000);
        QCOMPARE(asked.value("relative_to").toInt(), 40);
        QCOMPARE(asked.value("amount").toInt(), 1);
        QCOMPARE(asked.value("position").toString(), QStringLiteral("above"));
        QVERIFY(asked.value("inclusive").toBool());
        QVERIFY(asked.value("put_keys_separately").toBool());
        QVERIFY(!asked.contains("order") && !asked.contains("bounded_by"));
        QTRY_COMPARE_WITH_TIMEOUT(chat->getNewestServerId(), newest, 10000);
    } else {
        QCOMPARE(cleared.size(), 1);
        QCOMPARE(chat->getNewestServerId(), newest);
    }
    QCOMPARE(StoredHistory::of(chatId).keys(), left);
}

QTEST_GUILESS_MAIN(TestEventSync)
#include "tst_eventsync.moc"
