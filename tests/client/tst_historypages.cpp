#include "client/Chat.h"
#include "client/HistoryRequest.h"
#include "client/NetworkManager.h"
#include "core/Message.h"
#include "core/User.h"
#include "store/MessageData.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tools/testserver/FaultControl.h"
#include "tools/testserver/HistoryStore.h"

#include <QJsonArray>
#include <QSet>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace {

constexpr quint32 myId = 1;
constexpr quint32 aliceId = 2;
constexpr quint32 bobId = 3;
constexpr quint32 carolId = 4;
constexpr quint32 chatId = 10;

QSharedPointer<User> userWithKey(quint32 id, const QString &signingKey)
{
    QSharedPointer<User> user(new User);
    user->setId(id);
    user->setSigningKey(signingKey);
    return user;
}

QList<qint64> column(const QString &name, quint32 chat, const QString &order = QStringLiteral("id"))
{
    QList<qint64> values;
    QSqlQuery query(StoreFixture::db());
    query.exec(QStringLiteral("SELECT %1 FROM messages WHERE chat_id = %2 ORDER BY %3").arg(name).arg(chat).arg(order));
    while (query.next())
        values << query.value(0).toLongLong();
    return values;
}

// The stored text (kept in Base64) of a message.
QByteArray storedText(quint64 serverId)
{
    return QByteArray::fromBase64(
        StoreFixture::scalar(QStringLiteral("SELECT text FROM messages WHERE server_msg_id = %1").arg(serverId))
            .toByteArray());
}

} // namespace

// History pages between the network manager and the stand-in server: the request's wire
// form, decoding and storing a page, and what reaches the chat afterwards.
class TestHistoryPages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wireFields_data();
    void wireFields();
    void pageStoredInOrder();
    void keysSignaturesAndEvents();
    void fullDownloadOverTwoHoles();
    void errorReplyKeepsGap();
    void pageTheStoreRefusesKeepsItsHole();
    void holeOfALostCheckFilledAtTheNextLogIn_data();
    void holeOfALostCheckFilledAtTheNextLogIn();

private:
    // The chat the manager knows, with Alice and Bob and their signing keys.
    void addChat();
    QJsonObject sentRequest(const HistoryRequest &hr);
    // Stores plain rows firstId..lastId in the client's store, as earlier pages would have.
    void storeLocally(quint64 firstId, quint64 lastId);

    std::unique_ptr<ProtocolTestBed> bed;
    StoreFixture fixture;
    std::unique_ptr<ScriptedPeer> alice;
    std::unique_ptr<ScriptedPeer> bob;
    QList<QSharedPointer<User>> users;
    QSharedPointer<Chat> chat;
};

void TestHistoryPages::initTestCase()
{
    QVERIFY(!TestSupport::rsaKeyPair().publicPem.isEmpty());
}

void TestHistoryPages::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    QVERIFY(fixture.open());
    alice = std::make_unique<ScriptedPeer>(aliceId, 21);
    bob = std::make_unique<ScriptedPeer>(bobId, 31);
    NetworkManagerProbe::setRsaKey(bed->manager(), TestSupport::rsaPrivateKey());
    for (ScriptedPeer *peer : {alice.get(), bob.get()}) {
        peer->setRecipientKey(TestSupport::rsaKeyPair().publicPem);
        users << userWithKey(peer->userId(), peer->signingKey());
    }
    addChat();
    QVERIFY(bed->connectManager());
    User::setMyId(myId);
}

void TestHistoryPages::addChat()
{
    chat.reset(new Chat);
    chat->setId(chatId);
    for (const QSharedPointer<User> &user : qAsConst(users))
        chat->addParticipant(user);
    NetworkManagerProbe::addKnownChat(bed->manager(), chat);
}

void TestHistoryPages::cleanup()
{
    chat.reset();
    users.clear();
    bed.reset();
    fixture.reset();
    User::clearMyUser();
}

QJsonObject TestHistoryPages::sentRequest(const HistoryRequest &hr)
{
    const int before = bed->server().log().requests(QStringLiteral("get_history")).size();
    bed->manager().getHistory(hr);
    if (!QTest::qWaitFor([&] { return bed->server().log().requests(QStringLiteral("get_history")).size() > before; },
                         10000))
        return QJsonObject();
    QJsonObject request = bed->server().log().requests(QStringLiteral("get_history")).last();
    request.remove(QStringLiteral("request_id"));
    return request;
}

