#include "transport/HttpRespone.h"
#include "transport/WebSocket.h"

#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/transport/TransportTestSupport.h"
#include "tools/testserver/TestServer.h"

#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

#include <memory>

namespace {

// Part of a request that is compared byte for byte, so the order, case and spacing of these
// headers matter.
const QByteArray httpRequestHead = "Proxy-Connection: keep-alive\r\nConnection: keep-alive\r\n";
// The length is given because the text holds a zero byte, at which a plain C string would end. The
// same greeting is expected with and without a user name, so the offer does not depend on the
// credentials.
const QByteArray socksGreeting("\x05\x02\x00\x02", 4);
// Stands for the SOCKS5 CONNECT request, which holds the stand-in server's port.
const QByteArray socksConnectMark = "<connect>";
// The address and port in this reply are fixed and have no bearing on the tunnel: relay() connects
// to relayPort whatever they say.
const QByteArray socksGranted("\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90", 10);

// A proxy on 127.0.0.1 that plays a script: for each step it waits for as many bytes as
// the step expects, keeps them, and sends its reply (chunks 50 ms apart; an empty chunk
// closes the connection). After the last step it relays both ways to relayPort, if any.
class ScriptedProxy
{
public:
    // While the script runs, expect counts only by its length: wrong bytes of the right length
    // still move it on, and the mismatch shows when the test compares received(). An empty reply
    // list means that the proxy stays silent.
    struct Step
    {
        QByteArray expect;
        QByteArrayList reply;
    };

    // A relayPort of 0 turns relaying off; the script then ends with its last reply.
    ScriptedProxy(const QList<Step> &steps, quint16 relayPort)
        : m_steps(steps)
        , m_relayPort(relayPort)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { onConnection(); });
    }

    quint16 port() const { return m_server.serverPort(); }
    QByteArray received() const { return m_received; }
    int connections() const { return m_connections; }

private:
    // The first client gets the script. Later ones are counted and closed at once, even if the
    // first has gone, because m_client is not reset. That is enough for a test that counts
    // reconnects.
    void onConnection()
    {
        QTcpSocket *client = m_server.nextPendingConnection();
        ++m_connections;
        if (m_client) {
            client->close();
            return;
        }
        m_client = client;
        QObject::connect(client, &QTcpSocket::readyRead, [this] { onData(); });
    }

    // Serves two phases. Until relay() has created m_upstream, bytes are matched against the
    // script; from then on they are passed to the server unseen.
    void onData()
    {
        m_pending += m_client->readAll();
        if (m_upstream) {
            // Bytes that come while the upstream is still connecting stay in m_pending. The
            // connected signal calls onData() again, which sends them in one piece and in order.
            if (m_upstream->state() == QAbstractSocket::ConnectedState)
                m_upstream->write(std::exchange(m_pending, QByteArray()));
            return;
        }
        // One read may complete several steps or only part of one, so the loop takes what is there
        // and leaves the rest. A SOCKS5 script, for instance, waits for 4 bytes of greeting and
        // later for 16 bytes of connect request.
        while (m_step < m_steps.size() && m_pending.size() >= m_steps.at(m_step).expect.size()) {
            const Step &step = m_steps.at(m_step++);
            // Only bytes that belong to a step are recorded. Anything beyond the script, such as
            // the start of the TLS handshake, stays in m_pending for relay(), so received() holds
            // the proxy handshake alone.
            m_received += m_pending.left(step.expect.size());
            m_pending.remove(0, step.expect.size());
            // m_client is the timers' context, so they are dropped if the socket is destroyed.
            // Each lambda holds its own copy of the chunk.
            for (int i = 0; i < step.reply.size(); ++i)
                QTimer::singleShot(50 * i, m_client, [this, chunk = step.reply.at(i)] { send(chunk); });
            // Relaying starts one interval after the last chunk, so server data cannot overtake
            // the proxy's reply: three chunks leave at 0, 50 and 100 ms and the relay starts at
            // 150 ms.
            if (m_step == m_steps.size() && m_relayPort != 0)
                QTimer::singleShot(50 * step.reply.size(), m_client, [this] { relay(); });
        }
    }

    void send(const QByteArray &chunk)
    {
        if (chunk.isEmpty())
            m_client->close();
        else
            m_client->write(chunk);
    }

    void relay()
    {
        // As a child of m_client the upstream socket is deleted with it. Setting m_upstream also
        // switches onData() to its second phase.
        m_upstream = new QTcpSocket(m_client);
        QObject::connect(m_upstream, &QTcpSocket::connected, [this] { onData(); });
        QObject::connect(m_upstream, &QTcpSocket::readyRead, [this] { m_client->write(m_upstream->readAll()); });
        // Passes a close by the server on to the client, which would otherwise wait on a dead
        // tunnel.
        QObject::connect(m_upstream, &QTcpSocket::disconnected, m_client, &QTcpSocket::close);
        m_upstream->connectToHost(QHostAddress::LocalHost, m_relayPort);
    }

    QTcpServer m_server;
    QTcpSocket *m_client = nullptr;
    QTcpSocket *m_upstream = nullptr;
    QList<Step> m_steps;
    int m_step = 0;
    quint16 m_relayPort;
    QByteArray m_pending;
    QByteArray m_received;
    int m_connections = 0;
};

