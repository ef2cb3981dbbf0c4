// A text whose reply was lost, its sender killed right after Enter, real client processes with
// the stand-in: after the restart the server refuses the text as sent already, and the sender
// knows its copy by what it sent; a text deleted while it showed the clock goes nowhere. Checked
// on every side: the server's history, the contact's store and the sender's rows with their ids
// and statuses.

#include "tests/client/ClientDriverProcess.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/FaultControl.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/ProtocolActions.h"

#include <QJsonArray>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const auto any = [](const QJsonObject &) { return true; };
const auto loggedIn = [](const QJsonObject &line) { return line.value("ok").toBool(); };

// The chat's rows of a client: text by server id (0 for one without), system messages left
// out; localIds gets each row's local id, statuses its status.
QList<QPair<qint64, QString>> rowsOf(ClientDriverProcess &client, qint64 chatId, QList<qint64> *localIds = nullptr,
                                     QList<int> *statuses = nullptr)
{
    QList<QPair<qint64, QString>> rows;
    for (const QJsonValue value : client.ask({{"cmd", "dump"}, {"chat_id", chatId}}, "dump").value("rows").toArray()) {
        const QJsonObject row = value.toObject();
        if (row.value("system").toBool())
            continue;
        rows.append({number(row, "server_id"), row.value("text").toString()});
        if (localIds)
            localIds->append(number(row, "local_id"));
        if (statuses)
            statuses->append(row.value("status").toInt());
    }
    return rows;
}

// A row still at Sending: the client has not settled it.
constexpr int sending = 2;

} // namespace

class TestSentCopies : public QObject
{
    Q_OBJECT
private slots:
    void lostReplyAndAKill_data();
    void lostReplyAndAKill();
    void deletedAtTheClock_data();
    void deletedAtTheClock();

private:
    QList<quint64> serverHolds();
    // Starts the killed client again on its home: the stored session resumes.
    bool bringBack(ClientDriverProcess &client);

    std::unique_ptr<TestServer> server;
    qint64 chatId = 0;
};

QList<quint64> TestSentCopies::serverHolds()
{
    QList<quint64> held;
    server->runInServerThread([&] { held = server->state().part<HistoryStore>().messageIds(quint32(chatId)); });
    return held;
}

bool TestSentCopies::bringBack(ClientDriverProcess &client)
{
    const int from = client.mark();
    client.start();
    if (client.waitEvent("ready", any, from).isEmpty())
        return false;
    client.send({{"cmd", "connect"}, {"url", QStringLiteral("wss://127.0.0.1:%1").arg(server->port())}});
    client.send({{"cmd", "fast_reconnect"}, {"ms", 200}});
    return !client.waitEvent("login", loggedIn, from, 60000).isEmpty()
        && !client.waitEvent("chat_added", [this](const QJsonObject &line) { return number(line, "chat_id") == chatId; }, from)
                .isEmpty();
}

void TestSentCopies::lostReplyAndAKill_data()
{
    QTest::addColumn<QString>("meanwhile");
    // The same text typed twice, the first answered: the second one's row keeps its own id.
    QTest::newRow("the same text twice") << "nothing";
    // The contact read it: the row takes the status its copy has.
    QTest::newRow("read by the contact") << "read";
    // The account's other device deleted it for everyone: whether the server ever took it cannot
    // be told, so the row shows not sent, and the text is not sent again.
    QTest::newRow("deleted for everyone by the other device") << "deleted";
}