void TestHistoryPages::storeLocally(quint64 firstId, quint64 lastId)
{
    fixture.store()->beginTransaction();
    for (quint64 id = firstId; id <= lastId; ++id) {
        MessageData data;
        data.chatId = chatId;
        data.text = "local";
        data.serverId = id;
        data.fromId = aliceId;
        data.status = Message::Delivered;
        QVERIFY(fixture.store()->writeMessageData(data));
    }
    fixture.store()->endTransaction();
}

// Only the wire fields leave the client: no type, search text or date; no bound when 0.
void TestHistoryPages::wireFields_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<quint64>("boundedBy");
    QTest::addColumn<bool>("above");
    QTest::addColumn<bool>("newerFirst");
    QTest::addColumn<QString>("expected");

    QTest::newRow("page with bound") << 2 << quint64(700) << true << true
        << R"({"action":"get_history","amount":150,"bounded_by":700,"chat_id":10,"inclusive":true,)"
           R"("order":"newer_first","position":"above","put_keys_separately":true,"relative_to":950})";
    QTest::newRow("text search") << 3 << quint64(0) << true << true
        << R"({"action":"get_history","amount":150,"chat_id":10,"inclusive":true,)"
           R"("order":"newer_first","position":"above","put_keys_separately":true,"relative_to":950})";
    QTest::newRow("date search") << 4 << quint64(0) << true << true
        << R"({"action":"get_history","amount":150,"chat_id":10,"inclusive":true,)"
           R"("order":"newer_first","position":"above","put_keys_separately":true,"relative_to":950})";
    QTest::newRow("full download") << 0 << quint64(1200) << false << false
        << R"({"action":"get_history","amount":150,"bounded_by":1200,"chat_id":10,"inclusive":true,)"
           R"("order":"older_first","position":"below","put_keys_separately":true,"relative_to":950})";
}

void TestHistoryPages::wireFields()
{
    QFETCH(int, type);
    QFETCH(quint64, boundedBy);
    QFETCH(bool, above);
    QFETCH(bool, newerFirst);
    QFETCH(QString, expected);
    HistoryRequest hr;
    hr.type = type;
    hr.chatId = chatId;
    hr.relativeTo = 950;
    hr.amount = 150;
    hr.boundedBy = boundedBy;
    hr.inclusive = true;
    hr.above = above;
    hr.newerFirst = newerFirst;
    hr.searchText = QStringLiteral("needle");
    hr.date = QDateTime::currentDateTime();
    const QJsonObject sent = sentRequest(hr);
    QCOMPARE(QString::fromUtf8(QJsonDocument(sent).toJson(QJsonDocument::Compact)), expected);
}

// 300 messages of two senders and the account's other device, oldest first: stored in order
// in one go, with the status of their "status" field, verified when the signature holds, and
// the others' ones still "sent" reported delivered (only the receiving side reports that).
void TestHistoryPages::pageStoredInOrder()
{
    const QStringList statuses{QString(), QStringLiteral("sent"), QStringLiteral("delivered"), QStringLiteral("read"),
                               QStringLiteral("Read")};
    const QList<qint64> statusValues{3, 3, 4, 5, 0};
    ScriptedPeer ownDevice(myId, 12);
    ownDevice.setRecipientKey(TestSupport::rsaKeyPair().publicPem);
    User::setMyPublicEddsaKey(ownDevice.signingKey());
    QList<qint64> ids, expectedStatus, expectedVerified, expectedDelivered;
    for (int i = 0; i < 300; ++i) {
        ScriptedPeer &peer = i % 3 == 2 ? ownDevice : i % 2 ? *bob : *alice;
        const bool badSignature = i % 7 == 3;
        const quint64 id = peer.store(bed->server(), chatId, "text " + QByteArray::number(i), 0, statuses.at(i % 5),
                                      badSignature ? ScriptedPeer::Fault::BadSignature : ScriptedPeer::Fault::None);
        ids << qint64(id);
        expectedStatus << statusValues.at(i % 5);
        expectedVerified << (badSignature ? 0 : 1);
        if (statusValues.at(i % 5) == 3 && peer.userId() != myId)
            expectedDelivered << qint64(id);
    }
    fixture.store()->addGaps(chatId, 1, ids.last());
    chat->setNewestServerId(quint64(ids.last()));
    QSignalSpy done(chat.get(), &Chat::allHistoryDownloaded);
    QVERIFY(chat->downloadAllHistory());
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30000);

    QCOMPARE(column(QStringLiteral("server_msg_id"), chatId), ids);
    QCOMPARE(column(QStringLiteral("status"), chatId), expectedStatus);
    QCOMPARE(column(QStringLiteral("is_verified"), chatId), expectedVerified);
    QCOMPARE(column(QStringLiteral("from_id"), chatId).mid(0, 2), QList<qint64>({aliceId, bobId}));
    QCOMPARE(fixture.store()->getLastMessage(chatId)->getText(), QByteArray("text 299"));
    QVERIFY(fixture.store()->getGaps(chatId, quint64(ids.last()), 0).isEmpty());
    QList<qint64> delivered;
    QTRY_VERIFY(!bed->server().log().requests(QStringLiteral("set_messages_delivered")).isEmpty());
    for (const QJsonValue id : bed->server().log().requests(QStringLiteral("set_messages_delivered")).first().value("ids").toArray())
        delivered << id.toVariant().toLongLong();
    QCOMPARE(delivered, expectedDelivered);
}