// A free port on 127.0.0.1 for a daemon to listen on.
quint16 freePort()
{
    // Listening without a port number lets the system choose one. The probe closes on return and
    // nothing holds the port after that; if the daemon then exits, Daemon::start() gives its
    // output as the reason.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QString findDaemon(const QString &name)
{
    // The sbin directories are tried second because the PATH of an ordinary user often lacks them.
    // The result is empty if neither search finds the program, and the callers then fail with a
    // hint on how to install it.
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    return path;
}

// A proxy daemon run in the foreground for one test, stopped with it.
class Daemon
{
public:
    // Asks the daemon to end and kills it if it has not done so within 5 seconds. The tests
    // declare the Daemon after their QTemporaryDir, so it is stopped before its configuration and
    // log files are removed.
    ~Daemon()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts the program and waits until it accepts connections on port; false with the
    // reason in *why otherwise.
    bool start(const QString &program, const QStringList &arguments, quint16 port, QString *why)
    {
        // Merged channels let the "exited" message below show what the daemon wrote to standard
        // error too.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(5000)) {
            *why = program + QStringLiteral(" did not start: ") + m_process.errorString();
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            // Checked before each probe, so a daemon that rejects its configuration is reported at
            // once with its output and not after the full 10 seconds.
            if (m_process.state() != QProcess::Running) {
                *why = program + QStringLiteral(" exited: ") + QString::fromLocal8Bit(m_process.readAll());
                return false;
            }
            // The probe connects and goes away without sending a request, so the proxy is not
            // asked to open a connection and the server's count of accepted connections is not
            // disturbed.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(200))
                return true;
            // Keeps the loop from spinning when the connection is refused at once, and runs the
            // event loop so that QProcess can notice an exit.
            QTest::qWait(50);
        }
        *why = program + QStringLiteral(" does not listen on ") + QString::number(port);
        return false;
    }

private:
    QProcess m_process;
};

QString userName()
{
    // Uses the effective user, the one the daemon will run as. getpwuid() returns null if that
    // user has no passwd entry, as may happen in a container. The name is copied at once because
    // the entry lies in storage that later calls may overwrite.
    const passwd *entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

// Expects authorization already in Base64. If it is empty, the header line is left out and the
// single line end closes the header block; otherwise the header brings its own line end and the
// blank line follows it.
QByteArray httpConnectRequest(quint16 serverPort, const QByteArray &authorization)
{
    return "CONNECT 127.0.0.1:" + QByteArray::number(serverPort) + " HTTP/1.1\r\n" + httpRequestHead
        + (authorization.isEmpty() ? QByteArray("\r\n") : "Proxy-Authorization: Basic " + authorization + "\r\n\r\n");
}

// The host goes out as a name behind a single length byte, so it may have at most 255 bytes. The
// port follows with its high byte first: 8080 is 0x1f90 and becomes 1f 90. For "localhost" the
// request has 4 + 1 + 9 + 2 = 16 bytes.
QByteArray socksConnectRequest(const QByteArray &host, quint16 port)
{
    return QByteArray("\x05\x01\x00\x03", 4) + char(host.size()) + host + char(port >> 8) + char(port & 0xff);
}

// Pairs of expected bytes and reply from a flat list: expect, reply, expect, reply...
QList<ScriptedProxy::Step> socksScript(const QByteArrayList &flat, quint16 serverPort)
{
    // The mark is replaced here because the data rows are built before the server has a port. An
    // empty list gives no steps, and a last entry without a partner is dropped. An empty reply
    // becomes an empty chunk, which closes the connection.
    QList<ScriptedProxy::Step> steps;
    for (int i = 0; i + 1 < flat.size(); i += 2) {
        const QByteArray expect = flat.at(i) == socksConnectMark ? socksConnectRequest("localhost", serverPort)
                                                                 : flat.at(i);
        steps << ScriptedProxy::Step{expect, {flat.at(i + 1)}};
    }
    return steps;
}

// No log line may hold the proxy password, as text, hexadecimal or inside a Base64 text.
void verifyCredentialsNotLogged(const QString &password, const QByteArray &authorization)
{
    // Every line contains the empty string, so without this return the rows that have no password
    // would fail.
    if (password.isEmpty())
        return;
    for (const QString &line : LogCapture::lines()) {
        QVERIFY2(!line.contains(password), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromLatin1(password.toUtf8().toHex())), qPrintable(line));
        if (!authorization.isEmpty())
            QVERIFY2(!line.contains(QString::fromLatin1(authorization)), qPrintable(line));
    }
}

