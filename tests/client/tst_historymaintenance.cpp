#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/Message.h"
#include "core/User.h"
#include "store/MessageData.h"
#include "store/MsgGap.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/client/StoredHistory.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/tools/StandInPeer.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageEventLog.h"
#include "tools/testserver/MessageRegistry.h"
#include "tools/testserver/ServerClock.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

#include <limits>
#include <memory>

namespace {

constexpr quint32 peerId = 2;

QList<quint64> range(quint64 first, quint64 last)
{
    QList<quint64> ids;
    for (quint64 id = first; id <= last; ++id)
        ids << id;
    return ids;
}

QList<QPair<qint64, qint64>> gapsOf(quint32 chat)
{
    QList<QPair<qint64, qint64>> gaps;
    for (const MsgGap &gap : SQLiteManager::instance()->getGaps(chat, std::numeric_limits<qint64>::max(), 0))
        gaps << qMakePair(gap.startId, gap.endId);
    return gaps;
}

} // namespace

// Clearing history on the server and on this device, the statistics and the full download
// of every chat, against the stand-in server.
class TestHistoryMaintenance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clearHistoryRequest_data();
    void clearHistoryRequest();
    void clearingIsTheAskersAlone_data();
    void clearingIsTheAskersAlone();
    void clearLocalHistory();
    void clearAllLocalHistory();
    void goneMessagesStayGone();
    void initDownloadRecordsBeginnings();
    void statisticsAndFullDownload();
    void stopAndRestartWalk();

private:
    // A chat known to the manager with this newest server id.
    QSharedPointer<Chat> knownChat(quint32 chatId, quint64 newest);
    // The peer's messages "m<id>" with these ids on the server.
    void storeOnServer(quint32 chatId, const QList<quint64> &ids);

    std::unique_ptr<ProtocolTestBed> bed;
    StoreFixture fixture;
    std::unique_ptr<ScriptedPeer> peer;
    QList<QSharedPointer<Chat>> chats;
};

void TestHistoryMaintenance::initTestCase()
{
    qRegisterMetaType<HistoryRequest>();
    QVERIFY(!TestSupport::rsaKeyPair().publicPem.isEmpty());
}

void TestHistoryMaintenance::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    QVERIFY(fixture.open());
    NetworkManagerProbe::setRsaKey(bed->manager(), TestSupport::rsaPrivateKey());
    peer = std::make_unique<ScriptedPeer>(peerId, 21);
    peer->setRecipientKey(TestSupport::rsaKeyPair().publicPem);
    User::setMyId(1);
    QVERIFY(bed->connectManager());
}

void TestHistoryMaintenance::cleanup()
{
    chats.clear();
    peer.reset();
    bed.reset();
    fixture.reset();
    User::clearMyUser();
}

QSharedPointer<Chat> TestHistoryMaintenance::knownChat(quint32 chatId, quint64 newest)
{
    QSharedPointer<Chat> chat(new Chat);
    chat->setId(chatId);
    chat->setNewestServerId(newest);
    NetworkManagerProbe::addKnownChat(bed->manager(), chat);
    chats << chat;
    return chat;
}

void TestHistoryMaintenance::storeOnServer(quint32 chatId, const QList<quint64> &ids)
{
    for (const quint64 id : ids)
        peer->store(bed->server(), chatId, "m" + QByteArray::number(id), id);
}

// 0 stands for the whole history. On the stand-in the history up to the id is gone for the
// asking account alone, and the event is recorded for it alone.
void TestHistoryMaintenance::clearHistoryRequest_data()
{
    QTest::addColumn<quint64>("upTo");
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<QList<quint64>>("askerLeft");
    QTest::newRow("whole history") << quint64(0) << qint64(9007199254740991) << QList<quint64>{};
    QTest::newRow("up to 17") << quint64(17) << qint64(17) << QList<quint64>{18, 19, 20};
}

