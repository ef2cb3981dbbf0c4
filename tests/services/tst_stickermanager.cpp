#include "services/StickerManager.h"

#include "store/SQLiteManager.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/StickerSite.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

constexpr int waitMs = 15000;
// How long a test waits to be sure that something does not happen.
constexpr int quietMs = 300;
constexpr quint32 userId = 7;

QByteArray png(int width, int height, Qt::GlobalColor colour = Qt::red)
{
    return TestSupport::pngBytes(QSize(width, height), colour);
}

QSize imageSize(const QByteArray &bytes)
{
    return QImage::fromData(bytes, "PNG").size();
}

QString cacheDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/data");
}

} // namespace

class TestStickerManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void loadsFromNetworkThenFromCache();
    void noticeInstallsAndSaves();
    void badImagesLeaveNoCacheFile();
    void withoutStickersLoadsStoredCopy();
    void laterConfigurationReplacesItsPacksOnly();
    void updateTimeReadOnceTheDatabaseOpens();
    void singleStickerDownload();

private:
    void makeManager();
    // Hands the manager a configuration the way the messaging client does, queued.
    void receive(const QJsonObject &config);
    void notice(const QList<quint32> &ids, uint time);
    // The server's configuration for the test user.
    QJsonObject serverConfiguration();
    void changeSite(const std::function<void(StickerSite &)> &change);
    int imageRequests() const;
    QJsonObject storedConfig() const;

    std::unique_ptr<TestServer> m_server;
    StoreFixture m_store;
    StickerManager *m_manager = nullptr;
    // Each initFinished as the table it carried, recorded on the test thread.
    QList<StickerManager::PackMap> m_finished;
};

void TestStickerManager::initTestCase()
{
    m_server = StandInServer::startTrusted();
    registerStickerSite(*m_server);
    StickerManager::setBaseUrl(QStringLiteral("https://127.0.0.1:%1/sticker").arg(m_server->port()));
}

void TestStickerManager::cleanupTestCase()
{
    StickerManager::resetForTesting();
    m_store.reset();
    StandInServer::stopTrusted(m_server);
}

void TestStickerManager::init()
{
    QDir(cacheDir()).removeRecursively();
    QVERIFY(m_store.open());
    // The configuration lives in the account row.
    m_store.store()->saveAccount(QStringLiteral("alice"), userId, 1);
    changeSite([](StickerSite &site) {
        site.clear();
        StickerSite::Pack wide;
        wide.id = 1;
        wide.titles = QJsonObject{{"en", "Wide"}, {"ru", "Широкие"}};
        wide.stickerIds = {11, 12, 13};
        wide.icon = png(64, 64, Qt::blue);
        wide.images = {{11, png(512, 256)}, {12, png(64, 64)}, {13, png(100, 300)}};
        site.publishPack(wide);
        StickerSite::Pack other;
        other.id = 2;
        other.titles = QJsonObject{{"en", "Other"}};
        other.stickerIds = {21, 22};
        other.icon = png(32, 32, Qt::green);
        other.images = {{21, png(10, 10)}, {22, png(20, 20)}};
        site.publishPack(other);
        site.configure(userId, {1});
    });
    m_server->log().clear();
    m_finished.clear();
    makeManager();
}

void TestStickerManager::cleanup()
{
    StickerManager::resetForTesting();
    m_manager = nullptr;
}

void TestStickerManager::makeManager()
{
    StickerManager::resetForTesting();
    m_manager = StickerManager::instance();
    connect(m_manager, &StickerManager::initFinished, this,
            [this](const StickerManager::PackMap &packs) { m_finished << packs; });
}

void TestStickerManager::receive(const QJsonObject &config)
{
    QMetaObject::invokeMethod(m_manager, "onConfigReceived", Qt::QueuedConnection, Q_ARG(QJsonObject, config));
}