// Waits for the outcome of a connection through a proxy: the WebSocket opens and a request
// makes the round trip to the stand-in server, or the one expected error arrives.
void verifyOutcome(WebSocket &socket, QSignalSpy &connected, QSignalSpy &errors, const QString &expectedError)
{
    // A failed check leaves only this function; the caller goes on with the test already marked as
    // failed.
    if (expectedError.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
        // value() copes with an empty list where at() would assert; the message may be evaluated
        // even when the check passes.
        QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
        // The spy has to exist before the request is sent, or the echo could be missed.
        QSignalSpy messages(&socket, &WebSocket::textMessageReceived);
        socket.sendTextMessage(TransportTestSupport::echoRequest(1, QStringLiteral("through the tunnel")));
        QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 10000);
        QCOMPARE(TransportTestSupport::payloadOf(messages.at(0).at(0).toString()), QStringLiteral("through the tunnel"));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
        QCOMPARE(errors.at(0).at(0).toString(), expectedError);
        // The quiet time gives a second error or a late connected signal the chance to arrive.
        // Without it the two counts below would prove little.
        QTest::qWait(TestSupport::quietMs);
        QCOMPARE(connected.count(), 0);
        QCOMPARE(errors.count(), 1);
    }
}

} // namespace

class TestProxyTunnel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void httpRespone_data();
    void httpRespone();
    void httpConnect_data();
    void httpConnect();
    void socks5_data();
    void socks5();
    void proxyKeptWhenEngineIsRebuilt();
    void tinyproxy_data();
    void tinyproxy();
    void dante();
};

// Runs before each data row, so log lines from one row cannot count for or against the next, and
// every row begins with default-constructed intervals.
void TestProxyTunnel::init()
{
    WebSocket::setIntervalsForTesting(WebSocket::Intervals());
    LogCapture::start();
}

void TestProxyTunnel::cleanup()
{
    LogCapture::stop();
}

