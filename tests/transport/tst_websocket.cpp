#include "transport/WebSocket.h"
#include "transport/WebSocketHelper_p.h"

#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/transport/TransportTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace TransportTestSupport;

namespace {

// Opens the socket to the local server and waits for the WebSocket handshake.
bool openAndWait(WebSocket &socket, const TestServer &server)
{
    QSignalSpy connected(&socket, &WebSocket::connected);
    socket.open(QStringLiteral("127.0.0.1"), portOf(server));
    return connected.wait(10000);
}

// Ping and pong intervals for sockets made afterwards.
void setKeepAlive(int pingMs, int pongMs)
{
    WebSocket::Intervals timing;
    timing.ping = pingMs;
    timing.pong = pongMs;
    WebSocket::setIntervalsForTesting(timing);
}

// A server that takes TCP connections and never answers their TLS handshake.
std::unique_ptr<TestServer> startStallingServer()
{
    ServerOptions options;
    options.stallTls = true;
    return StandInServer::start(options);
}

} // namespace

class TestWebSocket : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void handshake_data();
    void handshake();
    void connectionIsClosedOnExec();
    void writesArriveInOrder();
    void burstKeepsOrderThroughNestedLoop();
    void relayAnnouncesMessagesFirst_data();
    void relayAnnouncesMessagesFirst();
    void declinedDeflate();
    void binaryAndNonJsonFramesAreDelivered();
    void messageOverLibraryDefaultArrives();
    void messageOverLimitIsDroppedConnectionKept_data();
    void messageOverLimitIsDroppedConnectionKept();
    void writeBeforeOpen();
    void directProxyTypes_data();
    void directProxyTypes();
    void closeEmitsDisconnected();
    void closeAgainstSilentServerIsBounded();
    void noPongReconnects();
    void keepAliveEndsWithItsConnection();
    void messagesPostponeThePing();
    void tcpStallReconnectsEachInterval();
    void sixthReconnectRebuildsEngineWithoutStaleErrors();
};

void TestWebSocket::init()
{
    WebSocket::setIntervalsForTesting(WebSocket::Intervals());
    LogCapture::start();
}

void TestWebSocket::cleanup()
{
    WebSocket::setMessageLimitForTesting(0);
    LogCapture::stop();
}

void TestWebSocket::handshake_data()
{
    QTest::addColumn<int>("serverCert");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("good CA, address") << int(TlsKit::Item::Server) << "127.0.0.1" << true;
    QTest::newRow("good CA, name") << int(TlsKit::Item::Server) << "localhost" << true;
    QTest::newRow("other CA") << int(TlsKit::Item::OtherServer) << "127.0.0.1" << false;
    QTest::newRow("wrong host") << int(TlsKit::Item::WrongHost) << "127.0.0.1" << false;
    QTest::newRow("expired") << int(TlsKit::Item::Expired) << "127.0.0.1" << false;
    QTest::newRow("self-signed") << int(TlsKit::Item::SelfSigned) << "127.0.0.1" << false;
}

void TestWebSocket::handshake()
{
    QFETCH(int, serverCert);
    QFETCH(QString, host);
    QFETCH(bool, succeeds);

    auto server = StandInServer::start(ServerOptions(), TlsKit::Item(serverCert));
    WebSocket socket(caPem());
    QSignalSpy connected(&socket, &WebSocket::connected);
    QSignalSpy errors(&socket, &WebSocket::error);
    socket.open(host, portOf(*server));

    if (succeeds) {
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
        QVERIFY(socket.isConnected());
        QCOMPARE(errors.count(), 0);
        const quint64 id = StandInServer::newestConnection(*server);
        QCOMPARE(server->connectionIds(), QList<quint64>{id});
        const ConnectionInfo info = server->connectionInfo(id);
        QCOMPARE(info.tlsVersion, QStringLiteral("TLSv1.2"));
        QCOMPARE(info.serverName, QString()); // no SNI
        QCOMPARE(info.target, QStringLiteral("/"));
        QCOMPARE(info.host, host);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
        QVERIFY2(errors.at(0).at(0).toString().startsWith("ssl: "), qPrintable(errors.at(0).at(0).toString()));
        QTest::qWait(TestSupport::quietMs);
        QCOMPARE(connected.count(), 0);
        QVERIFY(!socket.isConnected());
    }
}