void TestStickerManager::notice(const QList<quint32> &ids, uint time)
{
    QMetaObject::invokeMethod(m_manager, "onStickersConfigured", Qt::QueuedConnection,
                              Q_ARG(QList<quint32>, ids), Q_ARG(uint, time));
}

QJsonObject TestStickerManager::serverConfiguration()
{
    QJsonObject config;
    m_server->runInServerThread([&] { config = m_server->state().part<StickerSite>().configuration(userId); });
    config.insert(QStringLiteral("event"), QStringLiteral("got_stickers"));
    return config;
}

void TestStickerManager::changeSite(const std::function<void(StickerSite &)> &change)
{
    m_server->runInServerThread([&] { change(m_server->state().part<StickerSite>()); });
}

int TestStickerManager::imageRequests() const
{
    return m_server->log().count([](const QJsonObject &entry) {
        return entry.value("kind").toString() == QLatin1String("http")
            && entry.value("path").toString().startsWith(StickerSite::prefix());
    });
}

QJsonObject TestStickerManager::storedConfig() const
{
    return QJsonDocument::fromJson(m_store.store()->getStrickerConfig()).object();
}

// The first load fetches both icons and the installed pack's images, fitted into 256x256, and
// announces the table once, after the last image; a new process over the same data folder
// takes everything from the cache and announces at the end of the load.
void TestStickerManager::loadsFromNetworkThenFromCache()
{
    const QJsonObject config = serverConfiguration();
    receive(config);
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 1, waitMs);
    QTest::qWait(quietMs);
    QCOMPARE(m_finished.size(), 1);
    QCOMPARE(imageRequests(), 5);

    const StickerManager::PackMap first = m_finished.first();
    QCOMPARE(first.size(), 2);
    const auto wide = first.value(1);
    QVERIFY(wide->enabled);
    QCOMPARE(wide->order, 0);
    QCOMPARE(wide->titles.value("ru"), QString("Широкие"));
    QCOMPARE(wide->stickerIds, (QList<uint>{11, 12, 13}));
    QCOMPARE(imageSize(wide->titleIcon), QSize(256, 256));
    QCOMPARE(imageSize(wide->stickers.value(11)->data), QSize(256, 128));
    QCOMPARE(imageSize(wide->stickers.value(12)->data), QSize(256, 256));
    QCOMPARE(imageSize(wide->stickers.value(13)->data), QSize(85, 256));
    const auto sticker = wide->stickers.value(11);
    QCOMPARE(sticker->text, QString("**1-11**"));
    QCOMPARE(sticker->path, cacheDir() + "/1/11.png");
    QCOMPARE(TestSupport::readFile(sticker->path), sticker->data);
    QCOMPARE(TestSupport::readFile(cacheDir() + "/1/title.png"), wide->titleIcon);
    // The pack that is not installed: its icon, none of its images.
    const auto other = first.value(2);
    QVERIFY(!other->enabled);
    QVERIFY(!other->titleIcon.isEmpty());
    QVERIFY(other->stickers.value(21)->data.isEmpty());
    QVERIFY(!QFile::exists(cacheDir() + "/2/21.png"));
    QCOMPARE(m_manager->getStickerPack(1), wide);
    QVERIFY(!m_manager->getStickerPack(99));
    QCOMPARE(m_manager->getLastStickerUpdateTime(), uint(config.value("last_updated").toDouble()));

    // The received configuration is stored whole.
    QTRY_COMPARE_WITH_TIMEOUT(storedConfig(), config, waitMs);
    QCOMPARE(m_manager->getLastStickerConfigureTime(), uint(config.value("last_configured").toDouble()));

    makeManager();
    m_server->log().clear();
    receive(config);
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 2, waitMs);
    QCOMPARE(imageRequests(), 0);
    const auto cached = m_finished.last().value(1);
    for (uint id : {11u, 12u, 13u}) {
        QCOMPARE(cached->stickers.value(id)->data, wide->stickers.value(id)->data);
        QCOMPARE(cached->stickers.value(id)->path, wide->stickers.value(id)->path);
    }
    QCOMPARE(cached->titleIcon, wide->titleIcon);
}