// The text column begins right after the protocol word and keeps its blanks, hence the leading
// space in " 200 OK". An empty header column means that the row does not look up a header.
void TestProxyTunnel::httpRespone_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("value");

    QTest::newRow("200 with headers") << QByteArray("HTTP/1.1 200 Connection established\r\nProxy-Agent: x/1\r\n\r\n")
                                      << 200 << QByteArray(" 200 Connection established") << QByteArray("Proxy-Agent")
                                      << QByteArray("x/1");
    QTest::newRow("407 realm") << QByteArray("HTTP/1.0 407 Proxy Authentication Required\r\n"
                                             "Proxy-Authenticate: Basic realm=\"r\"\r\n\r\n")
                               << 407 << QByteArray(" 407 Proxy Authentication Required")
                               << QByteArray("Proxy-Authenticate") << QByteArray("Basic realm=\"r\"");
    QTest::newRow("first header wins") << QByteArray("HTTP/1.1 200 OK\r\nA: one\r\nA: two\r\n\r\n") << 200
                                       << QByteArray(" 200 OK") << QByteArray("A") << QByteArray("one");
    QTest::newRow("names match case") << QByteArray("HTTP/1.1 200 OK\r\nVia: p\r\n\r\n") << 200 << QByteArray(" 200 OK")
                                      << QByteArray("via") << QByteArray();
    QTest::newRow("trailing colon defines nothing") << QByteArray("HTTP/1.1 200 OK\r\nEmpty:\r\n\r\n") << 200
                                                    << QByteArray(" 200 OK") << QByteArray("Empty") << QByteArray();
    // A value begins two characters after the first colon: "Tight:value" gives "alue" and "At:
    // 10:20" gives "10:20".
    QTest::newRow("character after colon skipped") << QByteArray("HTTP/1.1 200 OK\r\nTight:value\r\n\r\n") << 200
                                                   << QByteArray(" 200 OK") << QByteArray("Tight")
                                                   << QByteArray("alue");
    QTest::newRow("value keeps further colons") << QByteArray("HTTP/1.1 200 OK\r\nAt: 10:20\r\n\r\n") << 200
                                                << QByteArray(" 200 OK") << QByteArray("At") << QByteArray("10:20");
    QTest::newRow("unterminated header ignored") << QByteArray("HTTP/1.1 200 OK\r\nLate: x") << 200
                                                 << QByteArray(" 200 OK") << QByteArray("Late") << QByteArray();
    QTest::newRow("blanks before code") << QByteArray("HTTP/1.1   404 Not Found\r\n\r\n") << 404
                                        << QByteArray("   404 Not Found") << QByteArray() << QByteArray();
    // The code is read between two blanks, so it is 0 here although the text still holds " 200".
    // The "no line end" row is the reverse: the code is found, but the text stays empty because no
    // line end closes it.
    QTest::newRow("no second blank") << QByteArray("HTTP/1.1 200\r\n\r\n") << 0 << QByteArray(" 200")
                                     << QByteArray() << QByteArray();
    QTest::newRow("no blank") << QByteArray("garbage\r\n\r\n") << 0 << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("no line end") << QByteArray("HTTP/1.1 200 OK") << 200 << QByteArray() << QByteArray()
                                 << QByteArray();
    QTest::newRow("not a number") << QByteArray("HTTP/1.1 abc OK\r\n\r\n") << 0 << QByteArray(" abc OK")
                                  << QByteArray() << QByteArray();
    // The number does not fit a 32-bit int. It has to give 0, like a code that is not a number,
    // and not a wrapped value or an exception.
    QTest::newRow("code too large") << QByteArray("HTTP/1.1 99999999999 OK\r\n\r\n") << 0
                                    << QByteArray(" 99999999999 OK") << QByteArray() << QByteArray();
    QTest::newRow("empty") << QByteArray() << 0 << QByteArray() << QByteArray() << QByteArray();
}

void TestProxyTunnel::httpRespone()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, code);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, value);

    const HttpRespone reply(raw.toStdString());
    QCOMPARE(reply.getCode(), code);
    QCOMPARE(QByteArray::fromStdString(reply.getText()), text);
    if (!header.isEmpty())
        QCOMPARE(QByteArray::fromStdString(reply.getHeader(header.toStdString())), value);
    // Asked in every row, so a header that is not there gives an empty string even for garbage or
    // empty input.
    QCOMPARE(reply.getHeader("absent"), std::string());
}

