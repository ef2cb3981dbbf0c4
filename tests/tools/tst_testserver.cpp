/*
 * Drives the test server over real TLS WebSocket connections and checks what clients see against
 * what the server records about them. Most tests start a server inside the test process, register
 * handlers where they need them, connect a client that trusts the test CA, send JSON and read the
 * answers, then look at the log or the connection info. Two tests run the server as a child
 * process instead, to check its options, its exit and what survives a kill. The last test feeds
 * JSON values straight to the number readers, with no connection. The test class has no data
 * members, so tests hand nothing on to each other through it.
 */
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/TlsKit.h"
#include "tests/tools/StandInPeer.h"
#include "tests/tools/WsTestClient.h"
#include "tools/testserver/ServerState.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/WireNumber.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// QTest carries column values in a QVariant, so the enum has to be a known metatype before
// addColumn and QFETCH can use it in the certificate tests.
Q_DECLARE_METATYPE(TlsKit::Item)

namespace {

// Sets the CA path and leaves the other options at their defaults. Tests that need a different
// trust anchor fill in Options themselves, as untrustedCertificateFailsHandshake does.
WsTestClient::Options trustingTestCa()
{
    WsTestClient::Options options;
    options.caPath = TlsKit::certPath(TlsKit::Item::Ca);
    return options;
}

// Builds a request that the server answers without a handler from the test. The reply repeats
// request_id and payload, so a caller picks an id that tells its own answer apart from others on
// the same connection.
QJsonObject echoRequest(qint64 requestId, const QJsonValue &payload)
{
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("echo")},
                       {QStringLiteral("request_id"), requestId},
                       {QStringLiteral("payload"), payload}};
}

} // namespace

// QtTest runs the private slots in the order they are declared here. A slot whose name ends in
// _data is not a test itself: it supplies the rows for the slot of the same name without the
// suffix, which then runs once per row.
class TestServerTest : public QObject
{
    Q_OBJECT

private slots:
    void echoRepliesWithRequestIdOverDeflate();
    void errorReplies_data();
    void errorReplies();
    void textThatIsNoRequestIsLoggedNotAnswered();
    void pushesReachConnectionsAndUsers();
    void stateIsReachedFromHandlersAndOutside();
    void declinedDeflate();
    void stopReadingLeavesPingsAndCloseUnanswered();
    void stopReadingTakesEffectAfterTheCurrentRead();
    void dropConnectionEndsIt();
    void binaryAndNonJsonFrames();
    void stalledTlsNeverHandshakes();
    void untrustedCertificateFailsHandshake_data();
    void untrustedCertificateFailsHandshake();
    void connectionsAndMessageSizeAreBounded();
    void logFileHoldsJsonLines();
    void restartKeepsThePort();
    void chosenPortIsTakenOrRefused();
    void programServesAndStopsOnSigterm();
    void programKeepsWhatItConfirmedAcrossSigkill();
    void wireNumbers_data();
    void wireNumbers();
};

void TestServerTest::echoRepliesWithRequestIdOverDeflate()
{
    auto server = StandInServer::start();
    WsTestClient client;
    QVERIFY2(client.connectTo(server->port(), trustingTestCa()), qPrintable(client.lastError()));
    // If the extension were not agreed here, the large echo below would still pass but would no
    // longer exercise compression.
    QVERIFY(client.acceptedExtensions().contains(QLatin1String("permessage-deflate")));

    // Large enough to be compressed and sent in several frames.
    const QString payload = QString(200000, QLatin1Char('z'));
    QVERIFY(client.sendJson(echoRequest(2, payload)));
    const QJsonObject reply = client.readJson();
    QCOMPARE(reply.value(QStringLiteral("request_id")).toInt(), 2);
    QCOMPARE(reply.value(QStringLiteral("payload")).toString(), payload);
    // Error replies carry an event field, as errorReplies shows, so its absence marks this as a
    // plain answer.
    QVERIFY(!reply.contains(QStringLiteral("event")));

    // Waits for the log entry instead of reading the log at once, so the check does not depend on
    // the log being filled before the reply arrives.
    const QJsonObject logged = server->log().waitForRequest(QStringLiteral("echo"));
    QCOMPARE(logged.value(QStringLiteral("request_id")).toInt(), 2);

    const ConnectionInfo info = server->connectionInfo(StandInServer::newestConnection(*server));
    QCOMPARE(info.tlsVersion, QStringLiteral("TLSv1.2"));
    QCOMPARE(info.serverName, QString());
    QCOMPARE(info.target, QStringLiteral("/"));
    QVERIFY(info.deflate);
    // Messages are counted, not frames: the 200000-character payload counts as one however it was
    // split on the way.
    QCOMPARE(info.messagesReceived, 1);
}