// A program the client starts (the password helper, a file opener) must not hold the
// connection to the server.
void TestWebSocket::connectionIsClosedOnExec()
{
    auto server = StandInServer::start();
    WebSocket socket(caPem());
    QVERIFY(openAndWait(socket, *server));
    const quint16 port = portOf(*server).toUShort();
    int connections = 0;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &entry : fds) {
        const int fd = entry.toInt();
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 || peer.sin_family != AF_INET
            || ntohs(peer.sin_port) != port)
            continue;
        ++connections;
        QVERIFY(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    QCOMPARE(connections, 1);
}

void TestWebSocket::writesArriveInOrder()
{
    auto server = StandInServer::start();
    WebSocket socket(caPem());
    QSignalSpy messages(&socket, &WebSocket::textMessageReceived);
    QVERIFY(openAndWait(socket, *server));

    // Larger than one frame, so auto-fragmentation is on the way too.
    const QStringList sent{"one", QString("x").repeated(100000), "three", QStringLiteral("vier ü")};
    for (int i = 0; i < sent.size(); ++i)
        socket.sendTextMessage(echoRequest(i + 1, sent.at(i)));

    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), sent.size(), 10000);
    const QList<QJsonObject> requests = server->log().requests(QStringLiteral("echo"));
    QCOMPARE(requests.size(), sent.size());
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(requests.at(i).value("payload").toString(), sent.at(i));
        QCOMPARE(payloadOf(messages.at(i).at(0).toString()), sent.at(i));
    }

    const ConnectionInfo info = server->connectionInfo(StandInServer::newestConnection(*server));
    QVERIFY(info.deflate);
    QVERIFY2(info.extensions.contains("permessage-deflate") && info.extensions.contains("client_max_window_bits=11"),
             qPrintable(info.extensions));
}

// Messages waiting together are handed over one at a time: a receiver that runs an
// event loop of its own while handling one still sees every message once, in order.
void TestWebSocket::burstKeepsOrderThroughNestedLoop()
{
    auto server = StandInServer::start();
    WebSocket socket(caPem());
    QVERIFY(openAndWait(socket, *server));
    QStringList received;
    connect(&socket, &WebSocket::textMessageReceived, this, [&](const QString &message) {
        received << payloadOf(message);
        if (received.size() == 1)
            QTest::qWait(200);
    });

    QStringList sent;
    for (int i = 0; i < 300; ++i) {
        sent << QString::number(i);
        socket.sendTextMessage(echoRequest(i + 1, sent.last()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), 10000);
    QCOMPARE(received, sent);
    QStringList logged;
    for (const QJsonObject &request : server->log().requests(QStringLiteral("echo")))
        logged << request.value("payload").toString();
    QCOMPARE(logged, sent);
}

// Messages read before an error, a drop or a pong are announced before that news, and a
// burst of them is announced once.
void TestWebSocket::relayAnnouncesMessagesFirst_data()
{
    QTest::addColumn<QString>("news");
    QTest::newRow("error") << QStringLiteral("error");
    QTest::newRow("disconnected") << QStringLiteral("disconnected");
    QTest::newRow("pong") << QStringLiteral("pong");
    QTest::newRow("connected") << QStringLiteral("connected");
}

void TestWebSocket::relayAnnouncesMessagesFirst()
{
    QFETCH(QString, news);
    WebSocketHelper relay;
    QStringList events;
    connect(&relay, &WebSocketHelper::textMessagesWaiting, this, [&] {
        QString message;
        while (relay.takeTextMessage(&message))
            events << message;
    });
    connect(&relay, &WebSocketHelper::error, this, [&] { events << QStringLiteral("error"); });
    connect(&relay, &WebSocketHelper::disconnected, this, [&] { events << QStringLiteral("disconnected"); });
    connect(&relay, &WebSocketHelper::pong, this, [&] { events << QStringLiteral("pong"); });
    connect(&relay, &WebSocketHelper::connected, this, [&] { events << QStringLiteral("connected"); });

    QSignalSpy announcements(&relay, &WebSocketHelper::textMessagesWaiting);
    QVERIFY(relay.queueTextMessage("one", 3));
    QVERIFY(!relay.queueTextMessage("two", 3));
    if (news == "error")
        relay.invokeError("read", "gone", 1);
    else if (news == "disconnected")
        relay.invokeDisconnected();
    else if (news == "pong")
        relay.invokePong();
    else
        relay.invokeConnected();
    QCOMPARE(events, QStringList({"one", "two", news}));
    QCOMPARE(announcements.count(), 1);

    // Nothing waits now: no second announcement, and the next message starts a new burst.
    relay.announceTextMessages();
    QCOMPARE(announcements.count(), 1);
    QVERIFY(relay.queueTextMessage("three", 5));
    relay.announceTextMessages();
    QCOMPARE(events.last(), QStringLiteral("three"));
}

void TestWebSocket::declinedDeflate()
{
    ServerOptions options;
    options.deflate = false;
    auto server = StandInServer::start(options);
    WebSocket socket(caPem());
    QSignalSpy messages(&socket, &WebSocket::textMessageReceived);
    QVERIFY(openAndWait(socket, *server));
    QVERIFY(!server->connectionInfo(StandInServer::newestConnection(*server)).deflate);

    const QString big = QString("compressible ").repeated(5000);
    socket.sendTextMessage(echoRequest(1, big));
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 10000);
    QCOMPARE(payloadOf(messages.at(0).at(0).toString()), big);
}