void TestProxyTunnel::httpConnect_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArrayList>("reply");
    QTest::addColumn<QString>("error");

    // The headers come after the status line, as a slow proxy may send them.
    QTest::newRow("200, headers later")
        << QString() << QString() << QByteArray()
        << QByteArrayList{"HTTP/1.1 200 Connection established\r\n", "Proxy-Agent: scripted\r\n", "\r\n"} << QString();
    // The authorization column is the Basic form of the user and password columns; whoever changes
    // one of those must compute it anew.
    QTest::newRow("credentials") << "user" << "secret" << QByteArray("dXNlcjpzZWNyZXQ=")
                                 << QByteArrayList{"HTTP/1.0 200 OK\r\n\r\n"} << QString();
    QTest::newRow("202") << QString() << QString() << QByteArray() << QByteArrayList{"HTTP/1.1 202 Accepted\r\n\r\n"}
                         << QString();
    // 202 opens the tunnel but 203 does not, so success is not simply any code in the 200 range.
    // The two blanks in the error come from joining "proxy error: " with a status text that starts
    // with a blank itself.
    QTest::newRow("203") << QString() << QString() << QByteArray()
                         << QByteArrayList{"HTTP/1.1 203 Non-Authoritative Information\r\n\r\n"}
                         << "proxy error:  203 Non-Authoritative Information";
    QTest::newRow("407") << "user" << "secret" << QByteArray("dXNlcjpzZWNyZXQ=")
                         << QByteArrayList{"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                           "Proxy-Authenticate: Basic realm=\"scripted\"\r\n\r\n"}
                         << "proxy error:  407 Proxy Authentication Required";
    QTest::newRow("403") << QString() << QString() << QByteArray()
                         << QByteArrayList{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}
                         << "proxy error:  403 Forbidden";
    // The empty second chunk closes the connection 50 ms after a good status line. The status
    // alone must not open the tunnel: the header block has to be complete.
    QTest::newRow("closed before the blank line") << QString() << QString() << QByteArray()
                                                  << QByteArrayList{"HTTP/1.1 200 OK\r\n", QByteArray()}
                                                  << "proxy read: End of file";
    // The proxy sends 70000 bytes without a blank line and keeps the connection open, so the error
    // has to come from the socket giving up on the header block.
    QTest::newRow("endless header block") << QString() << QString() << QByteArray()
                                          << QByteArrayList{"HTTP/1.1 200 OK\r\n" + QByteArray(70000, 'x')}
                                          << "proxy read: Element not found";
}

void TestProxyTunnel::httpConnect()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArrayList, reply);
    QFETCH(QString, error);

    auto server = StandInServer::start();
    // The server must be running first, since its port is part of the request and also the target
    // of the relay.
    const QByteArray request = httpConnectRequest(server->port(), authorization);
    ScriptedProxy proxy({{request, reply}}, server->port());
    WebSocket socket(TransportTestSupport::caPem());
    QSignalSpy connected(&socket, &WebSocket::connected);
    QSignalSpy errors(&socket, &WebSocket::error);
    socket.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port(), user, password));
    socket.open("127.0.0.1", QString::number(server->port()));

    verifyOutcome(socket, connected, errors, error);
    QCOMPARE(proxy.received(), request);
    verifyCredentialsNotLogged(password, authorization);
    // A refusal for missing or wrong credentials has to leave the proxy's realm in the log, though
    // not the password that was sent.
    if (error.contains("407"))
        QVERIFY(LogCapture::lines().join('\n').contains("Basic realm=\"scripted\""));
}

void TestProxyTunnel::socks5_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArrayList>("script");
    QTest::addColumn<QString>("error");

    const QByteArray chosen00("\x05\x00", 2);
    const QByteArray chosen02("\x05\x02", 2);
    const QByteArray accepted("\x01\x00", 2);
    // 1 + 1 + 4 + 1 + 6 = 13 bytes, each field behind its length. The escapes end where they
    // should only because "u" and "s" are not hexadecimal digits; a name that starts with a letter
    // from a to f would be swallowed by the escape before it.
    const QByteArray userSecret("\x01\x04user\x06secret", 13);

    QTest::newRow("no authentication") << QString() << QString()
                                       << QByteArrayList{socksGreeting, chosen00, socksConnectMark, socksGranted}
                                       << QString();
    QTest::newRow("user and password")
        << "user" << "secret"
        << QByteArrayList{socksGreeting, chosen02, userSecret, accepted, socksConnectMark, socksGranted} << QString();
    // If the proxy chooses the password method and no user is set, two fields of length zero are
    // sent and the handshake goes on.
    QTest::newRow("02 chosen, no user")
        << QString() << QString()
        << QByteArrayList{socksGreeting, chosen02, QByteArray("\x01\x00\x00", 3), accepted, socksConnectMark,
                          socksGranted}
        << QString();
    QTest::newRow("no acceptable method") << QString() << QString()
                                          << QByteArrayList{socksGreeting, QByteArray("\x05\xff", 2)}
                                          << "proxy read: authorization error";
    QTest::newRow("not version 5") << QString() << QString()
                                   << QByteArrayList{socksGreeting, QByteArray("\x04\x00", 2)}
                                   << "proxy read: unknown socks version";
    QTest::newRow("credentials refused") << "user" << "secret"
                                         << QByteArrayList{socksGreeting, chosen02, userSecret, QByteArray("\x01\x01", 2)}
                                         << "proxy auth: authorization error";
    QTest::newRow("auth reply not version 1")
        << "user" << "secret" << QByteArrayList{socksGreeting, chosen02, userSecret, QByteArray("\x05\x00", 2)}
        << "proxy auth: unknown protocol version";
    // The six zero bytes fill the reply up to the ten bytes of an ordinary answer, so the error
    // comes from the refusal and not from a short read.
    QTest::newRow("connect refused")
        << QString() << QString()
        << QByteArrayList{socksGreeting, chosen00, socksConnectMark, QByteArray("\x05\x05\x00\x01", 4) + QByteArray(6, 0)}
        << "proxy complete: ";
    // The second byte reports success, as in socksGranted, but the address type differs and the
    // reply has 22 bytes instead of 10. The socket is expected to give up on it.
    QTest::newRow("IPv6 bound address")
        << QString() << QString()
        << QByteArrayList{socksGreeting, chosen00, socksConnectMark, QByteArray("\x05\x00\x00\x04", 4) + QByteArray(18, 1)}
        << "proxy complete: ";
    QTest::newRow("closed after greeting") << QString() << QString() << QByteArrayList{socksGreeting, QByteArray()}
                                           << "proxy read: End of file";
    // Fields of more than 255 bytes do not fit the protocol: nothing reaches the proxy.
    QTest::newRow("user too long") << QString(256, 'u') << "secret" << QByteArrayList{}
                                   << "proxy auth: user name or password longer than 255 bytes";
}

