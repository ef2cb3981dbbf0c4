/*
 * Tests how the store opens, closes and recovers the encrypted database file of an account, using
 * files on disk and a second process. Each test starts with an emptied database folder and a new
 * store; making the store again over the same files stands for a restart of the program. The file
 * name is derived from the key, so a test can find a file in order to cut, move or replace it. The
 * executable plays two roles: with a certain environment variable set, it opens one database,
 * prints the outcome and runs no tests.
 */
#include "store/SQLiteManager.h"
#include "tests/testsupport/StoreFixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <array>
#include <utility>

namespace {
using HomeKey = std::array<char, 32>;

// Fills the key with 32 consecutive values: a fill of 1 gives 1 to 32, a fill of 2 gives 2 to 33.
// Tests call it again whenever they need the same key, because a successful open wipes the buffer
// it was given.
HomeKey makeKey(char fill)
{
    HomeKey key;
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = char(fill + i);
    return key;
}

QString dbDir()
{
    return StoreFixture::databaseDir() + QLatin1Char('/');
}

// The name is the first 8 bytes of the key's SHA-512 digest, written as 16 hex digits. This has to
// match the store's own rule, or the tests would look at the wrong file.
QString fileFor(HomeKey key)
{
    const QByteArray digest = QCryptographicHash::hash(QByteArray(key.data(), int(key.size())),
                                                       QCryptographicHash::Sha512);
    return dbDir() + QString::fromLatin1(digest.left(8).toHex()) + QStringLiteral(".sqlite");
}

bool isZero(const HomeKey &key)
{
    return std::all_of(key.begin(), key.end(), [](char c) { return c == 0; });
}

// Takes in the SQL text of each object, so a changed column shows up too. Sorting by name makes
// two snapshots comparable whatever order the objects were created in.
QStringList schema()
{
    QStringList rows;
    QSqlQuery query(StoreFixture::db());
    query.exec(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"));
    while (query.next())
        rows << query.value(0).toString() + query.value(1).toString() + query.value(2).toString();
    return rows;
}

// A file that cannot be opened gives an empty array, just as an empty file does. Where the
// difference matters, check that the file exists.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Files the damaged database was set aside as.
QStringList damagedAside()
{
    return QDir(dbDir()).entryList({QStringLiteral("*(damaged - *).sqlite")}, QDir::Files);
}

const QString damagedText = QStringLiteral("The local database of this account is damaged and cannot be read.");

// Its presence selects the child role in main, and its value is the fill for the child's key.
const char childEnv[] = "ZELVO_STORE_CHILD_KEY_FILL";

// The second process: tries to open the database of the given key and prints the result.
int childMain()
{
    HomeKey key = makeKey(char(qEnvironmentVariableIntValue(childEnv)));
    SQLiteManager *store = SQLiteManager::instance();
    store->init();
    bool isNew = false;
    const bool opened = store->initDatabase(QString(), key.data(), isNew);
    QTextStream(stdout) << (opened ? QStringLiteral("opened") : store->getErrorString());
    // Zero whether or not the database opened: the parent learns the outcome from the output, so
    // any other exit code means that the child itself went wrong.
    return 0;
}
} // namespace

class TestSQLiteManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void newAccount();
    void reopenChangesNothing();
    void newerVersionGetsMissingTables();
    void wrongKeyLeavesFileUnchanged();
    void damagedFile_data();
    void damagedFile();
    void unreadableButNotDamaged_data();
    void unreadableButNotDamaged();
    void damagedFileNeverReplacesAnother();
    void emptyFile_data();
    void emptyFile();
    void secondProcessIsRefused();
    void loginNamedFileIsAdopted();
    void loginIsNotAPath();
    void foreignThreadGetsNothing();
    void stickerConfigNeedsAccountRow();
    void nestedBeginCommitsAll();
    void autoincrementValue();
    void existingInstance();

private:
    bool open(HomeKey key, const QString &name = QString());
    void reopenStore();

    StoreFixture fixture;
    SQLiteManager *store = nullptr;
};

void TestSQLiteManager::init()
{
    // Many tests use the same key and therefore the same file name, so a file left behind would be
    // opened as if it were their own.
    QDir(dbDir()).removeRecursively();
    reopenStore();
    QVERIFY(QDir(dbDir()).exists());
}

void TestSQLiteManager::cleanup()
{
    fixture.reset();
    store = nullptr;
}