void TestWebSocket::binaryAndNonJsonFramesAreDelivered()
{
    auto server = StandInServer::start();
    WebSocket socket(caPem());
    QSignalSpy messages(&socket, &WebSocket::textMessageReceived);
    QVERIFY(openAndWait(socket, *server));

    const quint64 id = StandInServer::newestConnection(*server);
    server->sendBinary(id, QStringLiteral("binary é").toUtf8());
    server->sendText(id, "not json {");
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 2, 10000);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("binary é"));
    QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("not json {"));
}

// The WebSocket library's own cap (16 MiB) is not the client's: a larger reply arrives whole.
void TestWebSocket::messageOverLibraryDefaultArrives()
{
    auto server = StandInServer::start();
    WebSocket socket(caPem());
    QSignalSpy messages(&socket, &WebSocket::textMessageReceived);
    QSignalSpy errors(&socket, &WebSocket::error);
    QVERIFY(openAndWait(socket, *server));

    const QByteArray big = QByteArray(17 * 1024 * 1024, 'x');
    server->sendText(StandInServer::newestConnection(*server), big);
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 30000);
    QCOMPARE(messages.at(0).at(0).toString().size(), big.size());
    QCOMPARE(errors.count(), 0);
    QVERIFY(socket.isConnected());
}

void TestWebSocket::messageOverLimitIsDroppedConnectionKept_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("compressed");

    // Sizes around the limit and the excerpt length; with and without deflate (the inflated
    // size counts).
    QTest::newRow("one byte over") << 4097 << true;
    QTest::newRow("many frames over") << 300000 << true;
    QTest::newRow("uncompressed") << 300000 << false;
}

