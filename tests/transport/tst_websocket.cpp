#include "transport/WebSocket.h"

#include "tests/testsupport/TlsKit.h"
#include "tests/transport/MiniServer.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <mutex>

namespace {

// A server that accepts TCP and then says nothing: the TLS handshake never ends.
class StallServer : public QTcpServer
{
public:
    StallServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                m_held << socket;
        });
        listen(QHostAddress::LocalHost);
    }
    QString portText() const { return QString::number(serverPort()); }
    int accepted() const { return m_held.size(); }

private:
    QList<QTcpSocket *> m_held;
};

// Log lines come from the io thread too.
std::mutex logMutex;
QStringList logLines;

QStringList loggedLines()
{
    std::lock_guard<std::mutex> lock(logMutex);
    return logLines;
}

// Keeps every line for the checks; warnings still show.
void recordLog(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    std::lock_guard<std::mutex> lock(logMutex);
    logLines << message;
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

QString caPem(TlsKit::Item item = TlsKit::Item::Ca)
{
    return QString::fromUtf8(TlsKit::certPem(item));
}

// Opens the socket to the local server and waits for the WebSocket handshake.
bool openAndWait(WebSocket &socket, const QString &port)
{
    QSignalSpy connected(&socket, &WebSocket::connected);
    socket.open(QStringLiteral("127.0.0.1"), port);
    return connected.wait(10000);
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
    void writesArriveInOrder();
    void declinedDeflate();
    void binaryFrameIsDelivered();
    void writeBeforeOpen();
    void directProxyTypes_data();
    void directProxyTypes();
    void closeEmitsDisconnected();
    void closeAgainstSilentServerIsBounded();
    void noPongReconnects();
    void tcpStallReconnectsEachInterval();
    void sixthReconnectRebuildsEngineWithoutStaleErrors();
};

void TestWebSocket::init()
{
    WebSocket::setIntervalsForTesting(WebSocket::Intervals());
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.clear();
    qInstallMessageHandler(recordLog);
}

void TestWebSocket::cleanup()
{
    qInstallMessageHandler(nullptr);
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

    MiniServer server{TlsKit::Item(serverCert)};
    WebSocket socket(caPem());
    QSignalSpy connected(&socket, &WebSocket::connected);
    QSignalSpy errors(&socket, &WebSocket::error);
    socket.open(host, server.port());

    if (succeeds) {
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
        QVERIFY(socket.isConnected());
        QCOMPARE(errors.count(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
        QVERIFY2(errors.at(0).at(0).toString().startsWith("ssl: "), qPrintable(errors.at(0).at(0).toString()));
        QTest::qWait(100);
        QCOMPARE(connected.count(), 0);
        QVERIFY(!socket.isConnected());
    }
}

void TestWebSocket::writesArriveInOrder()
{
    MiniServer server;
    WebSocket socket(caPem());
    QSignalSpy messages(&socket, &WebSocket::textMessageReceived);
    QVERIFY(openAndWait(socket, server.port()));

    // Larger than one frame, so auto-fragmentation is on the way too.
    const QString big = QString("x").repeated(100000);
    const QStringList sent{"one", big, "three", QStringLiteral("vier ü")};
    for (const QString &text : sent)
        socket.sendTextMessage(text.toUtf8());

    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), sent.size(), 10000);
    QCOMPARE(server.received(), sent);
    for (int i = 0; i < sent.size(); ++i)
        QCOMPARE(messages.at(i).at(0).toString(), sent.at(i));

    const QString offer = server.lastOffer();
    QVERIFY2(offer.contains("permessage-deflate") && offer.contains("client_max_window_bits=11"), qPrintable(offer));
}

void TestWebSocket::declinedDeflate()
{
    MiniServer server(TlsKit::Item::Server, false);
    WebSocket socket(caPem());
    QSignalSpy messages(&socket, &WebSocket::textMessageReceived);
    QVERIFY(openAndWait(socket, server.port()));

    const QString big = QString("compressible ").repeated(5000);
    socket.sendTextMessage(big.toUtf8());
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 10000);
    QCOMPARE(messages.at(0).at(0).toString(), big);
}

void TestWebSocket::binaryFrameIsDelivered()
{
    MiniServer server;
    WebSocket socket(caPem());
    QSignalSpy messages(&socket, &WebSocket::textMessageReceived);
    QVERIFY(openAndWait(socket, server.port()));

    socket.sendTextMessage("send-binary");
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 10000);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("binary é"));
}

