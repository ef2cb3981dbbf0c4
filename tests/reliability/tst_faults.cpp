// Two client processes through the stand-in server while it drops every connection in the
// middle of an operation: a send, a history page, an upload and a download. After they
// reconnect, every message is there exactly once, every page and file completes, and both
// clients' databases hold what the server holds.

#include "tests/client/ClientDriverProcess.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/FaultControl.h"
#include "tools/testserver/FileStore.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/ProtocolActions.h"

#include <QJsonArray>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

const auto any = [](const QJsonObject &) { return true; };

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sendInterrupted_data();
    void sendInterrupted();
    void historyPageInterrupted();
    void uploadInterrupted();
    void downloadInterrupted();

private:
    // Both clients logged in again after a mark taken before the fault.
    bool bothBack(int aliceFrom, int bobFrom);
    // The server ids of the chat's messages (chat events left out) as the server holds them.
    QSet<qint64> serverIds();
    // Every stored row of the chat has a server id, none twice, and the ids of the
    // messages are the server's; each text of texts is stored exactly once.
    void checkAgreement(ClientDriverProcess &client, const QStringList &texts);
    QJsonArray rowsOf(ClientDriverProcess &client);

    std::unique_ptr<TestServer> server;
    std::unique_ptr<ClientDriverProcess> alice;
    std::unique_ptr<ClientDriverProcess> bob;
    qint64 chatId = 0;
    qint64 aliceDevice = 0;
    QStringList sent;
    // The server id of the file message the upload case leaves for the download case.
    qint64 fileMessage = 0;
    QByteArray fileBytes;
};

void TestFaults::initTestCase()
{
    server = StandInServer::start();
    QVERIFY(server);
    registerProtocolActions(*server);
    const QString url = QStringLiteral("wss://127.0.0.1:%1").arg(server->port());
    alice = std::make_unique<ClientDriverProcess>("faults-alice");
    bob = std::make_unique<ClientDriverProcess>("faults-bob");
    for (ClientDriverProcess *client : {alice.get(), bob.get()}) {
        QVERIFY(!client->waitEvent("ready", any).isEmpty());
        client->send({{"cmd", "connect"}, {"url", url}});
        client->send({{"cmd", "fast_reconnect"}, {"ms", 200}});
        QDir().mkpath(client->home.filePath("downloads"));
        client->send({{"cmd", "files"},
                      {"url", QStringLiteral("https://127.0.0.1:%1").arg(server->port())},
                      {"folder", client->home.filePath("downloads")}});
    }
    QJsonObject aliceLogin;
    chatId = signUpAndMeet(*alice, *bob, &aliceLogin);
    QVERIFY(chatId != 0);
    aliceDevice = number(aliceLogin, "device_id");
}

void TestFaults::cleanupTestCase()
{
    alice.reset();
    bob.reset();
    server.reset();
}

bool TestFaults::bothBack(int aliceFrom, int bobFrom)
{
    const auto loggedIn = [](const QJsonObject &line) { return line.value("ok").toBool(); };
    return !alice->waitEvent("login", loggedIn, aliceFrom).isEmpty()
        && !bob->waitEvent("login", loggedIn, bobFrom).isEmpty();
}

QSet<qint64> TestFaults::serverIds()
{
    QSet<qint64> ids;
    server->runInServerThread([&] {
        HistoryStore::Query everything;
        everything.relativeTo = std::numeric_limits<quint64>::max();
        everything.amount = HistoryStore::maxAmount;
        const QJsonObject page = server->state().part<HistoryStore>().page(quint32(chatId), quint32(aliceDevice),
                                                                         everything);
        for (const QJsonValue &m : page.value("messages").toArray())
            ids.insert(qint64(m.toObject().value("id").toDouble()));
    });
    return ids;
}

QJsonArray TestFaults::rowsOf(ClientDriverProcess &client)
{
    return client.ask({{"cmd", "dump"}, {"chat_id", chatId}}, "dump").value("rows").toArray();
}

