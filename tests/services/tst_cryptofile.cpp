/*
 * Exercises CryptoFile, which stands between a plain file on disk and its AES-256-CBC ciphertext:
 * reading the device encrypts the file, writing to it decrypts into the file. The read tests take
 * the stream in pieces and compare it with openssl or TestSupport::aes256Cbc; the write tests feed
 * ciphertext in and compare the resulting file. Key and chain value are set with setKey before the
 * device is opened, and getLastIv carries the chain to the next device when a transfer is split.
 * The other tests pin the edges: too little room, a wrong key, a source changed between reads, a
 * failing open.
 */
#include "services/CryptoFile.h"

#include "tests/testsupport/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <numeric>

namespace {

// The pointer borrows the array's storage, so the array has to outlive its use and stay unchanged
// meanwhile.
const unsigned char *bytesOf(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// Reads the device to its end in reads of the given room.
QByteArray readAll(CryptoFile &device, qint64 room)
{
    QByteArray out;
    QByteArray buffer(static_cast<int>(room), Qt::Uninitialized);
    for (;;) {
        const qint64 n = device.read(buffer.data(), room);
        // An error (-1) ends the loop just as the end of the data (0) does, so callers compare the
        // size or content of what they get. Zero also comes back when the room is too small for
        // the pending blocks, so a block-aligned file needs a room of at least 32.
        if (n <= 0)
            break;
        out.append(buffer.constData(), static_cast<int>(n));
    }
    return out;
}

} // namespace

class TestCryptoFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void readMatchesOpenssl_data();
    void readMatchesOpenssl();
    void heldBackBlock();
    void roomTooSmall();
    void resumeAfterSeek();
    void writeRoundTrip_data();
    void writeRoundTrip();
    void writeWithWrongKeyAppendsNothing();
    void modifiedSourceFailsTheRead_data();
    void modifiedSourceFailsTheRead();
    void openFailures();

private:
    QString writePlain(const QByteArray &plain);

    QTemporaryDir dir;
    QByteArray key;
    QByteArray iv;
    // Numbers the files of the whole run: dir is shared by the tests, and a fresh name keeps a
    // data row from meeting a file of an earlier one.
    int files = 0;
};

// Qt Test calls this before each test function and again for each of its data rows, so key and IV
// are new every time. AES-256 takes 32 key bytes, and the CBC chain starts from one 16-byte block.
void TestCryptoFile::init()
{
    QVERIFY(dir.isValid());
    key = TestSupport::randomBytes(32);
    iv = TestSupport::randomBytes(16);
}

QString TestCryptoFile::writePlain(const QByteArray &plain)
{
    const QString path = dir.filePath(QStringLiteral("plain-%1").arg(++files));
    if (!TestSupport::writeFile(path, plain))
        return QString();
    return path;
}

void TestCryptoFile::readMatchesOpenssl_data()
{
    QTest::addColumn<int>("plainSize");
    QTest::addColumn<int>("room");
    // The small sizes lie on both sides of a block edge, where the padding changes the length: 15
    // bytes become 16, while 16 and 17 both become 32. The last room, 65541, is no multiple of 16,
    // so a read cannot simply fill it.
    QTest::newRow("empty") << 0 << 16384;
    QTest::newRow("1 byte") << 1 << 32;
    QTest::newRow("15 bytes") << 15 << 32;
    QTest::newRow("16 bytes") << 16 << 32;
    QTest::newRow("17 bytes") << 17 << 32;
    QTest::newRow("100 bytes, room 48") << 100 << 48;
    QTest::newRow("5 MiB + 3, room 16 KiB") << 5 * 1024 * 1024 + 3 << 16384;
    QTest::newRow("3 MiB, room 64 KiB + 5") << 3 * 1024 * 1024 << 65536 + 5;
}

