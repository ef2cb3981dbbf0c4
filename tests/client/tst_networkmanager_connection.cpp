/*
 * Drives a NetworkManager against a test server and checks what it reports when a connection is
 * made, lost, dropped by hand or closed, and which device requests it sends. Signals are counted
 * with QSignalSpy, private state such as the reconnect timer and held secrets is read through
 * NetworkManagerProbe, and the server's request log shows what really went out. The tests that
 * need a connection build a ProtocolTestBed and call connectManager() first. Shortened socket
 * intervals are process-wide, so they are set before the bed and put back by init().
 */
#include "client/NetworkManager.h"
#include "core/User.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/DeviceRegistry.h"
#include "transport/WebSocket.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

namespace {

// Only the common tail of the texts, so that a filter finds it behind any prefix, be it
// "disconnected" or a socket error.
const QString willReconnect = QStringLiteral("will reconnect in 5 sec");

// Takes the first argument of each recorded emission in the order emitted, so comparing the result
// with a list checks number, order and wording at once.
QStringList answerTexts(const QSignalSpy &answers)
{
    QStringList texts;
    for (const QList<QVariant> &answer : answers)
        texts << answer.at(0).toString();
    return texts;
}

} // namespace

// Qt Test runs the private slots as tests; a slot with the suffix _data only fills the table for
// its namesake, which then runs once for each row.
class TestNetworkManagerConnection : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void noStoredSessionReportsLoginFailedAndSendsNothing();
    void manualDisconnectStartsNoTimer();
    void serverGoneReconnectsAfterFiveSeconds();
    void closeConnectedEmitsOnlyClosed();
    void closeWhileDownEmitsClosedAtOnce();
    void closeAgainstSilentServerIsBounded();
    void disconnectDropsSessionDataLogOutDropsAccountData();
    void portOf_data();
    void portOf();
    void deviceInfoIsSentOncePerProcess();
    void deviceRequests();
    void deviceRequestErrors_data();
    void deviceRequestErrors();
    void deviceOfAnotherUserIsRefused();
};

// Runs before every test function. A default-constructed Intervals undoes the short closeBound
// that closeAgainstSilentServerIsBounded() leaves behind, even if that test stopped at a failed
// check.
void TestNetworkManagerConnection::init()
{
    WebSocket::setIntervalsForTesting(WebSocket::Intervals());
}

void TestNetworkManagerConnection::noStoredSessionReportsLoginFailedAndSendsNothing()
{
    ProtocolTestBed bed;
    // The spies must exist before connectManager(), because the failed log-in is reported while
    // the connection is being set up.
    QSignalSpy login(&bed.manager(), &NetworkManager::loginComplete);
    QSignalSpy answers(&bed.manager(), &NetworkManager::serverAnswer);
    // A non-zero start value, so that the 0 checked below shows that the id was really reset.
    User::setMyDeviceId(5);
    QVERIFY(bed.connectManager());

    QCOMPARE(login.count(), 1);
    QCOMPARE(login.at(0).at(0).toBool(), false);
    QCOMPARE(answerTexts(answers), QStringList{"Connected to server"});
    QCOMPARE(User::getMyDeviceId(), 0u);
    // An empty log proves nothing right away; the wait gives an unwanted request time to reach the
    // server.
    QTest::qWait(TestSupport::quietMs);
    QVERIFY(bed.server().log().requests().isEmpty());
}

void TestNetworkManagerConnection::manualDisconnectStartsNoTimer()
{
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());
    QSignalSpy disconnected(&bed.manager(), &NetworkManager::disconnected);
    QSignalSpy reconnecting(&bed.manager(), &NetworkManager::reconnecting);
    QSignalSpy answers(&bed.manager(), &NetworkManager::serverAnswer);

    bed.manager().disconnectFromServer();
    // Compared without waiting: the first signal has to come from inside disconnectFromServer()
    // itself.
    QCOMPARE(disconnected.count(), 1);
    // Once more when the transport reports the close.
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 2, 10000);
    QTest::qWait(TestSupport::quietMs);
    QCOMPARE(reconnecting.count(), 0);
    // The timer object must exist here, only not be running; after close() the same probe returns
    // null instead.
    QVERIFY(!NetworkManagerProbe::reconnectTimer(bed.manager())->isActive());
    // Exactly one text for the two disconnected signals: the transport's later report adds no
    // second one.
    QCOMPARE(answerTexts(answers), QStringList{"disconnected \n will reconnect in 5 sec"});
    QVERIFY(bed.server().connectionIds().isEmpty());

    // A connect request clears the flag: the next loss is retried again.
    bed.manager().reconnectToServer();
    QVERIFY(bed.waitConnected());
    // This time the server ends the connection, so the manager has to treat it as a loss and start
    // the timer.
    bed.server().dropAll();
    QTRY_COMPARE_WITH_TIMEOUT(reconnecting.count(), 1, 10000);
    QVERIFY(NetworkManagerProbe::reconnectTimer(bed.manager())->isActive());
}

