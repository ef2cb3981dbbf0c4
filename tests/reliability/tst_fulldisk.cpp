// A client whose disk fills up while messages arrive: the user is told, nothing it could not
// store is reported delivered, and once there is space again every message comes back.
//
// The receiver's data folder is a small tmpfs when the test may mount one (as root, unless
// ZELVO_TEST_NO_MOUNT is set); elsewhere the database may not grow (SQLite's page limit), which
// fails the writes the same way.

#include "tests/client/ClientDriverProcess.h"
#include "tests/testsupport/StandInServer.h"
#include "tools/testserver/FaultControl.h"
#include "tools/testserver/MessageRegistry.h"
#include "tools/testserver/ProtocolActions.h"

#include <QFile>
#include <QJsonArray>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const auto any = [](const QJsonObject &) { return true; };

// A text that fills pages: a few of them exhaust what room the database file has left.
QString longText(int n)
{
    return QStringLiteral("message %1 ").arg(n) + QString(6000, QLatin1Char('x'));
}

} // namespace

class TestFullDisk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void fullDiskLosesNothing();
    void roomAgainWithoutNewMessage();
    void fetchCutByTheNetworkGoesAgain();
    void tooLittleRoomBacksOff();

private:
    // The disk fills up (or the database may no longer grow) / has room again / has only
    // bytes of room again.
    void fill();
    void makeRoom();
    void makeRoom(qint64 bytes);
    // The interval Alice's store probes at now; 0 when she did not answer.
    int probeInterval();
    // Alice's store tries for room every probeMs once a write failed. Fills the disk and has
    // Bob send count messages: whatever the server counts delivered, Alice holds, and some she
    // does not. Their server ids; none when that did not come about.
    QList<qint64> sendWhileFull(int count, int probeMs);
    // From Alice's line from on: the missed messages are stored and her window (its page after
    // missedMessagesStored) shows every one of sent; nothing is lost or left in a gap.
    void expectAllBack(const QList<qint64> &sent, int from);

    std::unique_ptr<TestServer> server;
    std::unique_ptr<ClientDriverProcess> alice;
    std::unique_ptr<ClientDriverProcess> bob;
    QString mountPoint;
    qint64 chatId = 0;
    // Numbers the texts over the rounds.
    int textNumber = 0;
};

void TestFullDisk::initTestCase()
{
    server = StandInServer::start();
    QVERIFY(server);
    registerProtocolActions(*server);
    alice = std::make_unique<ClientDriverProcess>("fulldisk-alice", false);
    bob = std::make_unique<ClientDriverProcess>("fulldisk-bob", false);
    const QString data = alice->home.filePath("data");
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("ZELVO_TEST_NO_MOUNT")
        && ::mount("tmpfs", QFile::encodeName(data).constData(), "tmpfs", 0, "size=16m,mode=0700") == 0)
        mountPoint = data;
    qInfo("Alice's data folder: %s", mountPoint.isEmpty() ? "the database's page limit" : "a 16 MiB tmpfs");
    for (ClientDriverProcess *client : {alice.get(), bob.get()}) {
        client->start();
        QVERIFY(!client->waitEvent("ready", any).isEmpty());
        client->send({{"cmd", "connect"}, {"url", QStringLiteral("wss://127.0.0.1:%1").arg(server->port())}});
        client->send({{"cmd", "fast_reconnect"}, {"ms", 200}});
    }
    chatId = signUpAndMeet(*alice, *bob);
    QVERIFY(chatId != 0);
}

void TestFullDisk::cleanupTestCase()
{
    if (alice && !mountPoint.isEmpty()) {
        // The process goes first, the mount next, the home with its folders last.
        alice->send({{"cmd", "quit"}});
        alice->process.waitForFinished(5000);
        QCOMPARE(::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH), 0);
    }
    alice.reset();
    bob.reset();
    server.reset();
}

