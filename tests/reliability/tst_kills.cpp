// Two client processes chat through the stand-in server (its state kept in a file) while one of
// them, picked at random each time, is ended with SIGKILL at a random moment, texts and files
// going both ways, and started again on the same home: the same device and database. In the end each database holds every
// message of the server's chat once, or a gap that the chat fetches when the window asks;
// nothing waits at Sending or Pending, and the databases are intact.
//
// Some comebacks sign in with the password while the stored session resumes, the server
// answering the sign-in first, or each request as it comes: the device keeps its identity, so
// every chat key it makes carries its own wrap and what it sends reads back here after the next
// kill, and nothing it re-sends or is given to send meanwhile ends in an error.
//
// ZELVO_TEST_SEED replays a run (the seed is printed); ZELVO_KILL_ROUNDS sets how many kills.

#include "tests/client/ClientDriverProcess.h"
#include "tests/testsupport/HeldUntilSignIn.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/FrameLog.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/ProtocolActions.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const auto any = [](const QJsonObject &) { return true; };
const auto loggedIn = [](const QJsonObject &line) { return line.value("ok").toBool(); };

QString idList(QList<qint64> ids)
{
    std::sort(ids.begin(), ids.end());
    QStringList texts;
    for (const qint64 id : ids)
        texts << QString::number(id);
    return texts.join(QLatin1Char(' '));
}

} // namespace

class TestKills : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void killedClientConverges();

private:
    enum class Comeback {
        Resume,
        // The password typed while the stored session resumes; the server answers the sign-in
        // first, the resume after it.
        SignInAnsweredFirst,
        // The same, the server answering each request as it comes: the resume may complete
        // before the sign-in goes, or be overtaken by it.
        SignInAsItComes,
    };
    // Starts the client (again) on its home and waits until it is logged in and knows the chat;
    // the peer, when given, keeps sending while the client logs in.
    bool bringUp(ClientDriverProcess &client, ClientDriverProcess *peer = nullptr, Comeback comeback = Comeback::Resume);
    // The server had a "get_contacts" after the latest "sign_in", on its connection: the
    // sign-in completed, and the session key it brought is stored.
    bool signInCompleted();
    // Sends a few texts and maybe a file from the client, without waiting for them.
    void chatter(ClientDriverProcess &client, int texts, bool file);
    QList<qint64> serverIds();
    QJsonArray rowsOf(ClientDriverProcess &client);
    // Waits (a minute at most) until no row of the client's chat is without its server id.
    void waitUntilSent(ClientDriverProcess &client);
    // Every server message is stored once or lies in a gap; the gaps fetched as the window
    // asks for them, every one is stored; the database is intact.
    void checkConverged(ClientDriverProcess &client);
    // Every chat key the server holds for the chat's messages is wrapped for the sender's device.
    void checkSendersWraps();

    QTemporaryDir stateDir;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<HeldUntilSignIn> overlap;
    std::unique_ptr<ClientDriverProcess> alice;
    std::unique_ptr<ClientDriverProcess> bob;
    qint64 chatId = 0;
    QRandomGenerator random;
    int made = 0;
};

void TestKills::initTestCase()
{
    QVERIFY(stateDir.isValid());
    const quint32 seed = qEnvironmentVariableIsSet("ZELVO_TEST_SEED")
        ? qEnvironmentVariable("ZELVO_TEST_SEED").toUInt()
        : quint32(QDateTime::currentMSecsSinceEpoch());
    qInfo("seed %u (ZELVO_TEST_SEED replays it)", seed);
    random.seed(seed);

    ServerOptions options;
    options.stateDir = stateDir.path();
    server = StandInServer::start(options);
    QVERIFY(server);
    registerProtocolActions(*server);
    overlap = std::make_unique<HeldUntilSignIn>(*server, QStringList{"authorize"}, HeldUntilSignIn::Answer::AfterSignIn);
    alice = std::make_unique<ClientDriverProcess>("kills-alice", false);
    bob = std::make_unique<ClientDriverProcess>("kills-bob", false);
    for (ClientDriverProcess *client : {alice.get(), bob.get()}) {
        QDir().mkpath(client->home.filePath("files"));
        client->start();
        QVERIFY(!client->waitEvent("ready", any).isEmpty());
        client->send({{"cmd", "files"},
                      {"url", QStringLiteral("https://127.0.0.1:%1").arg(server->port())},
                      {"folder", client->home.filePath("files")}});
        client->send({{"cmd", "connect"}, {"url", QStringLiteral("wss://127.0.0.1:%1").arg(server->port())}});
        client->send({{"cmd", "fast_reconnect"}, {"ms", 200}});
    }
    chatId = signUpAndMeet(*alice, *bob);
    QVERIFY(chatId != 0);
}

