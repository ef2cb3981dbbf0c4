/*
 * Runs the messaging client's sticker requests and events against a test server in the same
 * process. init() rebuilds the store, the sticker manager, the test bed and a server with one
 * published pack before each test function or data row, and cleanup() takes them down. One test
 * drives log-ins and configuration changes from the client and compares the logged requests with
 * what the server holds. The other pushes events from the server and checks which signal the
 * network manager emits. Server state is read and changed through fromSite(), which does so in the
 * server's thread.
 */
#include "services/StickerManager.h"

#include "store/SQLiteManager.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/StoreFixture.h"
#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/StickerSite.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

constexpr int waitMs = 15000;
constexpr quint32 userId = 7;

QByteArray png()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestStickerRequests : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void loginsSendTheConfigurationTimes();
    void pushedEvents_data();
    void pushedEvents();

private:
    NetworkManager &manager() { return bed->manager(); }
    // Completes a log-in as far as the sticker request goes and returns that request.
    QJsonObject logIn();
    // Runs read in the server's thread and returns its result. The lambda writes to a local by
    // reference, so this counts on runInServerThread() coming back only once the lambda has run. T
    // must be default-constructible and cannot be void.
    template <typename T>
    T fromSite(const std::function<T(StickerSite &)> &read)
    {
        T value{};
        bed->server().runInServerThread([&] { value = read(bed->server().state().part<StickerSite>()); });
        return value;
    }

    StoreFixture fixture;
    std::unique_ptr<ProtocolTestBed> bed;
    // Counts initFinished since init(), so a test can tell the end of its second log-in (2) from
    // that of its first (1).
    int finished = 0;
};

void TestStickerRequests::init()
{
    // Files left by an earlier test would give the client stickers and times before its first
    // log-in, which is expected to send 0 for both.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/data").removeRecursively();
    QVERIFY(fixture.open());
    fixture.store()->saveAccount(QStringLiteral("alice"), userId, 1);
    // The messaging client connects to the sticker manager it finds when it is made.
    StickerManager::resetForTesting();
    bed = std::make_unique<ProtocolTestBed>();
    // The port is known only once the bed has its server, so the address is set after the bed is
    // made and before any log-in.
    StickerManager::setBaseUrl(QStringLiteral("https://127.0.0.1:%1/sticker").arg(bed->server().port()));
    finished = 0;
    connect(StickerManager::instance(), &StickerManager::initFinished, this, [this] { ++finished; });

    // Stands in for the server's side of a log-in: it ties the connection to userId, the same id
    // under which the test later reads configuredAt().
    bed->server().registerAction("bind", [](RequestContext &context, const QJsonObject &) {
        context.state().part<ConnectionRegistry>().bind(context, userId, 1);
        return QJsonObject{{"bound", true}};
    });
    fromSite<bool>([](StickerSite &site) {
        StickerSite::Pack pack;
        pack.id = 1;
        pack.titles = QJsonObject{{"en", "One"}};
        pack.stickerIds = {10};
        pack.icon = png();
        pack.images = {{10, png()}};
        // The pack is published before the client connects, so the first log-in already finds it.
        site.publishPack(pack);
        return true;
    });
    QVERIFY(bed->connectManager());
    QVERIFY(!bed->sendAndWait(QJsonObject{{"action", "bind"}}).isEmpty());
}

void TestStickerRequests::cleanup()
{
    bed.reset();
    StickerManager::resetForTesting();
    fixture.reset();
}

// Counts the logged requests before emitting, since the request may go out during the emit. With
// one request logged earlier, it waits for the second and returns that. On timeout it returns an
// empty object, on which the callers' comparisons fail.
QJsonObject TestStickerRequests::logIn()
{
    const int before = bed->server().log().requests("get_stickers").size();
    emit manager().loginComplete(true);
    if (!QTest::qWaitFor([&] { return bed->server().log().requests("get_stickers").size() > before; }, waitMs))
        return QJsonObject();
    return bed->server().log().requests("get_stickers").last();
}