void TestSentCopies::lostReplyAndAKill()
{
    QFETCH(QString, meanwhile);
    server = StandInServer::start();
    registerProtocolActions(*server);
    const QString tag = meanwhile;
    std::unique_ptr<ClientDriverProcess> alice = startConnectedDriver("sentcopies-alice-" + tag, server->port());
    std::unique_ptr<ClientDriverProcess> bob = startConnectedDriver("sentcopies-bob-" + tag, server->port());
    QVERIFY(alice && bob);
    chatId = signUpAndMeet(*alice, *bob);
    QVERIFY(chatId != 0);
    std::unique_ptr<ClientDriverProcess> second;
    if (meanwhile == "deleted") {
        second = startConnectedDriver("sentcopies-second-" + tag, server->port());
        QVERIFY(second);
        second->send({{"cmd", "signin"}, {"login", "alice"}, {"password", alicePassword}});
        QVERIFY(!second->waitEvent("login", loggedIn, 0, 120000).isEmpty());
        QVERIFY(!second->waitEvent("chat_added", [&](const QJsonObject &line) { return number(line, "chat_id") == chatId; })
                     .isEmpty());
    }
    const QString text = meanwhile == "nothing" ? QStringLiteral("ok") : QStringLiteral("said once, %1").arg(meanwhile);
    int from = alice->mark();
    QVERIFY(alice->ask({{"cmd", "send"}, {"chat_id", chatId}, {"text", "ok"}}, "send_result").value("ok").toBool());
    const qint64 firstRow = number(alice->waitEvent("server_id", any, from), "local_id");
    QVERIFY(firstRow != 0);
    const QList<quint64> before = serverHolds();

    // The server takes the text and every connection ends before its reply; Alice is killed.
    QVERIFY(FaultControl::dropAt(*server, "send_message", FaultControl::Phase::After));
    from = alice->mark();
    QVERIFY(alice->ask({{"cmd", "send"}, {"chat_id", chatId}, {"text", text}}, "send_result").value("ok").toBool());
    const qint64 typedRow = number(alice->waitEvent("received", [&](const QJsonObject &line) {
        return line.value("mine").toBool() && number(line, "server_id") == 0 && line.value("text").toString() == text;
    }, from), "local_id");
    QVERIFY(typedRow != 0);
    QTRY_COMPARE_WITH_TIMEOUT(serverHolds().size(), before.size() + 1, 10000);
    alice->killNow();
    const quint64 copyId = serverHolds().last();
    QTRY_VERIFY_WITH_TIMEOUT(bob->stored(copyId).value("exists").toBool(), 30000);
    if (meanwhile == "read") {
        bob->send({{"cmd", "read"}, {"ids", QJsonArray{qint64(copyId)}}});
        QTRY_VERIFY_WITH_TIMEOUT(!server->log().requests("set_messages_read").isEmpty(), 10000);
    } else if (meanwhile == "deleted") {
        QTRY_VERIFY_WITH_TIMEOUT(second->stored(copyId).value("exists").toBool(), 30000);
        second->send({{"cmd", "delete"}, {"ids", QJsonArray{qint64(copyId)}}, {"for_everyone", true}});
        QTRY_COMPARE_WITH_TIMEOUT(serverHolds(), before, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!bob->stored(copyId).value("exists").toBool(), 10000);
    }
    const int sends = server->log().requests("send_message").size();

    QVERIFY(bringBack(*alice));
    // The row is refused as sent already and settles: it has its server id, or shows not sent.
    QTRY_VERIFY_WITH_TIMEOUT(server->log().requests("send_message").size() > sends, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QList<int> statuses;
            rowsOf(*alice, chatId, nullptr, &statuses);
            return !statuses.contains(sending);
        }(),
        30000);
    // Nothing more goes: the server's history is as it was before the restart.
    QTest::qWait(TestSupport::quietMs);
    QCOMPARE(server->log().requests("send_message").size(), sends + 1);

    QList<QPair<qint64, QString>> expected{{qint64(before.last()), "ok"}};
    if (meanwhile != "deleted")
        expected.append({qint64(copyId), text});
    QList<quint64> held;
    for (const auto &row : expected)
        held.append(quint64(row.first));
    QCOMPARE(serverHolds(), held);
    // Each row holds the message it sent, not another row's.
    QList<qint64> localIds;
    QList<int> statuses;
    QList<QPair<qint64, QString>> alicesRows = expected;
    if (meanwhile == "deleted")
        alicesRows.append({0, text});
    QCOMPARE(rowsOf(*alice, chatId, &localIds, &statuses), alicesRows);
    QCOMPARE(localIds, (QList<qint64>{firstRow, typedRow}));
    if (meanwhile == "deleted")
        QCOMPARE(statuses.last(), -1);
    QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*bob, chatId), expected, 10000);
    if (meanwhile == "read")
        QTRY_COMPARE_WITH_TIMEOUT(alice->stored(copyId).value("status").toInt(), 5, 10000);

    second.reset();
    alice.reset();
    bob.reset();
    server.reset();
}