// Each request carries request_id 5 because the test compares the reply with a fixed object
// holding that id. Only the action and the expected type differ from row to row.
void TestServerTest::errorReplies_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QString>("type");

    QTest::newRow("unknown action") << QJsonObject{{"action", "no_such_thing"}, {"request_id", 5}}
                                    << "invalid_request.unknown_action";
    QTest::newRow("no action") << QJsonObject{{"request_id", 5}} << "invalid_request.no_action";
    // An action of the wrong JSON type gets the same answer as a missing one. The number 3 is not
    // turned into the name "3" and looked up, which would give unknown_action.
    QTest::newRow("action not a string") << QJsonObject{{"action", 3}, {"request_id", 5}}
                                         << "invalid_request.no_action";
    QTest::newRow("handler error") << QJsonObject{{"action", "sign_in"}, {"request_id", 5}}
                                   << "too_many_requests.sign_in_blocked";
    QTest::newRow("handler throws") << QJsonObject{{"action", "broken"}, {"request_id", 5}}
                                    << "server.internal_error";
}

// Registers both failing handlers for each row, though a row uses at most one of them. The reply
// is compared as a whole object, so an additional field, such as the exception's text, would fail
// the test just as a wrong type would.
void TestServerTest::errorReplies()
{
    QFETCH(QJsonObject, request);
    QFETCH(QString, type);

    auto server = StandInServer::start();
    server->registerAction(QStringLiteral("sign_in"), [](RequestContext &, const QJsonObject &) {
        return TestServer::errorReply(QStringLiteral("too_many_requests.sign_in_blocked"));
    });
    // The return type must be spelled out: the body only throws, so the lambda would otherwise be
    // deduced to return void. The exception has to be caught on the server's side and become an
    // internal_error reply, with the connection still able to carry it.
    server->registerAction(QStringLiteral("broken"), [](RequestContext &, const QJsonObject &) -> QJsonObject {
        throw std::runtime_error("broken handler");
    });
    WsTestClient client;
    QVERIFY2(client.connectTo(server->port(), trustingTestCa()), qPrintable(client.lastError()));
    QVERIFY(client.sendJson(request));
    const QJsonObject reply = client.readJson();
    QCOMPARE(reply, (QJsonObject{{"request_id", 5}, {"event", "error"}, {"type", type}}));
}

void TestServerTest::textThatIsNoRequestIsLoggedNotAnswered()
{
    auto server = StandInServer::start();
    WsTestClient client;
    QVERIFY2(client.connectTo(server->port(), trustingTestCa()), qPrintable(client.lastError()));
    QVERIFY(client.sendText("this is not json"));
    // This text is valid JSON, but an array and not an object, so it covers a different refusal
    // from the text before it, which does not parse at all.
    QVERIFY(client.sendText("[1, 2]"));
    QVERIFY(client.sendJson(echoRequest(9, 1)));
    // The first answer is the echo's: nothing was sent for the two texts before it.
    QCOMPARE(client.readJson().value(QStringLiteral("request_id")).toInt(), 9);

    const QList<QJsonObject> entries = server->log().entries();
    // Counts entries that hold both the received text and an error. The echo must not be among
    // them: three texts were sent, two are expected here, and requests() below accounts for the
    // remaining one.
    const auto textEntries = std::count_if(entries.begin(), entries.end(), [](const QJsonObject &e) {
        return e.value(QStringLiteral("kind")).toString() == QLatin1String("text")
            && e.contains(QStringLiteral("text")) && e.contains(QStringLiteral("error"));
    });
    QCOMPARE(textEntries, 2);
    QCOMPARE(server->log().requests().size(), 1);
}

