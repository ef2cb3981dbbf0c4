#include "tests/testsupport/StoreFixture.h"

#include "store/SQLiteManager.h"

#include <QTimer>
#include <QtTest>

namespace {
const QString key = QStringLiteral("q83vEjRWeJq83vEjRWeJqw==");
const QString preview = QStringLiteral("data:image/png;base64,iVBORw0KGgo=");

// Rows whose last use is at most a minute ago.
int freshRows()
{
    return StoreFixture::scalar(QStringLiteral(
                                    "SELECT count(*) FROM image_cache WHERE timestamp >= "
                                    "datetime('now','localtime','-1 minute')"))
        .toInt();
}

bool insertRow(const QString &hash, const QString &age)
{
    return StoreFixture::run(QStringLiteral("INSERT INTO image_cache (image_hash, data, timestamp) VALUES "
                                            "('%1', 'old', datetime('now','localtime','%2'))")
                                 .arg(hash, age));
}
} // namespace

class TestImageCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void missChangesNothing();
    void saveAndRefresh();
    void sameKeyTwice();
    void expiry();
    void openingExpiresAtOnce();
    void removeAllKeepsLinks();

private:
    StoreFixture fixture;
};

void TestImageCache::init()
{
    QVERIFY(fixture.open());
}

void TestImageCache::cleanup()
{
    fixture.reset();
}

void TestImageCache::missChangesNothing()
{
    QVERIFY(insertRow(QStringLiteral("other"), QStringLiteral("-3 days")));
    const QString result = fixture.store()->getImageData(key);
    QVERIFY(result.isEmpty() && !result.isNull());
    QCOMPARE(freshRows(), 0);
}

void TestImageCache::saveAndRefresh()
{
    SQLiteManager *store = fixture.store();
    store->saveImage(key, preview);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT typeof(data) || typeof(image_hash) FROM image_cache"))
                 .toString(),
             QStringLiteral("texttext"));
    QVERIFY(StoreFixture::run(QStringLiteral(
        "UPDATE image_cache SET timestamp = datetime('now','localtime','-20 days')")));
    QCOMPARE(freshRows(), 0);

    QCOMPARE(store->getImageData(key), preview);
    QCOMPARE(freshRows(), 1);
}

void TestImageCache::sameKeyTwice()
{
    SQLiteManager *store = fixture.store();
    store->saveImage(key, preview);
    store->saveImage(key, preview);
    QVERIFY(StoreFixture::run(QStringLiteral(
        "UPDATE image_cache SET timestamp = datetime('now','localtime','-20 days')")));
    QCOMPARE(store->getImageData(key), preview);
    QCOMPARE(freshRows(), 2);
}

void TestImageCache::expiry()
{
    QVERIFY(insertRow(QStringLiteral("old"), QStringLiteral("-2 months")));
    QVERIFY(insertRow(QStringLiteral("yesterday"), QStringLiteral("-1 day")));
    fixture.store()->removeOldImageCache();
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT group_concat(image_hash) FROM image_cache")).toString(),
             QStringLiteral("yesterday"));
}

void TestImageCache::openingExpiresAtOnce()
{
    QVERIFY(insertRow(QStringLiteral("old"), QStringLiteral("-2 months")));
    QVERIFY(insertRow(QStringLiteral("recent"), QStringLiteral("-10 days")));
    QVERIFY(fixture.restart());
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT group_concat(image_hash) FROM image_cache")).toString(),
             QStringLiteral("recent"));
    // And again once a day.
    const QTimer *timer = fixture.store()->findChild<QTimer *>();
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 86400000);
}

void TestImageCache::removeAllKeepsLinks()
{
    SQLiteManager *store = fixture.store();
    store->saveImage(key, preview);
    QVERIFY(StoreFixture::run(QStringLiteral(
        "INSERT INTO image_cache_proxy (image_cache_id, cache_number, message_id) "
        "SELECT id, 0, 7 FROM image_cache")));
    store->removeAllImageCache();
    QCOMPARE(store->getImageData(key), QString(""));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM image_cache")).toInt(), 0);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM image_cache_proxy")).toInt(), 1);
}

QTEST_GUILESS_MAIN(TestImageCache)

#include "tst_imagecache.moc"