// Stands for a restart: the files stay, the store object is replaced. The pointer has to be
// fetched again, as the old one must not be used after the reset.
void TestSQLiteManager::reopenStore()
{
    fixture.reset();
    fixture.makeStore();
    store = fixture.store();
}

// The key is passed by value, so only this copy can be wiped. Tests that check the wiping call
// initDatabase themselves. True also requires that isNew kept its starting value.
bool TestSQLiteManager::open(HomeKey key, const QString &name)
{
    bool isNew = true;
    const bool opened = store->initDatabase(name, key.data(), isNew);
    return opened && isNew; // the flag is left as the caller set it
}

void TestSQLiteManager::newAccount()
{
    HomeKey key = makeKey(1);
    bool isNew = false;
    QVERIFY(store->initDatabase(QString(), key.data(), isNew));
    // Even for a new account the flag is not raised. Here it starts as false, in open() as true,
    // so both starting values are covered.
    QVERIFY(!isNew);
    QVERIFY(isZero(key));
    // The key is built again because the buffer above now holds only zeros.
    QVERIFY(QFile::exists(fileFor(makeKey(1))));

    QStringList tables = StoreFixture::db().tables();
    tables.sort();
    QCOMPARE(tables, (QStringList{"chats", "devices", "gaps", "history_fetches", "image_cache", "image_cache_proxy",
                                  "keys", "logs", "message_deletions", "message_sends", "messages", "my_account",
                                  "users"}));
    QSqlQuery query(StoreFixture::db());
    // Indexes that SQLite makes by itself for UNIQUE or PRIMARY KEY have no SQL text, and this
    // condition leaves them out.
    QVERIFY(query.exec(QStringLiteral("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index'"
                                      " AND sql IS NOT NULL ORDER BY name")));
    QStringList indexes;
    while (query.next())
        indexes << query.value(0).toString() + QLatin1Char('@') + query.value(1).toString();
    QCOMPARE(indexes, (QStringList{"chat_id_from_status_index@messages",
                                   "contact_date_index@messages",
                                   "contact_server_id_index@messages",
                                   "contact_virtual_server_msg_id_index@messages",
                                   "hash_index@image_cache",
                                   "image_cache_id_index@image_cache_proxy",
                                   "message_id_index@image_cache_proxy",
                                   "timestamp_index@logs", "user_id_index@devices"}));
    // The joined ids are exactly "0", so the table holds one row and its id is 0.
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT group_concat(id) FROM keys")).toString(), QStringLiteral("0"));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM my_account")).toInt(), 0);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("PRAGMA user_version")).toInt(), 123);
    // In this mode SQLite keeps its file lock until the connection closes, which is what
    // secondProcessIsRefused depends on.
    QCOMPARE(StoreFixture::scalar(QStringLiteral("PRAGMA locking_mode")).toString(), QStringLiteral("exclusive"));
    QVERIFY(store->getErrorString().isEmpty());

    // Already open: true at once, whatever the key, and the key is left alone.
    HomeKey other = makeKey(50);
    QVERIFY(open(other));
    QVERIFY(!isZero(other));
}

void TestSQLiteManager::reopenChangesNothing()
{
    QVERIFY(open(makeKey(1)));
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO users (user_id, login) VALUES (7, 'bob')")));
    const QStringList before = schema();
    store->close();
    QVERIFY(!StoreFixture::db().isOpen());

    reopenStore();
    QVERIFY(open(makeKey(1)));
    QCOMPARE(schema(), before);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT group_concat(user_id || login) FROM users")).toString(),
             QStringLiteral("7bob"));
    // Setting up a new database puts one row into this table; opening it again must not add a
    // second.
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM keys")).toInt(), 1);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("PRAGMA user_version")).toInt(), 123);
}

void TestSQLiteManager::newerVersionGetsMissingTables()
{
    QVERIFY(open(makeKey(1)));
    QVERIFY(StoreFixture::run(QStringLiteral("DROP TABLE gaps")));
    // The file now claims a version above the store's 123 and lacks a table. Opening it has to add
    // the table and set the version back to 123, not refuse the file.
    QVERIFY(StoreFixture::run(QStringLiteral("PRAGMA user_version = 200")));
    store->close();

    reopenStore();
    QVERIFY(open(makeKey(1)));
    QVERIFY(StoreFixture::db().tables().contains(QStringLiteral("gaps")));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("PRAGMA user_version")).toInt(), 123);
}