void TestProxyTunnel::socks5()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArrayList, script);
    QFETCH(QString, error);

    auto server = StandInServer::start();
    const QList<ScriptedProxy::Step> steps = socksScript(script, server->port());
    ScriptedProxy proxy(steps, server->port());
    WebSocket socket(TransportTestSupport::caPem());
    QSignalSpy connected(&socket, &WebSocket::connected);
    QSignalSpy errors(&socket, &WebSocket::error);
    socket.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", proxy.port(), user, password));
    // Opened by name, unlike in the HTTP test: the connect request that socksScript() builds holds
    // "localhost", so the socket has to hand the name to the proxy unresolved.
    socket.open("localhost", QString::number(server->port()));

    verifyOutcome(socket, connected, errors, error);
    QByteArray expected;
    // The failing rows stop their script at the step that fails, so every expected part must have
    // arrived, and nothing after it.
    for (const ScriptedProxy::Step &step : steps)
        expected += step.expect;
    QCOMPARE(proxy.received(), expected);
    // With credentials that do not fit the protocol, the socket must not even connect to the
    // proxy.
    if (steps.isEmpty())
        QCOMPARE(proxy.connections(), 0);
    verifyCredentialsNotLogged(password, QByteArray());
}

// The sixth reconnect without a handshake replaces the engine; the new one must go through
// the proxy too, not around it.
void TestProxyTunnel::proxyKeptWhenEngineIsRebuilt()
{
    // Started although no connection should reach it: its count shows whether the rebuilt engine
    // went around the proxy.
    auto server = StandInServer::start();
    // Takes the greeting and never answers.
    ScriptedProxy proxy({{socksGreeting, {}}}, 0);
    WebSocket socket(TransportTestSupport::caPem());
    socket.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", proxy.port()));
    socket.open("127.0.0.1", QString::number(server->port()));
    QTRY_COMPARE_WITH_TIMEOUT(proxy.connections(), 1, 10000);
    // open() makes the first connection and the six calls make numbers 2 to 7. Waiting for each
    // one ensures that an attempt has reached the proxy before the next call replaces it.
    for (int attempt = 1; attempt <= 6; ++attempt) {
        socket.reconnect();
        QTRY_COMPARE_WITH_TIMEOUT(proxy.connections(), attempt + 1, 10000);
    }
    // Compares whole lines, so the text must match the logged one exactly, spelling included.
    QVERIFY(LogCapture::lines().contains("too many attempts, reseting ioc..."));
    QTest::qWait(TestSupport::quietMs);
    // The proxy was given relay port 0 and does not contact the server itself, so any connection
    // counted here would have been a direct one.
    QCOMPARE(server->tcpConnectionsAccepted(), 0);
}