void TestWebSocket::writeBeforeOpen()
{
    MiniServer server;
    WebSocket socket(caPem());
    QSignalSpy connected(&socket, &WebSocket::connected);
    QSignalSpy errors(&socket, &WebSocket::error);
    socket.open("127.0.0.1", server.port());
    socket.sendTextMessage("too early");

    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("write: websocket is not open"));
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    socket.sendTextMessage("later");
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, 10000);
    QCOMPARE(server.received(), QStringList{"later"});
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

    MiniServer server;
    WebSocket socket(caPem());
    QSignalSpy connected(&socket, &WebSocket::connected);
    socket.setProxy(QNetworkProxy(QNetworkProxy::ProxyType(type), host, 9));
    socket.open("127.0.0.1", server.port());
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
}

void TestWebSocket::closeEmitsDisconnected()
{
    MiniServer server;
    WebSocket socket(caPem());
    QSignalSpy connected(&socket, &WebSocket::connected);
    QSignalSpy disconnected(&socket, &WebSocket::disconnected);
    QSignalSpy errors(&socket, &WebSocket::error);

    // Not open yet: nothing happens.
    socket.disconnectFromServer();
    socket.open("127.0.0.1", server.port());
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    QCOMPARE(disconnected.count(), 0);

    socket.disconnectFromServer();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 10000);
    QVERIFY(!socket.isConnected());
    QTest::qWait(100);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(disconnected.count(), 1);
}

void TestWebSocket::closeAgainstSilentServerIsBounded()
{
    WebSocket::Intervals timing;
    timing.closeBound = 300;
    WebSocket::setIntervalsForTesting(timing);

    MiniServer server;
    WebSocket socket(caPem());
    QSignalSpy disconnected(&socket, &WebSocket::disconnected);
    QSignalSpy errors(&socket, &WebSocket::error);
    QVERIFY(openAndWait(socket, server.port()));
    socket.sendTextMessage("stop-reading");
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, 10000);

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
    WebSocket::Intervals timing;
    timing.ping = 200;
    timing.pong = 200;
    WebSocket::setIntervalsForTesting(timing);

    MiniServer server;
    WebSocket socket(caPem());
    QVERIFY(openAndWait(socket, server.port()));
    QSignalSpy connected(&socket, &WebSocket::connected);

    // Answered pings keep the connection.
    QTest::qWait(1000);
    QCOMPARE(connected.count(), 0);
    QCOMPARE(server.accepted(), 1);

    socket.sendTextMessage("stop-reading");
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    QCOMPARE(server.accepted(), 2);
    QVERIFY(loggedLines().contains("Pong timeout"));
}

void TestWebSocket::tcpStallReconnectsEachInterval()
{
    WebSocket::Intervals timing;
    timing.tcp = 150;
    WebSocket::setIntervalsForTesting(timing);

    StallServer server;
    WebSocket socket(caPem());
    socket.open("127.0.0.1", server.portText());
    QTRY_VERIFY_WITH_TIMEOUT(loggedLines().contains("too many attempts, reseting ioc..."), 10000);
    // One connection from open, five from reconnects, then the new engine goes on.
    QTRY_VERIFY_WITH_TIMEOUT(server.accepted() >= 8, 10000);
    QVERIFY(loggedLines().count("Tcp timeout") >= 7);
}

void TestWebSocket::sixthReconnectRebuildsEngineWithoutStaleErrors()
{
    StallServer server;
    WebSocket socket(caPem());
    QSignalSpy errors(&socket, &WebSocket::error);
    socket.open("127.0.0.1", server.portText());
    QTRY_COMPARE_WITH_TIMEOUT(server.accepted(), 1, 10000);

    for (int attempt = 1; attempt <= 5; ++attempt) {
        socket.reconnect();
        QTRY_COMPARE_WITH_TIMEOUT(server.accepted(), attempt + 1, 10000);
        // The dropped attempt's handshake ends in an error of its own.
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), attempt, 10000);
        QVERIFY(errors.last().at(0).toString().startsWith("ssl: "));
        QVERIFY(!loggedLines().contains("too many attempts, reseting ioc..."));
    }

    socket.reconnect();
    QVERIFY(loggedLines().contains("too many attempts, reseting ioc..."));
    QTRY_COMPARE_WITH_TIMEOUT(server.accepted(), 7, 10000);
    // The replaced engine's aborted handshake reports nothing.
    QTest::qWait(300);
    QCOMPARE(errors.count(), 5);
}

QTEST_GUILESS_MAIN(TestWebSocket)
#include "tst_websocket.moc"
