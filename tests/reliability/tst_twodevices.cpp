// Two devices of one account and a contact, real client processes with the stand-in: both
// devices type at once and in turn while the server drops every connection now and then. The
// contact reads every text once, and no text vanishes from a sender: with a server that
// numbers client message ids per device, and with one that numbers them per account.

#include "tests/client/ClientDriverProcess.h"
#include "tests/testsupport/StandInServer.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageRegistry.h"
#include "tools/testserver/ProtocolActions.h"

#include <QJsonArray>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const auto any = [](const QJsonObject &) { return true; };
const auto loggedIn = [](const QJsonObject &line) { return line.value("ok").toBool(); };
// The status of a row shown as not sent.
constexpr int shownNotSent = -1;

} // namespace

class TestTwoDevices : public QObject
{
    Q_OBJECT
private slots:
    void everyTextOnceOnEverySide_data();
    void everyTextOnceOnEverySide();

private:
    std::unique_ptr<ClientDriverProcess> startClient(const QString &name);
    // Types text on the device until the chat takes it (a store closed with the connection
    // gives it back).
    bool type(ClientDriverProcess &device, const QString &text);
    // The client holds the server's messages (all but the oldest skipped, which it may lack),
    // each with its server id, nothing else but rows shown not sent, and each text of texts
    // once among them.
    void checkAgreement(ClientDriverProcess &client, const QStringList &texts, int skipped = 0);
    // The texts the device shows as not sent, once none waits at Sending.
    QStringList notSent(ClientDriverProcess &device);

    std::unique_ptr<TestServer> server;
    qint64 chatId = 0;
};

std::unique_ptr<ClientDriverProcess> TestTwoDevices::startClient(const QString &name)
{
    return startConnectedDriver(name, server->port());
}

bool TestTwoDevices::type(ClientDriverProcess &device, const QString &text)
{
    return QTest::qWaitFor(
        [&] { return device.ask({{"cmd", "send"}, {"chat_id", chatId}, {"text", text}}, "send_result").value("ok").toBool(); },
        20000);
}

void TestTwoDevices::checkAgreement(ClientDriverProcess &client, const QStringList &texts, int skipped)
{
    QList<quint64> onServer;
    QList<quint64> stored;
    QStringList storedTexts;
    int unsent = 0;
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
            server->runInServerThread([&] { onServer = server->state().part<HistoryStore>().messageIds(quint32(chatId)); });
            stored.clear();
            storedTexts.clear();
            unsent = 0;
            const QJsonArray rows = client.ask({{"cmd", "dump"}, {"chat_id", chatId}}, "dump").value("rows").toArray();
            for (const QJsonValue &row : rows) {
                if (row.toObject().value("system").toBool())
                    continue;
                const quint64 serverId = quint64(number(row.toObject(), "server_id"));
                if (serverId == 0) {
                    unsent += row.toObject().value("status").toInt() != shownNotSent;
                    continue;
                }
                stored << serverId;
                storedTexts << row.toObject().value("text").toString();
            }
            std::sort(stored.begin(), stored.end());
            const QList<quint64> mustHold = onServer.mid(skipped);
            return unsent == 0 && std::all_of(stored.begin(), stored.end(), [&](quint64 id) { return onServer.contains(id); })
                && std::all_of(mustHold.begin(), mustHold.end(), [&](quint64 id) { return stored.contains(id); });
        }(),
        qPrintable(QStringLiteral("%1 holds %2 messages (%3 unsent), the server %4")
                       .arg(client.name).arg(stored.size()).arg(unsent).arg(onServer.size())),
        60000);
    for (const QString &text : texts)
        QVERIFY2(storedTexts.count(text) == 1,
                 qPrintable(QStringLiteral("%1 holds \"%2\" %3 times").arg(client.name, text).arg(storedTexts.count(text))));
}

QStringList TestTwoDevices::notSent(ClientDriverProcess &device)
{
    QStringList failed;
    const bool settled = QTest::qWaitFor(
        [&] {
            failed.clear();
            const QJsonArray rows = device.ask({{"cmd", "dump"}, {"chat_id", chatId}}, "dump").value("rows").toArray();
            for (const QJsonValue &value : rows) {
                const QJsonObject row = value.toObject();
                if (row.value("system").toBool() || number(row, "server_id") != 0)
                    continue;
                if (row.value("status").toInt() != shownNotSent)
                    return false;
                failed << row.value("text").toString();
            }
            return true;
        },
        60000);
    return settled ? failed : QStringList{QStringLiteral("(rows still at Sending)")};
}