// The stream is the one-shot AES-256-CBC encryption of the whole file, as openssl makes it.
void TestCryptoFile::readMatchesOpenssl()
{
    QFETCH(int, plainSize);
    QFETCH(int, room);
    const QByteArray plain = TestSupport::randomBytes(plainSize);
    const QString path = writePlain(plain);

    CryptoFile device(path);
    device.setKey(bytesOf(key), bytesOf(iv));
    // Padding adds 1 to 16 bytes, so an aligned file grows by a full block; 100 bytes give 100 /
    // 16 + 1 = 7 blocks, 112 bytes. size() reports this ciphertext length, not the file's, and
    // does so before open().
    const qint64 expectedSize = plainSize == 0 ? 0 : (plainSize / 16 + 1) * 16;
    QCOMPARE(device.size(), expectedSize);
    QVERIFY(device.open(QIODevice::ReadOnly));
    const QByteArray cipher = readAll(device, room);
    QCOMPARE(cipher.size(), int(expectedSize));
    if (plainSize == 0)
        return; // no padding block for an empty file, unlike openssl enc

    QProcess openssl;
    // Given -K and -iv in hex, openssl derives nothing from a password and writes no salt header,
    // so its output is bare ciphertext that can be compared byte for byte.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
                   QString::fromLatin1(key.toHex()), QStringLiteral("-iv"), QString::fromLatin1(iv.toHex()),
                   QStringLiteral("-in"), path});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);
    QVERIFY(cipher == openssl.readAllStandardOutput());
    QCOMPARE(device.getLastIv(), cipher.right(16));
}

// A block-aligned file's last block waits for the read that can carry the padding too.
void TestCryptoFile::heldBackBlock()
{
    const QString path = writePlain(TestSupport::randomBytes(32));
    CryptoFile device(path);
    device.setKey(bytesOf(key), bytesOf(iv));
    QVERIFY(device.open(QIODevice::ReadOnly));
    char buffer[32];
    // 32 plain bytes make 48 of ciphertext. The first read has room for both data blocks but
    // returns 16 and keeps the second back, so the next one delivers it together with the padding
    // block: 16 + 32 = 48.
    QCOMPARE(device.read(buffer, 32), qint64(16));
    QCOMPARE(device.read(buffer, 32), qint64(32));
    QCOMPARE(device.read(buffer, 32), qint64(0));
    QVERIFY(device.atEnd());
}

void TestCryptoFile::roomTooSmall()
{
    const QString path = writePlain(TestSupport::randomBytes(16));
    CryptoFile device(path);
    device.setKey(bytesOf(key), bytesOf(iv));
    QVERIFY(device.open(QIODevice::ReadOnly));
    char buffer[32];
    // The data block and its padding block come out together or not at all: 15 is less than one
    // block, 31 less than the pair. This zero is not the end of the data, as pos() stays at 0 and
    // a read with enough room still gets everything.
    QCOMPARE(device.read(buffer, 15), qint64(0));
    QCOMPARE(device.read(buffer, 31), qint64(0));
    QCOMPARE(device.pos(), qint64(0));
    QCOMPARE(device.read(buffer, 32), qint64(32));
}

void TestCryptoFile::resumeAfterSeek()
{
    const QByteArray plain = TestSupport::randomBytes(1000);
    const QString path = writePlain(plain);
    const QByteArray whole = TestSupport::aes256Cbc(plain, key, iv, true);
    QCOMPARE(whole.size(), 1008);

    for (const int offset : {16, 512, 992}) {
        CryptoFile device(path);
        // CBC mixes each block with the ciphertext block before it, so a start at offset needs the
        // 16 bytes before offset as its IV. At 992 one block is left, holding the last 8 plain
        // bytes and 8 of padding.
        const QByteArray chain = whole.mid(offset - 16, 16);
        device.setKey(bytesOf(key), bytesOf(chain));
        QVERIFY(device.open(QIODevice::ReadOnly));
        QVERIFY(device.seek(offset));
        QCOMPARE(readAll(device, 64), whole.mid(offset));
        // A resent body starts over from the same place with the same chain value.
        QVERIFY(device.seek(offset));
        QCOMPARE(readAll(device, 64), whole.mid(offset));
    }
}

void TestCryptoFile::writeRoundTrip_data()
{
    QTest::addColumn<int>("plainSize");
    QTest::addColumn<QList<int>>("chunks"); // ciphertext chunk sizes; the rest goes last
    QTest::newRow("32 bytes in one chunk") << 32 << QList<int>();
    QTest::newRow("32 bytes, padding block alone") << 32 << QList<int>{32};
    QTest::newRow("1 byte") << 1 << QList<int>();
    // 1000 bytes become 1008 of ciphertext; the listed chunks cover 992, and the last 16 bytes
    // follow on their own.
    QTest::newRow("1000 bytes in odd splits") << 1000 << QList<int>{16, 480, 32, 464};
    QTest::newRow("1 MiB + 7 in 64 KiB chunks") << 1024 * 1024 + 7 << QVector<int>(16, 65536).toList();
}

