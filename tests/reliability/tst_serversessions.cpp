// Two client processes with a stand-in server that keeps its state in a file: the server stops
// while both are connected and comes back from its state on the same port; a second device of
// an account joins; the account's password changes. Each time both sides go on without a new
// log-in and without losing a message.

#include "tests/client/ClientDriverProcess.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/FrameLog.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/ProtocolActions.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// The clients' keep-alive interval (ping and pong) in this file: short, so that an outage
// outlasts it.
constexpr int keepAliveMs = 4000;

const auto any = [](const QJsonObject &) { return true; };
const auto loggedIn = [](const QJsonObject &line) { return line.value("ok").toBool(); };

// A line about a message of the chat whose text is text.
std::function<bool(const QJsonObject &)> withText(const QString &text)
{
    return [text](const QJsonObject &line) { return line.value("text").toString() == text; };
}

} // namespace

class TestServerSessions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void restartResumesSessions();
    void restartGivesOneConnectionEach();
    void restartsUnderTraffic();
    void textsKeepTheirOrderAcrossReconnections();
    void secondDeviceReadsAndIsRead();
    void passwordChangeReachesContacts();

private:
    std::unique_ptr<TestServer> startServer();
    std::unique_ptr<ClientDriverProcess> startClient(const QString &name);
    // The server ids of the chat's messages (chat events left out), ascending.
    QList<qint64> serverIds();
    // The client stores exactly the server's messages (no row without a server id), each text
    // of texts once.
    void checkAgreement(ClientDriverProcess &client, const QStringList &texts);
    // The messages (user and client message id) that one connection of the running server
    // carried more than once.
    QStringList sentTwiceOnAConnection();

    QTemporaryDir stateDir;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<ClientDriverProcess> alice;
    std::unique_ptr<ClientDriverProcess> bob;
    std::unique_ptr<ClientDriverProcess> aliceSecond;
    qint64 aliceId = 0;
    qint64 bobId = 0;
    qint64 aliceDevice = 0;
    qint64 chatId = 0;
    QStringList sent;
};

std::unique_ptr<TestServer> TestServerSessions::startServer()
{
    ServerOptions options;
    options.stateDir = stateDir.path();
    options.certPath = TlsKit::certPath(TlsKit::Item::Server);
    options.keyPath = TlsKit::keyPath(TlsKit::Item::Server);
    auto started = std::make_unique<TestServer>(options);
    // ZELVO_KEEP_LOGS: the frames every run of the server received, kept beside the clients' logs.
    const QString logs = qEnvironmentVariable("ZELVO_KEEP_LOGS");
    if (!logs.isEmpty())
        started->log().setFile(QDir(logs).filePath(QStringLiteral("frames.jsonl")));
    // Its actions before it listens: a client reconnecting at once must not meet a server
    // that knows none of them.
    registerProtocolActions(*started);
    QString error;
    if (!started->start(&error)) {
        qWarning("server did not start: %s", qPrintable(error));
        return nullptr;
    }
    return started;
}

std::unique_ptr<ClientDriverProcess> TestServerSessions::startClient(const QString &name)
{
    return startConnectedDriver(name, server->port());
}

void TestServerSessions::initTestCase()
{
    QVERIFY(stateDir.isValid());
    qputenv("ZELVO_DRIVER_KEEPALIVE", QByteArray::number(keepAliveMs));
    server = startServer();
    QVERIFY(server);
    alice = startClient("sessions-alice");
    bob = startClient("sessions-bob");
    QVERIFY(alice && bob);
    QJsonObject aliceLogin;
    QJsonObject bobLogin;
    chatId = signUpAndMeet(*alice, *bob, &aliceLogin, &bobLogin);
    QVERIFY(chatId != 0);
    aliceId = number(aliceLogin, "user_id");
    bobId = number(bobLogin, "user_id");
    aliceDevice = number(aliceLogin, "device_id");
}

void TestServerSessions::cleanupTestCase()
{
    aliceSecond.reset();
    alice.reset();
    bob.reset();
    server.reset();
}

