#include "services/ImageCache.h"

#include "store/SQLiteManager.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/StoreThread.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/ThreadHold.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int waitMs = 15000;

// Qt reads GIF but cannot write it: a one-colour GIF written by hand. The LZW stream sends a
// clear code before every two pixels, so the code size stays at 3 bits.
QByteArray gif(int width, int height)
{
    QByteArray bytes("GIF89a");
    const auto le16 = [&bytes](int v) { bytes.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    le16(width);
    le16(height);
    bytes.append("\x80\x00\x00", 3);             // a global table of 2 colours
    bytes.append("\x00\x80\x80\xff\xff\xff", 6); // the colours
    bytes.append(',');                           // the image descriptor
    le16(0);
    le16(0);
    le16(width);
    le16(height);
    bytes.append('\0');
    bytes.append('\x02');                        // minimum code size

    QByteArray codes;
    quint32 bits = 0;
    int bitCount = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << bitCount;
        bitCount += 3;
        while (bitCount >= 8) {
            codes.append(char(bits & 0xff));
            bits >>= 8;
            bitCount -= 8;
        }
    };
    const int pixels = width * height;
    for (int i = 0; i < pixels; i += 2) {
        put(4);
        put(0);
        if (i + 1 < pixels)
            put(0);
    }
    put(5);
    if (bitCount > 0)
        codes.append(char(bits & 0xff));
    for (int i = 0; i < codes.size(); i += 255) {
        const QByteArray block = codes.mid(i, 255);
        bytes.append(char(block.size())).append(block);
    }
    bytes.append('\0').append(';');
    return bytes;
}

QByteArray encoded(const char *format, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (qstrcmp(format, "GIF") == 0)
        return gif(width, height);
    image.save(&buffer, format);
    return bytes;
}

QString md4Key(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md4).toBase64());
}

// The image inside a preview text, and the format named by its prefix.
QImage previewImage(const QString &preview, QString *format)
{
    const int comma = preview.indexOf(QLatin1Char(','));
    *format = preview.mid(11, preview.indexOf(QLatin1Char(';')) - 11);
    return QImage::fromData(QByteArray::fromBase64(preview.mid(comma + 1).toLatin1()));
}

} // namespace

class TestImagePreview : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanupTestCase();

    void previewSize_data();
    void previewSize();
    void linkImages();
    void missingFile();
    void sourceSetForDelay();
    void windowNeverWaitsForStore();

private:
    // Starts the conversion and waits for it: the key it reported, then the preview.
    QString convert(ImageCache &cache, QString *hashAtFinish = nullptr);

    StoreFixture m_store;
    QTemporaryDir m_dir;
};

void TestImagePreview::init()
{
    QVERIFY(m_store.open());
}

void TestImagePreview::cleanupTestCase()
{
    ImageCache::stopConversionThread();
    m_store.reset();
}

QString TestImagePreview::convert(ImageCache &cache, QString *hashAtFinish)
{
    QString preview;
    bool done = false;
    connect(&cache, &ImageCache::conversionFinished, this, [&, hashAtFinish](const QString &text) {
        // The key arrives first, so that a receiver can record it with the preview.
        if (hashAtFinish)
            *hashAtFinish = cache.getHash();
        preview = text;
        done = true;
    });
    cache.startConversion();
    if (!QTest::qWaitFor([&] { return done; }, waitMs))
        qWarning() << "No conversionFinished";
    return preview;
}

void TestImagePreview::previewSize_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("preview");
    QTest::addColumn<QString>("named");
    // An image that fits is kept byte for byte; GIF cannot be written, so a scaled GIF is PNG.
    QTest::newRow("tall png") << QByteArray("PNG") << QSize(1000, 2000) << QSize(320, 640) << "png";
    QTest::newRow("narrow tall png") << QByteArray("PNG") << QSize(100, 2000) << QSize(32, 640) << "png";
    QTest::newRow("wide jpeg") << QByteArray("JPEG") << QSize(3000, 2000) << QSize(420, 280) << "jpeg";
    QTest::newRow("big square jpeg") << QByteArray("JPEG") << QSize(500, 500) << QSize(420, 420) << "jpeg";
    QTest::newRow("square png fits") << QByteArray("PNG") << QSize(400, 400) << QSize() << "png";
    QTest::newRow("portrait jpeg fits") << QByteArray("JPEG") << QSize(300, 500) << QSize() << "jpeg";
    QTest::newRow("wide gif") << QByteArray("GIF") << QSize(840, 100) << QSize(420, 50) << "png";
    QTest::newRow("gif fits") << QByteArray("GIF") << QSize(200, 600) << QSize() << "gif";
}

// Preview sizes and formats; the preview is stored under the key of the file's content and a
// second image with that content is finished at once from the store.
void TestImagePreview::previewSize()
{
    QFETCH(QByteArray, format);
    QFETCH(QSize, source);
    QFETCH(QSize, preview);
    QFETCH(QString, named);
    const QByteArray bytes = encoded(format.constData(), source.width(), source.height());
    QCOMPARE(QImage::fromData(bytes).size(), source);
    const QString file = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(TestSupport::writeFile(file, bytes));

    LogCapture::start();
    ImageCache first(file, false);
    QString text;
    if (!preview.isValid()) {
        QVERIFY(first.isFinished());
        text = first.getRawPreview();
        QCOMPARE(text, ImageCache::dataToString(bytes, named));
    } else {
        QVERIFY(!first.isFinished());
        QString hash;
        text = convert(first, &hash);
        QCOMPARE(hash, md4Key(bytes));
        QString format;
        const QImage image = previewImage(text, &format);
        QCOMPARE(format, named);
        QCOMPARE(image.size(), preview);
    }
    QCOMPARE(first.getHash(), md4Key(bytes));
    QTRY_COMPARE_WITH_TIMEOUT(m_store.store()->getImageData(md4Key(bytes)), text, waitMs);
    // A size that was read is no failure to log.
    const QStringList complaints = LogCapture::linesStartingWith(QStringLiteral("Image size not read"));
    LogCapture::stop();
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints.join('\n')));

    // The same content under another name: found in the store, nothing converted.
    const QString copy = file + "_copy";
    QVERIFY(TestSupport::writeFile(copy, bytes));
    ImageCache second(copy, false);
    QVERIFY(second.isFinished());
    QCOMPARE(second.getRawPreview(), text);
    // A delayed conversion that finds it still reports the key, then the cached text.
    ImageCache delayed(copy, true);
    QString hash;
    QCOMPARE(convert(delayed, &hash), text);
    QCOMPARE(hash, md4Key(bytes));
}

