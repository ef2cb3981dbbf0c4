/*
 * Checks that the store keeps a 32-byte session secret on disk as 64 bytes which read back
 * correctly only with the same guid and the same keychain secret. Each test starts without a
 * keychain item or session file, and with a new store that has a guid set. The tests save through
 * the store, change one input such as the file, the guid or the keychain, and compare what is read
 * back with what lies on disk. Only the log-out test opens a database.
 */
#include "core/platform/Keychain.h"
#include "core/platform/SecretStore.h"
#include "store/SQLiteManager.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>

namespace {
// 64 hex digits make the 32 bytes a save demands. The store hands the secret back as lower-case
// hex, hence the comparisons with toHex().
const QByteArray sessionPass = QByteArray::fromHex(
    "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0");

QByteArray guidOf(char fill)
{
    return QByteArray(32, fill);
}

QString dataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString sessionPath()
{
    return dataDir() + QStringLiteral("/session");
}

// The tests plant and remove the secret under this name, so it has to be the one Keychain itself
// uses.
QString keychainItem()
{
    return QLatin1String(Keychain::serviceName) + QLatin1Char('@') + QLatin1String(Keychain::accountName);
}

// The mask drops the file type and keeps the permission bits. A missing file gives -1, which can
// never equal 0600.
int fileMode(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}
} // namespace

class TestSessionFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void roundTrip();
    void wrongLengthIsIgnored_data();
    void wrongLengthIsIgnored();
    void closeSessionBlanksFile();
    void badFileSizes_data();
    void badFileSizes();
    void otherGuidReadsOtherBytes();
    void savesDifferOnDisk();
    void keychainUnusable_data();
    void keychainUnusable();
    void missingKeychainItem();
    void guidMissing();

private:
    // No session can be read, and a save leaves the file as it was.
    void expectNoUsableSession(const QByteArray &fileBefore);

    StoreFixture fixture;
    // Not owned here: init takes it from the fixture after each reset, and cleanup clears it
    // together with the fixture.
    SQLiteManager *store = nullptr;
};

void TestSessionFile::init()
{
    // Cleared before the remove, so that the item is removed from the default folder.
    SecretStore::setDirectoryOverride(QString());
    SecretStore::remove(keychainItem());
    QFile::remove(sessionPath());
    fixture.reset();
    fixture.makeStore();
    store = fixture.store();
    store->setGuid(guidOf('g'));
}

void TestSessionFile::cleanup()
{
    fixture.reset();
    store = nullptr;
    // The override is static and would outlast this test, sending the next one to the wrong
    // folder.
    SecretStore::setDirectoryOverride(QString());
}

// A failed QCOMPARE returns from this helper only, not from the test, so callers make it their
// last step.
void TestSessionFile::expectNoUsableSession(const QByteArray &fileBefore)
{
    QCOMPARE(store->getSessionPass(), QString());
    // This secret has the right length, so only the unusable guid or keychain can stop the save.
    store->saveSessionPass(QByteArray(32, 'n'));
    QCOMPARE(TestSupport::readFile(sessionPath()), fileBefore);
}

void TestSessionFile::roundTrip()
{
    // A file left with looser modes is tightened before the secret goes in.
    QVERIFY(TestSupport::writeFile(sessionPath(), QByteArray(10, 'x')));
    // Leaves the file at 0644 with 10 bytes in it. The save has to bring it to exactly 64 bytes
    // and mode 0600.
    QVERIFY(QFile::setPermissions(sessionPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    store->saveSessionPass(sessionPass);
    QCOMPARE(QFileInfo(sessionPath()).size(), 64);
    QCOMPARE(fileMode(sessionPath()), 0600);
    QCOMPARE(store->getSessionPass(), QString::fromLatin1(sessionPass.toHex()));
    QVERIFY(!TestSupport::readFile(sessionPath()).contains(sessionPass));

    // A file the store makes itself is private as well.
    QFile::remove(sessionPath());
    store->saveSessionPass(sessionPass);
    QCOMPARE(fileMode(sessionPath()), 0600);
}

void TestSessionFile::wrongLengthIsIgnored_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("31") << 31;
    QTest::newRow("33") << 33;
    QTest::newRow("empty") << 0;
    QTest::newRow("64") << 64;
}

void TestSessionFile::wrongLengthIsIgnored()
{
    QFETCH(int, length);
    store->saveSessionPass(sessionPass);
    const QByteArray before = TestSupport::readFile(sessionPath());

    // Comparing the raw bytes also catches a rewrite of the old secret, since two saves of one
    // secret differ on disk.
    store->saveSessionPass(QByteArray(length, 'k'));
    QCOMPARE(TestSupport::readFile(sessionPath()), before);
    QCOMPARE(store->getSessionPass(), QString::fromLatin1(sessionPass.toHex()));
}

void TestSessionFile::closeSessionBlanksFile()
{
    // SQLite creates a missing database file but not a missing folder.
    QDir().mkpath(StoreFixture::databaseDir());
    QVERIFY(fixture.openDatabase());
    store->saveSessionPass(sessionPass);

    store->closeSession();
    // The file is overwritten with 32 zero bytes, not deleted. That is not the 64 bytes a read
    // demands, so the session reads as empty.
    QCOMPARE(TestSupport::readFile(sessionPath()), QByteArray(32, '\0'));
    QCOMPARE(fileMode(sessionPath()), 0600);
    QCOMPARE(store->getSessionPass(), QString());
    QVERIFY(!StoreFixture::db().isOpen());
}

void TestSessionFile::badFileSizes_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("47") << 47;
    QTest::newRow("48") << 48;
    QTest::newRow("63") << 63;
    QTest::newRow("65") << 65;
    QTest::newRow("100") << 100;
    QTest::newRow("1024") << 1024;
    QTest::newRow("2000") << 2000;
}