// A notice installs the listed packs in its order (fetching a newly installed pack's images),
// uninstalls the rest and writes the table in that order with the notice's time.
void TestStickerManager::noticeInstallsAndSaves()
{
    receive(serverConfiguration());
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 1, waitMs);
    const StickerManager::PackMap before = m_finished.first();

    notice({2, 1, 2, 55}, 77);
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 2, waitMs);
    const StickerManager::PackMap after = m_finished.last();
    QCOMPARE(after.value(2)->order, 0);
    QCOMPARE(after.value(1)->order, 1);
    QVERIFY(after.value(2)->enabled);
    QCOMPARE(imageSize(after.value(2)->stickers.value(22)->data), QSize(256, 256));
    QVERIFY(QFile::exists(cacheDir() + "/2/22.png"));
    // Tables handed out earlier are not changed behind their holders' backs.
    QVERIFY(!before.value(2)->enabled);
    QVERIFY(before.value(2)->stickers.value(22)->data.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(storedConfig().value("last_configured").toInt(), 77, waitMs);
    const QJsonArray stored = storedConfig().value("stickers").toArray();
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(0).toObject().value("pack_id").toInt(), 2);
    QCOMPARE(stored.at(1).toObject().value("sticker_ids").toArray(), (QJsonArray{11, 12, 13}));
    QCOMPARE(stored.at(1).toObject().value("title").toObject().value("en").toString(), QString("Wide"));
    QCOMPARE(m_manager->getLastStickerConfigureTime(), 77u);

    notice({}, 78);
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 3, waitMs);
    QVERIFY(!m_finished.last().value(1)->enabled);
    QVERIFY(!m_finished.last().value(2)->enabled);
    QTRY_COMPARE_WITH_TIMEOUT(storedConfig().value("last_configured").toInt(), 78, waitMs);
}

// Bodies that are no image and failed requests leave the record without bytes and write no
// cache file, so that the next load asks again. The log says what went wrong without the
// address asked (Qt's error text quotes it).
void TestStickerManager::badImagesLeaveNoCacheFile()
{
    changeSite([](StickerSite &site) {
        StickerSite::Pack pack = *site.pack(1);
        pack.images[11] = "<html>not an image</html>";
        pack.images.remove(12);
        pack.icon = "garbage";
        site.publishPack(pack);
    });
    LogCapture::start();
    receive(serverConfiguration());
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 1, waitMs);
    LogCapture::stop();
    const QString log = TestSupport::withoutTags(LogCapture::lines().join(QLatin1Char('\n')));
    QVERIFY2(log.contains(QLatin1String("Sticker download failed: QNetworkReply::ContentNotFoundError 404")),
             qPrintable(log));
    QVERIFY2(log.contains(QLatin1String("Sticker download is not an image: \"https link ")), qPrintable(log));
    for (const QString &address : {StickerSite::prefix(), QStringLiteral("127.0.0.1")})
        QVERIFY2(!log.contains(address), qPrintable(log));
    const auto pack = m_finished.first().value(1);
    QVERIFY(pack->titleIcon.isEmpty());
    QVERIFY(!QFile::exists(cacheDir() + "/1/title.png"));
    for (uint id : {11u, 12u}) {
        QVERIFY(pack->stickers.value(id)->data.isEmpty());
        QVERIFY(pack->stickers.value(id)->path.isEmpty());
        QVERIFY(!QFile::exists(cacheDir() + QStringLiteral("/1/%1.png").arg(id)));
    }
    QVERIFY(!pack->stickers.value(13)->data.isEmpty());

    m_server->log().clear();
    makeManager();
    receive(serverConfiguration());
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 2, waitMs);
    QCOMPARE(imageRequests(), 3);
}

