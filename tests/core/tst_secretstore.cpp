/*
 * Runs the keychain calls and the file store beneath them against a throwaway directory. Before
 * each test, and each data row, the store is pointed at a folder inside a fresh temporary
 * directory; afterwards the override is lifted and the directory deleted. The tests go in through
 * Keychain or SecretStore and then look at the files themselves: path, mode and content. The
 * session key and the proxy password share the folder but are separate items.
 */
#include "core/platform/Keychain.h"
#include "core/platform/SecretStore.h"
#include "tests/testsupport/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TestSecretStore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sessionKeyMadeOnceWithPrivateModes();
    void sessionKeyOfOtherLengthReturnedAsIs();
    void unusableStoreGivesNoKey_data();
    void unusableStoreGivesNoKey();
    void proxyPassword();
    void itemNames_data();
    void itemNames();

private:
    QString sessionItemPath() const;
    QScopedPointer<QTemporaryDir> root;
    // Store folder in use; a test that moves the store changes this too, so that sessionItemPath()
    // follows.
    QString dir;
};

namespace {
using TestSupport::modeOf;

// Fetches the session key as a value the tests can compare. The bytes are copied before
// freePassword() releases the buffer, and a null buffer gives an empty array while the returned
// length still reaches the caller.
QByteArray takeKey(int *length)
{
    void *data = nullptr;
    *length = Keychain::getPassword(&data);
    const QByteArray bytes = data ? QByteArray(static_cast<const char *>(data), *length) : QByteArray();
    Keychain::freePassword(data, *length);
    return bytes;
}
} // namespace

void TestSecretStore::init()
{
    root.reset(new QTemporaryDir);
    QVERIFY(root->isValid());
    // Only the path is chosen here. The folder is not made, so tests can put a plain file in its
    // place.
    dir = root->filePath(QStringLiteral("config/secrets"));
    SecretStore::setDirectoryOverride(dir);
}

void TestSecretStore::cleanup()
{
    // The override goes first, so the store never points into a directory that is already deleted.
    SecretStore::setDirectoryOverride(QString());
    root.reset();
}

QString TestSecretStore::sessionItemPath() const
{
    return dir + QStringLiteral("/app.zelvo.zelvo@app.zelvo.user");
}

void TestSecretStore::sessionKeyMadeOnceWithPrivateModes()
{
    // A permissive umask must not loosen the modes.
    const mode_t oldMask = ::umask(0);
    int length = 0;
    const QByteArray first = takeKey(&length);
    ::umask(oldMask);

    QCOMPARE(length, 32);
    QCOMPARE(first.size(), 32);
    QCOMPARE(modeOf(dir), 0700);
    QCOMPARE(modeOf(sessionItemPath()), 0600);
    QCOMPARE(TestSupport::readFile(sessionItemPath()), first);
    // No temporary file is left behind.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // The file now exists, so this call has to read it back; a newly made key would not equal the
    // first.
    const QByteArray second = takeKey(&length);
    QCOMPARE(length, 32);
    QCOMPARE(second, first);

    // A folder made earlier with looser modes is tightened on the next write.
    QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
    // The proxy password serves as the write here, because fetching the existing session key only
    // reads.
    QVERIFY(Keychain::setProxyPassword(QStringLiteral("x")));
    QCOMPARE(modeOf(dir), 0700);
    QCOMPARE(takeKey(&length), first);
}

void TestSecretStore::sessionKeyOfOtherLengthReturnedAsIs()
{
    // The item is planted before the first keychain call, so getPassword() finds 5 bytes where a
    // key it made itself would have 32.
    QVERIFY(TestSupport::writeFile(sessionItemPath(), QByteArray("short")));
    int length = 0;
    QCOMPARE(takeKey(&length), QByteArray("short"));
    QCOMPARE(length, 5);
    // Never replaced by a new key.
    QCOMPARE(TestSupport::readFile(sessionItemPath()), QByteArray("short"));

    QVERIFY(TestSupport::writeFile(sessionItemPath(), QByteArray()));
    // A non-null start value that is never dereferenced: the null check below passes only if
    // getPassword() itself resets the pointer. An item of zero bytes thus reads as no key.
    void *data = reinterpret_cast<void *>(1);
    QCOMPARE(Keychain::getPassword(&data), 0);
    QVERIFY(!data);
}