void TestSessionFile::badFileSizes()
{
    QFETCH(int, size);
    store->saveSessionPass(sessionPass);
    // For size 100 the 64 saved bytes are followed by 36 'z', for 47 only the first 47 stay. A
    // reader that took the first 64 bytes without checking the size would still find the secret in
    // the longer files.
    QByteArray content = TestSupport::readFile(sessionPath());
    // Keeps the valid 64 bytes at the front where there is room for them.
    content = size >= 64 ? content + QByteArray(size - 64, 'z') : content.left(size);
    QVERIFY(TestSupport::writeFile(sessionPath(), content));
    QCOMPARE(store->getSessionPass(), QString());
}

void TestSessionFile::otherGuidReadsOtherBytes()
{
    QCOMPARE(store->getSessionPass(), QString()); // no file at all
    store->saveSessionPass(sessionPass);
    store->setGuid(guidOf('o'));
    const QString read = store->getSessionPass();
    // A different guid is not reported as an error: the read still gives 64 hex digits, but of
    // other bytes.
    QCOMPARE(read.size(), 64);
    QVERIFY(read != QString::fromLatin1(sessionPass.toHex()));
    QCOMPARE(read, read.toLower());
}

void TestSessionFile::savesDifferOnDisk()
{
    store->saveSessionPass(sessionPass);
    const QByteArray first = TestSupport::readFile(sessionPath());
    store->saveSessionPass(sessionPass);
    const QByteArray second = TestSupport::readFile(sessionPath());
    QCOMPARE(second.size(), 64);
    // The three checks cover bytes 0 to 15, 16 to 31 and 32 to 63, so no part of the file shows
    // that the same secret was saved twice.
    QVERIFY(first.left(16) != second.left(16));
    QVERIFY(first.mid(16, 16) != second.mid(16, 16));
    QVERIFY(first.mid(32) != second.mid(32));
    QCOMPARE(store->getSessionPass(), QString::fromLatin1(sessionPass.toHex()));
}

void TestSessionFile::keychainUnusable_data()
{
    QTest::addColumn<int>("itemLength"); // -1: the secret store cannot be read at all
    QTest::newRow("16 bytes") << 16;
    QTest::newRow("33 bytes") << 33;
    QTest::newRow("empty") << 0;
    QTest::newRow("no store") << -1;
}

void TestSessionFile::keychainUnusable()
{
    QFETCH(int, itemLength);
    store->saveSessionPass(sessionPass);
    const QByteArray before = TestSupport::readFile(sessionPath());

    if (itemLength >= 0) {
        const QByteArray item(itemLength, 's');
        QCOMPARE(SecretStore::write(keychainItem(), reinterpret_cast<const unsigned char *>(item.constData()),
                                    item.size(), true),
                 SecretStore::Result::Ok);
    } else {
        // A regular file where the store's folder should be.
        const QString blocker = dataDir() + QStringLiteral("/not-a-folder");
        QVERIFY(TestSupport::writeFile(blocker, "x"));
        // A path that runs through a regular file can be neither opened nor created.
        SecretStore::setDirectoryOverride(blocker + QStringLiteral("/secrets"));
    }
    void *secret = nullptr;
    const int length = Keychain::getPassword(&secret);
    Keychain::freePassword(secret, length);
    // Confirms the setup: if the keychain still gave 32 bytes, the checks below would prove
    // nothing.
    QVERIFY(length != 32);

    expectNoUsableSession(before);
}

void TestSessionFile::missingKeychainItem()
{
    store->saveSessionPass(sessionPass);
    // Ok here also shows that the save above had created the item.
    QCOMPARE(SecretStore::remove(keychainItem()), SecretStore::Result::Ok);
    // A new secret is drawn: the old file then reads as other bytes, which the server refuses.
    const QString read = store->getSessionPass();
    QCOMPARE(read.size(), 64);
    QVERIFY(read != QString::fromLatin1(sessionPass.toHex()));
    // The newly drawn secret has to be kept: the save and the read after it only agree if both use
    // the same one.
    store->saveSessionPass(sessionPass);
    QCOMPARE(store->getSessionPass(), QString::fromLatin1(sessionPass.toHex()));
}

void TestSessionFile::guidMissing()
{
    store->saveSessionPass(sessionPass);
    const QByteArray before = TestSupport::readFile(sessionPath());
    // An empty guid counts as none. The save is refused as well, so the file written under the
    // earlier guid survives.
    store->setGuid(QByteArray());
    expectNoUsableSession(before);
}

QTEST_GUILESS_MAIN(TestSessionFile)

#include "tst_sessionfile.moc"