// A reply without "stickers" loads the stored copy; with nothing stored the table keeps what it
// has and the announcement follows at once.
void TestStickerManager::withoutStickersLoadsStoredCopy()
{
    const QJsonObject error{{"event", "error"}, {"type", "invalid_request.irrelevant_request"}};
    receive(error);
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 1, waitMs);
    QVERIFY(m_finished.first().isEmpty());
    QCOMPARE(imageRequests(), 0);

    receive(serverConfiguration());
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 2, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!storedConfig().isEmpty(), waitMs);

    makeManager();
    receive(error);
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 3, waitMs);
    QCOMPARE(m_finished.last().size(), 2);
    QVERIFY(m_finished.last().value(1)->enabled);
    QVERIFY(!m_finished.last().value(1)->stickers.value(11)->data.isEmpty());
    QVERIFY(m_manager->getLastStickerUpdateTime() > 0);
}

// A configuration replaces the records of the packs it lists; a pack it leaves out stays.
void TestStickerManager::laterConfigurationReplacesItsPacksOnly()
{
    receive(serverConfiguration());
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 1, waitMs);

    QJsonObject later = serverConfiguration();
    QJsonArray packs = later.value("stickers").toArray();
    QJsonObject renamed = packs.at(1).toObject();
    QCOMPARE(renamed.value("pack_id").toInt(), 2);
    renamed.insert("title", QJsonObject{{"en", "Renamed"}});
    later.insert("stickers", QJsonArray{renamed});
    receive(later);
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 2, waitMs);
    const StickerManager::PackMap table = m_finished.last();
    QCOMPARE(table.size(), 2);
    QCOMPARE(table.value(2)->titles.value("en"), QString("Renamed"));
    QCOMPARE(table.value(2)->order, 0);
    QCOMPARE(table.value(1), m_finished.first().value(1));
}

// Made before any account database is open (as at start-up), the manager does not ask the
// store; each database that opens gives it that account's stored "last_updated".
void TestStickerManager::updateTimeReadOnceTheDatabaseOpens()
{
    receive(serverConfiguration());
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 1, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!storedConfig().isEmpty(), waitMs);
    const uint stored = uint(storedConfig().value("last_updated").toDouble());
    QVERIFY(stored > 0);

    StickerManager::resetForTesting();
    m_store.store()->close();
    LogCapture::start();
    makeManager();
    const QStringList logged = LogCapture::lines();
    LogCapture::stop();
    QVERIFY2(logged.filter("not open").isEmpty(), qPrintable(logged.join('\n')));
    QCOMPARE(m_manager->getLastStickerUpdateTime(), 0u);

    QVERIFY(m_store.openDatabase());
    QCOMPARE(m_manager->getLastStickerUpdateTime(), stored);
}

// One sticker fetched by itself: asked for, but not cached, not counted against the next
// announcement, and announcing nothing. No text is refused.
void TestStickerManager::singleStickerDownload()
{
    QMetaObject::invokeMethod(m_manager, "downloadSticker", Qt::QueuedConnection, Q_ARG(uint, 1), Q_ARG(uint, 11));
    QTRY_COMPARE_WITH_TIMEOUT(imageRequests(), 1, waitMs);
    QTest::qWait(quietMs);
    QVERIFY(m_finished.isEmpty());
    QVERIFY(!QFile::exists(cacheDir() + "/1/11.png"));

    receive(serverConfiguration());
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 1, waitMs);

    bool accepted = false;
    QVERIFY(QMetaObject::invokeMethod(m_manager, "checkText", Qt::BlockingQueuedConnection,
                                      Q_RETURN_ARG(bool, accepted), Q_ARG(QString, QStringLiteral("**1-11**")),
                                      Q_ARG(qulonglong, 5)));
    QVERIFY(accepted);
}

QTEST_MAIN(TestStickerManager)
#include "tst_stickermanager.moc"