// A key id the page does not list decrypts with the page's first key; a key that does not
// unwrap drops its messages; an unknown sender is stored unverified; chat events become
// system messages, read when the account caused them.
void TestHistoryPages::keysSignaturesAndEvents()
{
    ScriptedPeer carol(carolId, 41);
    carol.setRecipientKey(TestSupport::rsaKeyPair().publicPem);
    const quint64 first = alice->store(bed->server(), chatId, "first key", 0, QStringLiteral("read"));
    const quint64 unlisted = alice->store(bed->server(), chatId, "unlisted key", 0, QStringLiteral("read"),
                                          ScriptedPeer::Fault::NoKey);
    const quint64 damaged = alice->store(bed->server(), chatId, "damaged", 0, QStringLiteral("read"),
                                         ScriptedPeer::Fault::DamagedWrap);
    const quint64 stranger = carol.store(bed->server(), chatId, "from carol", 0, QStringLiteral("read"));
    quint64 mine = 0, theirs = 0;
    bed->server().runInServerThread([&] {
        HistoryStore &history = bed->server().state().part<HistoryStore>();
        mine = history.addEvent(bed->server().state(), chatId,
                                {{"type", "participants_joined"}, {"participant_ids", QJsonArray{4}},
                                 {"time", qint64(1700000000000)}, {"induced_by_id", qint64(myId)}});
        theirs = history.addEvent(bed->server().state(), chatId,
                                  {{"type", "messages_lifetime_updated"}, {"messages_lifetime", 60},
                                   {"time", qint64(1700000000000)}, {"induced_by_id", qint64(aliceId)}});
    });
    HistoryRequest hr;
    hr.type = HistoryRequest::NewMessages;
    hr.chatId = chatId;
    hr.relativeTo = theirs;
    hr.amount = 50;
    hr.inclusive = hr.above = hr.newerFirst = true;
    fixture.store()->addGaps(chatId, 1, qint64(theirs));
    bed->manager().getHistory(hr);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.store()->getGaps(chatId, theirs, 0).isEmpty(), 10000);

    QCOMPARE(column(QStringLiteral("server_msg_id"), chatId, QStringLiteral("server_msg_id")),
             QList<qint64>({qint64(first), qint64(unlisted), qint64(stranger), qint64(mine), qint64(theirs)}));
    Q_UNUSED(damaged)
    QCOMPARE(column(QStringLiteral("is_verified"), chatId, QStringLiteral("server_msg_id")), QList<qint64>({1, 1, 0, 1, 1}));
    QCOMPARE(column(QStringLiteral("is_system"), chatId, QStringLiteral("server_msg_id")), QList<qint64>({0, 0, 0, 1, 1}));
    QCOMPARE(column(QStringLiteral("status"), chatId, QStringLiteral("server_msg_id")), QList<qint64>({5, 5, 5, 5, 4}));
    QCOMPARE(storedText(unlisted), QByteArray("unlisted key"));
    QCOMPARE(storedText(theirs),
             NetworkManager::getEventString(QStringLiteral("messages_lifetime_updated"), {}, 60).toUtf8());
}