void TestSQLiteManager::wrongKeyLeavesFileUnchanged()
{
    QVERIFY(open(makeKey(1)));
    store->close();
    const QString path = fileFor(makeKey(1));
    QFile::rename(path, fileFor(makeKey(2))); // the file now sits where key 2 looks
    QFile file(fileFor(makeKey(2)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    HomeKey wrong = makeKey(2);
    bool isNew = false;
    QVERIFY(!store->initDatabase(QString(), wrong.data(), isNew));
    QCOMPARE(store->getErrorString(), QStringLiteral("file is encrypted or is not a database"));
    QVERIFY(!store->databaseDamaged());
    // A key that does not fit is not taken for damage. Moving the file away is refused, as it may
    // be a sound database of another account.
    QVERIFY(!store->setDamagedDatabaseAside());
    // A failed open leaves the key in the buffer; only a successful one wipes it.
    QVERIFY(!isZero(wrong));
    QVERIFY(!StoreFixture::db().isOpen());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

// The database of key 1 with a user row, closed: its file and bytes.
std::pair<QString, QByteArray> writeAccountFile(SQLiteManager *store)
{
    HomeKey key = makeKey(1);
    bool isNew = false;
    // On failure an empty pair is returned. On success the store is closed before the bytes are
    // read, so that everything is in the file, and callers make a new store before they open it
    // again.
    if (!store->initDatabase(QString(), key.data(), isNew)
        || !StoreFixture::run(QStringLiteral("INSERT INTO users (user_id, login) VALUES (7, 'bob')")))
        return {};
    store->close();
    return {fileFor(makeKey(1)), fileBytes(fileFor(makeKey(1)))};
}

void TestSQLiteManager::damagedFile_data()
{
    QTest::addColumn<int>("cutAt"); // -1: not cut
    QTest::addColumn<int>("garbageAt"); // -1: none
    QTest::newRow("cut to 1 byte") << 1 << -1;
    // Counted in pages of 1024 bytes, this leaves five whole pages and 300 bytes of the sixth. The
    // next row cuts exactly between two pages.
    QTest::newRow("cut mid-page") << 5 * 1024 + 300 << -1;
    QTest::newRow("cut at a page boundary") << 5 * 1024 << -1;
    QTest::newRow("cut to the first page") << 1024 << -1;
    // Bytes 40 to 55 lie behind the 16-byte salt, so the key can still be derived and the file
    // counts as damaged. Overwriting the salt itself gives a different result, see
    // unreadableButNotDamaged_data.
    QTest::newRow("garbage in the header") << -1 << 40;
    QTest::newRow("garbage in the first page's code") << -1 << 1000;
}

void TestSQLiteManager::damagedFile()
{
    QFETCH(int, cutAt);
    QFETCH(int, garbageAt);
    const auto [path, intact] = writeAccountFile(store);
    // The furthest cut is at 5420 bytes, so every change below falls inside the file. An empty
    // result from a failed setup is caught here as well.
    QVERIFY(intact.size() > 8 * 1024);
    QByteArray damaged = intact;
    if (cutAt >= 0)
        damaged.truncate(cutAt);
    if (garbageAt >= 0)
        damaged.replace(garbageAt, 16, QByteArray("garbage garbage!"));
    QVERIFY(writeBytes(path, damaged));

    reopenStore();
    HomeKey key = makeKey(1);
    bool isNew = false;
    QVERIFY(!store->initDatabase(QString(), key.data(), isNew));
    QCOMPARE(store->getErrorString(), damagedText);
    QVERIFY(store->databaseDamaged());
    QVERIFY(!StoreFixture::db().isOpen());
    QCOMPARE(fileBytes(path), damaged); // never written over
    // Opening only reports the damage. The file is moved when setDamagedDatabaseAside is called,
    // not before.
    QVERIFY(damagedAside().isEmpty());

    // The user goes on: the file is kept aside as it was, and the account starts empty.
    QVERIFY(store->setDamagedDatabaseAside());
    const QStringList aside = damagedAside();
    QCOMPARE(aside.size(), 1);
    // The 16 hex digits of the original name stay in front, followed by the date and time with
    // dashes, for example "(damaged - 24-01-31 09-05-00)".
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{16}\\(damaged - \\d\\d-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\)\\.sqlite$"))
                 .match(aside.first()).hasMatch(),
             qPrintable(aside.first()));
    QCOMPARE(fileBytes(dbDir() + aside.first()), damaged);
    QVERIFY(!store->databaseDamaged());
    // The first call cleared the damaged state, so there is nothing left to set aside, and the
    // same store can open a new database right away.
    QVERIFY(!store->setDamagedDatabaseAside());
    QVERIFY(open(makeKey(1)));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM users")).toInt(), 0);
}

void TestSQLiteManager::unreadableButNotDamaged_data()
{
    // Null: the file as written; otherwise written over its start (an empty one: all of it).
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<char>("keyFill");
    QTest::addColumn<QString>("error"); // empty: it opens
    // Every page's key comes from the salt at the start: without it no key fits, as with a
    // wrong one, and the file stays where it is.
    QTest::newRow("garbage over the salt") << QByteArray("garbage garbage!") << char(1)
                                           << QStringLiteral("file is encrypted or is not a database");
    QTest::newRow("another account's key") << QByteArray() << char(2)
                                           << QStringLiteral("file is encrypted or is not a database");
    QTest::newRow("empty file: never written") << QByteArray("") << char(1) << QString();
}

void TestSQLiteManager::unreadableButNotDamaged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(char, keyFill);
    QFETCH(QString, error);
    const auto [path, intact] = writeAccountFile(store);
    QByteArray before = intact;
    // Null and empty differ here: a null array keeps the file as written, an empty one cuts it to
    // nothing. The 16 garbage bytes replace just as many, so the file keeps its size.
    if (!bytes.isNull())
        before = bytes.isEmpty() ? QByteArray() : before.replace(0, bytes.size(), bytes);
    // For key 2 this puts the database of key 1 where the store looks for that of key 2. The
    // original is removed next, leaving one file in the folder.
    QVERIFY(writeBytes(fileFor(makeKey(keyFill)), before));
    if (keyFill != 1)
        QVERIFY(QFile::remove(path));

    reopenStore();
    HomeKey key = makeKey(keyFill);
    bool isNew = false;
    QCOMPARE(store->initDatabase(QString(), key.data(), isNew), error.isEmpty());
    QCOMPARE(store->getErrorString(), error);
    QVERIFY(!store->databaseDamaged());
    // Only a refused file has to stay as it was; the empty one opens and is then written to.
    if (!error.isEmpty())
        QCOMPARE(fileBytes(fileFor(makeKey(keyFill))), before);
    QVERIFY(damagedAside().isEmpty());
}

void TestSQLiteManager::emptyFile_data()
{
    QTest::addColumn<QByteArray>("session"); // null: no session file
    QTest::addColumn<bool>("emptyFileThere");
    QTest::addColumn<bool>("damaged");
    // A saved session takes 64 bytes, while a log-out leaves 32 zero bytes. The rows below use
    // these two forms to tell a signed-in account from one that has signed out.
    const QByteArray stored(64, '\x5a');
    // Never written: the first open ended before its first write.
    QTest::newRow("empty file, no session") << QByteArray() << true << false;
    QTest::newRow("empty file, session blanked by a log-out") << QByteArray(32, '\0') << true << false;
    // The account has signed in here and its database was written: it was cut to nothing.
    QTest::newRow("empty file, stored session") << stored << true << true;
    QTest::newRow("no file, stored session (first log-in)") << stored << false << false;
}

void TestSQLiteManager::emptyFile()
{
    QFETCH(QByteArray, session);
    QFETCH(bool, emptyFileThere);
    QFETCH(bool, damaged);
    const QString sessionPath =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/session");
    // A session file left from elsewhere would change the outcome of the rows that expect none.
    QFile::remove(sessionPath);
    if (!session.isNull())
        QVERIFY(writeBytes(sessionPath, session));
    const QString path = fileFor(makeKey(1));
    if (emptyFileThere)
        QVERIFY(writeBytes(path, QByteArray()));

    reopenStore();
    HomeKey key = makeKey(1);
    bool isNew = false;
    const bool opened = store->initDatabase(QString(), key.data(), isNew);
    // Removed before the first check, because a failing check returns at once and would leave the
    // file to the tests that follow.
    QFile::remove(sessionPath);
    QCOMPARE(opened, !damaged);
    QCOMPARE(store->databaseDamaged(), damaged);
    if (damaged) {
        QCOMPARE(store->getErrorString(), damagedText);
        QCOMPARE(fileBytes(path), QByteArray()); // never written
        QVERIFY(store->setDamagedDatabaseAside());
        QVERIFY(open(makeKey(1)));
    }
    // Reached by every row: whether the open worked at once or only after the file was set aside,
    // a fully set up database must be there in the end.
    QCOMPARE(StoreFixture::scalar(QStringLiteral("PRAGMA user_version")).toInt(), 123);
}

void TestSQLiteManager::damagedFileNeverReplacesAnother()
{
    const auto [path, intact] = writeAccountFile(store);
    QVERIFY(writeBytes(path, intact.left(100)));
    reopenStore();
    HomeKey key = makeKey(1);
    bool isNew = false;
    QVERIFY(!store->initDatabase(QString(), key.data(), isNew));

    // Files of the names of the next few seconds are there already.
    const QString stem = path.left(path.size() - int(qstrlen(".sqlite")));
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    // The stamp counts whole seconds. Taking the names from now to four seconds ahead makes the
    // call below meet a name that is in use, even if a second passes in between.
    for (int second = 0; second < 5; ++second) {
        taken << stem + QStringLiteral("(damaged - ") + now.addSecs(second).toString(QStringLiteral("yy-MM-dd hh-mm-ss"))
                + QStringLiteral(").sqlite");
        QVERIFY(writeBytes(taken.last(), "earlier " + QByteArray::number(second)));
    }
    QVERIFY(store->setDamagedDatabaseAside());
    for (int second = 0; second < 5; ++second)
        QCOMPARE(fileBytes(taken.at(second)), "earlier " + QByteArray::number(second));
    const QStringList aside = damagedAside();
    // Five files placed by the test and one moved by the store, which therefore found a free name
    // of the same form.
    QCOMPARE(aside.size(), 6);
    QStringList kept;
    for (const QString &name : aside) {
        // The name the store chose is not known here, so its file is recognised by the 100 bytes
        // it holds.
        if (fileBytes(dbDir() + name) == intact.left(100))
            kept << name;
    }
    QCOMPARE(kept.size(), 1);
    QVERIFY(!QFile::exists(path));
}

void TestSQLiteManager::secondProcessIsRefused()
{
    QVERIFY(open(makeKey(1)));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The same fill gives the child the same key and so the same file that this process holds
    // open.
    env.insert(QLatin1String(childEnv), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // Runs this very executable; without the variable set above, the child would start the whole
    // test run again.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    // A clean exit too: under the sanitizers a fault in the child shows only in its exit code.
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()),
             QStringLiteral("Local database currently in use"));

    // Once this process lets go, the other one gets in.
    store->close();
    // The process object keeps its environment, so this second child also opens the database of
    // key 1.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), QStringLiteral("opened"));
}