void TestNetworkManagerConnection::serverGoneReconnectsAfterFiveSeconds()
{
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());
    QSignalSpy reconnecting(&bed.manager(), &NetworkManager::reconnecting);
    QSignalSpy answers(&bed.manager(), &NetworkManager::serverAnswer);

    bed.server().stop();
    QTRY_COMPARE_WITH_TIMEOUT(reconnecting.count(), 1, 10000);
    // The clock starts when the test notices the signal, slightly after the timer was started, so
    // the measured time comes out a little short.
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    // The pointer is used again after the reconnection, so this relies on the manager keeping the
    // same timer object throughout.
    QTimer *timer = NetworkManagerProbe::reconnectTimer(bed.manager());
    QVERIFY(timer->isActive());
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->interval(), 5000);
    // Only containment is checked, as a loss can bring a socket error text along with this one.
    const QStringList texts = answerTexts(answers);
    QVERIFY2(texts.contains("disconnected \n will reconnect in 5 sec"), qPrintable(texts.join('|')));

    QVERIFY(bed.server().start());
    // Nothing here asks for a connection, so it can only come from the timer. The limit of 15 s
    // covers the 5 s wait and the connecting itself.
    QVERIFY(bed.waitConnected(15000));
    // Coarse timers may fire up to 5 % early.
    QVERIFY2(sinceLoss.elapsed() >= 4700, qPrintable(QString::number(sinceLoss.elapsed())));
    QVERIFY(!timer->isActive());
}

void TestNetworkManagerConnection::closeConnectedEmitsOnlyClosed()
{
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());
    QSignalSpy closed(&bed.manager(), &NetworkManager::closed);
    QSignalSpy disconnected(&bed.manager(), &NetworkManager::disconnected);
    QSignalSpy reconnecting(&bed.manager(), &NetworkManager::reconnecting);
    QSignalSpy answers(&bed.manager(), &NetworkManager::serverAnswer);

    bed.manager().close();
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
    // The counts of 0 below only mean something once late signals have had time to arrive.
    QTest::qWait(TestSupport::quietMs);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(reconnecting.count(), 0);
    QCOMPARE(answers.count(), 0);
    // close() leaves no timer at all, so code that runs after it must not dereference this
    // pointer.
    QVERIFY(NetworkManagerProbe::reconnectTimer(bed.manager()) == nullptr);
}

void TestNetworkManagerConnection::closeWhileDownEmitsClosedAtOnce()
{
    ProtocolTestBed bed;
    QSignalSpy closed(&bed.manager(), &NetworkManager::closed);
    bed.manager().close();
    // The bed was never connected, so there is no transport close to wait for and the signal must
    // be emitted within close().
    QCOMPARE(closed.count(), 1);
    QVERIFY(!bed.manager().isConnected());
    // Nothing is left to send through.
    QJsonObject request{{"action", "echo"}};
    bed.manager().sendRequest(request);
    // A request made after close() must not leave an entry waiting for a reply that cannot come.
    QCOMPARE(NetworkManagerProbe::pendingReplies(bed.manager()), 0);
    bed.manager().close();
    // The spy still counts from the start: a second close() adds nothing to the first signal.
    QCOMPARE(closed.count(), 1);
}

void TestNetworkManagerConnection::closeAgainstSilentServerIsBounded()
{
    WebSocket::Intervals intervals;
    intervals.closeBound = 300;
    // Set before the bed is built, so that the shorter bound is in place before the connection is
    // made.
    WebSocket::setIntervalsForTesting(intervals);
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());
    QSignalSpy closed(&bed.manager(), &NetworkManager::closed);
    QSignalSpy answers(&bed.manager(), &NetworkManager::serverAnswer);
    // With the server no longer reading, the closing handshake goes unanswered and closed can only
    // come from the time limit.
    bed.server().setStopReading(true);

    bed.manager().close();
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
    // Longer than the manager's own bound: still one closed.
    QTest::qWait(intervals.closeBound + 1500);
    // 300 + 1500 = 1800 ms have passed since the first signal, so a second time limit running out
    // would have shown up as a count of 2.
    QCOMPARE(closed.count(), 1);
    QVERIFY2(answerTexts(answers).filter(willReconnect).isEmpty(), qPrintable(answerTexts(answers).join('|')));
}