// Every log-in asks for the stickers with the times of what the client has; a configuration
// change goes to the server and its answer reaches the stored configuration.
void TestStickerRequests::loginsSendTheConfigurationTimes()
{
    QJsonObject request = logIn();
    QCOMPARE(request.value("ordered_sticker_ids"), QJsonValue(true));
    QCOMPARE(request.value("if_updated_since"), QJsonValue(0));
    QCOMPARE(request.value("if_configured_since"), QJsonValue(0));
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, waitMs);
    QVERIFY(StickerManager::instance()->getStickerPack(1));

    const quint32 lastUpdated = fromSite<quint32>([](StickerSite &site) { return site.lastUpdated(); });
    request = logIn();
    // The cast picks one QJsonValue constructor; a bare quint32 would be ambiguous between the
    // numeric ones.
    QCOMPARE(request.value("if_updated_since"), QJsonValue(qint64(lastUpdated)));
    QCOMPARE(request.value("if_configured_since"), QJsonValue(0));
    QTRY_COMPARE_WITH_TIMEOUT(finished, 2, waitMs);

    manager().configureStickers({1});
    const QJsonObject configure = bed->server().log().waitForRequest("configure_stickers", waitMs);
    QCOMPARE(configure.value("enabled_pack_ids").toArray(), QJsonArray{1});
    const quint32 configured = fromSite<quint32>([](StickerSite &site) { return site.configuredAt(userId); });
    QVERIFY(configured > 0);
    QTRY_COMPARE_WITH_TIMEOUT(StickerManager::instance()->getLastStickerConfigureTime(), configured, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(StickerManager::instance()->getStickerPack(1)->enabled, waitMs);

    request = logIn();
    QCOMPARE(request.value("if_configured_since"), QJsonValue(qint64(configured)));

    // Without this the wait below could be met by the earlier request for pack 1 instead of the
    // one with the empty list.
    bed->server().log().clear();
    manager().configureStickers({});
    QCOMPARE(bed->server().log().waitForRequest("configure_stickers", waitMs).value("enabled_pack_ids"),
             QJsonValue(QJsonArray()));
}

void TestStickerRequests::pushedEvents_data()
{
    QTest::addColumn<QJsonObject>("event");
    QTest::addColumn<bool>("isConfiguration");
    QTest::addColumn<QList<quint32>>("ids");
    QTest::addColumn<uint>("time");
    QTest::newRow("got_stickers") << QJsonObject{{"event", "got_stickers"}, {"stickers", QJsonArray()}, {"last_updated", 4}}
                                  << true << QList<quint32>() << 0u;
    QTest::newRow("stickers_configured")
        << QJsonObject{{"event", "stickers_configured"}, {"enabled_pack_ids", QJsonArray{3, 1}}, {"time", 99}} << false
        << QList<quint32>{3, 1} << 99u;
    // An event without its fields still gives the signal, with an empty list and time 0.
    QTest::newRow("stickers_configured bare") << QJsonObject{{"event", "stickers_configured"}} << false
                                              << QList<quint32>() << 0u;
}

void TestStickerRequests::pushedEvents()
{
    QFETCH(QJsonObject, event);
    QFETCH(bool, isConfiguration);
    QFETCH(QList<quint32>, ids);
    QFETCH(uint, time);
    QSignalSpy received(&manager(), &NetworkManager::stickersConfigReceived);
    QSignalSpy configured(&manager(), &NetworkManager::stickersConfigured);
    bed->server().push(bed->lastConnectionId(), event);
    if (isConfiguration) {
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, waitMs);
        // The signal carries the whole event, its "event" name included, not just the sticker
        // fields.
        QCOMPARE(received.first().first().toJsonObject(), event);
        QCOMPARE(configured.size(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(configured.size(), 1, waitMs);
        QCOMPARE(configured.first().at(0).value<QList<quint32>>(), ids);
        QCOMPARE(configured.first().at(1).toUInt(), time);
        QCOMPARE(received.size(), 0);
    }
}

QTEST_MAIN(TestStickerRequests)
#include "tst_stickerrequests.moc"