// Holes 1-500 and 800-900 against a server holding 1-1000: three pages fill both, oldest first.
void TestHistoryPages::fullDownloadOverTwoHoles()
{
    for (int i = 1; i <= 1000; ++i)
        alice->store(bed->server(), chatId, "m" + QByteArray::number(i));
    storeLocally(501, 799);
    storeLocally(901, 1000);
    fixture.store()->addGaps(chatId, 1, 500);
    fixture.store()->addGaps(chatId, 800, 900);
    chat->setNewestServerId(1000);
    QSignalSpy done(chat.get(), &Chat::allHistoryDownloaded);
    QSignalSpy progress(chat.get(), &Chat::progressChanged);
    QVERIFY(chat->downloadAllHistory());
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 60000);

    QCOMPARE(column(QStringLiteral("COUNT(*)"), chatId), QList<qint64>({1000}));
    QVERIFY(fixture.store()->getGaps(chatId, 1000, 0).isEmpty());
    QList<qint64> relativeTo;
    for (const QJsonObject &request : bed->server().log().requests(QStringLiteral("get_history")))
        relativeTo << request.value("relative_to").toVariant().toLongLong();
    QCOMPARE(relativeTo, QList<qint64>({1, 301, 800}));
    QCOMPARE(progress.size(), 2);
    QCOMPARE(storedText(850), QByteArray("m850"));
}

// An error reply stores nothing and removes no hole; the chat takes the next request.
void TestHistoryPages::errorReplyKeepsGap()
{
    QSharedPointer<Chat> unknown(new Chat);
    unknown->setId(99);
    NetworkManagerProbe::addKnownChat(bed->manager(), unknown);
    QSignalSpy requests(unknown.get(), &Chat::loadHistory);
    QSignalSpy pages(unknown.get(), &Chat::historyRequestFinished);
    unknown->setNewestServerId(20);
    unknown->checkNewHistory();
    HistoryRequest page;
    page.type = HistoryRequest::Page;
    page.relativeTo = 20;
    page.amount = 5;
    page.above = true;
    unknown->addHistoryRequest(page);
    QCOMPARE(requests.size(), 1);
    // The waiting page is served once the error is in, and asks for the hole again.
    QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 2, 10000);
    QCOMPARE(fixture.store()->getGaps(99, 20, 0), QList<MsgGap>({MsgGap{1, 20}}));
    QCOMPARE(unknown->getNewestServerId(), quint64(20));
}