void TestWebSocket::messageOverLimitIsDroppedConnectionKept()
{
    QFETCH(int, size);
    QFETCH(bool, compressed);
    WebSocket::setMessageLimitForTesting(4096);
    ServerOptions options;
    options.deflate = compressed;
    auto server = StandInServer::start(options);
    WebSocket socket(caPem());
    QSignalSpy messages(&socket, &WebSocket::textMessageReceived);
    QSignalSpy tooLarge(&socket, &WebSocket::messageTooLarge);
    QSignalSpy errors(&socket, &WebSocket::error);
    QVERIFY(openAndWait(socket, *server));
    const quint64 connection = StandInServer::newestConnection(*server);

    const QByteArray head = "{\"request_id\": 7, \"payload\": \"";
    const QByteArray tail = "\", \"end\": 1}";
    QByteArray text = head;
    for (int i = 0; text.size() < size - tail.size(); ++i)
        text += char('a' + (i * 7 + i / 26) % 26);
    text += tail;
    QCOMPARE(text.size(), size);
    server->sendText(connection, "exactly at the limit: " + QByteArray(4096 - 22, '.'));
    server->sendText(connection, text);
    server->sendText(connection, "after");

    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 2, 10000);
    QCOMPARE(messages.at(0).at(0).toString().size(), 4096);
    QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("after"));
    QCOMPARE(tooLarge.count(), 1);
    QVERIFY(text.startsWith(tooLarge.at(0).at(0).toByteArray()));
    QVERIFY(tooLarge.at(0).at(0).toByteArray().startsWith(head));
    QVERIFY(text.endsWith(tooLarge.at(0).at(1).toByteArray()));
    QVERIFY(tooLarge.at(0).at(1).toByteArray().endsWith(tail));
    QVERIFY(tooLarge.at(0).at(1).toByteArray().size() <= 256);
    QCOMPARE(tooLarge.at(0).at(2).toLongLong(), qint64(size));
    QCOMPARE(errors.count(), 0);
    QVERIFY(socket.isConnected());
    QCOMPARE(server->tcpConnectionsAccepted(), 1);
}

void TestWebSocket::writeBeforeOpen()
{
    auto server = StandInServer::start();
    // The handshake is held until the write has failed: on a loaded machine the connection
    // could be up before the write otherwise.
    server->setStallTls(true);
    WebSocket socket(caPem());
    QSignalSpy connected(&socket, &WebSocket::connected);
    QSignalSpy errors(&socket, &WebSocket::error);
    socket.open("127.0.0.1", portOf(*server));
    socket.sendTextMessage(echoRequest(1, "too early"));

    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("write: websocket is not open"));
    QCOMPARE(connected.count(), 0);
    // The held connection ends; the next one goes through. A connection the server has not
    // accepted yet when the hold is lifted would go through instead of failing.
    QTRY_COMPARE_WITH_TIMEOUT(server->tcpConnectionsAccepted(), 1, 10000);
    server->setStallTls(false);
    server->dropAll();
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 2, 10000);
    socket.reconnect();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    socket.sendTextMessage(echoRequest(2, "later"));
    QVERIFY(!server->log().waitForRequest(QStringLiteral("echo")).isEmpty());
    QTest::qWait(TestSupport::quietMs);
    const QList<QJsonObject> requests = server->log().requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).value("payload").toString(), QStringLiteral("later"));
}

void TestWebSocket::directProxyTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");

    QTest::newRow("default proxy") << int(QNetworkProxy::DefaultProxy) << "127.0.0.1";
    QTest::newRow("no proxy") << int(QNetworkProxy::NoProxy) << "127.0.0.1";
    QTest::newRow("caching proxy") << int(QNetworkProxy::HttpCachingProxy) << "127.0.0.1";
    QTest::newRow("HTTP, empty host") << int(QNetworkProxy::HttpProxy) << "";
    QTest::newRow("SOCKS5, empty host") << int(QNetworkProxy::Socks5Proxy) << "";
}

// These proxy settings all mean a direct connection.
void TestWebSocket::directProxyTypes()
{
    QFETCH(int, type);
    QFETCH(QString, host);

    auto server = StandInServer::start();
    WebSocket socket(caPem());
    socket.setProxy(QNetworkProxy(QNetworkProxy::ProxyType(type), host, 9));
    QVERIFY(openAndWait(socket, *server));
}