// Link images are keyed by the link's text; an empty download gives no preview unless the
// link's preview is stored already.
void TestImagePreview::linkImages()
{
    const QUrl link(QStringLiteral("https://example.invalid/a b.png"));
    const QString key = md4Key(link.toString().toUtf8());

    ImageCache nothing(link, QByteArray(), true);
    QCOMPARE(convert(nothing), QString());
    QCOMPARE(nothing.getHash(), key);

    // Two conversions back to back: both run, one after the other.
    ImageCache big(link, encoded("PNG", 2000, 1000), true);
    ImageCache small(QUrl("https://example.invalid/small"), encoded("JPEG", 30, 20), true);
    QString bigPreview;
    QString smallPreview;
    connect(&big, &ImageCache::conversionFinished, this, [&](const QString &text) { bigPreview = text; });
    connect(&small, &ImageCache::conversionFinished, this, [&](const QString &text) { smallPreview = text; });
    big.startConversion();
    small.startConversion();
    QTRY_VERIFY_WITH_TIMEOUT(!bigPreview.isEmpty() && !smallPreview.isEmpty(), waitMs);
    QString format;
    QCOMPARE(previewImage(bigPreview, &format).size(), QSize(420, 210));
    QVERIFY(smallPreview.startsWith("data:image/jpeg;base64,"));
    QCOMPARE(big.getHash(), key);

    QTRY_COMPARE_WITH_TIMEOUT(m_store.store()->getImageData(key), bigPreview, waitMs);
    ImageCache again(link, QByteArray(), false);
    QVERIFY(again.isFinished());
    QCOMPARE(again.getRawPreview(), bigPreview);
}

// A file that is gone: no key, an empty preview, nothing stored.
void TestImagePreview::missingFile()
{
    LogCapture::start();
    ImageCache gone(m_dir.filePath("gone.png"), false);
    QVERIFY(!gone.isFinished());
    QString hash = QStringLiteral("unset");
    QCOMPARE(convert(gone, &hash), QString());
    QCOMPARE(hash, QString());
    const int complaints = LogCapture::linesStartingWith(QStringLiteral("Image size not read")).size();
    LogCapture::stop();
    QVERIFY(complaints >= 1);
    QCOMPARE(StoreFixture::scalar("SELECT COUNT(*) FROM image_cache").toInt(), 0);
}

// A delayed instance converts the source set on it later; a key given with it is kept, so the
// preview is stored under that key.
void TestImagePreview::sourceSetForDelay()
{
    const QString file = m_dir.filePath("later.png");
    QVERIFY(TestSupport::writeFile(file, encoded("PNG", 1000, 500)));
    ImageCache cache(m_dir.filePath("gone.png"), true);
    cache.setDataForDelay(file, QUrl(), QByteArray(), QStringLiteral("given-key"));
    QString hash;
    const QString preview = convert(cache, &hash);
    QString format;
    QCOMPARE(previewImage(preview, &format).size(), QSize(420, 210));
    QCOMPARE(hash, QStringLiteral("given-key"));
    QTRY_COMPARE_WITH_TIMEOUT(m_store.store()->getImageData(QStringLiteral("given-key")), preview, waitMs);

    // The URL form the same way, with the key computed from the link.
    const QUrl link(QStringLiteral("https://example.invalid/later.jpg"));
    ImageCache byLink(QUrl(QStringLiteral("https://example.invalid/first")), QByteArray(), true);
    byLink.setDataForDelay(QString(), link, encoded("JPEG", 30, 20), QString());
    QVERIFY(convert(byLink, &hash).startsWith("data:image/jpeg;base64,"));
    QCOMPARE(hash, md4Key(link.toString().toUtf8()));
}

// Away from the store's thread a preview is never waited for: the window goes on while the
// store is busy, and the conversion then finds the stored preview.
void TestImagePreview::windowNeverWaitsForStore()
{
    m_store.reset();
    StoreThread storeThread;
    QVERIFY(storeThread.opened);
    const QByteArray bytes = encoded("PNG", 800, 400);
    const QString file = m_dir.filePath(QStringLiteral("busy.png"));
    QVERIFY(TestSupport::writeFile(file, bytes));
    const QString stored = QStringLiteral("data:image/png;base64,c3RvcmVk");
    storeThread.run([&] { storeThread.store->saveImage(md4Key(bytes), stored); });

    ThreadHold busy(storeThread.store);
    ImageCache cache(file, false);
    QVERIFY(!busy.heldToTheEnd());
    QVERIFY(!cache.isFinished());
    busy.release();
    QCOMPARE(convert(cache), stored);
}

QTEST_MAIN(TestImagePreview)
#include "tst_imagepreview.moc"