void TestKills::cleanupTestCase()
{
    alice.reset();
    bob.reset();
    overlap.reset();
    server.reset();
}

bool TestKills::bringUp(ClientDriverProcess &client, ClientDriverProcess *peer, Comeback comeback)
{
    const int from = client.mark();
    const int resumes = server->log().requests("authorize").size();
    const bool signIn = comeback != Comeback::Resume;
    if (comeback == Comeback::SignInAnsweredFirst)
        overlap->arm();
    client.start();
    if (client.waitEvent("ready", any, from).isEmpty())
        return false;
    client.send({{"cmd", "files"},
                 {"url", QStringLiteral("https://127.0.0.1:%1").arg(server->port())},
                 {"folder", client.home.filePath("files")}});
    client.send({{"cmd", "connect"}, {"url", QStringLiteral("wss://127.0.0.1:%1").arg(server->port())}});
    client.send({{"cmd", "fast_reconnect"}, {"ms", 200}});
    if (signIn) {
        // The login page's password, typed while the stored session resumes.
        if (!QTest::qWaitFor([&] { return server->log().requests("authorize").size() > resumes; }, 30000))
            return false;
        if (comeback == Comeback::SignInAsItComes)
            QTest::qWait(int(random.bounded(40)));
        const bool isAlice = &client == alice.get();
        client.send({{"cmd", "signin"}, {"login", isAlice ? "alice" : "bob"},
                     {"password", isAlice ? alicePassword : bobPassword}});
    }
    // Pushes that reach the client between its log-in and its check for new messages.
    for (int i = 0; peer && i < 12; ++i) {
        chatter(*peer, 1, false);
        QTest::qWait(int(random.bounded(20, 80)));
    }
    // The session resumes (or the password signs in): the same device.
    return !client.waitEvent("login", loggedIn, from, 60000).isEmpty()
        && !client.waitEvent("chat_added", [this](const QJsonObject &line) { return number(line, "chat_id") == chatId; },
                             from)
                .isEmpty()
        && (comeback != Comeback::SignInAnsweredFirst || QTest::qWaitFor([this] { return overlap->answered(); }, 30000))
        && (comeback != Comeback::SignInAsItComes || QTest::qWaitFor([this] { return signInCompleted(); }, 30000));
}

bool TestKills::signInCompleted()
{
    qint64 connection = -1;
    bool completed = false;
    for (const QJsonObject &entry : server->log().entries()) {
        if (!FrameLog::isRequest(entry))
            continue;
        const QString action = entry.value("frame").toObject().value("action").toString();
        if (action == QLatin1String("sign_in")) {
            connection = number(entry, "connection");
            completed = false;
        } else if (action == QLatin1String("get_contacts") && number(entry, "connection") == connection) {
            completed = true;
        }
    }
    return completed;
}

void TestKills::chatter(ClientDriverProcess &client, int texts, bool file)
{
    for (int i = 0; i < texts; ++i)
        client.send({{"cmd", "send"}, {"chat_id", chatId}, {"text", QStringLiteral("%1 says %2").arg(client.name).arg(++made)}});
    if (!file)
        return;
    const QString path = client.home.filePath(QStringLiteral("files/upload-%1.bin").arg(++made));
    QVERIFY(TestSupport::writeFile(path, TestSupport::randomBytes(int(random.bounded(8 * 1024, 96 * 1024)))));
    client.send({{"cmd", "send_file"}, {"chat_id", chatId}, {"path", path}});
}

QList<qint64> TestKills::serverIds()
{
    QList<quint64> ids;
    server->runInServerThread([&] { ids = server->state().part<HistoryStore>().messageIds(quint32(chatId)); });
    return QList<qint64>(ids.begin(), ids.end());
}

QJsonArray TestKills::rowsOf(ClientDriverProcess &client)
{
    return client.ask({{"cmd", "dump"}, {"chat_id", chatId}}, "dump").value("rows").toArray();
}

void TestKills::waitUntilSent(ClientDriverProcess &client)
{
    const bool sent = QTest::qWaitFor(
        [&] {
            for (const QJsonValue &row : rowsOf(client)) {
                if (number(row.toObject(), "server_id") <= 0)
                    return false;
            }
            return true;
        },
        60000);
    if (!sent)
        qInfo("%s still has messages without a server id", qPrintable(client.name));
}