void TestServerTest::pushesReachConnectionsAndUsers()
{
    auto server = StandInServer::start();
    // Ties the connection to a user id. connectionsOfUser and pushToUser find the connection by
    // this id, so a client has to be bound before a push to its user can reach it.
    server->registerAction(QStringLiteral("bind"), [](RequestContext &context, const QJsonObject &request) {
        context.setUserId(static_cast<quint32>(request.value(QStringLiteral("user")).toInt()));
        return QJsonObject{{QStringLiteral("bound"), true}};
    });
    // Replies first, then tells every connection of the other user.
    server->registerAction(QStringLiteral("notify"), [](RequestContext &context, const QJsonObject &request) {
        context.reply(QJsonObject{{QStringLiteral("sent"), true}});
        context.server().pushToUser(static_cast<quint32>(request.value(QStringLiteral("to")).toInt()),
                                    QJsonObject{{QStringLiteral("event"), QStringLiteral("notified")},
                                                {QStringLiteral("from"), static_cast<int>(context.userId())}});
        // The reply has already gone out through context.reply, so the handler returns an empty
        // object, which must not produce a second answer.
        return QJsonObject();
    });

    WsTestClient first, second, other;
    // Two connections share user 7 and one has user 8, so a push to a user can be told apart from
    // a push to a single connection or to everybody.
    const QList<std::pair<WsTestClient *, int>> clients{{&first, 7}, {&second, 7}, {&other, 8}};
    for (const auto &[client, user] : clients) {
        QVERIFY2(client->connectTo(server->port(), trustingTestCa()), qPrintable(client->lastError()));
        QVERIFY(client->sendJson(QJsonObject{{"action", "bind"}, {"request_id", 2}, {"user", user}}));
        // Reading the answer before going on makes sure the binding is in place when
        // connectionsOfUser is asked below.
        QCOMPARE(client->readJson().value(QStringLiteral("bound")).toBool(), true);
    }
    QCOMPARE(server->connectionsOfUser(7).size(), 2);

    const QJsonObject event{{QStringLiteral("event"), QStringLiteral("contact_added")}};
    server->pushToUser(7, event);
    QCOMPARE(first.readJson(), event);
    QCOMPARE(second.readJson(), event);
    // With null pointers the message itself is not wanted, only whether one arrives. False after
    // the quiet time means that the push to user 7 did not leak to user 8.
    QVERIFY(!other.read(nullptr, nullptr, TestSupport::quietMs));

    // User 8 has one connection, so the first in the list is the one of the client named other.
    // This push goes by connection id and not by user id.
    server->push(server->connectionsOfUser(8).constFirst(), QJsonObject{{"event", "one"}});
    QCOMPARE(other.readJson().value(QStringLiteral("event")).toString(), QStringLiteral("one"));

    QVERIFY(first.sendJson(QJsonObject{{"action", "notify"}, {"request_id", 3}, {"to", 8}}));
    const QJsonObject reply = first.readJson();
    QCOMPARE(reply.value(QStringLiteral("request_id")).toInt(), 3);
    QCOMPARE(reply.value(QStringLiteral("sent")).toBool(), true);
    QCOMPARE(other.readJson(), (QJsonObject{{"event", "notified"}, {"from", 7}}));
    // The second connection belongs to the sender's user, yet it gets neither the reply, which
    // goes to the asking connection, nor the event, which goes to user 8.
    QVERIFY(!second.read(nullptr, nullptr, TestSupport::quietMs));
}

namespace {

// State that belongs to this test, kept inside the server's state. part<Counter>() has to hand
// back the same object on later calls, starting with calls at 0, or the total checked at the end
// of the test would be wrong.
struct Counter : ServerState::Part {
    int calls = 0;
};

} // namespace

void TestServerTest::stateIsReachedFromHandlersAndOutside()
{
    auto server = StandInServer::start();
    // The handler changes two things per request: the counter in the part and the id sequence
    // named "message". The sequence starts at 1, so the loop below can compare the returned id
    // with its own request id, 1 and then 2.
    server->registerAction(QStringLiteral("count"), [](RequestContext &context, const QJsonObject &) {
        ++context.state().part<Counter>().calls;
        return QJsonObject{{QStringLiteral("id"), static_cast<qint64>(context.state().nextId("message"))}};
    });
    WsTestClient client;
    QVERIFY2(client.connectTo(server->port(), trustingTestCa()), qPrintable(client.lastError()));
    for (int id = 1; id <= 2; ++id) {
        QVERIFY(client.sendJson(QJsonObject{{"action", "count"}, {"request_id", id}}));
        QCOMPARE(client.readJson().value(QStringLiteral("id")).toInt(), id);
    }
    int calls = 0;
    quint64 nextMessage = 0;
    // Reads the state in the server's thread, where the handlers use it, so the two do not touch
    // it at the same time. The lambda writes to locals of this function, which are read right
    // after the call, so the test relies on the call returning after the lambda has run.
    server->runInServerThread([&] {
        calls = server->state().part<Counter>().calls;
        nextMessage = server->state().nextId(QStringLiteral("message"));
    });
    QCOMPARE(calls, 2);
    // Handlers and outside callers draw from the same sequence: the two requests took 1 and 2, so
    // this call gets 3.
    QCOMPARE(nextMessage, quint64(3));
}

void TestServerTest::declinedDeflate()
{
    auto server = StandInServer::start();
    // Has to come before the client connects, because extensions are agreed while the WebSocket
    // connection is opened.
    server->setDeflateEnabled(false);
    WsTestClient client;
    QVERIFY2(client.connectTo(server->port(), trustingTestCa()), qPrintable(client.lastError()));
    QCOMPARE(client.acceptedExtensions(), QString());
    const ConnectionInfo info = server->connectionInfo(StandInServer::newestConnection(*server));
    QVERIFY(info.extensions.contains(QLatin1String("permessage-deflate")));  // offered, not agreed
    QVERIFY(!info.deflate);
    QVERIFY(client.sendJson(echoRequest(4, QStringLiteral("plain"))));
    QCOMPARE(client.readJson().value(QStringLiteral("payload")).toString(), QStringLiteral("plain"));
}