void TestFullDisk::fill()
{
    if (mountPoint.isEmpty()) {
        QVERIFY(!alice->ask({{"cmd", "disk_full"}, {"full", true}}, "disk_full").isEmpty());
        return;
    }
    QFile filler(mountPoint + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray chunk(64 * 1024, '\0');
    while (filler.write(chunk) == chunk.size() && filler.flush()) {
    }
    // What is left is less than a chunk: a byte at a time takes the rest.
    while (filler.write("x", 1) == 1 && filler.flush()) {
    }
}

void TestFullDisk::makeRoom()
{
    if (mountPoint.isEmpty())
        QVERIFY(!alice->ask({{"cmd", "disk_full"}, {"full", false}}, "disk_full").isEmpty());
    else
        QVERIFY(QFile::remove(mountPoint + QStringLiteral("/filler")));
}

void TestFullDisk::makeRoom(qint64 bytes)
{
    if (mountPoint.isEmpty()) {
        QVERIFY(!alice->ask({{"cmd", "disk_full"}, {"full", true}, {"room", bytes}}, "disk_full").isEmpty());
        return;
    }
    QFile filler(mountPoint + QStringLiteral("/filler"));
    QVERIFY(filler.resize(std::max<qint64>(filler.size() - bytes, 0)));
}

int TestFullDisk::probeInterval()
{
    return alice->ask({{"cmd", "storage_probe"}}, "storage_probe").value("interval").toInt();
}

QList<qint64> TestFullDisk::sendWhileFull(int count, int probeMs)
{
    if (alice->ask({{"cmd", "storage_probe"}, {"ms", probeMs}}, "storage_probe").isEmpty())
        return {};
    fill();
    QList<qint64> sent;
    for (int n = 0; n < count; ++n) {
        const int from = bob->mark();
        bob->send({{"cmd", "send"}, {"chat_id", chatId}, {"text", longText(textNumber++)}});
        const qint64 id = number(bob->waitEvent("server_id", any, from), "server_id");
        if (id <= 0)
            return {};
        sent << id;
    }
    // A round trip on Alice's connection: its reply comes after every push sent before it.
    const int asked = alice->mark();
    alice->send({{"cmd", "statuses"}, {"chat_id", chatId}, {"ids", QJsonArray{sent.last()}}});
    if (alice->waitEvent("statuses", any, asked).isEmpty())
        return {};

    // Whatever the server counts delivered, Alice holds.
    int stored = 0;
    for (const qint64 id : qAsConst(sent)) {
        QString status;
        server->runInServerThread([&] { status = server->state().part<MessageRegistry>().statusText(quint64(id)); });
        const bool held = alice->stored(quint64(id)).value("exists").toBool();
        stored += held;
        if (status != QLatin1String("sent") && !held) {
            qWarning("message %lld reported %s but not stored", id, qPrintable(status));
            return {};
        }
    }
    qInfo("%d of %d messages stored while the disk was full", stored, int(sent.size()));
    if (stored == sent.size()) {
        qWarning("the disk never filled");
        return {};
    }
    return sent;
}

void TestFullDisk::expectAllBack(const QList<qint64> &sent, int from)
{
    const auto showsAll = [&](const QJsonObject &page) {
        QSet<qint64> ids;
        for (const QJsonValue id : page.value("ids").toArray())
            ids << qint64(id.toDouble());
        for (const qint64 id : qAsConst(sent)) {
            if (!ids.contains(id))
                return false;
        }
        return true;
    };
    QVERIFY(!alice->waitEvent("missed_stored", any, from).isEmpty());
    QVERIFY2(!alice->waitEvent("page", showsAll, from).isEmpty(), "the window does not show them all");
    for (const qint64 id : qAsConst(sent))
        QVERIFY2(alice->stored(quint64(id)).value("exists").toBool(), qPrintable(QStringLiteral("message %1 lost").arg(id)));
    QCOMPARE(alice->ask({{"cmd", "integrity"}}, "integrity").value("result").toString(), QStringLiteral("ok"));
    // No gap is left over the messages, nor recorded twice.
    const QJsonArray gaps = alice->ask({{"cmd", "gaps"}, {"chat_id", chatId}}, "gaps").value("gaps").toArray();
    qint64 lastEnd = -1;
    for (const QJsonValue value : gaps) {
        const qint64 start = qint64(value.toArray().at(0).toDouble());
        const qint64 end = qint64(value.toArray().at(1).toDouble());
        QVERIFY2(start > lastEnd + 1, "gaps recorded twice or next to each other");
        QVERIFY2(end < sent.first() || start > sent.last(), qPrintable(QStringLiteral("gap %1-%2 left").arg(start).arg(end)));
        lastEnd = end;
    }
}

void TestFullDisk::fullDiskLosesNothing()
{
    // The database is made and in use: the disk fills only now. No probe comes in this round:
    // the next message is the first write that succeeds.
    const int start = alice->mark();
    QList<qint64> sent = sendWhileFull(30, 3600 * 1000);
    QVERIFY(!sent.isEmpty());
    // The user is told.
    QVERIFY(!alice->waitEvent("storage_full", any, start).isEmpty());

    makeRoom();
    // Without a reconnect or a restart, what could not be stored comes now, into the store and
    // into the open window.
    const int from = alice->mark();
    const int bobFrom = bob->mark();
    bob->send({{"cmd", "send"}, {"chat_id", chatId}, {"text", longText(textNumber++)}});
    sent << number(bob->waitEvent("server_id", any, bobFrom), "server_id");
    QVERIFY(sent.last() > 0);
    expectAllBack(sent, from);
}

// With room again and no new message, the store's next probe finds it: the missed messages
// come without a reconnect or a restart.
void TestFullDisk::roomAgainWithoutNewMessage()
{
    const QList<qint64> sent = sendWhileFull(20, 1000);
    QVERIFY(!sent.isEmpty());
    const int from = alice->mark();
    makeRoom();
    expectAllBack(sent, from);
}

// The first fetch of the missed messages goes with the connection: the next log-in fetches
// them again.
void TestFullDisk::fetchCutByTheNetworkGoesAgain()
{
    const QList<qint64> sent = sendWhileFull(20, 1000);
    QVERIFY(!sent.isEmpty());
    const int from = alice->mark();
    const int asked = server->log().requests(QStringLiteral("get_history")).size();
    QVERIFY(FaultControl::dropAt(*server, QStringLiteral("get_history"), FaultControl::Phase::Before));
    makeRoom();
    QVERIFY(!alice->waitEvent("login", [](const QJsonObject &line) { return line.value("ok").toBool(); }, from).isEmpty());
    expectAllBack(sent, from);
    // The lost request and at least one after it.
    QVERIFY(server->log().requests(QStringLiteral("get_history")).size() >= asked + 2);
}

// Room for the store's probe but not for the page of missed messages: each time the fetch
// fails again, the store waits twice as long before it tries (up to 16 times as long); once
// there is room, everything comes back and the interval is the first one again.
void TestFullDisk::tooLittleRoomBacksOff()
{
    const int probeMs = 100;
    const QList<qint64> sent = sendWhileFull(20, probeMs);
    QVERIFY(!sent.isEmpty());
    QCOMPARE(probeInterval(), probeMs);
    const auto refetches = [this] { return server->log().requests(QStringLiteral("get_history")).size(); };
    const int asked = refetches();
    // Twice the probe's write, a fraction of the 20 missed texts.
    makeRoom(128 * 1024);

    // Four fetches that fail raise the interval to its cap; a fifth may be on its way.
    QTRY_COMPARE_WITH_TIMEOUT(probeInterval(), 16 * probeMs, 60000);
    QVERIFY2(refetches() - asked >= 4 && refetches() - asked <= 5, qPrintable(QString::number(refetches() - asked)));
    // It stays there.
    const int capped = refetches();
    QTRY_VERIFY_WITH_TIMEOUT(refetches() >= capped + 2, 60000);
    QCOMPARE(probeInterval(), 16 * probeMs);

    const int from = alice->mark();
    makeRoom();
    expectAllBack(sent, from);
    QTRY_COMPARE_WITH_TIMEOUT(probeInterval(), probeMs, 10000);
}

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