void TestFaults::checkAgreement(ClientDriverProcess &client, const QStringList &texts)
{
    QSet<qint64> expected;
    QSet<qint64> stored;
    QMap<QString, int> copies;
    // The history arrives after the log-in: wait until it has all come.
    QElapsedTimer timer;
    timer.start();
    QJsonArray rows;
    do {
        QTest::qWait(100);
        expected = serverIds();
        rows = rowsOf(client);
        stored.clear();
        for (const QJsonValue &value : qAsConst(rows)) {
            const QJsonObject row = value.toObject();
            if (!row.value("system").toBool())
                stored.insert(number(row, "server_id"));
        }
    } while (stored != expected && timer.elapsed() < 20000);
    const auto text = [](const QSet<qint64> &ids) {
        QList<qint64> sorted = ids.values();
        std::sort(sorted.begin(), sorted.end());
        QStringList items;
        for (qint64 id : sorted)
            items << QString::number(id);
        return items.join(QLatin1Char(','));
    };
    QVERIFY2(stored == expected, qPrintable(QStringLiteral("%1 stores %2, the server holds %3")
                                                .arg(client.name, text(stored), text(expected))));

    QSet<qint64> seen;
    for (const QJsonValue &value : qAsConst(rows)) {
        const QJsonObject row = value.toObject();
        const qint64 serverId = number(row, "server_id");
        QVERIFY2(serverId > 0, "a row without a server id is a message never sent or never confirmed");
        QVERIFY2(!seen.contains(serverId), "a server id stored twice");
        seen.insert(serverId);
        ++copies[row.value("text").toString()];
    }
    for (const QString &text : texts)
        QVERIFY2(copies.value(text) == 1, qPrintable(QStringLiteral("%1 stored %2 times").arg(text).arg(copies.value(text))));
}

void TestFaults::sendInterrupted_data()
{
    QTest::addColumn<int>("phase");
    QTest::newRow("request lost") << int(FaultControl::Phase::Before);
    QTest::newRow("reply lost, the peer's push too") << int(FaultControl::Phase::After);
}

// The message goes out again after the log-in: the server takes it once, the sender keeps
// one copy with the server's id, the peer gets it once.
void TestFaults::sendInterrupted()
{
    QFETCH(int, phase);
    const QString text = QStringLiteral("interrupted %1").arg(phase);
    const int aliceFrom = alice->mark();
    const int bobFrom = bob->mark();
    QVERIFY(FaultControl::dropAt(*server, "send_message", FaultControl::Phase(phase)));
    alice->send({{"cmd", "send"}, {"chat_id", chatId}, {"text", text}});
    QVERIFY(bothBack(aliceFrom, bobFrom));
    sent << text;
    checkAgreement(*alice, sent);
    checkAgreement(*bob, sent);
}

// Messages sent while Bob was away come to him as a new-messages page; the connection drops
// with that page served but not delivered, and the page is asked for and stored again.
void TestFaults::historyPageInterrupted()
{
    const int bobAway = bob->mark();
    bob->send({{"cmd", "disconnect"}});
    QTRY_VERIFY_WITH_TIMEOUT(server->connectionIds().size() == 1, 10000);
    QStringList missed;
    for (int i = 0; i < 3; ++i) {
        const int from = alice->mark();
        missed << QStringLiteral("while away %1").arg(i);
        alice->send({{"cmd", "send"}, {"chat_id", chatId}, {"text", missed.last()}});
        QVERIFY(!alice->waitEvent("server_id", any, from).isEmpty());
    }
    sent << missed;

    const int aliceFrom = alice->mark();
    QVERIFY(FaultControl::dropAt(*server, "get_history", FaultControl::Phase::After));
    bob->send({{"cmd", "reconnect"}});
    // Bob logs in, asks for the page, loses it, and logs in once more.
    const auto loggedIn = [](const QJsonObject &line) { return line.value("ok").toBool(); };
    const QJsonObject first = bob->waitEvent("login", loggedIn, bobAway);
    QVERIFY(!first.isEmpty());
    QVERIFY(bothBack(aliceFrom, bob->lines.indexOf(first) + 1));
    checkAgreement(*bob, sent);
    checkAgreement(*alice, sent);
}