// Starts a server that does not read from the outset. Connections still open fully, so connectTo
// succeeds, but a ping or a close sent afterwards stays in the socket without an answer until
// reading is switched on again.
void TestServerTest::stopReadingLeavesPingsAndCloseUnanswered()
{
    ServerOptions options;
    options.stopReading = true;
    auto server = StandInServer::start(options);

    WsTestClient pinging;
    QVERIFY2(pinging.connectTo(server->port(), trustingTestCa()), qPrintable(pinging.lastError()));
    QVERIFY(!pinging.ping(TestSupport::quietMs));
    // Taken before the second client connects, since newestConnection would then name that
    // client's connection instead of this one.
    const quint64 id = StandInServer::newestConnection(*server);
    QCOMPARE(server->connectionInfo(id).pingsReceived, 0);

    WsTestClient closing;
    QVERIFY2(closing.connectTo(server->port(), trustingTestCa()), qPrintable(closing.lastError()));
    QVERIFY(!closing.close(TestSupport::quietMs));

    // Reading again: the waiting ping is answered and the close completes.
    server->setStopReading(false);
    QVERIFY(pinging.ping(5000));
    // At least one and not exactly one: the ping sent while reading was off is still waiting and
    // may be counted together with the new one.
    QVERIFY(server->connectionInfo(id).pingsReceived >= 1);
    QVERIFY(!closing.read(nullptr, nullptr, 5000));  // runs the client until the close is through
    QVERIFY(closing.failed());
    // 1000 is the WebSocket code for a normal closure. waitFor takes a condition and gives back
    // the matching entry; an empty object means that none turned up.
    QVERIFY(!server->log().waitFor([](const QJsonObject &e) {
        return e.value(QStringLiteral("kind")).toString() == QLatin1String("close")
            && e.value(QStringLiteral("code")).toInt() == 1000;
    }).isEmpty());
}

void TestServerTest::stopReadingTakesEffectAfterTheCurrentRead()
{
    auto server = StandInServer::start();
    WsTestClient client;
    QVERIFY2(client.connectTo(server->port(), trustingTestCa()), qPrintable(client.lastError()));
    // An answered ping shows that the server is up and reading on this connection before reading
    // is switched off, which is the situation this test needs.
    QVERIFY(client.ping(5000));

    server->setStopReading(true);
    // The read in progress still takes this request; nothing after it is read.
    QVERIFY(client.sendJson(echoRequest(6, 6)));
    QCOMPARE(client.readJson().value(QStringLiteral("request_id")).toInt(), 6);
    QVERIFY(!client.ping(TestSupport::quietMs));
    QVERIFY(client.sendJson(echoRequest(7, 7)));
    QVERIFY(!client.read(nullptr, nullptr, TestSupport::quietMs));
    // Silence alone could also mean that the second echo was read and not answered. One echo in
    // the log shows that it was not taken as a request at all.
    QCOMPARE(server->log().requests(QStringLiteral("echo")).size(), 1);
}

void TestServerTest::dropConnectionEndsIt()
{
    auto server = StandInServer::start();
    WsTestClient client;
    QVERIFY2(client.connectTo(server->port(), trustingTestCa()), qPrintable(client.lastError()));
    const quint64 id = StandInServer::newestConnection(*server);
    server->dropConnection(id);
    QVERIFY(!client.read(nullptr, nullptr, 5000));
    QVERIFY(client.failed());
    // The prefix names the step that failed. The connection was open, so the drop has to show up
    // while reading and not while connecting.
    QVERIFY(client.lastError().startsWith(QLatin1String("read: ")));
    QVERIFY(!server->log().waitFor([](const QJsonObject &e) {
        return e.value(QStringLiteral("kind")).toString() == QLatin1String("end")
            && e.value(QStringLiteral("reason")).toString() == QLatin1String("dropped");
    }).isEmpty());
    // Checked after the end entry has been seen, so the server has had time to notice the drop.
    // Asking right after dropConnection could still find the id.
    QVERIFY(server->connectionIds().isEmpty());
}

