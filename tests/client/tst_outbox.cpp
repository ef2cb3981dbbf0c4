#include "client/Chat.h"
#include "client/ContactDirectory.h"
#include "client/HistorySync.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "client/NetworkManager.h"
#include "client/Outbox.h"
#include "core/Message.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/MsgGap.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/client/StoredHistory.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/tools/StandInPeer.h"
#include "tools/testserver/FaultControl.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageEventLog.h"
#include "tools/testserver/MessageRegistry.h"

#include <sqlcipher/sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSqlDriver>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>

namespace {

constexpr quint32 myId = 1;
constexpr quint32 myDevice = 11;
constexpr quint32 peerId = 2;
constexpr quint32 peerDeviceId = 21;

using Probe = NetworkManagerProbe;
using LoginState = NetworkContext::LoginState;

QVariant byLocalId(const char *name, quint64 localId)
{
    return StoreFixture::scalar(QStringLiteral("SELECT %1 FROM messages WHERE id = %2").arg(QLatin1String(name)).arg(localId));
}

// Counts the commits of the store's connection while it lives; the first `refused` of them are
// turned into rollbacks, as a full disk fails a commit.
class CommitCounter
{
public:
    explicit CommitCounter(int refused = 0)
        : refused(refused)
    {
        sqlite3_commit_hook(connection(), &CommitCounter::onCommit, this);
    }
    ~CommitCounter() { sqlite3_commit_hook(connection(), nullptr, nullptr); }
    int commits = 0;

private:
    static sqlite3 *connection() { return *static_cast<sqlite3 *const *>(StoreFixture::db().driver()->handle().constData()); }
    static int onCommit(void *self)
    {
        auto *counter = static_cast<CommitCounter *>(self);
        ++counter->commits;
        return counter->refused-- > 0 ? 1 : 0;
    }
    int refused;
};

// The answers of sends the stand-in took and keeps back.
struct HeldAnswers
{
    int size()
    {
        QMutexLocker lock(&mutex);
        return int(answers.size());
    }
    QMutex mutex;
    QList<QJsonObject> answers;
};

} // namespace

// The one way out of the client: what the user writes leaves only while the connection is
// signed in, once per connection, in the order it was made; what a lost connection took with
// it goes again after the next log-in, an edit included. Checked where it ends up: in what the
// server keeps and a peer's device reads.
class TestOutbox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void waitsForTheCompletedLogIn_data();
    void waitsForTheCompletedLogIn();
    void writtenAfterTheLogInWaitsBehindTheUnsent();
    void onceAndNeverWithAServerId();
    void sentAgainAfterALostReply_data();
    void sentAgainAfterALostReply();
    void firstSendRefusedGoesUnderANewNumber();
    void renumberedFirstSendKeepsItsPlace();
    void copyKnownByWhatWasSent_data();
    void copyKnownByWhatWasSent();
    void numberTakenByAnotherDeviceShowsNotSent_data();
    void numberTakenByAnotherDeviceShowsNotSent();
    void failedLookUpAsksAgain();
    void copyDeletedForEveryoneShowsNotSent_data();
    void copyDeletedForEveryoneShowsNotSent();
    void withdrawnBeforeItIsConfirmed_data();
    void withdrawnBeforeItIsConfirmed();
    void aCopyBeingDeletedDoesNotComeBack();
    void foundCopyTakesItsStatus_data();
    void foundCopyTakesItsStatus();
    void aMarkBeforeTheIdWriteIsKept_data();
    void aMarkBeforeTheIdWriteIsKept();
    void editsLeaveOnlyWhenTheyChangeSomething();
    void editOutlivesItsConnection_data();
    void editOutlivesItsConnection();
    void refusedEditCanBeMadeAgain();
    void aBurstOfAnswersIsStoredTogether_data();
    void aBurstOfAnswersIsStoredTogether();
    void aBurstOfDeliveryMarksIsStoredTogether();
    void aBacklogHoldsNoNewText();
    void aBurstOfAnswersIsOneRound();
    void aQuietChatGoesAheadOfFreedPlaces();
    void aBacklogAtTheLogIn_data();
    void aBacklogAtTheLogIn();
    void typedAsTheConnectionIsRenewed();
    void failedContactListStillLetsTextsGo_data();
    void failedContactListStillLetsTextsGo();
    void nothingOfAnEndedAccountGoesOnToTheNext_data();
    void nothingOfAnEndedAccountGoesOnToTheNext();

private:
    NetworkManager &manager() { return bed->manager(); }
    // The own user as a completed log-in leaves it (a connection without a session forgets it).
    void restoreOwnUser();
    // The peer's device connected and bound, again after the server dropped it.
    StandInPeer &peerDevice();
    // An own message row of the chat at Sending, as an earlier connection or run left it.
    QSharedPointer<Message> ownRow(const QByteArray &text);
    // A backlog of such rows, "left unsent 0" on; texts gets their texts.
    QList<QSharedPointer<Message>> backlogOf(int count, QList<QByteArray> *texts = nullptr);
    // Another chat with the peer (a group), known to the client; its id is above the others'.
    QSharedPointer<Chat> otherChat();
    // Typed into the chat: the message the chat made and drew.
    QSharedPointer<Message> type(const QByteArray &text);
    // Typed and sent, with its server id as the window's copy gets it; null when no reply came.
    QSharedPointer<Message> typeAndWait(const QByteArray &text);
    // After a drop: connected again, bound and signed in, the store open as a log-in leaves it.
    bool signInAgain();
    // Typed and taken into a send the server ends the connection at (after it took the message,
    // or before it read it): the reply is lost, the row stays at Sending.
    QSharedPointer<Message> typeAndLoseTheReply(const QByteArray &text,
                                                FaultControl::Phase phase = FaultControl::Phase::After);
    // Signed in again after a lost reply, the chat's newest id as the next contact list gives
    // it; restarted: as a new run, whose outbox knows nothing of the sends (the rows come from
    // the store), with the device's key to read the history.
    bool comeBack(bool restarted);
    // The ids of the chat's messages the server holds, oldest first.
    QList<quint64> serverHolds();
    // The account's other device: its messages in the server's history, and its connection.
    ScriptedPeer &otherDevice();
    StandInPeer &otherDeviceConnection();
    // The server numbers client message ids per account, and the other device took number.
    void otherDeviceTookNumber(quint64 number, quint64 serverId);
    // The server answers the first times requests of the action with an error; the count left
    // (below 0 once every refusal is used).
    std::shared_ptr<std::atomic<int>> refuseFirst(const char *action, int times);
    // Returns once every reply the server sent before now has been handled.
    void drainReplies();
    // From now on the stand-in takes every send and keeps its answer back for handAnswers.
    std::shared_ptr<HeldAnswers> holdAnswers();
    // Once the stand-in holds the answers of every request on its way, hands the client the
    // first most of them in one turn, as one read of the socket brings a burst; false when
    // they did not come.
    bool handAnswers(HeldAnswers &held, int most = std::numeric_limits<int>::max());
    // Hands the held answers over burst after burst until the outbox holds nothing; the bursts,
    // -1 when the answers did not come.
    int drainInBursts(HeldAnswers &held);
    int requestsFor(const char *action, const char *member, qint64 value);
    // The chat's messages as the peer's device reads them from the server's history, in the
    // order of their server ids.
    QList<QByteArray> peerReadsHistory();
    // The contact list as the server gives it: the chat with the peer, whose device key is
    // signed with its signing key.
    QJsonObject contactList();

    std::unique_ptr<ProtocolTestBed> bed;
    StoreFixture fixture;
    std::unique_ptr<ScriptedPeer> reader;
    std::unique_ptr<StandInPeer> peer;
    std::unique_ptr<ScriptedPeer> ownOther;
    std::unique_ptr<StandInPeer> ownOtherConnection;
    QSharedPointer<User> contact;
    QSharedPointer<Chat> talk;
    quint32 serverChat = 0;
};

void TestOutbox::initTestCase()
{
    QVERIFY(!TestSupport::rsaKeyPair().publicPem.isEmpty());
    reader = std::make_unique<ScriptedPeer>(peerId, peerDeviceId);
    QVERIFY(!reader->devicePublicPem().isEmpty());
}