void TestSQLiteManager::loginNamedFileIsAdopted()
{
    QVERIFY(open(makeKey(1)));
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO users (user_id) VALUES (1)")));
    store->close();
    const QString oldFile = dbDir() + QStringLiteral("alice.sqlite");
    QVERIFY(QFile::rename(fileFor(makeKey(1)), oldFile));

    reopenStore();
    // Given the login, the store finds alice.sqlite and moves it to the name derived from the key.
    // The count below shows that the data came along.
    QVERIFY(open(makeKey(1), QStringLiteral("alice")));
    QVERIFY(!QFile::exists(oldFile));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM users")).toInt(), 1);

    // With a file under the hashed name already there, the login file stays where it is.
    store->close();
    // Both names now exist. The file under the derived name wins, and the login file must be
    // neither moved nor deleted.
    QVERIFY(QFile::copy(fileFor(makeKey(1)), oldFile));
    reopenStore();
    QVERIFY(open(makeKey(1), QStringLiteral("alice")));
    QVERIFY(QFile::exists(oldFile));
}

void TestSQLiteManager::loginIsNotAPath()
{
    QVERIFY(open(makeKey(1)));
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO users (user_id) VALUES (1)")));
    store->close();
    // A database lying one folder up, reachable only through "../x".
    const QString outside = dbDir() + QStringLiteral("../x.sqlite");
    QVERIFY(QFile::rename(fileFor(makeKey(1)), outside));

    reopenStore();
    // Joined to the folder, this login would lead to the file placed above. It has to be left
    // alone, and the account starts with an empty database, hence the count of 0.
    QVERIFY(open(makeKey(1), QStringLiteral("../x")));
    QVERIFY(QFile::exists(outside));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM users")).toInt(), 0);
    // The file lies outside the database folder, so the clearing in init would not remove it.
    QFile::remove(outside);
}