void TestServerTest::binaryAndNonJsonFrames()
{
    auto server = StandInServer::start();
    WsTestClient client;
    QVERIFY2(client.connectTo(server->port(), trustingTestCa()), qPrintable(client.lastError()));
    const quint64 id = StandInServer::newestConnection(*server);

    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end. It is 2 control bytes plus 13 characters of JSON text, 15 in all. The JSON-like
    // tail must not make the message arrive as text.
    const QByteArray bytes("\x00\x01{\"event\":\"x\"}", 15);
    server->sendBinary(id, bytes);
    // Sent as it stands, without being checked as JSON, so tests can show a client malformed text.
    // The two messages must also arrive in the order they were sent.
    server->sendText(id, "{not json");
    QByteArray message;
    bool binary = false;
    QVERIFY(client.read(&message, &binary));
    QVERIFY(binary);
    QCOMPARE(message, bytes);
    QVERIFY(client.read(&message, &binary));
    QVERIFY(!binary);
    QCOMPARE(message, QByteArray("{not json"));
}

void TestServerTest::stalledTlsNeverHandshakes()
{
    auto server = StandInServer::start();
    server->setStallTls(true);
    {
        WsTestClient client;
        // Stops at the TLS step, since connectTo would go on to the WebSocket upgrade. The server
        // has accepted the TCP connection but does not take part in the handshake, so the client
        // runs into its timeout.
        QVERIFY(!client.connectTls(server->port(), trustingTestCa(), TestSupport::quietMs));
        QCOMPARE(client.lastError(), QStringLiteral("ssl: timed out"));
        QCOMPARE(server->stalledConnections(), 1);
        QCOMPARE(server->tcpConnectionsAccepted(), 1);
    }
    // The client went away at the end of the block, but the server notices that in its own time,
    // so the count is polled and not read once.
    QTRY_COMPARE_WITH_TIMEOUT(server->stalledConnections(), 0, 5000);

    server->setStallTls(false);
    WsTestClient client;
    QVERIFY2(client.connectTo(server->port(), trustingTestCa()), qPrintable(client.lastError()));
}

// Pairs the certificate the server shows with the CA the client trusts. Starting from the Server
// and Ca pair, with which chosenPortIsTakenOrRefused connects, the first row changes only the CA
// and the other two only the certificate.
void TestServerTest::untrustedCertificateFailsHandshake_data()
{
    QTest::addColumn<TlsKit::Item>("serverCert");
    QTest::addColumn<TlsKit::Item>("trustedCa");
    QTest::newRow("client trusts another CA") << TlsKit::Item::Server << TlsKit::Item::OtherCa;
    QTest::newRow("server cert of another CA") << TlsKit::Item::OtherServer << TlsKit::Item::Ca;
    QTest::newRow("wrong host") << TlsKit::Item::WrongHost << TlsKit::Item::Ca;
}

void TestServerTest::untrustedCertificateFailsHandshake()
{
    QFETCH(TlsKit::Item, serverCert);
    QFETCH(TlsKit::Item, trustedCa);
    auto server = StandInServer::start(ServerOptions(), serverCert);
    WsTestClient::Options options;
    options.caPath = TlsKit::certPath(trustedCa);
    WsTestClient client;
    QVERIFY(!client.connectTo(server->port(), options));
    // The prefix shows that the attempt failed at the TLS step. Without this check a refused TCP
    // connection or a failed upgrade would pass as well.
    QVERIFY2(client.lastError().startsWith(QLatin1String("ssl: ")), qPrintable(client.lastError()));
    // A connection that did not get through the handshake must not be listed as one.
    QVERIFY(server->connectionIds().isEmpty());
}

void TestServerTest::connectionsAndMessageSizeAreBounded()
{
    ServerOptions options;
    options.maxConnections = 2;
    options.maxMessageSize = 1024;
    auto server = StandInServer::start(options);

    WsTestClient first, second, third;
    QVERIFY2(first.connectTo(server->port(), trustingTestCa()), qPrintable(first.lastError()));
    QVERIFY2(second.connectTo(server->port(), trustingTestCa()), qPrintable(second.lastError()));
    QVERIFY(!third.connectTo(server->port(), trustingTestCa()));
    // Polled, because the server may still be dealing with the third connection when the client
    // reports its failure. The two earlier ones must remain.
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionIds().size(), 2, 5000);

    QVERIFY(first.sendJson(echoRequest(2, QString(100, QLatin1Char('a')))));
    QCOMPARE(first.readJson().value(QStringLiteral("request_id")).toInt(), 2);
    // 2000 characters exceed the limit of 1024 before the JSON around them is counted, while the
    // 100 above fit with room to spare. The server ends the connection instead of sending an error
    // reply.
    QVERIFY(first.sendJson(echoRequest(3, QString(2000, QLatin1Char('a')))));
    QVERIFY(!first.read(nullptr, nullptr, 5000));
    QVERIFY(first.failed());
    // The first client's connection is gone and the second one's is untouched, so an oversized
    // message costs its sender alone.
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionIds().size(), 1, 5000);
    QVERIFY(server->log().requests().size() == 1);
}