void TestOutbox::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    QVERIFY(fixture.open());
    QVERIFY(bed->bindManager(myId, myDevice));
    restoreOwnUser();
    serverChat = bed->createServerChat({myId, peerId});
    contact.reset(new User);
    contact->setId(peerId);
    contact->setKeys({{peerDeviceId, QString::fromLatin1(reader->devicePublicPem())}});
    talk.reset(new Chat);
    talk->setId(serverChat);
    talk->setStatus(Chat::Active);
    talk->addParticipant(contact);
    Probe::addKnownChat(manager(), talk);
    Probe::completeLogIn(manager());
}

void TestOutbox::cleanup()
{
    talk.clear();
    contact.clear();
    peer.reset();
    ownOtherConnection.reset();
    bed.reset();
    fixture.reset();
    User::clearMyUser();
}

void TestOutbox::restoreOwnUser()
{
    const QString pem = QString::fromLatin1(TestSupport::rsaKeyPair().publicPem);
    User::setMyId(myId);
    User::setMyDeviceId(myDevice);
    User::setMyPublicKey(pem);
}

StandInPeer &TestOutbox::peerDevice()
{
    if (!peer || peer->request({{"action", "echo"}, {"payload", 1}}, 2000).isEmpty()) {
        peer = std::make_unique<StandInPeer>();
        if (peer->connectTo(bed->server().port()))
            peer->request({{"action", "bind"}, {"user_id", int(peerId)}, {"device_id", int(peerDeviceId)}});
    }
    return *peer;
}

QSharedPointer<Message> TestOutbox::ownRow(const QByteArray &text)
{
    Message *m = fixture.store()->createNewMessage(serverChat, text, QDateTime::currentMSecsSinceEpoch(),
                                                   Message::Sending, 0, 0, 0.0f, myId);
    return QSharedPointer<Message>(m, Utils::deleteLaterDeleter);
}

QList<QSharedPointer<Message>> TestOutbox::backlogOf(int count, QList<QByteArray> *texts)
{
    QList<QSharedPointer<Message>> rows;
    for (int i = 0; i < count; ++i) {
        const QByteArray text = "left unsent " + QByteArray::number(i);
        rows.append(ownRow(text));
        if (texts)
            texts->append(text);
    }
    return rows;
}

QSharedPointer<Chat> TestOutbox::otherChat()
{
    QSharedPointer<Chat> chat(new Chat);
    chat->setId(bed->createServerChat({myId, peerId}, true));
    chat->setStatus(Chat::Active);
    chat->addParticipant(contact);
    Probe::addKnownChat(manager(), chat);
    return chat;
}

QSharedPointer<Message> TestOutbox::type(const QByteArray &text)
{
    QSharedPointer<Message> made;
    const QMetaObject::Connection drawn = connect(talk.data(), &Chat::messageReceived, this,
                                                  [&made](const QSharedPointer<Message> &m) { made = m; });
    const bool taken = talk->sendTextAsync(text);
    disconnect(drawn);
    return taken ? made : QSharedPointer<Message>();
}

QSharedPointer<Message> TestOutbox::typeAndWait(const QByteArray &text)
{
    const QSharedPointer<Message> m = type(text);
    if (!m || !QTest::qWaitFor([&] { return byLocalId("server_msg_id", m->getUniqueId()).toULongLong() != 0; }, 10000))
        return QSharedPointer<Message>();
    m->setServerId(byLocalId("server_msg_id", m->getUniqueId()).toULongLong());
    return m;
}

bool TestOutbox::signInAgain()
{
    if (!manager().isConnected()) {
        manager().reconnectToServer();
        if (!bed->waitConnected())
            return false;
    }
    // The log-in opens the account database the lost connection closed.
    if (!fixture.openDatabase())
        return false;
    restoreOwnUser();
    if (!bed->bindManager(myId, myDevice))
        return false;
    Probe::completeLogIn(manager());
    return true;
}

QSharedPointer<Message> TestOutbox::typeAndLoseTheReply(const QByteArray &text, FaultControl::Phase phase)
{
    QSignalSpy disconnected(&manager(), &NetworkManager::disconnected);
    if (!FaultControl::dropAt(bed->server(), "send_message", phase))
        return QSharedPointer<Message>();
    const QSharedPointer<Message> m = type(text);
    if (!m || !QTest::qWaitFor([&] { return !disconnected.isEmpty(); }, 10000) || m->getStatus() != Message::Sending)
        return QSharedPointer<Message>();
    return m;
}

bool TestOutbox::comeBack(bool restarted)
{
    const QList<quint64> held = serverHolds();
    talk->setNewestServerId(held.isEmpty() ? 0 : held.last());
    if (restarted)
        manager().context().outbox->clear();
    if (!signInAgain())
        return false;
    Probe::setRsaKey(manager(), TestSupport::rsaPrivateKey());
    return true;
}

QList<quint64> TestOutbox::serverHolds()
{
    QList<quint64> held;
    bed->server().runInServerThread([&] { held = bed->server().state().part<HistoryStore>().messageIds(serverChat); });
    return held;
}

ScriptedPeer &TestOutbox::otherDevice()
{
    if (!ownOther) {
        ownOther = std::make_unique<ScriptedPeer>(myId, myDevice + 1);
        ownOther->setRecipientKey(TestSupport::rsaKeyPair().publicPem);
    }
    return *ownOther;
}

StandInPeer &TestOutbox::otherDeviceConnection()
{
    if (!ownOtherConnection) {
        ownOtherConnection = std::make_unique<StandInPeer>();
        if (ownOtherConnection->connectTo(bed->server().port()))
            ownOtherConnection->request({{"action", "bind"}, {"user_id", int(myId)}, {"device_id", int(myDevice + 1)}});
    }
    return *ownOtherConnection;
}

void TestOutbox::otherDeviceTookNumber(quint64 number, quint64 serverId)
{
    bed->server().runInServerThread([&] {
        bed->server().state().part<MessageRegistry>().setNumberedPerAccount(true);
        bed->server().state().part<MessageRegistry>().noteSent(myId, myDevice + 1, number, serverId);
    });
}

std::shared_ptr<std::atomic<int>> TestOutbox::refuseFirst(const char *action, int times)
{
    TestServer &server = bed->server();
    const auto refusals = std::make_shared<std::atomic<int>>(times);
    const TestServer::ActionHandler handler = server.actionHandler(action);
    server.registerAction(action, server.actionAccess(action),
                          [refusals, handler](RequestContext &context, const QJsonObject &request) {
                              if (refusals->fetch_sub(1) > 0)
                                  return TestServer::errorReply("internal_error");
                              return handler(context, request);
                          });
    return refusals;
}

void TestOutbox::drainReplies()
{
    // One connection keeps the order: once this reply is handled, so is every earlier one.
    bool echoed = false;
    bed->sendAndWait(QJsonObject{{"action", "echo"}, {"payload", 1}}, [&echoed](const QJsonObject &) { echoed = true; });
    QTRY_VERIFY(echoed);
}

std::shared_ptr<HeldAnswers> TestOutbox::holdAnswers()
{
    TestServer &server = bed->server();
    const auto held = std::make_shared<HeldAnswers>();
    const TestServer::ActionHandler handler = server.actionHandler("send_message");
    server.registerAction("send_message", server.actionAccess("send_message"),
                          [held, handler](RequestContext &context, const QJsonObject &request) {
                              QJsonObject answer = handler(context, request);
                              answer.insert("request_id", request.value("request_id"));
                              QMutexLocker lock(&held->mutex);
                              held->answers.append(answer);
                              return QJsonObject();
                          });
    return held;
}