QList<qint64> TestServerSessions::serverIds()
{
    QList<quint64> ids;
    server->runInServerThread([&] { ids = server->state().part<HistoryStore>().messageIds(quint32(chatId)); });
    return QList<qint64>(ids.begin(), ids.end());
}

namespace {

QString idList(const QList<qint64> &ids)
{
    QStringList texts;
    for (qint64 id : ids)
        texts << QString::number(id);
    return texts.join(QLatin1Char(' '));
}

} // namespace

void TestServerSessions::checkAgreement(ClientDriverProcess &client, const QStringList &texts)
{
    // The history reaches a client after its log-in: until it is all there, or the time is up.
    QList<qint64> stored;
    QStringList storedTexts;
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
            stored.clear();
            storedTexts.clear();
            const QJsonArray rows = client.ask({{"cmd", "dump"}, {"chat_id", chatId}}, "dump").value("rows").toArray();
            for (const QJsonValue &row : rows) {
                if (row.toObject().value("system").toBool())
                    continue;
                stored << number(row.toObject(), "server_id");
                storedTexts << row.toObject().value("text").toString();
            }
            std::sort(stored.begin(), stored.end());
            return stored == serverIds();
        }(),
        qPrintable(QStringLiteral("%1 holds %2, the server %3").arg(client.name, idList(stored), idList(serverIds()))),
        20000);
    for (const QString &text : texts)
        QVERIFY2(storedTexts.count(text) == 1,
                 qPrintable(QStringLiteral("%1 holds \"%2\" %3 times").arg(client.name, text).arg(storedTexts.count(text))));
}

// The server stops with both clients connected and comes back from its state file on the same
// port: both resume their sessions (no sign-in), and what they typed meanwhile goes out once:
// a chat window keeps the text in its box until the message can be made.
void TestServerSessions::restartResumesSessions()
{
    alice->send({{"cmd", "send"}, {"chat_id", chatId}, {"text", "before the restart"}});
    QVERIFY(!bob->waitEvent("received", withText("before the restart"), 0).isEmpty());
    sent << "before the restart";

    const quint16 port = server->port();
    server.reset();
    const int aliceDown = alice->mark();
    const int bobDown = bob->mark();
    const QList<QPair<ClientDriverProcess *, QString>> typed{{alice.get(), "typed while down by alice"},
                                                       {bob.get(), "typed while down by bob"}};
    QList<bool> taken;
    for (const auto &text : typed)
        taken << text.first->ask({{"cmd", "send"}, {"chat_id", chatId}, {"text", text.second}}, "send_result").value("ok").toBool();
    QTest::qWait(500);

    server = startServer();
    QVERIFY(server);
    QCOMPARE(server->port(), port);
    QVERIFY2(!alice->waitEvent("login", loggedIn, aliceDown).isEmpty(), "Alice's session did not resume");
    QVERIFY2(!bob->waitEvent("login", loggedIn, bobDown).isEmpty(), "Bob's session did not resume");
    QVERIFY(server->log().requests("authorize").size() >= 2);
    QVERIFY(server->log().requests("sign_in").isEmpty());
    for (int i = 0; i < typed.size(); ++i) {
        if (!taken.at(i))
            QVERIFY(typed.at(i).first->ask({{"cmd", "send"}, {"chat_id", chatId}, {"text", typed.at(i).second}}, "send_result")
                        .value("ok")
                        .toBool());
        sent << typed.at(i).second;
    }
    QVERIFY(!bob->waitEvent("received", withText("typed while down by alice"), bobDown).isEmpty());
    QVERIFY(!alice->waitEvent("received", withText("typed while down by bob"), aliceDown).isEmpty());
    checkAgreement(*alice, sent);
    checkAgreement(*bob, sent);
}

