// A text whose reply was lost, its sender killed right after Enter, real client processes with
// the stand-in: after the restart the server refuses the text as sent already, and the sender
// knows its copy by what it sent. Checked on every side: the server's history, the contact's
// store and the sender's rows with their ids and statuses.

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
// out; localIds gets each row's local id.
QList<QPair<qint64, QString>> rowsOf(ClientDriverProcess &client, qint64 chatId, QList<qint64> *localIds = nullptr)
{
    QList<QPair<qint64, QString>> rows;
    for (const QJsonValue value : client.ask({{"cmd", "dump"}, {"chat_id", chatId}}, "dump").value("rows").toArray()) {
        const QJsonObject row = value.toObject();
        if (row.value("system").toBool())
            continue;
        rows.append({number(row, "server_id"), row.value("text").toString()});
        if (localIds)
            localIds->append(number(row, "local_id"));
    }
    return rows;
}

} // namespace

class TestSentCopies : public QObject
{
    Q_OBJECT
private slots:
    void lostReplyAndAKill_data();
    void lostReplyAndAKill();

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
    // The account's other device deleted it for everyone: the row goes, the text is not sent again.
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
    // The row is refused as sent already and settles: it has its server id, or it is gone.
    QTRY_VERIFY_WITH_TIMEOUT(server->log().requests("send_message").size() > sends, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const auto rows = rowsOf(*alice, chatId);
            return std::none_of(rows.begin(), rows.end(), [](const QPair<qint64, QString> &row) { return row.first == 0; });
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
    QCOMPARE(rowsOf(*alice, chatId, &localIds), expected);
    QCOMPARE(localIds, meanwhile == "deleted" ? QList<qint64>{firstRow} : (QList<qint64>{firstRow, typedRow}));
    QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*bob, chatId), expected, 10000);
    if (meanwhile == "read")
        QTRY_COMPARE_WITH_TIMEOUT(alice->stored(copyId).value("status").toInt(), 5, 10000);

    second.reset();
    alice.reset();
    bob.reset();
    server.reset();
}

QTEST_GUILESS_MAIN(TestSentCopies)
#include "tst_sentcopies.moc"