void TestSecretStore::unusableStoreGivesNoKey_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("folder under a regular file") << "file-parent";
    QTest::newRow("store path is a regular file") << "file-store";
    QTest::newRow("item is a folder") << "folder-item";
}

// Each layout blocks the store in another place, and in all of them getPassword() must return 0
// with a null pointer instead of handing out a key that could not be stored.
void TestSecretStore::unusableStoreGivesNoKey()
{
    QFETCH(QString, layout);
    if (layout == QLatin1String("file-parent")) {
        QVERIFY(TestSupport::writeFile(root->filePath(QStringLiteral("plain")), "x"));
        // No folder can be created below a regular file, so the store path is moved under one.
        dir = root->filePath(QStringLiteral("plain/secrets"));
        SecretStore::setDirectoryOverride(dir);
    } else if (layout == QLatin1String("file-store")) {
        QVERIFY(TestSupport::writeFile(dir, "x"));
    } else {
        // mkpath() makes the item's own path a directory. The store folder is usable, but this one
        // item can't be read or replaced as a file.
        QVERIFY(QDir().mkpath(sessionItemPath()));
    }

    void *data = reinterpret_cast<void *>(1);
    QCOMPARE(Keychain::getPassword(&data), 0);
    QVERIFY(!data);
    // Only the session item is blocked in this layout, so no failure is expected of the proxy
    // password; what counts is that the folder was not removed to make room for a key.
    if (layout == QLatin1String("folder-item"))
        QVERIFY(QFileInfo(sessionItemPath()).isDir());
    else
        QVERIFY(!Keychain::setProxyPassword(QStringLiteral("pw")));
}

void TestSecretStore::proxyPassword()
{
    // The old content shows that a missing item counts as success and empties the output string.
    QString password = QStringLiteral("stale");
    QVERIFY(Keychain::getProxyPassword(&password));
    QVERIFY(password.isEmpty());

    // Characters outside ASCII must survive the way to the file and back.
    const QString secret = QStringLiteral("pä$$ wörd");
    QVERIFY(Keychain::setProxyPassword(secret));
    QVERIFY(Keychain::getProxyPassword(&password));
    QCOMPARE(password, secret);
    const QString path = dir + QStringLiteral("/app.zelvo.zelvo@app.zelvo.proxy");
    QCOMPARE(modeOf(path), 0600);

    QVERIFY(Keychain::setProxyPassword(QStringLiteral("second")));
    QVERIFY(Keychain::getProxyPassword(&password));
    QCOMPARE(password, QStringLiteral("second"));

    // An empty password removes the item.
    QVERIFY(Keychain::setProxyPassword(QString()));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(Keychain::getProxyPassword(&password));
    QVERIFY(password.isEmpty());
    // Removing an item that is already gone succeeds as well.
    QVERIFY(Keychain::setProxyPassword(QString()));

    // The session key is a different item.
    int length = 0;
    QCOMPARE(takeKey(&length).size(), 32);
    QVERIFY(Keychain::getProxyPassword(&password));
    QVERIFY(password.isEmpty());
}

void TestSecretStore::itemNames_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("valid");
    QTest::newRow("keychain item") << "app.zelvo.zelvo@app.zelvo.user" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("hidden") << ".tmp" << false;
    QTest::newRow("parent") << "../x" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("space") << "a b" << false;
}

void TestSecretStore::itemNames()
{
    QFETCH(QString, item);
    QFETCH(bool, valid);
    QCOMPARE(SecretStore::isValidItemName(item), valid);
    const unsigned char byte = 1;
    // The last argument false forbids replacing an existing item. A refused name must fail here
    // too, so the check is part of write() and not left to its callers.
    const SecretStore::Result written = SecretStore::write(item, &byte, 1, false);
    QCOMPARE(written == SecretStore::Result::Ok, valid);
    if (valid) {
        // A different byte from the first write, so the read below tells which one is on disk: it
        // must still be 1.
        const unsigned char other = 2;
        QCOMPARE(SecretStore::write(item, &other, 1, false), SecretStore::Result::Exists);
        unsigned char *data = nullptr;
        int length = 0;
        QCOMPARE(SecretStore::read(item, &data, &length), SecretStore::Result::Ok);
        QCOMPARE(length, 1);
        QCOMPARE(int(data[0]), 1);
        // read() hands over a malloc'ed buffer that the caller has to free.
        std::free(data);
    }
}

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