void TestProxyTunnel::tinyproxy_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error");

    QTest::newRow("right password") << "user" << "secret" << QString();
    // tinyproxy tells wrong credentials from missing ones.
    QTest::newRow("wrong password") << "user" << "wrong" << "proxy error:  401 Unauthorized";
    QTest::newRow("no credentials") << QString() << QString() << "proxy error:  407 Proxy Authentication Required";
}

void TestProxyTunnel::tinyproxy()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, error);

    const QString program = findDaemon("tinyproxy");
    QVERIFY2(!program.isEmpty(), "tinyproxy is not installed (scripts/install-deps.sh installs it)");
    auto server = StandInServer::start();
    QTemporaryDir dir;
    const quint16 port = freePort();
    const QString logPath = dir.filePath("tinyproxy.log");
    const QByteArray config = "Port " + QByteArray::number(port)
        + "\nListen 127.0.0.1\nTimeout 60\nMaxClients 8\nLogLevel Info\n"
          "LogFile \""
        + logPath.toUtf8()
        + "\"\n"
          "Allow 127.0.0.1\nBasicAuth user secret\nConnectPort "
        + QByteArray::number(server->port()) + "\n";
    QVERIFY(TestSupport::writeFile(dir.filePath("tinyproxy.conf"), config));
    Daemon daemon;
    QString why;
    // -d keeps tinyproxy in the foreground. If it went to the background, the process started here
    // would end and start() would report an exit.
    QVERIFY2(daemon.start(program, {"-d", "-c", dir.filePath("tinyproxy.conf")}, port, &why), qPrintable(why));

    WebSocket socket(TransportTestSupport::caPem());
    QSignalSpy connected(&socket, &WebSocket::connected);
    QSignalSpy errors(&socket, &WebSocket::error);
    socket.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", port, user, password));
    socket.open("127.0.0.1", QString::number(server->port()));

    verifyOutcome(socket, connected, errors, error);
    if (error.isEmpty()) {
        // The connection went through the proxy, not around it.
        QCOMPARE(server->tcpConnectionsAccepted(), 1);
        // Another process writes the log, so the line may appear a moment after the echo has
        // arrived.
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(logPath).contains("Established connection to host \"127.0.0.1\""),
                                 5000);
    } else {
        // A proxy that refuses the credentials must not have contacted the server, and the socket
        // must not have tried it directly.
        QCOMPARE(server->tcpConnectionsAccepted(), 0);
    }
}

void TestProxyTunnel::dante()
{
    const QString program = findDaemon("danted");
    QVERIFY2(!program.isEmpty(), "danted is not installed (scripts/install-deps.sh installs dante-server)");
    auto server = StandInServer::start();
    QTemporaryDir dir;
    const quint16 port = freePort();
    const QString logPath = dir.filePath("danted.log");
    const QByteArray user = userName().toUtf8();
    // Both user entries name the account that runs the test, so danted needs no rights to switch
    // to another one. The socks rule admits connect requests to this server's port on 127.0.0.1.
    const QByteArray config = "logoutput: " + logPath.toUtf8() + "\ninternal: 127.0.0.1 port = "
        + QByteArray::number(port)
        + "\nexternal: 127.0.0.1\n"
          "socksmethod: none\nclientmethod: none\n"
          "user.privileged: "
        + user + "\nuser.unprivileged: " + user
        + "\n"
          "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
          "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.1/32 port = "
        + QByteArray::number(server->port()) + "\n  command: connect\n  log: connect\n}\n";
    QVERIFY(TestSupport::writeFile(dir.filePath("danted.conf"), config));
    Daemon daemon;
    QString why;
    QVERIFY2(daemon.start(program, {"-f", dir.filePath("danted.conf"), "-N", "1"}, port, &why), qPrintable(why));

    WebSocket socket(TransportTestSupport::caPem());
    QSignalSpy connected(&socket, &WebSocket::connected);
    QSignalSpy errors(&socket, &WebSocket::error);
    socket.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", port));
    socket.open("127.0.0.1", QString::number(server->port()));

    verifyOutcome(socket, connected, errors, QString());
    QCOMPARE(server->tcpConnectionsAccepted(), 1);
    // danted writes an address and its port joined by a dot, not a colon. Finding this target in
    // the log shows that the connection was made by the daemon.
    const QByteArray target = "127.0.0.1." + QByteArray::number(server->port());
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(logPath).contains(target), 5000);
}

QTEST_GUILESS_MAIN(TestProxyTunnel)
#include "tst_proxytunnel.moc"