// Works without a connection: the socket error is handed straight to the slot, and the secrets are
// planted through the probe.
void TestNetworkManagerConnection::disconnectDropsSessionDataLogOutDropsAccountData()
{
    ProtocolTestBed bed;
    NetworkManager &manager = bed.manager();
    NetworkManagerProbe::holdSecrets(manager);
    QSignalSpy answers(&manager, &NetworkManager::serverAnswer);
    QSignalSpy loggedout(&manager, &NetworkManager::loggedout);

    manager.onSocketError("read: end of stream");
    // One error gives two texts, the error itself first and the general one after it, both with
    // the same ending.
    QCOMPARE(answerTexts(answers),
             QStringList({"read: end of stream\n will reconnect in 5 sec", "disconnected \n will reconnect in 5 sec"}));
    QVERIFY(!NetworkManagerProbe::holdsSessionSecrets(manager));
    // The PIN outlives a disconnect: the next session resume sends it again.
    QVERIFY(NetworkManagerProbe::holdsPin(manager));

    manager.disconnectFromServer();
    // The flag has to be set here, or the check that clearAccountData() clears it would prove
    // nothing.
    QVERIFY(NetworkManagerProbe::manualDisconnect(manager));
    manager.clearAccountData();
    QCOMPARE(loggedout.count(), 1);
    QVERIFY(!NetworkManagerProbe::holdsPin(manager));
    QVERIFY(!NetworkManagerProbe::manualDisconnect(manager));
}

// The expected port is text, not a number. 443 is the default for wss and must be filled in, since
// QUrl reports no port when the address names none.
void TestNetworkManagerConnection::portOf_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("port");
    QTest::newRow("no port") << "wss://chat.example.org" << "443";
    QTest::newRow("given port") << "wss://127.0.0.1:8443" << "8443";
    QTest::newRow("path, no port") << "wss://chat.example.org/ws" << "443";
}

void TestNetworkManagerConnection::portOf()
{
    QFETCH(QString, url);
    QFETCH(QString, port);
    QCOMPARE(NetworkManagerProbe::portOf(QUrl(url)), port);
}

void TestNetworkManagerConnection::deviceInfoIsSentOncePerProcess()
{
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());
    const QString description = "User name: tester\nComputer name: box\nOS: Linux 6";
    bed.manager().setHardwareDeviceInfo("box", description);
    User::setMyDeviceId(7);
    // Raises the flag by hand; together with the emitted loginComplete(true) this plays a
    // successful log-in, which a bed without a stored session does not get.
    NetworkManagerProbe::setDeviceInfoPending(bed.manager(), true);

    emit bed.manager().loginComplete(true);
    const QJsonObject sent = bed.server().log().waitForRequest("set_device_info", 10000);
    QCOMPARE(sent.value("device_id").toInt(), 7);
    QCOMPARE(sent.value("name").toString(), QStringLiteral("box"));
    QCOMPARE(sent.value("description").toString(), description);
    // The flag must already be down when the request arrives, as it is what keeps the next log-in
    // from sending the data again.
    QVERIFY(!NetworkManagerProbe::deviceInfoPending(bed.manager()));

    // A later log-in (as after every reconnection) leaves the device's name alone.
    emit bed.manager().loginComplete(true);
    // The echo serves as a barrier: requests on one connection arrive in order, so a second
    // set_device_info would be in the log before it.
    bed.sendAndWait(QJsonObject{{"action", "echo"}});
    QCOMPARE(bed.server().log().requests("set_device_info").size(), 1);

    QString storedName;
    // The registry belongs to the server's thread, so it is read there. If device 7 is not found,
    // storedName stays empty and the comparison fails.
    bed.server().runInServerThread([&] {
        if (DeviceRegistry::Device *device = bed.server().state().part<DeviceRegistry>().find(7))
            storedName = device->name;
    });
    QCOMPARE(storedName, QStringLiteral("box"));
}