// One server restart costs each client one new connection and one session resume. The ping
// of the connection that ended falls due while the server is down; the server is back before
// a pong time-out started then would run out, and longer than that nothing may cut the new
// connections.
void TestServerSessions::restartGivesOneConnectionEach()
{
    // Traffic on both connections just before the stop: each ping falls due one interval later.
    const int aliceFrom = alice->mark();
    const int bobFrom = bob->mark();
    alice->send({{"cmd", "send"}, {"chat_id", chatId}, {"text", "just before the stop"}});
    QVERIFY(!alice->waitEvent("server_id", any, aliceFrom).isEmpty());
    QVERIFY(!bob->waitEvent("received", withText("just before the stop"), bobFrom).isEmpty());
    sent << "just before the stop";
    server.reset();
    const int aliceDown = alice->mark();
    const int bobDown = bob->mark();

    QTest::qWait(keepAliveMs + keepAliveMs / 4);
    server = startServer();
    QVERIFY(server);
    QVERIFY2(!alice->waitEvent("login", loggedIn, aliceDown).isEmpty(), "Alice's session did not resume");
    QVERIFY2(!bob->waitEvent("login", loggedIn, bobDown).isEmpty(), "Bob's session did not resume");
    // Past the end of any pong time-out begun in the outage, and of the new connections' own
    // first pings, which the server answers.
    QTest::qWait(2 * keepAliveMs);

    QCOMPARE(server->tcpConnectionsAccepted(), 2);
    QCOMPARE(server->log().requests("authorize").size(), 2);
    QVERIFY(server->log().requests("sign_in").isEmpty());
    for (const auto &client : {qMakePair(alice.get(), aliceDown), qMakePair(bob.get(), bobDown)}) {
        int logins = 0;
        for (int i = client.second; i < client.first->lines.size(); ++i)
            logins += client.first->lines.at(i).value("ev").toString() == QLatin1String("login") ? 1 : 0;
        QVERIFY2(logins == 1, qPrintable(QStringLiteral("%1 logged in %2 times").arg(client.first->name).arg(logins)));
    }
    checkAgreement(*alice, sent);
    checkAgreement(*bob, sent);
}

QStringList TestServerSessions::sentTwiceOnAConnection()
{
    QMap<QString, int> sends;
    for (const QJsonObject &entry : server->log().entries()) {
        if (!FrameLog::isRequest(entry, QStringLiteral("send_message")))
            continue;
        ++sends[QStringLiteral("connection %1 user %2 message %3")
                    .arg(number(entry, "connection"))
                    .arg(number(entry, "user"))
                    .arg(number(entry.value("frame").toObject(), "client_message_id"))];
    }
    QStringList twice;
    for (auto it = sends.constBegin(); it != sends.constEnd(); ++it) {
        if (it.value() > 1)
            twice << it.key();
    }
    return twice;
}