bool TestOutbox::handAnswers(HeldAnswers &held, int most)
{
    const auto allHeld = [&] {
        const int onTheirWay = Probe::pendingReplies(manager());
        return onTheirWay > 0 && held.size() == onTheirWay;
    };
    if (!QTest::qWaitFor(allHeld, 10000))
        return false;
    QList<QJsonObject> burst;
    {
        QMutexLocker lock(&held.mutex);
        burst = held.answers.mid(0, most);
        held.answers = held.answers.mid(burst.size());
    }
    for (const QJsonObject &answer : qAsConst(burst))
        manager().context().replyReceived(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
    return true;
}

int TestOutbox::drainInBursts(HeldAnswers &held)
{
    int bursts = 0;
    while (manager().context().outbox->size() > 0) {
        if (!handAnswers(held))
            return -1;
        ++bursts;
    }
    return bursts;
}

int TestOutbox::requestsFor(const char *action, const char *member, qint64 value)
{
    int count = 0;
    for (const QJsonObject &request : bed->server().log().requests(QLatin1String(action)))
        count += request.value(QLatin1String(member)).toVariant().toLongLong() == value;
    return count;
}

QList<QByteArray> TestOutbox::peerReadsHistory()
{
    const QJsonObject page = peerDevice().request({{"action", "get_history"}, {"chat_id", int(serverChat)},
                                                   {"relative_to", 0}, {"position", "below"}, {"amount", 300},
                                                   {"put_keys_separately", true}});
    const QJsonObject keys = page.value("keys").toObject();
    QMap<quint64, QByteArray> byId;
    for (const QJsonValue value : page.value("messages").toArray()) {
        const QJsonObject kept = value.toObject();
        const QString wrap = keys.value(kept.value("key_id").toVariant().toString()).toString();
        byId.insert(quint64(kept.value("id").toDouble()), reader->read(QJsonObject{{"text", kept.value("text")}, {"key", wrap}}));
    }
    return byId.values();
}

QJsonObject TestOutbox::contactList()
{
    const QJsonObject keys = reader->keysUpdate();
    const QJsonObject peerEntry{{"login", "peer"},
                                {"signing_key", keys.value("signing_key")},
                                {"public_keys", QJsonObject{{QString::number(peerDeviceId), keys.value("public_key")}}},
                                {"public_key_signatures",
                                 QJsonObject{{QString::number(peerDeviceId), keys.value("public_key_signature")}}}};
    const QJsonObject chat{{"is_group", false}, {"status", "active"},
                           {"chat_participant_ids", QJsonArray{int(myId), int(peerId)}}};
    return QJsonObject{{"event", "contacts_got"},
                       {"contacts", QJsonObject{{QString::number(serverChat), chat}}},
                       {"chat_participants", QJsonObject{{QString::number(peerId), peerEntry}}}};
}

void TestOutbox::waitsForTheCompletedLogIn_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("connected, no log-in yet") << int(LoginState::Connected);
    // A reply succeeded, then the log-in failed (its keys), or a later one is under way.
    QTest::newRow("log-in not completed") << int(LoginState::Authorized);
}

// Until a log-in completes on the connection nothing the user writes leaves: a text stays at
// Sending and an edit waits (the latest one per message), also through a contact list's
// follow-ups; once it completes each goes once, the earlier unsent ones first.
void TestOutbox::waitsForTheCompletedLogIn()
{
    QFETCH(int, state);
    const QSharedPointer<Message> said = typeAndWait("said before");
    QVERIFY(said);
    Probe::setLoginState(manager(), LoginState(state));
    QVERIFY(!manager().isSignedIn());

    const QSharedPointer<Message> left = ownRow("left unsent by an earlier connection");
    const QSharedPointer<Message> typed = type("typed meanwhile");
    QVERIFY(typed);
    talk->editMessage("a first edit", said);
    talk->editMessage("the edit that counts", said);
    manager().context().contacts->contactListFollowUps();
    drainReplies();
    QCOMPARE(bed->server().log().requests("send_message").size(), 1);
    QCOMPARE(bed->server().log().requests("edit_message").size(), 0);
    QCOMPARE(byLocalId("status", typed->getUniqueId()).toInt(), int(Message::Sending));
    QCOMPARE(int(typed->getStatus()), int(Message::Sending));
    QCOMPARE(said->getText(), QByteArray("said before"));

    Probe::completeLogIn(manager());
    QTRY_COMPARE_WITH_TIMEOUT(peerReadsHistory(),
                              (QList<QByteArray>{"the edit that counts", "left unsent by an earlier connection",
                                                 "typed meanwhile"}),
                              10000);
    drainReplies();
    QCOMPARE(requestsFor("send_message", "client_message_id", qint64(left->getUniqueId())), 1);
    QCOMPARE(requestsFor("send_message", "client_message_id", qint64(typed->getUniqueId())), 1);
    QCOMPARE(bed->server().log().requests("edit_message").size(), 1);
    QCOMPARE(said->getText(), QByteArray("the edit that counts"));
}

// The log-in has completed but its contact list is not in: a text typed now waits behind the
// messages an earlier connection left unsent, which go first once the list is in.
void TestOutbox::writtenAfterTheLogInWaitsBehindTheUnsent()
{
    Probe::setLoginState(manager(), LoginState::Connected);
    const QSharedPointer<Message> left = ownRow("left unsent");
    Probe::setLoginState(manager(), LoginState::SignedIn);
    const QSharedPointer<Message> typed = type("typed as the log-in completed");
    QVERIFY(typed);
    drainReplies();
    QCOMPARE(requestsFor("send_message", "client_message_id", qint64(typed->getUniqueId())), 0);

    manager().context().contacts->contactListFollowUps();
    QTRY_COMPARE_WITH_TIMEOUT(peerReadsHistory(), (QList<QByteArray>{"left unsent", "typed as the log-in completed"}), 10000);
    drainReplies();
    QVERIFY(byLocalId("server_msg_id", left->getUniqueId()).toULongLong()
            < byLocalId("server_msg_id", typed->getUniqueId()).toULongLong());
}

// Every road that hands a message over again while it is on its way (the chat's send, an
// upload's end, the follow-ups, a copy read from the store) finds it there; once it has its
// server id, none sends it again, a later log-in's neither.
void TestOutbox::onceAndNeverWithAServerId()
{
    const QSharedPointer<Message> m = ownRow("typed as the session came back");
    talk->sendMessage(m);
    // A copy of the row as the store hands it out, another object of the same message.
    const auto copy = [&] {
        QSharedPointer<Message> other(new Message(m->getUniqueId()), Utils::deleteLaterDeleter);
        other->setChatId(serverChat);
        other->setFromId(myId);
        other->setText(m->getText());
        return other;
    };
    const auto everyRoad = [&] {
        talk->sendMessage(m);
        manager().sendMessage(copy());
        manager().context().contacts->contactListFollowUps();
        Probe::completeLogIn(manager());
    };
    everyRoad();
    const QSharedPointer<Message> later = type("later");
    QVERIFY(later);
    QTRY_VERIFY_WITH_TIMEOUT(byLocalId("server_msg_id", later->getUniqueId()).toULongLong() != 0, 10000);
    QCOMPARE(requestsFor("send_message", "client_message_id", qint64(m->getUniqueId())), 1);

    everyRoad();
    drainReplies();
    QCOMPARE(requestsFor("send_message", "client_message_id", qint64(m->getUniqueId())), 1);
    QCOMPARE(peerReadsHistory(), (QList<QByteArray>{"typed as the session came back", "later"}));
}

void TestOutbox::sentAgainAfterALostReply_data()
{
    QTest::addColumn<int>("phase");
    // The new-history check of the log-in stored the server's copy as a row of its own.
    QTest::addColumn<bool>("copyStored");
    // The client started again: nothing of the sends is known, the row comes from the store.
    QTest::addColumn<bool>("restarted");
    QTest::newRow("lost before the server took it") << int(FaultControl::Phase::Before) << false << false;
    QTest::newRow("lost after the server took it") << int(FaultControl::Phase::After) << false << false;
    QTest::newRow("taken, the history stored the copy") << int(FaultControl::Phase::After) << true << false;
    QTest::newRow("taken, then the client started again") << int(FaultControl::Phase::After) << false << true;
}