void TestWebSocket::closeEmitsDisconnected()
{
    auto server = StandInServer::start();
    WebSocket socket(caPem());
    QSignalSpy disconnected(&socket, &WebSocket::disconnected);
    QSignalSpy errors(&socket, &WebSocket::error);

    // Not open yet: nothing happens.
    socket.disconnectFromServer();
    QVERIFY(openAndWait(socket, *server));
    QCOMPARE(disconnected.count(), 0);

    socket.disconnectFromServer();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 10000);
    QVERIFY(!socket.isConnected());
    const QJsonObject close = server->log().waitFor(
        [](const QJsonObject &entry) { return entry.value("kind").toString() == QLatin1String("close"); });
    QCOMPARE(close.value("code").toInt(), 1000);
    QTest::qWait(TestSupport::quietMs);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(disconnected.count(), 1);
}

void TestWebSocket::closeAgainstSilentServerIsBounded()
{
    WebSocket::Intervals timing;
    timing.closeBound = 300;
    WebSocket::setIntervalsForTesting(timing);

    ServerOptions options;
    options.stopReading = true;
    auto server = StandInServer::start(options);
    WebSocket socket(caPem());
    QSignalSpy disconnected(&socket, &WebSocket::disconnected);
    QSignalSpy errors(&socket, &WebSocket::error);
    QVERIFY(openAndWait(socket, *server));

    QElapsedTimer clock;
    clock.start();
    socket.disconnectFromServer();
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 5000);
    QVERIFY(clock.elapsed() >= 250);
    QVERIFY2(errors.at(0).at(0).toString().startsWith("on_close: "), qPrintable(errors.at(0).at(0).toString()));
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(!socket.isConnected());
}

void TestWebSocket::noPongReconnects()
{
    setKeepAlive(200, 200);

    auto server = StandInServer::start();
    WebSocket socket(caPem());
    QVERIFY(openAndWait(socket, *server));
    QSignalSpy connected(&socket, &WebSocket::connected);

    // Answered pings keep the connection.
    QTRY_VERIFY_WITH_TIMEOUT(server->connectionInfo(StandInServer::newestConnection(*server)).pingsReceived >= 3, 10000);
    QCOMPARE(connected.count(), 0);
    QCOMPARE(server->tcpConnectionsAccepted(), 1);
    // One plain line each way, no empty line after it.
    QTRY_VERIFY(LogCapture::lines().contains("Pong"));
    QVERIFY(LogCapture::lines().contains("Ping"));
    QVERIFY(LogCapture::lines().filter(QRegularExpression("^P[io]ng\\s")).isEmpty());

    // The pending read ends with this message; after it the server reads nothing.
    server->setStopReading(true);
    socket.sendTextMessage(echoRequest(1, "last"));
    QTRY_VERIFY_WITH_TIMEOUT(LogCapture::lines().contains("Pong timeout"), 10000);
    server->setStopReading(false);
    QTRY_VERIFY_WITH_TIMEOUT(connected.count() >= 1, 10000);
    QVERIFY(server->tcpConnectionsAccepted() >= 2);
}

// The server goes away: its connection's ping, due during the outage, is not sent and starts
// no pong time-out, which would reconnect once more and cut the connection that follows. Back
// on the same port, one reconnect gives one connection that stays.
void TestWebSocket::keepAliveEndsWithItsConnection()
{
    setKeepAlive(200, 200);

    auto server = StandInServer::start();
    WebSocket socket(caPem());
    QVERIFY(openAndWait(socket, *server));
    QSignalSpy connected(&socket, &WebSocket::connected);
    QSignalSpy errors(&socket, &WebSocket::error);
    QTRY_VERIFY_WITH_TIMEOUT(LogCapture::lines().contains("Pong"), 10000);

    server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 1, 10000);
    QVERIFY(!socket.isConnected());
    const int pingsBefore = LogCapture::lines().count("Ping");
    // Several ping and pong intervals without a connection.
    QTest::qWait(1000);
    QCOMPARE(LogCapture::lines().count("Ping"), pingsBefore);
    QVERIFY(!LogCapture::lines().contains("Pong timeout"));
    QVERIFY(!LogCapture::lines().contains("Reconnecting"));

    const int accepted = server->tcpConnectionsAccepted();
    QVERIFY(server->start());
    socket.reconnect();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    // The new connection's own pings are answered: it outlives many intervals alone.
    QTest::qWait(1000);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(server->tcpConnectionsAccepted(), accepted + 1);
    QVERIFY(socket.isConnected());
    QVERIFY(!LogCapture::lines().contains("Pong timeout"));
}