// The server stops again and again while both clients chat, texts, files and an edit going both
// ways, some given while it is down: each connection carries each message once, and every
// message ends sent on both sides, none left at Sending or Pending while the clients run.
void TestServerSessions::restartsUnderTraffic()
{
    for (ClientDriverProcess *client : {alice.get(), bob.get()}) {
        QDir().mkpath(client->home.filePath("files"));
        client->send({{"cmd", "files"},
                      {"url", QStringLiteral("https://127.0.0.1:%1").arg(server->port())},
                      {"folder", client->home.filePath("files")}});
    }
    const int from = alice->mark();
    alice->send({{"cmd", "send"}, {"chat_id", chatId}, {"text", "edited while down"}});
    const qint64 edited = number(alice->waitEvent("server_id", any, from), "server_id");
    QVERIFY(edited > 0);

    // ZELVO_TEST_SEED replays a run: the seed is printed.
    bool seeded = false;
    const quint32 given = qEnvironmentVariable("ZELVO_TEST_SEED").toUInt(&seeded);
    const quint32 seed = seeded ? given : QRandomGenerator::global()->generate();
    qInfo("restartsUnderTraffic: ZELVO_TEST_SEED=%u", seed);
    QRandomGenerator random(seed);
    QStringList twice;
    QStringList texts;
    const int restarts = 8;
    // Texts a chat gave back (its store closed with the connection), to be typed again.
    QList<QPair<ClientDriverProcess *, QString>> givenBack;
    const auto type = [&](ClientDriverProcess &client, const QString &text) {
        texts << text;
        if (!client.ask({{"cmd", "send"}, {"chat_id", chatId}, {"text", text}}, "send_result").value("ok").toBool())
            givenBack << qMakePair(&client, text);
    };
    for (int round = 0; round < restarts; ++round) {
        for (ClientDriverProcess *client : {alice.get(), bob.get()}) {
            for (int i = 0; i < 2; ++i)
                type(*client, QStringLiteral("round %1: %2 says %3").arg(round).arg(client->name).arg(i));
        }
        ClientDriverProcess &filer = round % 2 == 0 ? *alice : *bob;
        const QString path = filer.home.filePath(QStringLiteral("files/round-%1.bin").arg(round));
        QVERIFY(TestSupport::writeFile(path, TestSupport::randomBytes(int(random.bounded(16 * 1024, 256 * 1024)))));
        filer.send({{"cmd", "send_file"}, {"chat_id", chatId}, {"path", path}});
        QTest::qWait(int(random.bounded(300)));

        twice << sentTwiceOnAConnection();
        const int aliceDown = alice->mark();
        const int bobDown = bob->mark();
        server.reset();
        // Typed while the server is away; the edit once, halfway.
        ClientDriverProcess &typist = round % 2 == 0 ? *bob : *alice;
        type(typist, QStringLiteral("round %1: %2 typed while down").arg(round).arg(typist.name));
        if (round == restarts / 2)
            alice->send({{"cmd", "edit"}, {"chat_id", chatId}, {"server_id", edited}, {"text", "edited while the server was down"}});
        QTest::qWait(int(random.bounded(100, 400)));
        server = startServer();
        QVERIFY(server);
        QVERIFY2(!alice->waitEvent("login", loggedIn, aliceDown).isEmpty(), "Alice's session did not resume");
        QVERIFY2(!bob->waitEvent("login", loggedIn, bobDown).isEmpty(), "Bob's session did not resume");
        for (const auto &text : qAsConst(givenBack))
            QVERIFY(text.first->ask({{"cmd", "send"}, {"chat_id", chatId}, {"text", text.second}}, "send_result").value("ok").toBool());
        givenBack.clear();
    }

    // Every own message gets its server id while the clients run, files included.
    for (ClientDriverProcess *client : {alice.get(), bob.get()}) {
        const bool allSent = QTest::qWaitFor(
            [&] {
                const QJsonArray rows = client->ask({{"cmd", "dump"}, {"chat_id", chatId}}, "dump").value("rows").toArray();
                return std::all_of(rows.begin(), rows.end(),
                                   [](const QJsonValue &row) { return number(row.toObject(), "server_id") > 0; });
            },
            60000);
        QVERIFY2(allSent, qPrintable(QStringLiteral("%1 keeps messages without a server id").arg(client->name)));
    }
    QVERIFY(!bob->waitEvent("edited", withText("edited while the server was down"), 0, 30000).isEmpty());
    twice << sentTwiceOnAConnection();
    QVERIFY2(twice.isEmpty(), qPrintable(QStringLiteral("sent twice on one connection: %1").arg(twice.join(", "))));
    sent << "edited while the server was down" << texts;
    checkAgreement(*alice, sent);
    checkAgreement(*bob, sent);
}

// Alice types about ten texts a second while the server drops every connection now and then:
// the texts get their server ids in the order typed, as both clients store them. A text typed
// as a log-in completes waits behind the ones the lost connection left unsent.
void TestServerSessions::textsKeepTheirOrderAcrossReconnections()
{
    QStringList typed;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 8; ++i) {
            const QString text = QStringLiteral("in order: %1.%2").arg(round).arg(i);
            // A text the chat gives back (its store closed with the connection) is typed again.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return alice->ask({{"cmd", "send"}, {"chat_id", chatId}, {"text", text}}, "send_result")
                        .value("ok")
                        .toBool();
                },
                20000));
            typed << text;
            if (i == 3)
                server->dropAll();
            QTest::qWait(100);
        }
    }
    sent << typed;
    checkAgreement(*alice, sent);
    checkAgreement(*bob, sent);
    for (ClientDriverProcess *client : {alice.get(), bob.get()}) {
        QMap<qint64, QString> byServerId;
        const QJsonArray rows = client->ask({{"cmd", "dump"}, {"chat_id", chatId}}, "dump").value("rows").toArray();
        for (const QJsonValue &row : rows)
            byServerId.insert(number(row.toObject(), "server_id"), row.toObject().value("text").toString());
        QStringList order;
        for (const QString &text : qAsConst(byServerId)) {
            if (typed.contains(text))
                order << text;
        }
        QCOMPARE(order, typed);
    }
}