// The upload stops with part of the file on the server and every connection dropped; after
// the log-in it resumes by itself, and the file message goes out once.
void TestFaults::uploadInterrupted()
{
    fileBytes = TestSupport::randomBytes(300 * 1024 + 5);
    const QString path = alice->home.filePath("upload.bin");
    QVERIFY(TestSupport::writeFile(path, fileBytes));
    server->runInServerThread([&] { server->state().part<FileStore>().pauseUploadsAt = 64 * 1024; });
    const int aliceFrom = alice->mark();
    const int bobFrom = bob->mark();
    alice->send({{"cmd", "send_file"}, {"chat_id", chatId}, {"path", path}});
    const QJsonObject post = server->log().waitFor(
        [](const QJsonObject &entry) {
            return entry.value("kind") == QLatin1String("http") && entry.value("method") == QLatin1String("POST");
        },
        20000);
    QVERIFY(!post.isEmpty());
    const QString fileId = post.value("path").toString().section('/', -1);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            qint64 held = 0;
            server->runInServerThread([&] { held = server->state().part<FileStore>().data(fileId).size(); });
            return held >= 64 * 1024;
        }(),
        20000);
    server->runInServerThread([&] { server->state().part<FileStore>().pauseUploadsAt = -1; });
    server->dropAll();

    const QJsonObject failed = alice->waitEvent("file_error", any, aliceFrom);
    QVERIFY(!failed.isEmpty());
    const int failedAt = alice->lines.indexOf(failed);
    QVERIFY(bothBack(aliceFrom, bobFrom));
    QVERIFY(!alice->waitEvent("file_done", any, failedAt).isEmpty());
    fileMessage = number(alice->waitEvent("server_id", any, failedAt), "server_id");
    QVERIFY(fileMessage > 0);
    // The resumed upload went on from what the server held, not from the start.
    QVERIFY(server->log().count([](const QJsonObject &entry) {
                return entry.value("kind") == QLatin1String("http") && entry.value("method") == QLatin1String("HEAD");
            }) > 0);
    QVERIFY(!bob->waitEvent("received", [&](const QJsonObject &line) { return number(line, "server_id") == fileMessage; },
                            bobFrom)
                 .isEmpty());
    const QStringList none;
    checkAgreement(*alice, none);
    checkAgreement(*bob, none);
}

// The download stops part way with every connection dropped; asked again, it resumes from
// what the ".tmp" file holds and ends with the sender's bytes.
void TestFaults::downloadInterrupted()
{
    if (fileMessage == 0)
        QSKIP("needs the file the upload case sends");
    server->runInServerThread([&] {
        FileStore &files = server->state().part<FileStore>();
        files.cutDownloadsAt = 100 * 1024;
        files.holdCutDownloads = true;
    });
    const int bobFrom = bob->mark();
    const int aliceFrom = alice->mark();
    bob->send({{"cmd", "download"}, {"chat_id", chatId}, {"id", fileMessage}});
    QVERIFY(!server->log()
                 .waitFor([](const QJsonObject &entry) {
                     return entry.value("kind") == QLatin1String("http") && entry.value("method") == QLatin1String("GET");
                 },
                          20000)
                 .isEmpty());
    const QString tmp = bob->home.filePath("downloads/upload.bin.tmp");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(tmp).size() >= 64 * 1024, 20000);
    server->runInServerThread([&] {
        FileStore &files = server->state().part<FileStore>();
        files.cutDownloadsAt = -1;
        files.holdCutDownloads = false;
    });
    server->dropAll();
    QVERIFY(!bob->waitEvent("file_error", any, bobFrom).isEmpty());
    QVERIFY(bothBack(aliceFrom, bobFrom));

    const int retryFrom = bob->mark();
    bob->send({{"cmd", "download"}, {"chat_id", chatId}, {"id", fileMessage}});
    const QJsonObject done = bob->waitEvent("file_done", any, retryFrom);
    QVERIFY(!done.isEmpty());
    QCOMPARE(TestSupport::readFile(done.value("path").toString()), fileBytes);
    QVERIFY(server->log().count([](const QJsonObject &entry) {
                return entry.value("kind") == QLatin1String("http")
                    && entry.value("headers").toObject().value("range").toString().startsWith("bytes=");
            }) > 0);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