void TestWebSocket::messagesPostponeThePing()
{
    WebSocket::Intervals timing;
    timing.ping = 1500;
    WebSocket::setIntervalsForTesting(timing);

    auto server = StandInServer::start();
    WebSocket socket(caPem());
    QVERIFY(openAndWait(socket, *server));
    const quint64 connection = StandInServer::newestConnection(*server);
    QSignalSpy received(&socket, &WebSocket::textMessageReceived);

    // A message every 100 ms for longer than the ping interval: no ping goes out.
    for (int i = 0; i < 20; ++i) {
        server->push(connection, QJsonObject{{"n", i}});
        QTest::qWait(100);
    }
    QTRY_COMPARE(received.count(), 20);
    QCOMPARE(server->connectionInfo(connection).pingsReceived, 0);
    // Silence: the ping follows.
    QTRY_VERIFY_WITH_TIMEOUT(server->connectionInfo(connection).pingsReceived >= 1, 5000);
}

void TestWebSocket::tcpStallReconnectsEachInterval()
{
    WebSocket::Intervals timing;
    timing.tcp = 150;
    WebSocket::setIntervalsForTesting(timing);

    auto server = startStallingServer();
    WebSocket socket(caPem());
    socket.open("127.0.0.1", portOf(*server));
    QTRY_VERIFY_WITH_TIMEOUT(LogCapture::lines().contains("too many attempts, reseting ioc..."), 10000);
    // One connection from open, five from reconnects, then the new engine goes on.
    QTRY_VERIFY_WITH_TIMEOUT(server->tcpConnectionsAccepted() >= 8, 10000);
    QVERIFY(LogCapture::lines().count("Tcp timeout") >= 7);
}

void TestWebSocket::sixthReconnectRebuildsEngineWithoutStaleErrors()
{
    auto server = startStallingServer();
    WebSocket socket(caPem());
    QSignalSpy errors(&socket, &WebSocket::error);
    socket.open("127.0.0.1", portOf(*server));
    QTRY_COMPARE_WITH_TIMEOUT(server->tcpConnectionsAccepted(), 1, 10000);

    for (int attempt = 1; attempt <= 5; ++attempt) {
        // The server counts a connection before the client's connect handler runs: only
        // once the client has logged its connect is the attempt's TLS handshake under way.
        // (An attempt dropped before that may end in its connect step, or in no error
        // at all when its connect had already succeeded.)
        QTRY_COMPARE_WITH_TIMEOUT(LogCapture::lines().count("Tcp established"), attempt, 10000);
        socket.reconnect();
        QTRY_COMPARE_WITH_TIMEOUT(server->tcpConnectionsAccepted(), attempt + 1, 10000);
        // The dropped attempt's handshake ends in an error of its own.
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), attempt, 10000);
        const QString text = errors.last().at(0).toString();
        QVERIFY2(text.startsWith("ssl: "), qPrintable(text));
        QVERIFY(!LogCapture::lines().contains("too many attempts, reseting ioc..."));
    }

    socket.reconnect();
    QVERIFY(LogCapture::lines().contains("too many attempts, reseting ioc..."));
    QTRY_COMPARE_WITH_TIMEOUT(server->tcpConnectionsAccepted(), 7, 10000);
    // The replaced engine's aborted handshake reports nothing.
    QTest::qWait(TestSupport::quietMs);
    QCOMPARE(errors.count(), 5);
}

QTEST_GUILESS_MAIN(TestWebSocket)
#include "tst_websocket.moc"