// The connection ends before the send's reply: after the next log-in the message goes again,
// and the server ends up holding it once, whether it had taken the first copy or not. Refused
// as sent already, the row takes the server's copy's id in place: the same row at Sent, which
// the chat window marks where it stands, and nothing removed.
void TestOutbox::sentAgainAfterALostReply()
{
    QFETCH(int, phase);
    QFETCH(bool, copyStored);
    QFETCH(bool, restarted);
    const QSharedPointer<Message> m = typeAndLoseTheReply("its reply was lost", FaultControl::Phase(phase));
    QVERIFY(m);
    const quint64 localId = m->getUniqueId();
    const QList<quint64> held = serverHolds();
    QSignalSpy deleted(m.data(), &Message::deleteMe);
    QSignalSpy renumbered(m.data(), &Message::localIdRenewed);
    QSignalSpy serverIds(talk.data(), &Chat::messageServerIdReceived);
    QSignalSpy removed(talk.data(), &Chat::messagesRemoved);

    QVERIFY(comeBack(restarted));
    if (copyStored) {
        delete fixture.store()->createNewMessage(serverChat, "its reply was lost", QDateTime::currentMSecsSinceEpoch(),
                                                 Message::Sent, held.last(), 0, 0.0f, myId);
    }
    QTRY_COMPARE_WITH_TIMEOUT(requestsFor("send_message", "client_message_id", qint64(localId)), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(byLocalId("server_msg_id", localId).toULongLong() != 0, 10000);
    drainReplies();
    QCOMPARE(peerReadsHistory(), QList<QByteArray>{"its reply was lost"});
    QCOMPARE(bed->server().log().requests("send_message").size(), 2);
    QCOMPARE(byLocalId("status", localId).toInt(), int(Message::Sent));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM messages")).toInt(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(deleted.count(), 0);
    QCOMPARE(renumbered.count(), 0);
    QCOMPARE(serverIds.count(), 1);
    QCOMPARE(serverIds.first().at(0).toULongLong(), localId);
    if (FaultControl::Phase(phase) == FaultControl::Phase::Before)
        return;
    QCOMPARE(held.size(), 1);
    QCOMPARE(byLocalId("server_msg_id", localId).toULongLong(), held.last());
    QCOMPARE(serverIds.first().at(1).toULongLong(), held.last());
    // A copy the history stored gives way to the row, and the window hears of it first.
    QCOMPARE(removed.count(), copyStored ? 1 : 0);
    QVERIFY(bed->server().log().requests("get_history").size() >= 1);
}

// Refused as sent already on its first send, the number was another device's (a server that
// numbers per account): the row takes a new local id above every one used, its bubble follows,
// and it goes again.
void TestOutbox::firstSendRefusedGoesUnderANewNumber()
{
    // Another device of the account took this device's next number.
    const QSharedPointer<Message> probe = ownRow("a number to learn the next one by");
    const quint64 next = probe->getUniqueId() + 1;
    fixture.store()->removeMessageByLocalId(probe->getUniqueId());
    bed->server().runInServerThread([&] {
        bed->server().state().part<MessageRegistry>().setNumberedPerAccount(true);
        bed->server().state().part<MessageRegistry>().noteSent(myId, myDevice + 1, next, 999);
    });
    QSignalSpy serverIds(talk.data(), &Chat::messageServerIdReceived);
    const QSharedPointer<Message> m = type("typed on this device");
    QVERIFY(m);
    QCOMPARE(m->getUniqueId(), next);
    QSignalSpy renumbered(m.data(), &Message::localIdRenewed);
    QSignalSpy deleted(m.data(), &Message::deleteMe);
    QTRY_VERIFY_WITH_TIMEOUT(byLocalId("server_msg_id", m->getUniqueId()).toULongLong() != 0, 10000);
    QVERIFY(m->getUniqueId() > next);
    QCOMPARE(renumbered.count(), 1);
    QCOMPARE(renumbered.first().at(0).toULongLong(), next);
    QVERIFY(!byLocalId("id", next).isValid());
    QCOMPARE(byLocalId("status", m->getUniqueId()).toInt(), int(Message::Sent));
    QCOMPARE(requestsFor("send_message", "client_message_id", qint64(next)), 1);
    QCOMPARE(requestsFor("send_message", "client_message_id", qint64(m->getUniqueId())), 1);
    // No look-up: a first send cannot have been taken before.
    QCOMPARE(bed->server().log().requests("get_history").size(), 0);
    QCOMPARE(peerReadsHistory(), QList<QByteArray>{"typed on this device"});
    QCoreApplication::processEvents();
    QCOMPARE(deleted.count(), 0);
    QCOMPARE(serverIds.count(), 1);
    QCOMPARE(serverIds.first().at(0).toULongLong(), m->getUniqueId());
}

// Refused on its first send (another device took the number, a server that numbers per
// account), a text goes again under a new number in its place: before a text typed after it
// that waited for the log-in meanwhile.
void TestOutbox::renumberedFirstSendKeepsItsPlace()
{
    const QSharedPointer<Message> probe = ownRow("a number to learn the next one by");
    const quint64 next = probe->getUniqueId() + 1;
    fixture.store()->removeMessageByLocalId(probe->getUniqueId());
    otherDeviceTookNumber(next, 999);
    const QSharedPointer<Message> first = type("typed first");
    QVERIFY(first);
    QCOMPARE(first->getUniqueId(), next);
    QSignalSpy renumbered(first.data(), &Message::localIdRenewed);
    // A new log-in begins: what is typed now waits, the first one's answer still comes.
    Probe::setLoginState(manager(), LoginState::Authorized);
    const QSharedPointer<Message> second = type("typed second");
    QVERIFY(second);
    QTRY_COMPARE_WITH_TIMEOUT(renumbered.count(), 1, 10000);
    QVERIFY(first->getUniqueId() > second->getUniqueId());

    Probe::completeLogIn(manager());
    QTRY_VERIFY_WITH_TIMEOUT(byLocalId("server_msg_id", second->getUniqueId()).toULongLong() != 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(byLocalId("server_msg_id", first->getUniqueId()).toULongLong() != 0, 10000);
    QCOMPARE(peerReadsHistory(), (QList<QByteArray>{"typed first", "typed second"}));
}

void TestOutbox::copyKnownByWhatWasSent_data()
{
    QTest::addColumn<bool>("byOtherDevice");
    QTest::newRow("the same text typed twice, the first answered") << false;
    QTest::newRow("the other device's equal text just before") << true;
}

// The server took a text and the reply was lost; the client starts again. Refused as sent
// already, the row takes the id of the very message it sent, known by its encrypted text:
// never that of an equal text of this device answered before, nor of the account's other
// device, and no other row gives way.
void TestOutbox::copyKnownByWhatWasSent()
{
    QFETCH(bool, byOtherDevice);
    QSharedPointer<Message> earlier;
    if (!byOtherDevice) {
        earlier = typeAndWait("ok");
        QVERIFY(earlier);
    }
    // Made while a log-in is under way; the other device's text reaches the server first.
    Probe::setLoginState(manager(), LoginState::Authorized);
    const QSharedPointer<Message> m = type("ok");
    QVERIFY(m);
    const quint64 othersId = byOtherDevice ? otherDevice().store(bed->server(), serverChat, "ok") : 0;
    QSignalSpy disconnected(&manager(), &NetworkManager::disconnected);
    QVERIFY(FaultControl::dropAt(bed->server(), "send_message", FaultControl::Phase::After));
    Probe::completeLogIn(manager());
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 10000);
    const quint64 copyId = serverHolds().last();

    QVERIFY(comeBack(true));
    QTRY_VERIFY_WITH_TIMEOUT(byLocalId("server_msg_id", m->getUniqueId()).toULongLong() != 0, 10000);
    drainReplies();
    QCOMPARE(byLocalId("server_msg_id", m->getUniqueId()).toULongLong(), copyId);
    QCOMPARE(byLocalId("status", m->getUniqueId()).toInt(), int(Message::Sent));
    if (earlier)
        QCOMPARE(byLocalId("server_msg_id", earlier->getUniqueId()).toULongLong(), earlier->getServerId(true));
    else
        QVERIFY(othersId != copyId);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM messages WHERE server_msg_id IS NOT NULL")).toInt(),
             byOtherDevice ? 1 : 2);
    // The other device's text is wrapped for this device alone here: the contact reads this one's.
    QCOMPARE(serverHolds().size(), 2);
    QCOMPARE(peerReadsHistory().count("ok"), byOtherDevice ? 1 : 2);
    QCOMPARE(requestsFor("send_message", "client_message_id", qint64(m->getUniqueId())), 2);
}

void TestOutbox::numberTakenByAnotherDeviceShowsNotSent_data()
{
    QTest::addColumn<bool>("restarted");
    // What the other device deleted for everyone meanwhile.
    QTest::addColumn<QString>("deleted");
    QTest::newRow("in the same run") << false << QString();
    QTest::newRow("after a restart") << true << QString();
    QTest::newRow("another text deleted meanwhile") << false << "another";
    QTest::newRow("the equal text deleted meanwhile, and a restart") << true << "ok";
}