void TestHistoryMaintenance::clearHistoryRequest()
{
    QFETCH(quint64, upTo);
    QFETCH(qint64, sent);
    QFETCH(QList<quint64>, askerLeft);
    QVERIFY(bed->bindManager(1, 1));
    storeOnServer(10, range(1, 20));
    bed->manager().clearHistory(10, upTo);
    const QJsonObject request = bed->server().log().waitForRequest("clear_history", 10000);
    QCOMPARE(request.value("chat_id").toInt(), 10);
    QCOMPARE(request.value("up_to_id").toVariant().toLongLong(), sent);
    // The server's history of the chat as the user reads it.
    const auto left = [this](quint32 user) {
        QList<quint64> ids;
        bed->server().runInServerThread([&] {
            ServerState &state = bed->server().state();
            ids = state.part<HistoryStore>().ids(10, state.part<MessageRegistry>().goneFor(user, state.part<ServerClock>().nowMs()));
        });
        return ids;
    };
    QTRY_COMPARE_WITH_TIMEOUT(left(1), askerLeft, 10000);
    QCOMPARE(left(peerId), range(1, 20));
    bed->server().runInServerThread([&] {
        const MessageEventLog &events = bed->server().state().part<MessageEventLog>();
        QCOMPARE(events.lastEventIdFor(10, 1), quint64(1));
        QCOMPARE(events.lastEventIdFor(10, peerId), quint64(0));
    });
}

// "Delete the history from server as well" deletes it for the asking account only, as the
// dialog says: the asker and the asker's other device lose it, live and when they fetch it
// again; the other member keeps every message, hears of nothing and fetches all of it again.
// The client under test is each of the three in turn, stand-in devices the other two.
void TestHistoryMaintenance::clearingIsTheAskersAlone_data()
{
    QTest::addColumn<int>("role");
    QTest::newRow("asker") << 0;
    QTest::newRow("asker's other device") << 1;
    QTest::newRow("other member") << 2;
}