void TestNetworkManagerConnection::deviceRequests()
{
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());
    User::setMyDeviceId(9);

    // Empty texts stay out; the two-argument form names the own device.
    bed.manager().sendDeviceInfo(QString(), QString());
    const QJsonObject bare = bed.server().log().waitForRequest("set_device_info", 10000);
    // The call passed no id, so 9 must have come from User::setMyDeviceId().
    QCOMPARE(bare.value("device_id").toInt(), 9);
    QVERIFY(!bare.contains("name"));
    QVERIFY(!bare.contains("description"));

    bed.manager().setDeviceLocale("ru");
    const QJsonObject locale = bed.server().log().waitForRequest("set_device_locale", 10000);
    QCOMPARE(locale.value("locale").toString(), QStringLiteral("ru"));
    QString stored;
    // Fetched before entering the server's thread, so that the lambda only looks up the entry.
    const quint64 connection = bed.lastConnectionId();
    bed.server().runInServerThread(
        [&] { stored = bed.server().state().part<ConnectionRegistry>().entry(connection).locale; });
    QCOMPARE(stored, QStringLiteral("ru"));
}

// Each row breaks one rule and expects the error type that names the offending member.
void TestNetworkManagerConnection::deviceRequestErrors_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QString>("error");
    const QString info = "set_device_info";
    QTest::newRow("id as text") << QJsonObject{{"action", info}, {"device_id", "7"}} << "invalid_request.device_id";
    QTest::newRow("id 0") << QJsonObject{{"action", info}, {"device_id", 0}} << "invalid_request.device_id";
    // 4294967296 is 2^32, one more than a quint32 can hold; cut to 32 bits it would turn into 0.
    // It is written as a double because it does not fit an int.
    QTest::newRow("id too large") << QJsonObject{{"action", info}, {"device_id", 4294967296.0}}
                                  << "invalid_request.device_id";
    QTest::newRow("id not whole") << QJsonObject{{"action", info}, {"device_id", 1.5}} << "invalid_request.device_id";
    // The id is valid here, so that the check gets past it and the name is what is refused.
    QTest::newRow("name a number") << QJsonObject{{"action", info}, {"device_id", 3}, {"name", 5}}
                                   << "invalid_request.name";
    QTest::newRow("empty locale") << QJsonObject{{"action", "set_device_locale"}, {"locale", ""}}
                                  << "invalid_request.locale";
    QTest::newRow("no locale") << QJsonObject{{"action", "set_device_locale"}} << "invalid_request.locale";
}

void TestNetworkManagerConnection::deviceRequestErrors()
{
    QFETCH(QJsonObject, request);
    QFETCH(QString, error);
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());
    QJsonObject reply;
    // The error must reach the handler of the request that caused it, which stores it for the
    // checks below.
    bed.sendAndWait(request, [&](const QJsonObject &answer) { reply = answer; });
    QTRY_VERIFY(!reply.isEmpty());
    QCOMPARE(reply.value("event").toString(), QStringLiteral("error"));
    QCOMPARE(reply.value("type").toString(), error);
}

void TestNetworkManagerConnection::deviceOfAnotherUserIsRefused()
{
    ProtocolTestBed bed;
    // Binds the connection to any user and device without a log-in, so that one connection can
    // play two users in turn.
    bed.server().registerAction("test_bind", [](RequestContext &context, const QJsonObject &request) {
        context.state().part<ConnectionRegistry>().bind(context, quint32(request.value("user_id").toInt()),
                                                        quint32(request.value("device_id").toInt()));
        return QJsonObject{{"bound", true}};
    });
    QVERIFY(bed.connectManager());
    QList<QJsonObject> replies;
    auto collect = [&](const QJsonObject &reply) { replies << reply; };
    // User 1 on device 7 may name it. The same connection then becomes user 2 on device 8, and
    // naming device 7 again must fail.
    bed.sendAndWait(QJsonObject{{"action", "test_bind"}, {"user_id", 1}, {"device_id", 7}}, collect);
    bed.sendAndWait(QJsonObject{{"action", "set_device_info"}, {"device_id", 7}, {"name", "mine"}}, collect);
    bed.sendAndWait(QJsonObject{{"action", "test_bind"}, {"user_id", 2}, {"device_id", 8}}, collect);
    bed.sendAndWait(QJsonObject{{"action", "set_device_info"}, {"device_id", 7}, {"name", "theirs"}}, collect);
    // The replies are picked by position: 0 and 2 answer the bindings, 1 and 3 the two
    // set_device_info requests.
    QTRY_COMPARE(replies.size(), 4);
    QCOMPARE(replies.at(1).value("event").toString(), QStringLiteral("device_info_set"));
    QCOMPARE(replies.at(1).value("name").toString(), QStringLiteral("mine"));
    QCOMPARE(replies.at(3).value("type").toString(), QStringLiteral("access_denied.device"));
}

// Supplies main(). The moc output is included below because the Q_OBJECT class is declared in this
// source file and not in a header.
QTEST_MAIN(TestNetworkManagerConnection)
#include "tst_networkmanager_connection.moc"