// A server that numbers per account: a text's send never reached it, and the account's other
// device took its number meanwhile, with an equal text. Sent again, it is refused as sent
// already, and no copy of it is in the history. The client cannot tell this from a copy the
// server lost or that was deleted since, so it neither drops the text nor sends it twice: the
// row stays, marked not sent, for the user to send again. What anyone deleted meanwhile says
// nothing of this row's copy.
void TestOutbox::numberTakenByAnotherDeviceShowsNotSent()
{
    QFETCH(bool, restarted);
    QFETCH(QString, deleted);
    const QSharedPointer<Message> m = typeAndLoseTheReply("ok", FaultControl::Phase::Before);
    QVERIFY(m);
    const quint64 localId = m->getUniqueId();
    const quint64 othersId = otherDevice().store(bed->server(), serverChat, "ok");
    otherDeviceTookNumber(localId, othersId);
    QList<quint64> held{othersId};
    if (!deleted.isEmpty()) {
        const quint64 gone = deleted == "ok" ? othersId : otherDevice().store(bed->server(), serverChat, "another");
        // As the server deletes a message for everyone: out of the history, into the chat's events.
        bed->server().runInServerThread([&] {
            bed->server().state().part<MessageEventLog>().remove(bed->server().state(), serverChat, gone);
        });
        held.removeOne(gone);
    }
    QSignalSpy failed(talk.data(), &Chat::messageError);
    QSignalSpy removed(m.data(), &Message::deleteMe);

    QVERIFY(comeBack(restarted));
    QTRY_COMPARE_WITH_TIMEOUT(byLocalId("status", localId).toInt(), int(Message::Error), 10000);
    drainReplies();
    QVERIFY(!byLocalId("server_msg_id", localId).isValid());
    QCOMPARE(byLocalId("text", localId).isValid(), true);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toULongLong(), localId);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(bed->server().log().requests("send_message").size(), 2);
    QCOMPARE(serverHolds(), held);
    QCOMPARE(manager().context().outbox->size(), 0);
}

// The look-up for the server's copy cannot read the history (an error reply): nothing is known
// from it, so the row waits at Sending and asks again; once a read completes it takes the copy.
void TestOutbox::failedLookUpAsksAgain()
{
    TestServer &server = bed->server();
    const auto refusals = refuseFirst("get_history", 2);
    manager().context().outbox->retryFirstMs = 100;
    const QSharedPointer<Message> m = typeAndLoseTheReply("its reply was lost");
    QVERIFY(m);
    const quint64 copyId = serverHolds().last();

    QVERIFY(comeBack(false));
    QTRY_VERIFY_WITH_TIMEOUT(refusals->load() < 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(byLocalId("server_msg_id", m->getUniqueId()).toULongLong(), copyId, 10000);
    drainReplies();
    QCOMPARE(byLocalId("status", m->getUniqueId()).toInt(), int(Message::Sent));
    QCOMPARE(requestsFor("send_message", "client_message_id", qint64(m->getUniqueId())), 2);
    QCOMPARE(server.log().requests("send_message").size(), 2);
    QCOMPARE(peerReadsHistory(), QList<QByteArray>{"its reply was lost"});
}

void TestOutbox::copyDeletedForEveryoneShowsNotSent_data()
{
    QTest::addColumn<bool>("restarted");
    QTest::newRow("in the same run") << false;
    QTest::newRow("after a restart") << true;
}

// The server took a text, the reply was lost, and the account's other device deleted the
// message for everyone (the contact was told). Refused as sent already when it goes again, the
// row has no copy in the history: whether it was ever taken cannot be told. The row stays,
// shown not sent, and the text is not sent again.
void TestOutbox::copyDeletedForEveryoneShowsNotSent()
{
    QFETCH(bool, restarted);
    TestServer &server = bed->server();
    const QSharedPointer<Message> m = typeAndLoseTheReply("taken back");
    QVERIFY(m);
    const quint64 localId = m->getUniqueId();
    const quint64 copyId = serverHolds().last();
    const QJsonObject deletion = otherDeviceConnection().request(
        {{"action", "delete_messages"}, {"ids", QJsonArray{qint64(copyId)}}, {"for_everyone", true}});
    QCOMPARE(deletion.value("event").toString(), QStringLiteral("messages_deleted"));
    QSignalSpy removed(m.data(), &Message::deleteMe);
    QSignalSpy failed(talk.data(), &Chat::messageError);

    QVERIFY(comeBack(restarted));
    QTRY_COMPARE_WITH_TIMEOUT(byLocalId("status", localId).toInt(), int(Message::Error), 10000);
    drainReplies();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(removed.count(), 0);
    QVERIFY(!byLocalId("server_msg_id", localId).isValid());
    QCOMPARE(requestsFor("send_message", "client_message_id", qint64(localId)), 2);
    QCOMPARE(server.log().requests("send_message").size(), 2);
    QCOMPARE(peerReadsHistory(), QList<QByteArray>());
    QVERIFY(serverHolds().isEmpty());
    QCOMPARE(manager().context().outbox->size(), 0);
}

void TestOutbox::withdrawnBeforeItIsConfirmed_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("restarted");
    QTest::newRow("waiting for the log-in") << "waiting" << false;
    QTest::newRow("waiting for the log-in, then a restart") << "waiting" << true;
    QTest::newRow("on its way, answered") << "answered" << false;
    QTest::newRow("on its way, taken, the reply lost") << "taken" << false;
    QTest::newRow("on its way, taken, the reply lost, a restart") << "taken" << true;
    QTest::newRow("on its way, lost before the server read it") << "lost" << false;
    QTest::newRow("on its way, lost before the server read it, a restart") << "lost" << true;
    QTest::newRow("its reply lost with the last connection") << "earlier" << false;
}

// The user deletes the bubble that shows the clock. The text goes nowhere: one that never went
// never goes, also after a restart; one that may have gone is never sent again, and the copy
// the server took, once known by the send's answer or a look-up, is deleted for everyone. The
// window drops the bubble at once; the row never comes back, and the contact ends up without
// the text.
void TestOutbox::withdrawnBeforeItIsConfirmed()
{
    QFETCH(QString, when);
    QFETCH(bool, restarted);
    TestServer &server = bed->server();
    QSharedPointer<Message> m;
    QSignalSpy disconnected(&manager(), &NetworkManager::disconnected);
    if (when == "waiting") {
        Probe::setLoginState(manager(), LoginState::Authorized);
        m = type("never goes");
    } else if (when == "earlier") {
        m = typeAndLoseTheReply("taken, its reply lost");
        // The next log-in has opened the account database; the rows are not taken up yet.
        QVERIFY(fixture.openDatabase());
    } else {
        if (when != "answered")
            QVERIFY(FaultControl::dropAt(server, "send_message",
                                         when == "taken" ? FaultControl::Phase::After : FaultControl::Phase::Before));
        m = type("deleted at the clock");
    }
    QVERIFY(m);
    const quint64 localId = m->getUniqueId();
    QSignalSpy removed(m.data(), &Message::deleteMe);
    talk->withdrawMessage(m);
    QTRY_COMPARE(removed.count(), 1);
    QVERIFY(!byLocalId("id", localId).isValid());

    if (when == "waiting") {
        if (restarted)
            manager().context().outbox->clear();
        Probe::completeLogIn(manager());
    } else if (when == "earlier") {
        QVERIFY(comeBack(false));
    } else if (when != "answered") {
        QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 10000);
        QVERIFY(comeBack(restarted));
    }
    QTRY_COMPARE_WITH_TIMEOUT(StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM message_deletions")).toInt(), 0,
                              10000);
    drainReplies();
    const bool taken = when != "waiting" && when != "lost";
    QCOMPARE(server.log().requests("send_message").size(), when == "waiting" ? 0 : 1);
    QCOMPARE(server.log().requests("delete_messages").size(), taken ? 1 : 0);
    QVERIFY(serverHolds().isEmpty());
    QCOMPARE(peerReadsHistory(), QList<QByteArray>());
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM messages")).toInt(), 0);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(manager().context().outbox->size(), 0);
}

// A copy whose deletion for everyone is still to go (the server refused it once) is not stored
// by a history page meanwhile: it does not come back into the chat. The next log-in deletes it.
void TestOutbox::aCopyBeingDeletedDoesNotComeBack()
{
    TestServer &server = bed->server();
    refuseFirst("delete_messages", 1);
    QSignalSpy disconnected(&manager(), &NetworkManager::disconnected);
    QVERIFY(FaultControl::dropAt(server, "send_message", FaultControl::Phase::After));
    const QSharedPointer<Message> m = type("deleted at the clock");
    QVERIFY(m);
    talk->withdrawMessage(m);
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 10000);
    const quint64 copyId = serverHolds().last();

    QVERIFY(comeBack(false));
    QTRY_COMPARE_WITH_TIMEOUT(server.log().requests("delete_messages").size(), 1, 10000);
    drainReplies();
    const int pages = server.log().requests("get_history").size();
    talk->checkNewHistory();
    QTRY_VERIFY_WITH_TIMEOUT(server.log().requests("get_history").size() > pages, 10000);
    drainReplies();
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM messages")).toInt(), 0);
    QCOMPARE(serverHolds(), QList<quint64>{copyId});

    Probe::completeLogIn(manager());
    QTRY_VERIFY_WITH_TIMEOUT(serverHolds().isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM message_deletions")).toInt(), 0,
                              10000);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM messages")).toInt(), 0);
    QCOMPARE(server.log().requests("send_message").size(), 1);
}