void TestServerTest::logFileHoldsJsonLines()
{
    QTemporaryDir dir;
    ServerOptions options;
    // The inner block below destroys the client and then the server before the file is read, so
    // that the end entry is there and no line is half written.
    options.logPath = dir.filePath(QStringLiteral("frames.log"));
    {
        auto server = StandInServer::start(options);
        WsTestClient client;
        QVERIFY2(client.connectTo(server->port(), trustingTestCa()), qPrintable(client.lastError()));
        QVERIFY(client.sendJson(echoRequest(2, QStringLiteral("logged"))));
        QVERIFY(!client.readJson().isEmpty());
    }
    // The newline at the end is trimmed first: split would otherwise yield an empty last element,
    // which does not parse as an object and would fail the loop.
    const QList<QByteArray> lines = TestSupport::readFile(options.logPath).trimmed().split('\n');
    QStringList kinds;
    for (const QByteArray &line : lines) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        QVERIFY2(document.isObject(), line.constData());
        kinds.append(document.object().value(QStringLiteral("kind")).toString());
    }
    // One echo leaves three lines: the connection opening, the request and the end. The reply gets
    // no line of its own, so the request is at index 1.
    QCOMPARE(kinds, (QStringList{"open", "text", "end"}));
    QVERIFY(lines.at(1).contains("\"logged\""));
    // Keeps the two read bits for group and others and expects both to be clear. The log holds
    // message contents, so other accounts must not be able to read it.
    QCOMPARE(QFile::permissions(options.logPath) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());
}

void TestServerTest::restartKeepsThePort()
{
    auto server = StandInServer::start();
    const quint16 port = server->port();
    WsTestClient before;
    QVERIFY2(before.connectTo(port, trustingTestCa()), qPrintable(before.lastError()));
    // Stopping ends open connections too, so the old client has to see its read fail and not
    // merely stay quiet.
    server->stop();
    QVERIFY(!before.read(nullptr, nullptr, 5000));
    QVERIFY(before.failed());

    QString error;
    // Starts the same object again and not a new one. A client that was told the port earlier can
    // reconnect without being told again.
    QVERIFY2(server->start(&error), qPrintable(error));
    QCOMPARE(server->port(), port);
    WsTestClient after;
    QVERIFY2(after.connectTo(port, trustingTestCa()), qPrintable(after.lastError()));
    QVERIFY(after.sendJson(echoRequest(2, 2)));
    QCOMPARE(after.readJson().value(QStringLiteral("request_id")).toInt(), 2);
}

// Clients can be told the port before the server is up (an offline start): the server then
// comes up on exactly that port, and while another holds it, fails saying so.
void TestServerTest::chosenPortIsTakenOrRefused()
{
    // Listening without a port number lets the system pick a free one. Copying that number into
    // the options makes the clash certain without a fixed port that could be busy on some machine.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost));
    ServerOptions options;
    options.port = holder.serverPort();
    options.certPath = TlsKit::certPath(TlsKit::Item::Server);
    options.keyPath = TlsKit::keyPath(TlsKit::Item::Server);
    // Built directly and not through StandInServer::start, so that the test makes the failing
    // start call itself and can look at the error text.
    TestServer server(options);
    QString error;
    QVERIFY(!server.start(&error));
    QVERIFY2(error.contains(QStringLiteral("127.0.0.1:%1").arg(options.port)), qPrintable(error));

    holder.close();
    // A failed start leaves the object usable: once the port is free, the same server comes up
    // with the same options.
    QVERIFY2(server.start(&error), qPrintable(error));
    QCOMPARE(server.port(), options.port);
    WsTestClient client;
    QVERIFY2(client.connectTo(options.port, trustingTestCa()), qPrintable(client.lastError()));
    QVERIFY(client.sendJson(echoRequest(3, 3)));
    QCOMPARE(client.readJson().value(QStringLiteral("request_id")).toInt(), 3);
}