void TestKills::checkConverged(ClientDriverProcess &client)
{
    const QList<qint64> expected = serverIds();
    const QJsonArray rows = rowsOf(client);
    QSet<qint64> stored;
    for (const QJsonValue &value : rows)
        stored.insert(number(value.toObject(), "server_id"));
    QList<qint64> missing;
    for (const qint64 id : expected) {
        if (!stored.contains(id))
            missing << id;
    }
    // Each missing message lies in a recorded gap...
    const QJsonArray gaps = client.ask({{"cmd", "gaps"}, {"chat_id", chatId}}, "gaps").value("gaps").toArray();
    QList<qint64> unmarked;
    for (const qint64 id : qAsConst(missing)) {
        const bool inGap = std::any_of(gaps.begin(), gaps.end(), [id](const QJsonValue &gap) {
            return id >= qint64(gap.toArray().at(0).toDouble()) && id <= qint64(gap.toArray().at(1).toDouble());
        });
        if (!inGap)
            unmarked << id;
    }
    QVERIFY2(unmarked.isEmpty(), qPrintable(QStringLiteral("%1 misses %2 and has no gap for %3")
                                                .arg(client.name, idList(missing), idList(unmarked))));
    qInfo("%s: %d of %d messages fetched through gaps", qPrintable(client.name), int(missing.size()),
          int(expected.size()));

    // ...which the chat fetches when the window asks for the stretch.
    QStringList pages;
    for (const QJsonValue &value : gaps) {
        const qint64 start = qint64(value.toArray().at(0).toDouble());
        const qint64 end = qint64(value.toArray().at(1).toDouble());
        if (std::none_of(missing.begin(), missing.end(), [&](qint64 id) { return id >= start && id <= end; }))
            continue;
        const int from = client.mark();
        client.send({{"cmd", "page"}, {"chat_id", chatId}, {"relative_to", end + 1}, {"amount", int(end - start + 2)}});
        const QJsonObject page = client.waitEvent("page", any, from);
        QVERIFY(!page.isEmpty());
        pages << QString::fromUtf8(QJsonDocument(page.value("ids").toArray()).toJson(QJsonDocument::Compact));
    }
    QList<qint64> now;
    for (const QJsonValue &value : rowsOf(client))
        now << number(value.toObject(), "server_id");
    for (const qint64 id : expected) {
        if (now.contains(id))
            continue;
        // What the chat was asked and answered, and what the store still marks, for the failure.
        const QJsonArray left = client.ask({{"cmd", "gaps"}, {"chat_id", chatId}}, "gaps").value("gaps").toArray();
        qInfo("%s: gaps before %s, pages %s, gaps after %s", qPrintable(client.name),
              QJsonDocument(gaps).toJson(QJsonDocument::Compact).constData(), qPrintable(pages.join(' ')),
              QJsonDocument(left).toJson(QJsonDocument::Compact).constData());
        QFile log(QDir::temp().filePath(client.name + "-driver.log"));
        if (log.open(QIODevice::ReadOnly)) {
            QStringList lines;
            for (const QString &line : QString::fromUtf8(log.readAll()).split('\n')) {
                if (line.contains(QLatin1String("history"), Qt::CaseInsensitive) || line.contains(QLatin1String("gap")))
                    lines << line;
            }
            qInfo("%s's last history lines:\n%s", qPrintable(client.name), qPrintable(lines.mid(lines.size() - 30).join('\n')));
        }
        QFAIL(qPrintable(QStringLiteral("%1 did not fetch %2").arg(client.name).arg(id)));
    }
    QCOMPARE(client.ask({{"cmd", "integrity"}}, "integrity").value("result").toString(), QStringLiteral("ok"));

    // Nothing waits unsent, nothing is there twice.
    QSet<qint64> seen;
    QMap<QString, int> copies;
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        const qint64 serverId = number(row, "server_id");
        QVERIFY2(serverId > 0, qPrintable(QStringLiteral("%1 keeps a message at status %2")
                                              .arg(client.name).arg(number(row, "status"))));
        QVERIFY2(!seen.contains(serverId), "a server id stored twice");
        seen.insert(serverId);
        // Each text went out once (a file message's text, cut at its marker's zero byte, is empty).
        const QString text = row.value("text").toString();
        if (!row.value("system").toBool() && !text.isEmpty())
            ++copies[text];
    }
    for (auto it = copies.constBegin(); it != copies.constEnd(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(QStringLiteral("%1 holds \"%2\" %3 times").arg(client.name, it.key()).arg(it.value())));
}