void TestOutbox::foundCopyTakesItsStatus_data()
{
    QTest::addColumn<QString>("mark");
    QTest::addColumn<int>("status");
    QTest::newRow("delivered") << "set_messages_delivered" << int(Message::Delivered);
    QTest::newRow("read") << "set_messages_read" << int(Message::Read);
}

// The reply was lost, and the contact's device has the message meanwhile. The row that takes the
// server's copy's id takes the status the copy has reached, in the store and in the window.
void TestOutbox::foundCopyTakesItsStatus()
{
    QFETCH(QString, mark);
    QFETCH(int, status);
    const QSharedPointer<Message> m = typeAndLoseTheReply("read while the reply was lost");
    QVERIFY(m);
    const quint64 copyId = serverHolds().last();
    const QJsonObject marked = peerDevice().request(
        {{"action", mark}, {"chat_id", int(serverChat)}, {"ids", QJsonArray{qint64(copyId)}}});
    QVERIFY(!marked.isEmpty() && marked.value("event").toString() != QLatin1String("error"));
    QSignalSpy statuses(talk.data(), &Chat::messagesStatusChanged);

    QVERIFY(comeBack(false));
    QTRY_COMPARE_WITH_TIMEOUT(byLocalId("server_msg_id", m->getUniqueId()).toULongLong(), copyId, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(byLocalId("status", m->getUniqueId()).toInt(), status, 10000);
    QTRY_VERIFY(!statuses.isEmpty());
    const auto shown = statuses.last().at(0).value<QMap<quint64, Message::Status>>();
    QCOMPARE(int(shown.value(copyId)), status);
}

void TestOutbox::aMarkBeforeTheIdWriteIsKept_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("status");
    // Another message's delivery mark came first in the turn: the marks' write was asked for
    // before the answers' write.
    QTest::addColumn<bool>("behindAMark");
    QTest::newRow("delivered") << "messages_delivered" << int(Message::Delivered) << false;
    QTest::newRow("read") << "messages_read" << int(Message::Read) << false;
    QTest::newRow("delivered, behind another message's mark") << "messages_delivered" << int(Message::Delivered) << true;
}

// The answers of sends are written together on the next turn of the event loop; a delivery or
// read mark pushed right after an answer (the contact's device was quick) comes before that
// write and is applied by server id. The row gets the mark all the same, in the store and in
// the window, also when the marks' write comes first in the turn.
void TestOutbox::aMarkBeforeTheIdWriteIsKept()
{
    QFETCH(QString, event);
    QFETCH(int, status);
    QFETCH(bool, behindAMark);
    const QSharedPointer<Message> earlier = ownRow("answered and marked before");
    constexpr quint64 earlierId = 4241;
    QVERIFY(fixture.store()->setMessageServerId(earlier->getUniqueId(), earlierId));
    const QSharedPointer<Message> m = ownRow("answered and marked at once");
    constexpr quint64 serverId = 4242;
    QMap<quint64, Message::Status> shown;
    connect(talk.data(), &Chat::messagesStatusChanged, this,
            [&shown](const QMap<quint64, Message::Status> &statuses) { shown.insert(statuses); });
    const auto mark = [&](quint64 id) {
        Probe::dispatch(manager(), {{"event", event}, {"chat_id", int(serverChat)}, {"ids", QJsonArray{qint64(id)}}});
    };
    if (behindAMark)
        mark(earlierId);
    manager().context().messages->onMessageSent(
        {{"event", "message_sent"}, {"id", qint64(serverId)}, {"chat_id", int(serverChat)}}, m);
    mark(serverId);
    QCoreApplication::processEvents();
    QCOMPARE(byLocalId("server_msg_id", m->getUniqueId()).toULongLong(), serverId);
    QCOMPARE(byLocalId("status", m->getUniqueId()).toInt(), status);
    QCOMPARE(int(shown.value(serverId)), status);
    if (behindAMark)
        QCOMPARE(byLocalId("status", earlier->getUniqueId()).toInt(), status);
}

// An edit leaves only when it changes what the server holds: the same text sends nothing, a
// later edit replaces one that has not left, one back to the text drops it. The message keeps
// its text until the server has taken the edit.
void TestOutbox::editsLeaveOnlyWhenTheyChangeSomething()
{
    const QSharedPointer<Message> m = typeAndWait("first words");
    QVERIFY(m);
    talk->editMessage("first words", m);
    Probe::setLoginState(manager(), LoginState::Authorized);
    talk->editMessage("better words", m);
    talk->editMessage("best words", m);
    QCOMPARE(m->getText(), QByteArray("first words"));
    talk->editMessage("first words", m);
    Probe::completeLogIn(manager());
    drainReplies();
    QCOMPARE(bed->server().log().requests("edit_message").size(), 0);

    talk->editMessage("better words", m);
    talk->editMessage("better words", m);
    talk->editMessage("best words", m);
    QTRY_COMPARE_WITH_TIMEOUT(StoredHistory::of(serverChat).value(m->getServerId(true)), QByteArray("best words"), 10000);
    QCOMPARE(bed->server().log().requests("edit_message").size(), 2);
    QCOMPARE(peerReadsHistory(), QList<QByteArray>{"best words"});
}

void TestOutbox::editOutlivesItsConnection_data()
{
    sentAgainAfterALostReply_data();
}

// The connection ends before the edit's reply: the edit goes again after the next log-in and
// the peer reads it; until then the message keeps its text.
void TestOutbox::editOutlivesItsConnection()
{
    QFETCH(int, phase);
    const QSharedPointer<Message> m = typeAndWait("said before");
    QVERIFY(m);
    QSignalSpy disconnected(&manager(), &NetworkManager::disconnected);
    QVERIFY(FaultControl::dropAt(bed->server(), "edit_message", FaultControl::Phase(phase)));
    talk->editMessage("said better", m);
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 10000);
    QCOMPARE(m->getText(), QByteArray("said before"));

    QVERIFY(signInAgain());
    QTRY_COMPARE_WITH_TIMEOUT(StoredHistory::of(serverChat).value(m->getServerId(true)), QByteArray("said better"), 10000);
    QCOMPARE(m->getText(), QByteArray("said better"));
    QCOMPARE(peerReadsHistory(), QList<QByteArray>{"said better"});
}

// A refused edit leaves the message as the store holds it: the same edit made again goes.
void TestOutbox::refusedEditCanBeMadeAgain()
{
    const QSharedPointer<Message> m = typeAndWait("said before");
    QVERIFY(m);
    TestServer &server = bed->server();
    const TestServer::ActionHandler handler = server.actionHandler("edit_message");
    const auto refuse = std::make_shared<std::atomic<bool>>(true);
    server.registerAction("edit_message", server.actionAccess("edit_message"),
                          [handler, refuse](RequestContext &context, const QJsonObject &request) {
                              if (refuse->exchange(false))
                                  return TestServer::errorReply("invalid_request.refused_for_the_test");
                              return handler(context, request);
                          });
    talk->editMessage("said better", m);
    QTRY_COMPARE_WITH_TIMEOUT(server.log().requests("edit_message").size(), 1, 10000);
    drainReplies();
    QCOMPARE(m->getText(), QByteArray("said before"));
    QCOMPARE(StoredHistory::of(serverChat).value(m->getServerId(true)), QByteArray("said before"));

    talk->editMessage("said better", m);
    QTRY_COMPARE_WITH_TIMEOUT(StoredHistory::of(serverChat).value(m->getServerId(true)), QByteArray("said better"), 10000);
    QCOMPARE(peerReadsHistory(), QList<QByteArray>{"said better"});
}

void TestOutbox::aBurstOfAnswersIsStoredTogether_data()
{
    QTest::addColumn<int>("refused");
    QTest::newRow("stored together") << 0;
    // A commit the disk refuses loses none of them.
    QTest::newRow("first commit refused") << 1;
}