// Block-aligned ciphertext chunks, each through a fresh device as a download writes them,
// give back the plain file.
void TestCryptoFile::writeRoundTrip()
{
    QFETCH(int, plainSize);
    QFETCH(QList<int>, chunks);
    const QByteArray plain = TestSupport::randomBytes(plainSize);
    const QByteArray cipher = TestSupport::aes256Cbc(plain, key, iv, true);
    const QString target = writePlain(QByteArray());

    QByteArray chain = iv;
    int at = 0;
    chunks.append(cipher.size() - std::accumulate(chunks.cbegin(), chunks.cend(), 0));
    for (const int size : qAsConst(chunks)) {
        CryptoFile device(target);
        device.setKey(bytesOf(key), bytesOf(chain));
        // This is the plain size of the whole file, the same for each chunk, although one device
        // sees just a part of it.
        device.setFilesize(plainSize);
        QVERIFY(device.open(QIODevice::Append));
        QVERIFY(device.write(cipher.constData() + at, size) >= 0);
        // The chunk's last ciphertext block is the IV of the next chunk; without it that chunk's
        // first block would decrypt to garbage.
        chain = device.getLastIv();
        device.close();
        at += size;
    }
    QCOMPARE(at, cipher.size());
    QVERIFY(TestSupport::readFile(target) == plain);
}

void TestCryptoFile::writeWithWrongKeyAppendsNothing()
{
    const QByteArray plain = TestSupport::randomBytes(40);
    const QByteArray cipher = TestSupport::aes256Cbc(plain, key, iv, true);
    const QString target = writePlain(QByteArray());
    // CBC has no check but the padding, which a wrong key passes about once in 256 tries: the
    // key is one that fails it.
    QByteArray wrongKey;
    // 40 bytes make 48 of ciphertext and valid padding takes off at most 16, so an empty result
    // can only mean that the decryption failed.
    do
        wrongKey = TestSupport::randomBytes(32);
    while (!TestSupport::aes256Cbc(cipher, wrongKey, iv, false).isEmpty());
    CryptoFile device(target);
    device.setKey(bytesOf(wrongKey), bytesOf(iv));
    device.setFilesize(plain.size());
    QVERIFY(device.open(QIODevice::Append));
    QCOMPARE(device.write(cipher), qint64(-1));
    device.close();
    // The first two blocks carry no padding and would decrypt to noise unnoticed. Size 0 shows
    // that they are not left in the file when the padding after them fails.
    QCOMPARE(QFileInfo(target).size(), qint64(0));
}

void TestCryptoFile::modifiedSourceFailsTheRead_data()
{
    QTest::addColumn<bool>("sameSize");
    QTest::newRow("grown") << false;
    QTest::newRow("rewritten, same size, new time") << true;
}

void TestCryptoFile::modifiedSourceFailsTheRead()
{
    QFETCH(bool, sameSize);
    const QString path = writePlain(TestSupport::randomBytes(4096));
    CryptoFile device(path);
    device.setKey(bytesOf(key), bytesOf(iv));
    QVERIFY(device.open(QIODevice::ReadOnly));
    char buffer[1024];
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(1024));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (sameSize) {
        // The contents stay as they are. Moving the time back an hour makes it differ even where
        // timestamps are coarse and a change right after creation could keep the old one.
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    } else {
        file.seek(file.size());
        file.write("x");
    }
    // Closing flushes QFile's buffer, so the extra byte is in the file before the device reads
    // again.
    file.close();

    QCOMPARE(device.read(buffer, sizeof buffer), qint64(-1));
    QCOMPARE(device.getError(), int(CryptoFile::FileModified));
    QCOMPARE(device.errorString(), QStringLiteral("File was modified"));
}

void TestCryptoFile::openFailures()
{
    CryptoFile missing(dir.filePath(QStringLiteral("no-such-file")));
    QVERIFY(!missing.open(QIODevice::ReadOnly));

    CryptoFile device(writePlain(TestSupport::randomBytes(10)));
    QVERIFY(device.open(QIODevice::ReadOnly));
    QVERIFY(!device.open(QIODevice::ReadOnly));
}

QTEST_GUILESS_MAIN(TestCryptoFile)
#include "tst_cryptofile.moc"