void TestSQLiteManager::foreignThreadGetsNothing()
{
    QVERIFY(open(makeKey(1)));
    // The sticker configuration is kept in the account's row, and without one the save below would
    // store nothing.
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO my_account (id, login) VALUES (0, 'me')")));
    store->saveStickerConfig(QByteArray("cfg\0x", 5));
    QCOMPARE(store->getStrickerConfig(), QByteArray("cfg\0x", 5));

    // Set to something other than empty, so that the check below proves the call really returned
    // an empty array.
    QByteArray seen = "unset";
    // The thread check says so for each call, at critical level.
    QTest::ignoreMessage(QtCriticalMsg, "getStrickerConfig: called on the wrong thread");
    // Announced before the thread starts. Qt Test also fails the test if an announced message
    // never arrives.
    QTest::ignoreMessage(QtCriticalMsg, "saveStickerConfig: called on the wrong thread");
    QThread *thread = QThread::create([this, &seen] {
        seen = store->getStrickerConfig();
        store->saveStickerConfig("other");
        store->beginTransaction();
    });
    thread->start();
    // The thread writes to a local variable of this function, so it has to be finished before that
    // variable is read or goes out of scope.
    QVERIFY(thread->wait(10000));
    delete thread;
    QCOMPARE(seen, QByteArray());
    QCOMPARE(store->getStrickerConfig(), QByteArray("cfg\0x", 5));
    // COMMIT fails when no transaction is open, which shows that the other thread's call had no
    // effect on this connection.
    QVERIFY(!StoreFixture::run(QStringLiteral("COMMIT"))); // the foreign BEGIN never ran
}