// The answers of a backlog that arrive together are written in one transaction, not one each;
// every message gets its server id in the store and in the window, also when that
// transaction cannot be committed.
void TestOutbox::aBurstOfAnswersIsStoredTogether()
{
    QFETCH(int, refused);
    constexpr int burst = 40;
    QList<QSharedPointer<Message>> rows;
    for (int i = 0; i < burst; ++i)
        rows.append(ownRow("written while offline " + QByteArray::number(i)));
    QSignalSpy shown(talk.data(), &Chat::messageServerIdReceived);
    CommitCounter counter(refused);
    for (int i = 0; i < burst; ++i) {
        manager().context().messages->onMessageSent(QJsonObject{{"event", "message_sent"},
                                                                {"id", 500 + i},
                                                                {"chat_id", int(serverChat)},
                                                                {"lifetime", 0}},
                                                    rows[i]);
    }
    QTRY_COMPARE(shown.size(), burst);
    for (int i = 0; i < burst; ++i) {
        QCOMPARE(shown[i].at(0).toULongLong(), rows[i]->getUniqueId());
        QCOMPARE(shown[i].at(1).toULongLong(), quint64(500 + i));
        QCOMPARE(byLocalId("server_msg_id", rows[i]->getUniqueId()).toULongLong(), quint64(500 + i));
        QCOMPARE(byLocalId("status", rows[i]->getUniqueId()).toInt(), int(Message::Sent));
    }
    if (refused == 0)
        QVERIFY2(counter.commits <= 2, qPrintable(QStringLiteral("%1 commits").arg(counter.commits)));
}

// The contact's device acknowledges each message of a backlog: the marks that arrive together
// are written in one transaction too, and every row shows Delivered in the store and the window.
void TestOutbox::aBurstOfDeliveryMarksIsStoredTogether()
{
    constexpr int burst = 40;
    QList<QSharedPointer<Message>> rows;
    for (int i = 0; i < burst; ++i) {
        rows.append(ownRow("sent " + QByteArray::number(i)));
        QVERIFY(fixture.store()->setMessageServerId(rows.last()->getUniqueId(), quint64(500 + i)));
    }
    QMap<quint64, Message::Status> shown;
    connect(talk.data(), &Chat::messagesStatusChanged, this,
            [&shown](const QMap<quint64, Message::Status> &statuses) { shown.insert(statuses); });
    CommitCounter counter;
    for (int i = 0; i < burst; ++i) {
        manager().context().history->onMessagesDeliveredEvent(
            QJsonObject{{"event", "messages_delivered"}, {"chat_id", int(serverChat)}, {"ids", QJsonArray{500 + i}}});
    }
    QTRY_COMPARE(shown.size(), burst);
    for (int i = 0; i < burst; ++i) {
        QCOMPARE(shown.value(quint64(500 + i)), Message::Delivered);
        QCOMPARE(byLocalId("status", rows[i]->getUniqueId()).toInt(), int(Message::Delivered));
    }
    QVERIFY2(counter.commits <= 2, qPrintable(QStringLiteral("%1 commits").arg(counter.commits)));
}

// A backlog after a reconnection: each answer lets the outbox look only at what may go now, not
// at every message on its way (n messages cost the sending rounds n entries, not n squared),
// and a text typed to another chat meanwhile goes at once, not behind the backlog's rest.
void TestOutbox::aBacklogHoldsNoNewText()
{
    constexpr int backlog = 120;
    Probe::setLoginState(manager(), LoginState::Connected);
    QList<QByteArray> texts;
    const QList<QSharedPointer<Message>> rows = backlogOf(backlog, &texts);
    const QSharedPointer<Chat> group = otherChat();
    const Outbox &outbox = *manager().context().outbox;
    const quint64 before = outbox.entriesVisited();
    Probe::completeLogIn(manager());
    QSharedPointer<Message> typed;
    connect(group.data(), &Chat::messageReceived, this, [&typed](const QSharedPointer<Message> &m) { typed = m; });
    QVERIFY(group->sendTextAsync("typed to another chat"));
    QVERIFY(typed);
    QTRY_VERIFY_WITH_TIMEOUT(byLocalId("server_msg_id", rows.last()->getUniqueId()).toULongLong() != 0, 30000);
    drainReplies();
    QCOMPARE(outbox.size(), 0);
    QVERIFY2(outbox.entriesVisited() - before <= quint64(backlog + 1), qPrintable(QString::number(outbox.entriesVisited() - before)));
    QCOMPARE(peerReadsHistory(), texts);
    QList<qint64> sent;
    for (const QJsonObject &request : bed->server().log().requests("send_message"))
        sent.append(request.value("client_message_id").toVariant().toLongLong());
    QCOMPARE(sent.size(), backlog + 1);
    QVERIFY2(sent.indexOf(qint64(typed->getUniqueId())) < backlog / 2, qPrintable(QString::number(sent.indexOf(qint64(typed->getUniqueId())))));
}

// A backlog drains as its answers come in bursts: the answers of a burst free their places
// together and one sending round follows, with one write of what identifies its sends; not a
// round and a commit for each answer.
void TestOutbox::aBurstOfAnswersIsOneRound()
{
    constexpr int backlog = 120;
    Probe::setLoginState(manager(), LoginState::Connected);
    QList<QByteArray> texts;
    const QList<QSharedPointer<Message>> rows = backlogOf(backlog, &texts);
    const auto held = holdAnswers();
    CommitCounter counter;
    Probe::completeLogIn(manager());
    const int bursts = drainInBursts(*held);
    QVERIFY(bursts > 0);
    QTRY_VERIFY(byLocalId("server_msg_id", rows.last()->getUniqueId()).toULongLong() != 0);
    QCOMPARE(peerReadsHistory(), texts);
    // The log-in's round, and for each burst the answers' write and the round that follows.
    QVERIFY2(counter.commits <= 1 + 2 * bursts,
             qPrintable(QStringLiteral("%1 commits for %2 bursts").arg(counter.commits).arg(bursts)));
}

// A backlog's answers free places in its chat, and in the same turn the user types to a quiet
// chat: the typed text goes ahead of the backlog's next sends (the chats with least on their
// way first), though the backlog's chat comes first in the outbox's order of chats.
void TestOutbox::aQuietChatGoesAheadOfFreedPlaces()
{
    constexpr int backlog = 60;
    constexpr int window = 32;
    Probe::setLoginState(manager(), LoginState::Connected);
    const QList<QSharedPointer<Message>> rows = backlogOf(backlog);
    const QSharedPointer<Chat> quiet = otherChat();
    QVERIFY(quiet->getId() > talk->getId());
    const auto held = holdAnswers();
    Probe::completeLogIn(manager());
    QCOMPARE(Probe::pendingReplies(manager()), window);

    QVERIFY(handAnswers(*held, 20));
    QSharedPointer<Message> typed;
    connect(quiet.data(), &Chat::messageReceived, this, [&typed](const QSharedPointer<Message> &m) { typed = m; });
    QVERIFY(quiet->sendTextAsync("typed to a quiet chat"));
    QVERIFY(typed);
    QVERIFY(drainInBursts(*held) > 0);
    QTRY_VERIFY(byLocalId("server_msg_id", typed->getUniqueId()).toULongLong() != 0);

    QList<qint64> sent;
    for (const QJsonObject &request : bed->server().log().requests("send_message"))
        sent.append(request.value("client_message_id").toVariant().toLongLong());
    QCOMPARE(sent.size(), backlog + 1);
    const int typedAt = int(sent.indexOf(qint64(typed->getUniqueId())));
    QCOMPARE(typedAt, window);
    QCOMPARE(sent.indexOf(qint64(rows.at(window)->getUniqueId())), window + 1);
}

void TestOutbox::aBacklogAtTheLogIn_data()
{
    QTest::addColumn<int>("chats");
    QTest::newRow("in one chat") << 1;
    QTest::newRow("spread over three chats") << 3;
}

