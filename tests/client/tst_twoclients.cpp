// Two client processes talk through the stand-in server: sending both ways, delivery and read
// marks, an edit, a deletion for everyone and a chat lifetime, with the server's clock an
// hour off the clients'.

#include "tests/client/ClientDriverProcess.h"
#include "tests/testsupport/StandInServer.h"
#include "tools/testserver/ProtocolActions.h"
#include "tools/testserver/ServerClock.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

QJsonObject sendRequests(TestServer &server, int index)
{
    const QList<QJsonObject> sent = server.log().requests(QStringLiteral("send_message"));
    return index < sent.size() ? sent.at(index) : QJsonObject();
}

} // namespace

class TestTwoClients : public QObject
{
    Q_OBJECT
private slots:
    void talk();
};

void TestTwoClients::talk()
{
    std::unique_ptr<TestServer> server = StandInServer::start();
    registerProtocolActions(*server);
    // The server's clock runs an hour ahead of both clients'.
    server->runInServerThread([&] { server->state().part<ServerClock>().skewMs = 3600 * 1000; });
    const QString url = QStringLiteral("wss://127.0.0.1:%1").arg(server->port());

    ClientDriverProcess alice("alice");
    ClientDriverProcess bob("bob");
    for (ClientDriverProcess *client : {&alice, &bob}) {
        QVERIFY(!client->waitEvent("ready", [](const QJsonObject &) { return true; }).isEmpty());
        client->send({{"cmd", "connect"}, {"url", url}});
    }
    alice.send({{"cmd", "signup"}, {"login", "alice"}, {"password", "alice password 1"}});
    bob.send({{"cmd", "signup"}, {"login", "bob"}, {"password", "bob password 2"}});
    const auto loggedIn = [](const QJsonObject &line) { return line.value("ok").toBool(); };
    const QJsonObject aliceLogin = alice.waitEvent("login", loggedIn, 0, 120000);
    const QJsonObject bobLogin = bob.waitEvent("login", loggedIn, 0, 120000);
    QVERIFY(!aliceLogin.isEmpty() && !bobLogin.isEmpty());
    const qint64 aliceId = number(aliceLogin, "user_id");
    const qint64 bobId = number(bobLogin, "user_id");
    const QSet<QString> devices{QString::number(number(aliceLogin, "device_id")),
                                QString::number(number(bobLogin, "device_id"))};

    // Alice asks, Bob asks back: one active chat on both sides.
    alice.send({{"cmd", "add_contact"}, {"user_id", bobId}});
    const QJsonObject request = bob.waitEvent("chat_added", [](const QJsonObject &) { return true; });
    QVERIFY(!request.isEmpty());
    const qint64 chatId = number(request, "chat_id");
    bob.send({{"cmd", "add_contact"}, {"user_id", aliceId}});
    QTRY_COMPARE_WITH_TIMEOUT(alice.statusOf(chatId), 3, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(bob.statusOf(chatId), 3, 20000);

    // Alice -> Bob: stored decrypted, delivered (4), then read (5) on Alice's side.
    const auto fromPeer = [](const QString &text) {
        return [text](const QJsonObject &line) { return !line.value("mine").toBool() && line.value("text") == text; };
    };
    alice.send({{"cmd", "send"}, {"chat_id", chatId}, {"text", "hello bob"}});
    const QJsonObject drawn = alice.waitEvent("received", [](const QJsonObject &line) { return line.value("mine").toBool(); });
    QCOMPARE(drawn.value("status").toInt(), 2);
    const qint64 first = number(alice.waitEvent("server_id", [](const QJsonObject &) { return true; }), "server_id");
    QVERIFY(first > 0);
    const QJsonObject arrived = bob.waitEvent("received", fromPeer("hello bob"));
    QCOMPARE(number(arrived, "server_id"), first);
    QCOMPARE(bob.stored(first).value("text").toString(), QStringLiteral("hello bob"));
    // One clock for both: the server's hour is taken out on both sides. Apart by the time the
    // text took to the server, seconds at most on a loaded machine; a clock off by the server's
    // hour is far beyond.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(qAbs(number(arrived, "date_ms") - number(drawn, "date_ms")) < 60000, "both show the same time");
    QVERIFY2(qAbs(number(arrived, "date_ms") - now) < 60000, "the time is the clients' own");

    // The first message under the new key carries a wrap for each device, the next none.
    const QJsonObject firstSent = sendRequests(*server, 0);
    const QStringList firstKeys = firstSent.value("keys").toObject().keys();
    QCOMPARE(QSet<QString>(firstKeys.begin(), firstKeys.end()), devices);
    QVERIFY(!firstSent.value("signature").toString().isEmpty());

    const auto hasStatus = [](qint64 id, int status) {
        return [id, status](const QJsonObject &line) {
            return line.value("statuses").toObject().value(QString::number(id)).toInt() == status;
        };
    };
    QVERIFY(!alice.waitEvent("statuses", hasStatus(first, 4)).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(alice.stored(first).value("status").toInt(), 4, 10000);
    QCOMPARE(bob.unreadOf(chatId), 1);
    bob.send({{"cmd", "read"}, {"chat_id", chatId}, {"ids", QJsonArray{first}}});
    QVERIFY(!alice.waitEvent("statuses", hasStatus(first, 5)).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(alice.stored(first).value("status").toInt(), 5, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(bob.unreadOf(chatId), 0, 10000);

    // The next message reuses the key; Bob's answer brings his own key.
    int from = alice.mark();
    alice.send({{"cmd", "send"}, {"chat_id", chatId}, {"text", "second"}});
    const qint64 second = number(alice.waitEvent("server_id", [](const QJsonObject &) { return true; }, from), "server_id");
    QVERIFY(!bob.waitEvent("received", fromPeer("second")).isEmpty());
    QVERIFY(!sendRequests(*server, 1).contains("keys"));
    bob.send({{"cmd", "send"}, {"chat_id", chatId}, {"text", "hi alice"}});
    const qint64 reply = number(alice.waitEvent("received", fromPeer("hi alice")), "server_id");
    QCOMPARE(alice.stored(reply).value("text").toString(), QStringLiteral("hi alice"));
    const QStringList laterKeys = sendRequests(*server, 2).value("keys").toObject().keys();
    QCOMPARE(QSet<QString>(laterKeys.begin(), laterKeys.end()), devices);

    // An edit shows on the other side.
    alice.send({{"cmd", "edit"}, {"chat_id", chatId}, {"server_id", first}, {"text", "hello bob, edited"}});
    const QJsonObject edited = bob.waitEvent("edited", [](const QJsonObject &) { return true; });
    QCOMPARE(number(edited, "server_id"), first);
    QCOMPARE(edited.value("text").toString(), QStringLiteral("hello bob, edited"));
    QTRY_COMPARE_WITH_TIMEOUT(bob.stored(first).value("text").toString(), QStringLiteral("hello bob, edited"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(alice.stored(first).value("text").toString(), QStringLiteral("hello bob, edited"), 10000);

    // Deleted for everyone: gone on both sides.
    alice.send({{"cmd", "delete"}, {"ids", QJsonArray{second}}, {"for_everyone", true}});
    const auto removes = [second](const QJsonObject &line) { return line.value("ids").toArray().contains(second); };
    QVERIFY(!alice.waitEvent("removed", removes).isEmpty());
    QVERIFY(!bob.waitEvent("removed", removes).isEmpty());
    QVERIFY(!alice.stored(second).value("exists").toBool());
    QVERIFY(!bob.stored(second).value("exists").toBool());

    // A lifetime of 2 s: the read message goes on both sides when it runs out.
    from = bob.mark();
    alice.send({{"cmd", "lifetime"}, {"chat_id", chatId}, {"seconds", 2}});
    QVERIFY(!bob.waitEvent("received", [](const QJsonObject &line) { return line.value("system").toBool(); }, from).isEmpty());
    from = alice.mark();
    alice.waitEvent("received", [](const QJsonObject &line) { return line.value("system").toBool(); });
    alice.send({{"cmd", "send"}, {"chat_id", chatId}, {"text", "vanishing"}});
    const qint64 vanishing =
        number(alice.waitEvent("server_id", [](const QJsonObject &) { return true; }, from), "server_id");
    QVERIFY(!bob.waitEvent("received", fromPeer("vanishing")).isEmpty());
    QVERIFY(bob.stored(vanishing).value("exists").toBool());
    bob.send({{"cmd", "read"}, {"chat_id", chatId}, {"ids", QJsonArray{vanishing}}});
    const auto expires = [vanishing](const QJsonObject &line) { return number(line, "server_id") == vanishing; };
    QVERIFY(!bob.waitEvent("gone", expires, 0, 15000).isEmpty());
    QVERIFY(!alice.waitEvent("gone", expires, 0, 15000).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!bob.stored(vanishing).value("exists").toBool(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!alice.stored(vanishing).value("exists").toBool(), 5000);
    // The earlier messages stay.
    QVERIFY(bob.stored(first).value("exists").toBool());
}

QTEST_GUILESS_MAIN(TestTwoClients)
#include "tst_twoclients.moc"