// Alice signs in on a second device: its first message is taken (its ids continue above the
// account's), Bob and her first device read it, and it reads Bob's next message (announced,
// its key gets Bob's chat key).
void TestServerSessions::secondDeviceReadsAndIsRead()
{
    aliceSecond = startClient("sessions-alice-second");
    QVERIFY(aliceSecond);
    aliceSecond->send({{"cmd", "signin"}, {"login", "alice"}, {"password", alicePassword}});
    const QJsonObject login = aliceSecond->waitEvent("login", loggedIn, 0, 120000);
    QVERIFY(!login.isEmpty());
    QVERIFY(number(login, "device_id") != aliceDevice);
    QVERIFY(!aliceSecond->waitEvent("chat_added", [&](const QJsonObject &line) { return number(line, "chat_id") == chatId; })
                 .isEmpty());

    const int bobFrom = bob->mark();
    const int aliceFrom = alice->mark();
    const int secondFrom = aliceSecond->mark();
    aliceSecond->send({{"cmd", "send"}, {"chat_id", chatId}, {"text", "from the second device"}});
    QVERIFY2(!aliceSecond->waitEvent("server_id", any, secondFrom).isEmpty(), "the server did not take the message");
    QVERIFY(!bob->waitEvent("received", withText("from the second device"), bobFrom).isEmpty());
    QVERIFY(!alice->waitEvent("received", withText("from the second device"), aliceFrom).isEmpty());

    bob->send({{"cmd", "send"}, {"chat_id", chatId}, {"text", "bob to both devices"}});
    QVERIFY(!alice->waitEvent("received", withText("bob to both devices"), aliceFrom).isEmpty());
    const QJsonObject arrived = aliceSecond->waitEvent(
        "received", [](const QJsonObject &line) { return !line.value("mine").toBool(); }, secondFrom);
    QCOMPARE(arrived.value("text").toString(), QStringLiteral("bob to both devices"));
    sent << "from the second device" << "bob to both devices";
    // The older messages were never wrapped for the new device: it reads from its start on.
    const QJsonArray rows = aliceSecond->ask({{"cmd", "dump"}, {"chat_id", chatId}}, "dump").value("rows").toArray();
    QStringList texts;
    for (const QJsonValue &row : rows)
        texts << row.toObject().value("text").toString();
    QCOMPARE(texts.count("from the second device"), 1);
    QCOMPARE(texts.count("bob to both devices"), 1);
    checkAgreement(*alice, sent);
    checkAgreement(*bob, sent);
}

// After Alice's password change her signing key is new: Bob learns it, so both key windows
// show the same text, and his next message to her is verified again.
void TestServerSessions::passwordChangeReachesContacts()
{
    const int aliceFrom = alice->mark();
    alice->send({{"cmd", "change_password"}, {"old", alicePassword}, {"new", "alice password 3"}});
    const QJsonObject changed = alice->waitEvent("password_changed", any, aliceFrom, 120000);
    QVERIFY(changed.value("ok").toBool());
    const QJsonObject aliceSees = alice->ask({{"cmd", "peer"}, {"chat_id", chatId}, {"user_id", bobId}}, "peer");
    QVERIFY(!aliceSees.value("own_key").toString().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(
        bob->ask({{"cmd", "peer"}, {"chat_id", chatId}, {"user_id", aliceId}}, "peer").value("signing_key").toString(),
        aliceSees.value("own_key").toString(), 20000);
    const QJsonObject bobSees = bob->ask({{"cmd", "peer"}, {"chat_id", chatId}, {"user_id", aliceId}}, "peer");
    QCOMPARE(aliceSees.value("signing_key").toString(), bobSees.value("own_key").toString());
    // Her devices' keys, signed anew, still count for Bob: both devices read his next message.
    QCOMPARE(bobSees.value("devices").toInt(), 2);
}

QTEST_GUILESS_MAIN(TestServerSessions)
#include "tst_serversessions.moc"