void TestHistoryMaintenance::clearingIsTheAskersAlone()
{
    QFETCH(int, role);
    constexpr quint32 asker = 1;
    constexpr quint32 member = 3;
    struct Device {
        quint32 user;
        quint32 device;
    };
    const Device devices[] = {{asker, 1}, {asker, 2}, {member, 31}};
    QVERIFY(bed->bindManager(devices[role].user, devices[role].device));
    User::setMyId(devices[role].user);
    StandInPeer others[3];
    for (int i = 0; i < 3; ++i) {
        if (i == role)
            continue;
        QVERIFY(others[i].connectTo(bed->server().port()));
        QCOMPARE(others[i].request({{"action", "bind"}, {"user_id", int(devices[i].user)}, {"device_id", int(devices[i].device)}})
                     .value("event").toString(),
                 QStringLiteral("bound"));
    }
    const quint32 chatId = bed->createServerChat({asker, peerId, member}, true);
    QList<quint64> ids;
    for (int i = 1; i <= 5; ++i)
        ids << peer->store(bed->server(), chatId, "m" + QByteArray::number(i));
    const QSharedPointer<Chat> chat = knownChat(chatId, ids.last());
    QVERIFY((StoredHistory::seed(chatId, ids, peerId)));

    if (role == 0) {
        // What the dialog's box sends: the chat's highest stored id.
        bed->manager().clearHistory(chatId, ids.last());
    } else {
        QCOMPARE(others[0].request({{"action", "clear_history"}, {"chat_id", int(chatId)}, {"up_to_id", qint64(ids.last())}})
                     .value("event").toString(),
                 QStringLiteral("history_cleared"));
    }
    // The messages a stand-in device fetches.
    const auto fetched = [&](StandInPeer &device) {
        return device.request({{"action", "get_history"}, {"chat_id", int(chatId)}, {"relative_to", qint64(ids.last())},
                               {"position", "above"}, {"amount", 50}, {"put_keys_separately", true}, {"inclusive", true}})
            .value("messages")
            .toArray();
    };
    const bool cleared = role != 2;
    if (cleared) {
        QTRY_VERIFY_WITH_TIMEOUT(StoredHistory::of(chatId).isEmpty(), 10000);
    } else {
        // Anything pushed to this device about the clearing comes before this answer.
        QVERIFY(bed->bindManager(member, 31));
        QCOMPARE(StoredHistory::of(chatId).keys(), ids);
    }
    if (role != 1) {
        QVERIFY(!others[1].pushed("history_cleared", 10000).isEmpty());
        QCOMPARE(fetched(others[1]), QJsonArray());
    }
    if (role != 2) {
        QVERIFY(!others[2].receives("history_cleared"));
        QCOMPARE(fetched(others[2]).size(), ids.size());
        const QJsonObject events = others[2].request({{"action", "get_message_events"}, {"chat_id", int(chatId)},
                                                      {"relative_to", 0}, {"position", "below"}, {"amount", 300}});
        QCOMPARE(events.value("events").toArray(), QJsonArray());
    }

    // Fetched again from the server, up to the newest message: the member gets every message
    // back, the asker's devices none.
    chat->setNewestServerId(ids.last());
    const int asked = bed->server().log().requests("get_history").size();
    bed->manager().clearAllLocalHistory();
    QTRY_VERIFY_WITH_TIMEOUT(bed->server().log().requests("get_history").size() > asked, 10000);
    QVERIFY(bed->bindManager(devices[role].user, devices[role].device));
    if (cleared) {
        QVERIFY(StoredHistory::of(chatId).isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(StoredHistory::of(chatId).keys(), ids, 10000);
        QCOMPARE(StoredHistory::of(chatId).value(ids.last()), QByteArray("m5"));
    }
}

// Only this device forgets: an unknown chat is left alone; a live chat drops its stored
// messages up to the id, tells its window, and asks the server for its newest 50 again.
void TestHistoryMaintenance::clearLocalHistory()
{
    storeOnServer(10, range(1, 60));
    const QSharedPointer<Chat> chat = knownChat(10, 60);
    knownChat(11, 1001);
    QVERIFY((StoredHistory::seed(10, range(1, 60), peerId)));
    QVERIFY((StoredHistory::seed(11, {1000, 1001}, peerId)));
    fixture.store()->addGaps(10, 70, 80);
    QSignalSpy cleared(chat.get(), &Chat::historyCleared);

    bed->manager().clearLocalHistory(99, 60);
    QCOMPARE(StoredHistory::of(10).size(), 60);

    bed->manager().clearLocalHistory(10, 60);
    QCOMPARE(cleared.size(), 1);
    QCOMPARE(cleared.first().first().toULongLong(), quint64(60));
    const QJsonObject asked = bed->server().log().waitForRequest("get_history", 10000);
    QCOMPARE(asked.value("relative_to").toInt(), 60);
    QCOMPARE(asked.value("amount").toInt(), 50);
    QTRY_COMPARE_WITH_TIMEOUT(StoredHistory::of(10).keys(), range(11, 60), 10000);
    QCOMPARE(StoredHistory::of(10).value(60), QByteArray("m60"));
    QCOMPARE(StoredHistory::of(11).keys(), (QList<quint64>{1000, 1001}));
    // The chat's gaps up to the id went with its history; one above it still marks messages to
    // fetch. Below the refilled newest 50 is a new one.
    QCOMPARE(gapsOf(10), (QList<QPair<qint64, qint64>>{{70, 80}, {1, 10}}));
    QCOMPARE(bed->server().log().requests("clear_history").size(), 0);
}

// Without chats it finishes at once and keeps the image previews; with chats every one is
// cleared, the previews go, and each chat asks for its newest messages again.
void TestHistoryMaintenance::clearAllLocalHistory()
{
    fixture.store()->saveImage(QStringLiteral("hash"), QStringLiteral("preview"));
    QSignalSpy finished(&bed->manager(), &NetworkManager::deletingLocalHistoryFinished);
    bed->manager().clearAllLocalHistory();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(fixture.store()->getImageData(QStringLiteral("hash")), QStringLiteral("preview"));

    storeOnServer(10, range(1, 60));
    knownChat(10, 60);
    knownChat(11, 1001);
    QVERIFY((StoredHistory::seed(10, range(1, 60), peerId)));
    QVERIFY((StoredHistory::seed(11, {1000, 1001}, peerId)));
    bed->manager().clearAllLocalHistory();
    QCOMPARE(finished.size(), 2);
    QCOMPARE(fixture.store()->getImageData(QStringLiteral("hash")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(bed->server().log().requests("get_history").size(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(StoredHistory::of(10).keys(), range(11, 60), 10000);
    QVERIFY(StoredHistory::of(11).isEmpty());
}

// A message this account deleted for itself alone and one whose lifetime ran out are gone
// from its history on the server: clearing every chat and fetching the newest messages again
// brings back the others and not those two.
void TestHistoryMaintenance::goneMessagesStayGone()
{
    // The connection speaks for the account, a member of the peer's chat.
    constexpr quint32 myId = 1;
    QVERIFY(bed->bindManager(myId, 1));
    const quint32 chatId = bed->createServerChat({peerId, myId});
    QVERIFY(chatId != 0);
    QList<quint64> ids;
    for (int i = 1; i <= 5; ++i)
        ids << peer->store(bed->server(), chatId, "m" + QByteArray::number(i));
    const quint64 deleted = ids.at(1);
    const quint64 expired = ids.at(3);
    bed->server().runInServerThread([&] {
        ServerState &state = bed->server().state();
        const qint64 now = state.part<ServerClock>().nowMs();
        for (const quint64 id : qAsConst(ids)) {
            MessageRegistry::Entry entry;
            entry.id = id;
            entry.chatId = chatId;
            entry.fromId = peerId;
            if (id == expired) {
                // Read a minute and a second ago, with a minute to live.
                entry.lifetime = 60;
                entry.status = MessageRegistry::Read;
                entry.readAtMs = now - 61 * 1000;
                state.part<HistoryStore>().findMessage(chatId, id)->lifetime = 60;
            }
            state.part<MessageRegistry>().add(entry);
        }
    });
    knownChat(chatId, ids.last());
    QVERIFY((StoredHistory::seed(chatId, ids, peerId)));

    bed->manager().removeMessages({deleted}, false);
    QTRY_VERIFY_WITH_TIMEOUT(!StoredHistory::of(chatId).contains(deleted), 10000);

    bed->manager().clearAllLocalHistory();
    QTRY_COMPARE_WITH_TIMEOUT(bed->server().log().requests("get_history").size(), 1, 10000);
    const QList<quint64> kept{ids.at(0), ids.at(2), ids.at(4)};
    QTRY_COMPARE_WITH_TIMEOUT(StoredHistory::of(chatId).keys(), kept, 10000);
    QCOMPARE(StoredHistory::of(chatId).value(ids.at(4)), QByteArray("m5"));
}

// The never-downloaded beginning of a chat becomes a gap up to below its lowest stored id; a chat
// with any gap, without stored messages or without a newest id gets none.
void TestHistoryMaintenance::initDownloadRecordsBeginnings()
{
    knownChat(1, 45);
    QVERIFY((StoredHistory::seed(1, range(40, 45), peerId)));
    knownChat(2, 12);
    QVERIFY((StoredHistory::seed(2, {10, 11, 12}, peerId)));
    fixture.store()->addGaps(2, 5, 9);
    knownChat(3, 50);
    knownChat(4, 0);
    QVERIFY((StoredHistory::seed(4, {100}, peerId)));
    bed->manager().initDownloadAllHistory();
    QCOMPARE(gapsOf(1), (QList<QPair<qint64, qint64>>{{1, 39}}));
    QCOMPARE(gapsOf(2), (QList<QPair<qint64, qint64>>{{5, 9}}));
    QVERIFY(gapsOf(3).isEmpty());
    QVERIFY(gapsOf(4).isEmpty());
}

// The whole "Download all history" run: gaps recorded, counted by the server, downloaded
// chat after chat in pages of 300 with progress, then the end reported; afterwards nothing
// is missing. An error reply to the statistics gives (0, 0).
void TestHistoryMaintenance::statisticsAndFullDownload()
{
    storeOnServer(10, range(1, 700));
    storeOnServer(11, range(701, 760));
    const QSharedPointer<Chat> first = knownChat(10, 700);
    const QSharedPointer<Chat> second = knownChat(11, 760);
    QVERIFY((StoredHistory::seed(10, range(651, 700), peerId)));
    QVERIFY((StoredHistory::seed(11, range(701, 760), peerId)));
    int progress = 0;
    for (const QSharedPointer<Chat> &chat : chats)
        connect(chat.get(), &Chat::progressChanged, this, [&progress](int count) { progress += count; });

    QSignalSpy stats(&bed->manager(), &NetworkManager::messagesStatsReceived);
    bed->manager().initDownloadAllHistory();
    bed->manager().getMessagesStats();
    QTRY_COMPARE_WITH_TIMEOUT(stats.size(), 1, 10000);
    const QJsonObject ranges = bed->server().log().requests("get_messages_stats").last().value("message_ranges").toObject();
    QCOMPARE(ranges, (QJsonObject{{"10", QJsonArray{QJsonObject{{"start_id", 1}, {"end_id", 650}}}},
                                  {"11", QJsonArray{QJsonObject{{"start_id", 1}, {"end_id", 700}}}}}));
    // 650 of the 760 are inside the gaps: the 110 stored ones are not.
    QCOMPARE(stats.first(), (QList<QVariant>{760, 110}));

    QSignalSpy finished(&bed->manager(), &NetworkManager::historyDownloadFinished);
    QMetaObject::invokeMethod(&bed->manager(), "downloadAllHistory", Qt::QueuedConnection, Q_ARG(bool, true));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QCOMPARE(StoredHistory::of(10).keys(), range(1, 700));
    QCOMPARE(StoredHistory::of(10).value(1), QByteArray("m1"));
    QCOMPARE(StoredHistory::of(11).keys(), range(701, 760));
    QVERIFY(gapsOf(10).isEmpty() && gapsOf(11).isEmpty());
    // Every page but a chat's last one reports what it stored.
    QCOMPARE(progress, 600);
    QMap<qint64, QList<qint64>> pages;
    for (const QJsonObject &request : bed->server().log().requests("get_history")) {
        QCOMPARE(request.value("amount").toInt(), 300);
        pages[request.value("chat_id").toInt()] << request.value("relative_to").toVariant().toLongLong();
    }
    QCOMPARE(pages.value(10), (QList<qint64>{1, 301, 601}));
    QCOMPARE(pages.value(11), (QList<qint64>{1}));

    // Nothing missing any more.
    bed->manager().getMessagesStats();
    QTRY_COMPARE_WITH_TIMEOUT(stats.size(), 2, 10000);
    QCOMPARE(bed->server().log().requests("get_messages_stats").last().value("message_ranges").toObject(), QJsonObject());
    QCOMPARE(stats.last(), (QList<QVariant>{760, 760}));

    bed->server().registerAction("get_messages_stats", [](RequestContext &, const QJsonObject &) {
        return TestServer::errorReply("internal_error");
    });
    bed->manager().getMessagesStats();
    QTRY_COMPARE_WITH_TIMEOUT(stats.size(), 3, 10000);
    QCOMPARE(stats.last(), (QList<QVariant>{0, 0}));
}

// Of three chats only the second has gaps: the walk stops there. A stopped walk stays
// stopped until it is started with force; with no gaps left the end is reported.
void TestHistoryMaintenance::stopAndRestartWalk()
{
    knownChat(1, 100);
    knownChat(2, 100);
    knownChat(3, 100);
    fixture.store()->addGaps(2, 1, 100);
    QList<std::shared_ptr<QSignalSpy>> asked;
    for (const QSharedPointer<Chat> &chat : chats)
        asked << std::make_shared<QSignalSpy>(chat.get(), &Chat::loadHistory);
    QSignalSpy finished(&bed->manager(), &NetworkManager::historyDownloadFinished);
    const auto counts = [&] { return QList<int>{asked[0]->size(), asked[1]->size(), asked[2]->size()}; };

    bed->manager().stopDownloadingAllHistory();
    bed->manager().downloadAllHistory();
    QCOMPARE(counts(), (QList<int>{0, 0, 0}));

    bed->manager().downloadAllHistory(true);
    QCOMPARE(counts(), (QList<int>{0, 1, 0}));
    QCOMPARE(asked[1]->first().first().value<HistoryRequest>().type, int(HistoryRequest::FullHistory));
    QCOMPARE(finished.size(), 0);

    QVERIFY(StoreFixture::run(QStringLiteral("DELETE FROM gaps")));
    bed->manager().downloadAllHistory();
    QCOMPARE(finished.size(), 1);
}

QTEST_GUILESS_MAIN(TestHistoryMaintenance)
#include "tst_historymaintenance.moc"