// A backlog left at Sending when a log-in completes, and a text typed to another chat while the
// log-in went on: the typed text goes first, before the backlog's rows are read, and the
// backlog's chats share one window of sends on their way: however many chats it fills, a text
// typed later waits behind no more than that at the server.
void TestOutbox::aBacklogAtTheLogIn()
{
    QFETCH(int, chats);
    constexpr int perChat = 60;
    constexpr int window = 32;
    Probe::setLoginState(manager(), LoginState::Connected);
    QList<QSharedPointer<Chat>> backlogChats{talk};
    while (backlogChats.size() < chats)
        backlogChats.append(otherChat());
    QList<quint64> lastRows;
    for (const QSharedPointer<Chat> &chat : qAsConst(backlogChats)) {
        for (int i = 0; i < perChat; ++i) {
            delete fixture.store()->createNewMessage(chat->getId(), "left unsent " + QByteArray::number(i),
                                                     QDateTime::currentMSecsSinceEpoch(), Message::Sending, 0, 0, 0.0f, myId);
        }
        lastRows.append(StoreFixture::scalar(QStringLiteral("SELECT max(id) FROM messages")).toULongLong());
    }
    // The newest chat: the outbox goes through its chats in the order of their ids.
    const QSharedPointer<Chat> other = otherChat();
    QSharedPointer<Message> typed;
    connect(other.data(), &Chat::messageReceived, this, [&typed](const QSharedPointer<Message> &m) { typed = m; });
    QVERIFY(other->sendTextAsync("typed while the log-in goes on"));
    QVERIFY(typed);

    const int waitingBefore = Probe::pendingReplies(manager());
    Probe::completeLogIn(manager());
    const int onTheirWay = Probe::pendingReplies(manager()) - waitingBefore;
    QVERIFY2(onTheirWay >= 2 && onTheirWay <= window + 1, qPrintable(QString::number(onTheirWay)));
    for (const quint64 last : qAsConst(lastRows))
        QTRY_VERIFY_WITH_TIMEOUT(byLocalId("server_msg_id", last).toULongLong() != 0, 30000);
    drainReplies();
    QList<qint64> sent;
    for (const QJsonObject &request : bed->server().log().requests("send_message"))
        sent.append(request.value("client_message_id").toVariant().toLongLong());
    QCOMPARE(sent.size(), chats * perChat + 1);
    QCOMPARE(sent.first(), qint64(typed->getUniqueId()));
}

// The connection is renewed (the user's reconnect, a pong time-out): a text typed before this
// thread has heard of the old connection's end, while the new one is open already, waits for
// the log-in on the new one and then goes once.
void TestOutbox::typedAsTheConnectionIsRenewed()
{
    const QList<quint64> before = bed->server().connectionIds();
    const auto newConnectionOpen = [&] {
        for (const quint64 id : bed->server().connectionIds()) {
            if (!before.contains(id))
                return manager().isConnected();
        }
        return false;
    };
    manager().reconnectToServer();
    // This thread runs no events meanwhile, as a busy worker: the old connection's end and the
    // new one's start wait in its queue.
    QDeadlineTimer limit(30000);
    while (!newConnectionOpen() && !limit.hasExpired())
        QThread::yieldCurrentThread();
    QVERIFY(newConnectionOpen());
    const QSharedPointer<Message> typed = type("typed as the connection was renewed");
    QVERIFY(typed);

    QVERIFY(bed->waitConnected());
    drainReplies();
    QCOMPARE(requestsFor("send_message", "client_message_id", qint64(typed->getUniqueId())), 0);
    QVERIFY(signInAgain());
    QTRY_COMPARE_WITH_TIMEOUT(peerReadsHistory(), QList<QByteArray>{"typed as the connection was renewed"}, 10000);
    drainReplies();
    QCOMPARE(requestsFor("send_message", "client_message_id", qint64(typed->getUniqueId())), 1);
}

void TestOutbox::failedContactListStillLetsTextsGo_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("refused") << "refused";
    QTest::newRow("malformed") << "malformed";
    QTest::newRow("never answered") << "never answered";
}

// The log-in's contact list is refused, malformed or never answered: it is asked again until
// it comes, and what was typed meanwhile goes once it has.
void TestOutbox::failedContactListStillLetsTextsGo()
{
    QFETCH(QString, fault);
    TestServer &server = bed->server();
    const auto first = std::make_shared<std::atomic<bool>>(true);
    const QJsonObject list = contactList();
    server.registerAction("get_contacts", TestServer::Access::SignedIn,
                          [first, fault, list](RequestContext &, const QJsonObject &) {
                              if (!first->exchange(false))
                                  return list;
                              if (fault == "refused")
                                  return TestServer::errorReply("internal_error");
                              if (fault == "malformed")
                                  return QJsonObject{{"event", "contacts_got"}, {"contacts", QJsonObject()}};
                              return QJsonObject();
                          });
    ContactDirectory &contacts = *manager().context().contacts;
    contacts.listTimeLimitMs = 300;
    contacts.listRetryFirstMs = 100;

    // A log-in completes anew; its list fails.
    Probe::setLoginState(manager(), LoginState::Authorized);
    emit manager().loginComplete(true);
    const QSharedPointer<Message> typed = type("typed while the list failed");
    QVERIFY(typed);
    QTRY_COMPARE_WITH_TIMEOUT(peerReadsHistory(), QList<QByteArray>{"typed while the list failed"}, 20000);
    drainReplies();
    QCOMPARE(requestsFor("send_message", "client_message_id", qint64(typed->getUniqueId())), 1);
    // Once a list has come, it is not asked again.
    QCOMPARE(server.log().requests("get_contacts").size(), 2);
}

void TestOutbox::nothingOfAnEndedAccountGoesOnToTheNext_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("session refused") << "session refused";
    QTest::newRow("another account signs in") << "another account signs in";
    QTest::newRow("logged out") << "logged out";
}

// An account ends with a text and an edit waiting; another account then signs in on this
// client: its connection carries nothing of the first, its database gets none of the first
// one's chats, and the first one's unsent text waits in its own database.
void TestOutbox::nothingOfAnEndedAccountGoesOnToTheNext()
{
    QFETCH(QString, end);
    const QSharedPointer<Message> said = typeAndWait("said before");
    QVERIFY(said);
    // A new log-in is under way: the edit and the text wait.
    Probe::setLoginState(manager(), LoginState::Authorized);
    talk->editMessage("edited while waiting", said);
    const QSharedPointer<Message> unsent = type("typed while waiting");
    QVERIFY(unsent);

    // Each ends with the server's answer told to the user.
    QSignalSpy answered(&manager(), &NetworkManager::serverAnswer);
    if (end == "session refused") {
        manager().authorize(myDevice, QString(64, QLatin1Char('a')), nullptr, 0);
    } else if (end == "another account signs in") {
        const QByteArray password = "other password";
        manager().signIn(QStringLiteral("other"), ProtocolTestBed::heapCopy(password), size_t(password.size()));
    } else {
        manager().logOut(QStringLiteral("bye"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), 30000);
    drainReplies();
    const auto ofTheChat = [&] {
        int count = 0;
        for (const char *action : {"send_message", "edit_message"}) {
            for (const QJsonObject &request : bed->server().log().requests(QLatin1String(action)))
                count += request.value("chat_id").toInt() == int(serverChat);
        }
        return count;
    };
    const int before = ofTheChat();

    // The other account's log-in: its database, its chat, its list.
    constexpr quint32 otherId = 3;
    constexpr quint32 otherDevice = 31;
    std::array<char, 32> otherKey;
    otherKey.fill(9);
    bool isNew = false;
    QVERIFY(fixture.store()->initDatabase(QString(), otherKey.data(), isNew));
    User::setMyId(otherId);
    User::setMyDeviceId(otherDevice);
    User::setMyPublicKey(QString::fromLatin1(TestSupport::rsaKeyPair().publicPem));
    QVERIFY(bed->bindManager(otherId, otherDevice));
    const quint32 otherChat = bed->createServerChat({otherId, peerId});
    QSignalSpy listed(&manager(), &NetworkManager::contatListRecived);
    emit manager().loginComplete(true);
    QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 10000);
    drainReplies();
    QCOMPARE(ofTheChat(), before);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM chats WHERE chat_id = %1").arg(serverChat)).toInt(), 0);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM chats WHERE chat_id = %1").arg(otherChat)).toInt(), 1);

    // The first account's database: the text waits, the message keeps its stored text.
    fixture.store()->close();
    QVERIFY(fixture.openDatabase());
    QCOMPARE(byLocalId("status", unsent->getUniqueId()).toInt(), int(Message::Sending));
    QCOMPARE(StoredHistory::of(serverChat).value(said->getServerId(true)), QByteArray("said before"));
    QCOMPARE(peerReadsHistory(), QList<QByteArray>{"said before"});
}

QTEST_GUILESS_MAIN(TestOutbox)
#include "tst_outbox.moc"