// A page the store cannot take (a full disk) is no downloaded range: the hole stays, nothing
// of it is reported delivered, and once the store writes again the window's next ask
// fetches it.
void TestHistoryPages::pageTheStoreRefusesKeepsItsHole()
{
    QList<quint64> ids;
    for (int i = 0; i < 5; ++i)
        ids << alice->store(bed->server(), chatId, "sent " + QByteArray::number(i), 0, QStringLiteral("sent"));
    QVERIFY(StoreFixture::run(QStringLiteral("CREATE TEMP TRIGGER refuse_messages BEFORE INSERT ON messages "
                                             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
    QSignalSpy pages(chat.get(), &Chat::historyRequestFinished);
    chat->setNewestServerId(ids.last());
    chat->checkNewHistory();
    HistoryRequest page;
    page.type = HistoryRequest::Page;
    page.relativeTo = ids.last();
    page.amount = 10;
    page.above = true;
    // Waits behind the check; served after it, it asks the hole again, and gets the local page.
    chat->addHistoryRequest(page);
    QTRY_COMPARE_WITH_TIMEOUT(pages.size(), 1, 10000);
    QCOMPARE(fixture.store()->getGaps(chatId, ids.last(), 0), QList<MsgGap>({MsgGap{1, qint64(ids.last())}}));
    QCOMPARE(column(QStringLiteral("server_msg_id"), chatId), QList<qint64>());
    QVERIFY(bed->server().log().requests(QStringLiteral("set_messages_delivered")).isEmpty());

    QVERIFY(StoreFixture::run(QStringLiteral("DROP TRIGGER refuse_messages")));
    chat->addHistoryRequest(page);
    QTRY_COMPARE_WITH_TIMEOUT(pages.size(), 2, 10000);
    QCOMPARE(column(QStringLiteral("server_msg_id"), chatId).size(), 5);
    QVERIFY(fixture.store()->getGaps(chatId, ids.last(), 0).isEmpty());
    QTRY_VERIFY(!bed->server().log().requests(QStringLiteral("set_messages_delivered")).isEmpty());
}

void TestHistoryPages::holeOfALostCheckFilledAtTheNextLogIn_data()
{
    QTest::addColumn<bool>("restarted");
    QTest::newRow("reconnected") << false;
    QTest::newRow("restarted") << true;
}

// Alice's messages 11 and 12 came while this device was away; her 13 is pushed as it
// reconnects, before the contact list, and stored above the stretch they lie in. The log-in's
// new-history check reaches down to it, but the connection ends before its page. The next
// log-in (in this run, or in a new one) fetches the stretch though nothing is missing above
// the stored messages: the store holds every message, the window hears of them, and Alice's
// device hears that they reached this one.
void TestHistoryPages::holeOfALostCheckFilledAtTheNextLogIn()
{
    QFETCH(bool, restarted);
    storeLocally(1, 10);
    for (const quint64 id : {11, 12, 13})
        alice->store(bed->server(), chatId, "while away " + QByteArray::number(id), id);
    const QJsonObject contactList{
        {"contacts", QJsonObject{{QString::number(chatId), QJsonObject{{"status", "active"}, {"last_message_id", 13}}}}},
        {"chat_participants", QJsonObject()}};
    const auto reportedDelivered = [this] {
        QSet<qint64> delivered;
        for (const QJsonObject &request : bed->server().log().requests(QStringLiteral("set_messages_delivered"))) {
            for (const QJsonValue id : request.value("ids").toArray())
                delivered << id.toVariant().toLongLong();
        }
        return delivered;
    };

    bed->server().push(bed->lastConnectionId(), alice->message(chatId, 13, "while away 13"));
    QTRY_VERIFY_WITH_TIMEOUT(column(QStringLiteral("server_msg_id"), chatId).contains(13), 10000);
    QVERIFY(FaultControl::dropAt(bed->server(), QStringLiteral("get_history"), FaultControl::Phase::After));
    QSignalSpy disconnected(&bed->manager(), &NetworkManager::disconnected);
    NetworkManagerProbe::onContactsGot(bed->manager(), contactList);
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 10000);
    const QJsonObject check = bed->server().log().requests(QStringLiteral("get_history")).last();
    QCOMPARE(check.value("relative_to").toInt(), 13);
    QCOMPARE(check.value("bounded_by").toInt(), 10);

    if (restarted) {
        chat.reset();
        bed->restartManager();
        QVERIFY(fixture.restart());
        addChat();
        QVERIFY(bed->connectManager());
    } else {
        bed->manager().reconnectToServer();
        QVERIFY(bed->waitConnected());
        // The log-in opens the database the lost connection closed.
        QVERIFY(fixture.openDatabase());
    }
    NetworkManagerProbe::setRsaKey(bed->manager(), TestSupport::rsaPrivateKey());
    User::setMyId(myId);
    // The chat hears of the new connection before its log-in.
    QCoreApplication::processEvents();
    QSignalSpy stored(chat.get(), &Chat::missedMessagesStored);
    NetworkManagerProbe::onContactsGot(bed->manager(), contactList);

    QTRY_COMPARE_WITH_TIMEOUT(column(QStringLiteral("server_msg_id"), chatId, QStringLiteral("server_msg_id")),
                              (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), 10000);
    QCOMPARE(storedText(11), QByteArray("while away 11"));
    QVERIFY(fixture.store()->getGaps(chatId, 13, 0).isEmpty());
    QTRY_COMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).at(0).toULongLong(), 11ULL);
    QCOMPARE(stored.at(0).at(1).toULongLong(), 13ULL);
    QTRY_VERIFY_WITH_TIMEOUT(reportedDelivered().contains(11) && reportedDelivered().contains(12), 10000);
}

QTEST_MAIN(TestHistoryPages)
#include "tst_historypages.moc"