void TestKills::checkSendersWraps()
{
    int messages = 0;
    int lacking = 0;
    server->runInServerThread([&] {
        HistoryStore &history = server->state().part<HistoryStore>();
        AccountRegistry &accounts = server->state().part<AccountRegistry>();
        for (const quint64 id : history.messageIds(quint32(chatId))) {
            const HistoryStore::Message *message = history.message(quint32(chatId), id);
            const AccountRegistry::Account *sender = accounts.findByUserId(message->fromId);
            const QHash<quint32, QString> wraps = history.wrapsOf(message->keyId);
            ++messages;
            if (!sender || std::none_of(sender->devices.keyBegin(), sender->devices.keyEnd(),
                                        [&](quint32 device) { return wraps.contains(device); }))
                ++lacking;
        }
    });
    QVERIFY(messages > 0);
    QVERIFY2(lacking == 0, qPrintable(QStringLiteral("%1 of %2 messages went under a chat key without the sender's wrap")
                                          .arg(lacking).arg(messages)));
}

void TestKills::killedClientConverges()
{
    const int rounds = qEnvironmentVariableIsSet("ZELVO_KILL_ROUNDS") ? qEnvironmentVariableIntValue("ZELVO_KILL_ROUNDS")
                                                                      : 20;
    for (int round = 0; round < rounds; ++round) {
        ClientDriverProcess &victim = random.bounded(2) == 0 ? *alice : *bob;
        ClientDriverProcess &peer = &victim == alice.get() ? *bob : *alice;
        // Bursts both ways: the kill finds messages on their way in both directions.
        chatter(victim, int(random.bounded(3, 12)), random.bounded(2) == 0);
        chatter(peer, int(random.bounded(3, 12)), random.bounded(3) == 0);
        QTest::qWait(int(random.bounded(400)));
        victim.killNow();
        // The peer goes on while the killed one is away.
        chatter(peer, int(random.bounded(1, 5)), false);
        QTest::qWait(int(random.bounded(300)));
        // The second and third comebacks always, later ones now and then.
        Comeback comeback = Comeback::Resume;
        if (round == 1 || (round != 2 && random.bounded(4) == 0))
            comeback = Comeback::SignInAnsweredFirst;
        else if (round == 2 || random.bounded(3) == 0)
            comeback = Comeback::SignInAsItComes;
        const bool signIn = comeback != Comeback::Resume;
        QVERIFY2(bringUp(victim, &peer, comeback),
                 qPrintable(QStringLiteral("round %1: %2 did not come back%3").arg(round).arg(victim.name)
                                .arg(signIn ? " signing in" : "")));
        if (signIn) {
            // Its messages under the key it makes now, some still on their way at the next
            // kill: sent again, they come back from the server readable.
            chatter(victim, int(random.bounded(2, 6)), false);
            QTest::qWait(int(random.bounded(60)));
            victim.killNow();
            QVERIFY2(bringUp(victim, &peer),
                     qPrintable(QStringLiteral("round %1: %2 did not come back after signing in").arg(round).arg(victim.name)));
        }
    }
    // A message left at Sending or Pending fails the check below.
    waitUntilSent(*alice);
    waitUntilSent(*bob);
    // One last message each way: once it is in, so is every live message before it.
    for (const auto &pair : {qMakePair(alice.get(), bob.get()), qMakePair(bob.get(), alice.get())}) {
        const int from = pair.first->mark();
        pair.first->send({{"cmd", "send"}, {"chat_id", chatId}, {"text", QStringLiteral("last from %1").arg(pair.first->name)}});
        const qint64 last = number(pair.first->waitEvent("server_id", any, from), "server_id");
        QVERIFY(last > 0);
        QVERIFY(!pair.second->waitEvent("received", [last](const QJsonObject &line) { return number(line, "server_id") == last; })
                     .isEmpty());
    }
    checkConverged(*alice);
    checkConverged(*bob);
    checkSendersWraps();
    // Nothing the clients were given to send ended in an error on the way, the re-sends of a
    // log-in overtaken by a sign-in included.
    for (ClientDriverProcess *client : {alice.get(), bob.get()}) {
        const int errors = int(std::count_if(client->lines.cbegin(), client->lines.cend(), [](const QJsonObject &line) {
            return line.value("ev").toString() == QLatin1String("error");
        }));
        QVERIFY2(errors == 0, qPrintable(QStringLiteral("%1 showed %2 messages in error").arg(client->name).arg(errors)));
    }
}

QTEST_GUILESS_MAIN(TestKills)
#include "tst_kills.moc"