void TestServerTest::programServesAndStopsOnSigterm()
{
    QProcess help;
    help.start(QStringLiteral(ZELVO_TESTSERVER_PROGRAM), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(10000));
    QCOMPARE(help.exitCode(), 0);
    const QByteArray helpText = help.readAllStandardOutput();
    for (const char *option : {"--port", "--cert", "--key", "--log", "--no-deflate", "--stop-reading", "--stall-tls"})
        QVERIFY2(helpText.contains(option), option);

    QProcess program;
    // Port 0 asks the system for a free port, so the test has to learn the real one from the first
    // line the program prints.
    program.start(QStringLiteral(ZELVO_TESTSERVER_PROGRAM),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--cert"),
                   TlsKit::certPath(TlsKit::Item::Server), QStringLiteral("--key"),
                   TlsKit::keyPath(TlsKit::Item::Server)});
    QVERIFY(program.waitForStarted(10000));
    // Waits for a complete line, since output may arrive in pieces and half a line could cut the
    // port number short.
    QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 10000);
    const QByteArray firstLine = program.readLine().trimmed();
    QVERIFY2(firstLine.startsWith("listening on 127.0.0.1:"), firstLine.constData());
    const quint16 port = firstLine.mid(firstLine.lastIndexOf(':') + 1).toUShort();
    QVERIFY(port != 0);

    {
        WsTestClient client;
        QVERIFY2(client.connectTo(port, trustingTestCa()), qPrintable(client.lastError()));
        QVERIFY(client.sendJson(echoRequest(2, QStringLiteral("from the program"))));
        QCOMPARE(client.readJson().value(QStringLiteral("payload")).toString(), QStringLiteral("from the program"));
    }
    // Sends SIGTERM on Unix. NormalExit with code 0 below means that the program handled the
    // signal and returned by itself; a process ended by the signal would be reported as CrashExit.
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

namespace {

// The program with the test kit's certificate; its port, 0 when it did not come up.
quint16 startProgram(QProcess &program, const QStringList &arguments)
{
    program.start(QStringLiteral(ZELVO_TESTSERVER_PROGRAM),
                  QStringList{QStringLiteral("--cert"), TlsKit::certPath(TlsKit::Item::Server), QStringLiteral("--key"),
                              TlsKit::keyPath(TlsKit::Item::Server)}
                      + arguments);
    // Reports failure through the return value, because QVERIFY contains a plain return and so
    // cannot be used in a function that returns a number.
    if (!program.waitForStarted(10000) || !QTest::qWaitFor([&] { return program.canReadLine(); }, 10000))
        return 0;
    const QByteArray firstLine = program.readLine().trimmed();
    if (!firstLine.startsWith("listening on 127.0.0.1:"))
        return 0;
    return firstLine.mid(firstLine.lastIndexOf(':') + 1).toUShort();
}

} // namespace

// A server that keeps its state answers a change only once it is saved: killed with SIGKILL
// right after it confirmed a message, on a disk so slow that the save would still be under
// way, it comes back with the message, and the next one gets an id of its own.
void TestServerTest::programKeepsWhatItConfirmedAcrossSigkill()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Both runs get the same folder, and neither is told a port. That the second one is expected
    // on the first one's port means that the port is kept in the state as well.
    const QStringList keep{QStringLiteral("--state"), folder.path()};
    QProcess first;
    const quint16 port = startProgram(first, keep);
    QVERIFY(port != 0);
    StandInPeer ada;
    QVERIFY(ada.connectTo(port));
    const QJsonObject up = ada.signUp(QStringLiteral("ada"));
    const QJsonValue chat = ada.request({{"action", "add_contact"}, {"user_id", up.value("user_id")}}).value("chat_id");
    QVERIFY(chat.toInt() != 0);
    QCOMPARE(ada.request({{"action", "test_slow_saves"}, {"ms", 1500}}).value("event").toString(),
             QStringLiteral("test_slow_saves_set"));
    // 48 bytes become 64 Base64 characters without padding. The text is kept in a variable because
    // it is compared after the restart and sent again.
    const QString text = QString::fromLatin1(QByteArray(48, 't').toBase64());
    const QJsonObject sent = ada.request({{"action", "send_message"}, {"client_message_id", 1}, {"chat_id", chat},
                                          {"text", text}, {"keys", QJsonObject{{"0", "d3JhcA=="}}}},
                                         30000);
    // Ids travel as JSON numbers, so they are read as doubles and not with toInt, which gives 0
    // for values beyond int. An error reply has no id and also yields 0, and the check below then
    // prints that reply.
    const qint64 confirmed = qint64(sent.value("id").toDouble());
    QVERIFY2(confirmed != 0, qPrintable(QJsonDocument(sent).toJson()));
    // SIGKILL cannot be handled, so the program gets no chance to save on its way out. Whatever
    // the second run knows was stored before this point.
    first.kill();
    QVERIFY(first.waitForFinished(10000));

    QProcess second;
    QCOMPARE(startProgram(second, keep), port);
    StandInPeer back;
    QVERIFY(back.connectTo(port));
    // Signs in with the session key from the first run, so the account and its session must have
    // survived along with the message.
    QCOMPARE(back.request({{"action", "authorize"}, {"protocol", 10}, {"session_key", up.value("session_key")}, {"guid", ""}})
                 .value("event").toString(),
             QStringLiteral("authorized"));
    // 2^53 - 1 is the top of the range in which a double holds each integer exactly, so it passes
    // through a JSON number unchanged. Used as the starting point, it must bring back the message
    // stored before the kill.
    const QJsonArray kept = back.request({{"action", "get_history"}, {"chat_id", chat}, {"relative_to", qint64(9007199254740991)},
                                          {"position", "above"}, {"amount", 10}, {"put_keys_separately", true}})
                                .value("messages")
                                .toArray();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(qint64(kept.first().toObject().value("id").toDouble()), confirmed);
    QCOMPARE(kept.first().toObject().value("text").toString(), text);
    // Repeats client_message_id 1 from before the kill. The refusal shows that the record of used
    // client ids was kept too, so a client that resends after a lost connection does not create a
    // second message.
    QCOMPARE(back.request({{"action", "send_message"}, {"client_message_id", 1}, {"chat_id", chat}, {"text", text}})
                 .value("type").toString(),
             QStringLiteral("invalid_request.message_already_sent"));
    const qint64 next = qint64(back.request({{"action", "send_message"}, {"client_message_id", 2}, {"chat_id", chat}, {"text", text}})
                                   .value("id")
                                   .toDouble());
    // An id counter that started afresh could hand out the confirmed id a second time. A larger id
    // shows that it went on from the saved state.
    QVERIFY2(next > confirmed, qPrintable(QStringLiteral("%1 after %2").arg(next).arg(confirmed)));
    second.terminate();
    QVERIFY(second.waitForFinished(10000));
}