void TestSentCopies::deletedAtTheClock_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("the reply lost") << false;
    QTest::newRow("the reply lost, the sender killed") << true;
}

// The server stalls while Alice's text is on its way, and Alice deletes the bubble that shows
// the clock; then the server takes the text and every connection ends before its reply (and
// Alice is killed). Once Alice is back, the copy the server took is deleted for everyone: Bob
// ends up without it, it never comes back into Alice's chat, and it is not sent again.
void TestSentCopies::deletedAtTheClock()
{
    QFETCH(bool, killed);
    server = StandInServer::start();
    registerProtocolActions(*server);
    const QString tag = killed ? "killed" : "alive";
    std::unique_ptr<ClientDriverProcess> alice = startConnectedDriver("deletedclock-alice-" + tag, server->port());
    std::unique_ptr<ClientDriverProcess> bob = startConnectedDriver("deletedclock-bob-" + tag, server->port());
    QVERIFY(alice && bob);
    chatId = signUpAndMeet(*alice, *bob);
    QVERIFY(chatId != 0);
    int from = alice->mark();
    QVERIFY(alice->ask({{"cmd", "send"}, {"chat_id", chatId}, {"text", "kept"}}, "send_result").value("ok").toBool());
    QVERIFY(!alice->waitEvent("server_id", any, from).isEmpty());
    const QList<quint64> before = serverHolds();
    QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*bob, chatId).size(), 1, 30000);
    alice->send({{"cmd", "fast_reconnect"}, {"ms", 200}});
    bob->send({{"cmd", "fast_reconnect"}, {"ms", 200}});

    // The server stalls: the read under way takes one more message, this one, and no other.
    server->setStopReading(true);
    from = alice->mark();
    alice->send({{"cmd", "statuses"}, {"chat_id", chatId}, {"ids", QJsonArray{qint64(before.last())}}});
    QVERIFY(!alice->waitEvent("statuses", any, from).isEmpty());
    from = alice->mark();
    QVERIFY(alice->ask({{"cmd", "send"}, {"chat_id", chatId}, {"text", "deleted at the clock"}}, "send_result")
                .value("ok")
                .toBool());
    const qint64 typedRow = number(alice->waitEvent("received", [](const QJsonObject &line) {
        return line.value("mine").toBool() && number(line, "server_id") == 0;
    }, from), "local_id");
    QVERIFY(typedRow != 0);
    alice->send({{"cmd", "withdraw"}, {"chat_id", chatId}, {"local_id", typedRow}});
    QVERIFY(!alice->waitEvent("gone", [&](const QJsonObject &line) { return number(line, "local_id") == typedRow; }, from)
                 .isEmpty());
    QVERIFY(FaultControl::dropAt(*server, "send_message", FaultControl::Phase::After));
    server->setStopReading(false);
    QTRY_COMPARE_WITH_TIMEOUT(serverHolds().size(), before.size() + 1, 10000);
    const quint64 copyId = serverHolds().last();
    if (killed) {
        alice->killNow();
        QVERIFY(bringBack(*alice));
    }

    // The copy is deleted for everyone, from the server and from Bob's store.
    QTRY_COMPARE_WITH_TIMEOUT(serverHolds(), before, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!bob->stored(copyId).value("exists").toBool(), 30000);
    const QList<QPair<qint64, QString>> expected{{qint64(before.last()), "kept"}};
    QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*bob, chatId), expected, 10000);
    QCOMPARE(rowsOf(*alice, chatId), expected);
    // Nothing comes back with the next connection, and nothing more goes.
    from = alice->mark();
    alice->send({{"cmd", "reconnect"}});
    QVERIFY(!alice->waitEvent("login", loggedIn, from, 60000).isEmpty());
    QTest::qWait(TestSupport::quietMs);
    QCOMPARE(rowsOf(*alice, chatId), expected);
    QCOMPARE(serverHolds(), before);
    QCOMPARE(server->log().requests("send_message").size(), 2);

    alice.reset();
    bob.reset();
    server.reset();
}

QTEST_GUILESS_MAIN(TestSentCopies)
#include "tst_sentcopies.moc"