void TestTwoDevices::everyTextOnceOnEverySide_data()
{
    QTest::addColumn<bool>("perAccount");
    QTest::newRow("numbered per device") << false;
    QTest::newRow("numbered per account") << true;
}

void TestTwoDevices::everyTextOnceOnEverySide()
{
    QFETCH(bool, perAccount);
    server = StandInServer::start();
    registerProtocolActions(*server);
    server->runInServerThread([&] { server->state().part<MessageRegistry>().setNumberedPerAccount(perAccount); });
    const QString tag = perAccount ? QStringLiteral("account") : QStringLiteral("device");
    std::unique_ptr<ClientDriverProcess> alice = startClient("twodevices-alice-" + tag);
    std::unique_ptr<ClientDriverProcess> bob = startClient("twodevices-bob-" + tag);
    QVERIFY(alice && bob);
    chatId = signUpAndMeet(*alice, *bob);
    QVERIFY(chatId != 0);
    // Alice's first device numbers on from what it sent before the second one signs in.
    QStringList typed;
    for (int i = 0; i < 3; ++i) {
        typed << QStringLiteral("before the second device %1").arg(i);
        QVERIFY(type(*alice, typed.last()));
    }
    std::unique_ptr<ClientDriverProcess> second = startClient("twodevices-second-" + tag);
    QVERIFY(second);
    second->send({{"cmd", "signin"}, {"login", "alice"}, {"password", alicePassword}});
    QVERIFY(!second->waitEvent("login", loggedIn, 0, 120000).isEmpty());
    QVERIFY(!second->waitEvent("chat_added", [&](const QJsonObject &line) { return number(line, "chat_id") == chatId; })
                 .isEmpty());

    for (int round = 0; round < 3; ++round) {
        // At once: the two devices' texts interleaved, neither waiting for the server.
        for (int i = 0; i < 6; ++i) {
            ClientDriverProcess &device = i % 2 ? *second : *alice;
            typed << QStringLiteral("at once %1.%2 from %3").arg(round).arg(i).arg(device.name);
            QVERIFY(type(device, typed.last()));
            if (i == 3)
                server->dropAll();
        }
        // In turn: each text taken by the server before the other device types.
        for (int i = 0; i < 4; ++i) {
            ClientDriverProcess &device = i % 2 ? *alice : *second;
            const int from = device.mark();
            typed << QStringLiteral("in turn %1.%2 from %3").arg(round).arg(i).arg(device.name);
            QVERIFY(type(device, typed.last()));
            QVERIFY2(!device.waitEvent("server_id", any, from, 30000).isEmpty(), qPrintable(typed.last()));
        }
    }
    // Numbered per device, every text goes. Numbered per account, a text whose earlier send may
    // have reached the server cannot be told apart when another device took its number and the
    // history holds no copy of it: the device shows it not sent, neither dropped nor sent twice,
    // and the user sends it again.
    for (ClientDriverProcess *device : {alice.get(), second.get()}) {
        const QStringList failed = notSent(*device);
        if (!perAccount)
            QVERIFY2(failed.isEmpty(), qPrintable(failed.join(", ")));
        for (const QString &text : failed) {
            QVERIFY2(typed.contains(text), qPrintable(text));
            QVERIFY(type(*device, text));
        }
    }
    checkAgreement(*bob, typed);
    checkAgreement(*alice, typed);
    // The second device reads from its start on: what came before it is not wrapped for it.
    checkAgreement(*second, typed.mid(3), 3);
    QList<quint64> onServer;
    server->runInServerThread([&] { onServer = server->state().part<HistoryStore>().messageIds(quint32(chatId)); });
    QCOMPARE(onServer.size(), typed.size());

    second.reset();
    alice.reset();
    bob.reset();
    server.reset();
}

QTEST_GUILESS_MAIN(TestTwoDevices)
#include "tst_twodevices.moc"