// The expected columns are signed although the readers fill unsigned numbers, so that -1 is free
// to stand for a refusal. No accepted value in the rows is negative.
void TestServerTest::wireNumbers_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<qint64>("wide");    // read(quint64), -1: refused
    QTest::addColumn<qint64>("narrow");  // read(quint32)
    QTest::addColumn<qint64>("text");    // readOrText
    QTest::newRow("zero") << QJsonValue(0) << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("id") << QJsonValue(42) << qint64(42) << qint64(42) << qint64(42);
    QTest::newRow("largest 32-bit") << QJsonValue(4294967295.0) << qint64(4294967295) << qint64(4294967295)
                                    << qint64(4294967295);
    // One past the 32-bit range. A plain cast to quint32 would turn it into 0, so the narrow
    // reader has to refuse it while the wide one takes it.
    QTest::newRow("above 32 bits") << QJsonValue(4294967296.0) << qint64(4294967296) << qint64(-1) << qint64(4294967296);
    // The largest value the rows expect to be accepted. Beyond 2^53 a double skips integers, so a
    // number read from JSON may no longer be the one that was sent.
    QTest::newRow("2^53") << QJsonValue(9007199254740992.0) << qint64(9007199254740992) << qint64(-1)
                          << qint64(9007199254740992);
    QTest::newRow("above 2^53") << QJsonValue(1e17) << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("fraction") << QJsonValue(1.5) << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("negative") << QJsonValue(-1) << qint64(-1) << qint64(-1) << qint64(-1);
    // Digits in a string are taken by readOrText alone. The next two rows show that it is strict
    // about them: a sign or a leading blank is refused.
    QTest::newRow("decimal text") << QJsonValue("17") << qint64(-1) << qint64(-1) << qint64(17);
    QTest::newRow("signed text") << QJsonValue("-17") << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("blank text") << QJsonValue(" 17") << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("bool") << QJsonValue(true) << qint64(-1) << qint64(-1) << qint64(-1);
    // Undefined is what QJsonObject::value returns for a key that is not there, so this row stands
    // for a request without the field.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << qint64(-1) << qint64(-1) << qint64(-1);
}

// Every number of a request goes through these: a fraction, a negative, a string or a number
// too large is refused, never cast into some other id.
void TestServerTest::wireNumbers()
{
    QFETCH(QJsonValue, value);
    QFETCH(qint64, wide);
    QFETCH(qint64, narrow);
    QFETCH(qint64, text);
    // 7 is not an expected result in any row, so a reader that reports success without writing its
    // output is caught.
    quint64 w = 7;
    quint32 n = 7;
    quint64 t = 7;
    QCOMPARE(WireNumber::read(value, &w) ? qint64(w) : -1, wide);
    QCOMPARE(WireNumber::read(value, &n) ? qint64(n) : -1, narrow);
    QCOMPARE(WireNumber::readOrText(value, &t) ? qint64(t) : -1, text);
    // The orZero forms give 0 where read refuses, so -1 is raised to 0. For 4294967296 orZero
    // gives the number itself and orZero32 gives 0. A caller cannot tell a refused value from a
    // real 0.
    QCOMPARE(WireNumber::orZero(value), quint64(std::max<qint64>(wide, 0)));
    QCOMPARE(WireNumber::orZero32(value), quint32(std::max<qint64>(narrow, 0)));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// afterwards because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerTest)
#include "tst_testserver.moc"