void TestSQLiteManager::stickerConfigNeedsAccountRow()
{
    QCOMPARE(store->getStrickerConfig(), QByteArray()); // nothing open yet
    QVERIFY(open(makeKey(1)));
    // The save changes an existing row only. It neither reports an error nor creates the row, as
    // the count below shows.
    store->saveStickerConfig("cfg");
    QCOMPARE(store->getStrickerConfig(), QByteArray());
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM my_account")).toInt(), 0);
}

void TestSQLiteManager::nestedBeginCommitsAll()
{
    QVERIFY(open(makeKey(1)));
    store->beginTransaction();
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO users (user_id) VALUES (1)")));
    // SQLite does not nest BEGIN, so the second call joins the open transaction. A single
    // endTransaction then commits both inserts: the calls are not counted, and an inner end also
    // ends the outer transaction.
    store->beginTransaction();
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO users (user_id) VALUES (2)")));
    store->endTransaction();
    QVERIFY(!StoreFixture::run(QStringLiteral("ROLLBACK"))); // nothing left open
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM users")).toInt(), 2);
    store->endTransaction(); // without a transaction: ignored
}

void TestSQLiteManager::autoincrementValue()
{
    QVERIFY(open(makeKey(1)));
    // A fresh database (a new device): no counter row yet, the ids still continue above.
    store->updateAutoincrementValue(1000);
    // AUTOINCREMENT goes on from the stored counter: after 1000 the next id is 1001, after 2000 it
    // is 2001.
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO messages (text) VALUES ('a')")));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT max(id) FROM messages")).toLongLong(), 1001);
    store->updateAutoincrementValue(2000);
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO messages (text) VALUES ('b')")));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT max(id) FROM messages")).toLongLong(), 2001);
    // One counter row, whatever the number of updates.
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM sqlite_sequence WHERE name = 'messages'")).toInt(), 1);
}

void TestSQLiteManager::existingInstance()
{
    QCOMPARE(SQLiteManager::existingInstance(), store);
    SQLiteManager::resetForTesting();
    // Asking for the existing instance must not create one, whereas instance() does so on demand.
    QCOMPARE(SQLiteManager::existingInstance(), nullptr);
    // The pointer is fetched again because the reset replaced the store it referred to.
    store = SQLiteManager::instance();
    QCOMPARE(SQLiteManager::existingInstance(), store);
}

// Written out instead of using Qt Test's macro, because the child role has to branch off before
// any test runs.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childEnv))
        return childMain();
    TestSQLiteManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sqlitemanager.moc"
