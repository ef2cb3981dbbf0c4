/*
 * Checks how the store upgrades database files of earlier versions. Most tests write an old file
 * through a raw encrypted connection or age a current one, have the store open it, then compare
 * the schema with that of a freshly created database and look at the rows that should survive. The
 * fresh schema is recorded once before the tests, and the database is reset after each of them.
 * For interrupted rebuilds the program starts itself again as a child process, which an
 * environment variable tells at which step to die.
 */
#include "store/SQLiteManager.h"
#include "store/SqlCipherDriver.h"
#include "tests/testsupport/StoreFixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <unistd.h>

namespace {
// The home key StoreFixture opens with.
QByteArray homeKey()
{
    // Both the file name and the cipher key are derived from these bytes. They have to equal the
    // fixture's key, or the store would look for another file or fail to decrypt this one.
    return QByteArray(32, 7);
}

// The first 8 bytes of the key's SHA-512 digest, written as 16 hex digits. The version 90 account
// row carries the same text as its account name, and set-aside copies start with it.
QString baseName()
{
    return QString::fromLatin1(
        QCryptographicHash::hash(homeKey(), QCryptographicHash::Sha512).left(8).toHex());
}

QString databaseFile()
{
    return StoreFixture::databaseDir() + QLatin1Char('/') + baseName() + QStringLiteral(".sqlite");
}

// Gives an empty array when the file can't be opened, so two unreadable files would compare as
// equal. A test that relies on a comparison should know that the first reading was not empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the account database file of an older version with these statements, keyed like
// the store keys it.
bool writeOldFile(int version, const QStringList &statements)
{
    // Starts from an empty folder, so no database or set-aside copy of an earlier test can be
    // taken for one of this test.
    QDir(StoreFixture::databaseDir()).removeRecursively();
    QDir().mkpath(StoreFixture::databaseDir());
    SqlCipherDriver::registerDriver();
    // The inner block ends the lives of the query and the connection handle before
    // removeDatabase(), which Qt requires to be called with no handle to that connection left.
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"), QStringLiteral("old"));
        db.setDatabaseName(databaseFile());
        // The key is set right after opening and before the first statement, because SQLCipher
        // needs it before it touches any page. It is passed as base64 text, not as the raw 32
        // bytes.
        ok = db.open() && qobject_cast<SqlCipherDriver *>(db.driver())->setKey(homeKey().toBase64());
        QSqlQuery query(db);
        for (const QString &statement : statements + QStringList{QStringLiteral("PRAGMA user_version = %1").arg(version)}) {
            if (ok && !query.exec(statement)) {
                qWarning() << statement << query.lastError().text();
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    return ok;
}

// Tables with their columns (in any order) and AUTOINCREMENT, indexes with their keys:
// what a statement can tell of the schema, not how its text was written.
QStringList schemaShape()
{
    QStringList shape;
    const QSqlDatabase db = StoreFixture::db();
    QSqlQuery objects(db);
    // The fixed order lets two shapes be compared as plain lists. sqlite_master also lists the
    // indexes SQLite makes by itself for UNIQUE constraints, so a lost constraint shows up as a
    // missing entry.
    objects.exec(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master "
                                "WHERE type IN ('table', 'index') ORDER BY type, name"));
    while (objects.next()) {
        const QString type = objects.value(0).toString();
        const QString name = objects.value(1).toString();
        QStringList parts;
        // A second query, so that reading the details of one object does not disturb the walk over
        // the list of objects.
        QSqlQuery info(db);
        if (type == QLatin1String("table")) {
            info.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(name));
            while (info.next()) {
                parts << QStringLiteral("%1 %2 notnull=%3 default=%4 pk=%5")
                             .arg(info.value(1).toString(), info.value(2).toString(),
                                  info.value(3).toString(), info.value(4).toString(),
                                  info.value(5).toString());
            }
            // ALTER TABLE appends a new column at the end, while a fresh table may have it in the
            // middle. Sorting makes both give the same text.
            parts.sort();
            // table_info does not report AUTOINCREMENT, so the stored CREATE text is the place to
            // find it. It is added after the sort and so stays last.
            if (objects.value(3).toString().contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive))
                parts << QStringLiteral("AUTOINCREMENT");
        } else {
            info.exec(QStringLiteral("PRAGMA index_xinfo(\"%1\")").arg(name));
            while (info.next()) {
                // Field 5 is 1 for the columns of the index key and 0 for the rowid that SQLite
                // adds to it. The key columns are not sorted, since their order is part of what
                // the index means.
                if (info.value(5).toInt() == 1)
                    parts << info.value(2).toString() + (info.value(3).toInt() ? QStringLiteral(" DESC") : QString());
            }
        }
        // The gaps index or table ends up as one line, such as "table gaps on gaps: contact_id
        // integer notnull=0 default= pk=0, ...", so a failed comparison names the object that
        // differs.
        shape << QStringLiteral("%1 %2 on %3: %4").arg(type, name, objects.value(2).toString(), parts.join(QStringLiteral(", ")));
    }
    return shape;
}

// Tables the migration does not touch, as the current version writes them.
const QStringList unchangedTables = {
    QStringLiteral("CREATE TABLE logs (id INTEGER PRIMARY KEY,timestamp TIMESTAMP NOT NULL DEFAULT "
                   "(datetime('now','localtime')),log_message BLOB )"),
    QStringLiteral("CREATE INDEX timestamp_index ON logs ( timestamp DESC )"),
    QStringLiteral("CREATE TABLE image_cache_proxy (image_cache_id INTEGER, cache_number INTEGER, "
                   "message_id INTEGER, UNIQUE(cache_number, message_id))"),
    QStringLiteral("CREATE INDEX message_id_index ON image_cache_proxy ( message_id ASC )"),
    QStringLiteral("CREATE INDEX image_cache_id_index ON image_cache_proxy ( image_cache_id ASC )"),
    QStringLiteral("CREATE TABLE chats (chat_id INTEGER INTEGER PRIMARY KEY NOT NULL,name VARCHAR(255), "
                   "custom_name VARCHAR(255),last_active INTEGER, messages_lifetime INTEGER, mute INTEGER, "
                   "users TEXT, status integer, is_group integer, former_users TEXT,oldest_sync_msg_id "
                   "integer,newest_messages_event_id integer )"),
};

// A file of version 100: the columns and indexes the migration adds are missing, gaps has
// no AUTOINCREMENT and previews are kept in a table of another layout.
const QStringList version100Layout = unchangedTables + QStringList{
    QStringLiteral("CREATE TABLE keys (id integer PRIMARY KEY NOT NULL, rsa_private_key BLOB)"),
    QStringLiteral("INSERT INTO keys (id, rsa_private_key) VALUES (0, 'PEM')"),
    QStringLiteral("CREATE TABLE devices (user_id INTEGER NOT NULL,device_id INTEGER PRIMARY KEY NOT NULL, public_key TEXT )"),
    QStringLiteral("INSERT INTO devices VALUES (5, 50, 'device key')"),
    QStringLiteral("CREATE TABLE image_cache (image_hash TEXT, data BLOB)"),
    QStringLiteral("INSERT INTO image_cache VALUES ('h', 'preview')"),
    QStringLiteral("CREATE TABLE users (user_id INTEGER PRIMARY KEY NOT NULL,nickname VARCHAR(255), login VARCHAR(255))"),
    QStringLiteral("INSERT INTO users VALUES (5, 'Bob', 'bob')"),
    QStringLiteral("CREATE TABLE my_account (id INTEGER UNIQUE NOT NULL,user_id INTEGER,device_id INTEGER,login VARCHAR(255))"),
    QStringLiteral("INSERT INTO my_account VALUES (0, 4, 40, 'me')"),
    QStringLiteral("CREATE TABLE messages (id integer PRIMARY KEY AUTOINCREMENT NOT NULL, text BLOB, date INTEGER, "
                   "from_id INTEGER, chat_id INTEGER, server_msg_id INTEGER UNIQUE, virtual_server_msg_id INTEGER, "
                   "is_file integer, upper_text TEXT, file_progress INTEGER, lifetime INTEGER, status INTEGER, "
                   "timestamp INTEGER)"),
    QStringLiteral("INSERT INTO messages (text, chat_id, server_msg_id, status) VALUES ('aGk=', 5, 100, 4)"),
    QStringLiteral("INSERT INTO messages (text, chat_id, server_msg_id, status) VALUES ('eW8=', 5, 101, 5)"),
    QStringLiteral("CREATE TABLE gaps (id integer PRIMARY KEY NOT NULL, start_id integer, end_id integer, contact_id integer)"),
    QStringLiteral("INSERT INTO gaps VALUES (1, 20, 30, 5)"),
};

QString scalarText(const QString &sql)
{
    return StoreFixture::scalar(sql).toString();
}

// Does two jobs: its presence makes main() run the child instead of the tests, and its value names
// the step to die at.
const char killStepEnv[] = "ZELVO_MIGRATION_KILL_AT";

// The process that dies: opens the database and ends abruptly at the named step of the
// rebuild, as a crash or a power cut would; prints "finished" when it got through.
int killedChildMain()
{
    // The hook has to be set before the database is opened, as the rebuild runs during that call.
    SQLiteManager::setRebuildStepHookForTesting([](const char *step) {
        // _exit() runs no destructors and flushes no streams, so the database is left without an
        // orderly close. The code 0 is also that of a normal end; the parent tells them apart by
        // the output.
        if (qgetenv(killStepEnv) == step)
            ::_exit(0);
    });
    StoreFixture fixture;
    QTextStream(stdout) << (fixture.openDatabase() ? "finished" : "failed");
    return 0;
}

// A file of version 90 whose account row holds the device's RSA key.
bool writeVersion90File()
{
    // The key column holds two parts joined by "&", and the second is the key, here with LF line
    // ends. The row named "other" is there to show that the account is picked by name and not by
    // position.
    return writeOldFile(90, {
        QStringLiteral("CREATE TABLE accounts (account_name TEXT, iv BLOB, secret BLOB, key TEXT)"),
        QStringLiteral("INSERT INTO accounts VALUES ('%1', x'00', x'0102', "
                       "'first&-----BEGIN KEY-----' || char(10) || 'AAAA' || char(10) || '-----END KEY-----' || char(10))")
            .arg(baseName()),
        QStringLiteral("INSERT INTO accounts VALUES ('other', x'00', x'0102', 'a&other key')"),
        QStringLiteral("CREATE TABLE messages (id integer PRIMARY KEY, text BLOB)"),
        QStringLiteral("INSERT INTO messages VALUES (1, 'aGk=')"),
    });
}

// The key of writeVersion90File() as it should arrive in the keys table: the part after "&", with
// each LF turned into CR LF.
const QString version90Key = QStringLiteral("-----BEGIN KEY-----\r\nAAAA\r\n-----END KEY-----\r\n");

// Set-aside copies in the database folder.
QStringList asideFiles()
{
    // Folders are listed too, so anything that occupies a set-aside name is counted, not just
    // files.
    return QDir(StoreFixture::databaseDir())
        .entryList({baseName() + QStringLiteral("(old - *).sqlite")}, QDir::Files | QDir::Dirs);
}
} // namespace

// Qt Test runs the private slots in the order declared, initTestCase() first and cleanup() after
// each test or data row. A slot ending in _data supplies the rows for the test of the same name.
// Declaring a Q_OBJECT class in a .cpp file is why the .moc file is included at the end.
class TestMigration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void version100();
    void version122WithEveryColumn();
    void unsentRowsOfAnEarlierVersion();
    void failedStepLeavesFileUntouched();
    void version90IsRebuilt();
    void rebuildThatCannotSetTheFileAside();
    void rebuildKilled_data();
    void rebuildKilled();
    void extractOldKey_data();
    void extractOldKey();

private:
    StoreFixture fixture;
    // The schema of a newly created database, set once in initTestCase(). Migrated files are
    // measured against it, so a schema change needs no second copy of the expected layout here.
    QStringList freshShape;
};

void TestMigration::initTestCase()
{
    QVERIFY(fixture.open());
    freshShape = schemaShape();
    // A failed query would give an empty list, and empty lists would match each other in every
    // later comparison. This makes sure there is something to compare with.
    QVERIFY(freshShape.size() > 10);
    fixture.reset();
}

void TestMigration::cleanup()
{
    // Runs even when a check has ended the test early, so the next one does not inherit an open
    // database.
    fixture.reset();
}

void TestMigration::version100()
{
    QVERIFY(writeOldFile(100, version100Layout));
    QVERIFY(fixture.openDatabase());

    // The version the store is expected to write now. A new schema version means changing this
    // number here and in the other tests that check it.
    QCOMPARE(StoreFixture::scalar(QStringLiteral("PRAGMA user_version")).toInt(), 123);
    QCOMPARE(schemaShape(), freshShape);
    // The parts are joined without separators: 100, aGk=, status 4 and is_verified 1 give
    // "100aGk=41". The text and status are kept from the old file, and the column it lacked reads
    // 1.
    QCOMPARE(scalarText(QStringLiteral("SELECT group_concat(server_msg_id || text || status || is_verified, ' ') "
                                       "FROM messages")),
             QStringLiteral("100aGk=41 101eW8=51"));
    QCOMPARE(scalarText(QStringLiteral("SELECT group_concat(id || ' ' || start_id || ' ' || end_id || ' ' || contact_id) FROM gaps")),
             QStringLiteral("1 20 30 5"));
    // The old preview row is not carried over into the new table layout.
    QCOMPARE(scalarText(QStringLiteral("SELECT count(*) FROM image_cache")), QStringLiteral("0"));
    QCOMPARE(scalarText(QStringLiteral("SELECT rsa_private_key FROM keys WHERE id = 0")), QStringLiteral("PEM"));
    QCOMPARE(scalarText(QStringLiteral("SELECT nickname || login FROM users WHERE user_id = 5")), QStringLiteral("Bobbob"));
    QCOMPARE(scalarText(QStringLiteral("SELECT public_key FROM devices WHERE device_id = 50")), QStringLiteral("device key"));
    QCOMPARE(scalarText(QStringLiteral("SELECT login FROM my_account WHERE id = 0")), QStringLiteral("me"));

    // A new gap takes the next id of the AUTOINCREMENT table.
    fixture.store()->addGaps(5, 40, 50);
    QCOMPARE(scalarText(QStringLiteral("SELECT max(id) FROM gaps")), QStringLiteral("2"));
}

void TestMigration::version122WithEveryColumn()
{
    QVERIFY(fixture.open());
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO image_cache (image_hash, data) VALUES ('h', 'p')")));
    QVERIFY(StoreFixture::run(QStringLiteral(
        "INSERT INTO messages (text, chat_id, server_msg_id, status, is_system, is_verified, image_cache_id) "
        "VALUES ('c3lz', 5, 1, 3, 1, 1, NULL), ('bXNn', 5, 2, 3, 0, 0, 1)")));
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO gaps (start_id, end_id, contact_id) VALUES (20, 30, 5)")));
    // Setting the number back on a current file makes the store migrate a file that already has
    // all the columns, so steps that add them must cope with finding them there.
    QVERIFY(StoreFixture::run(QStringLiteral("PRAGMA user_version = 122")));
    QVERIFY(fixture.restart());

    QCOMPARE(StoreFixture::scalar(QStringLiteral("PRAGMA user_version")).toInt(), 123);
    QCOMPARE(schemaShape(), freshShape);
    // System messages go, the others count as verified and lose their previews.
    QCOMPARE(scalarText(QStringLiteral("SELECT group_concat(server_msg_id || ' ' || is_verified || ' ' || "
                                       "ifnull(image_cache_id, 'null')) FROM messages")),
             QStringLiteral("2 1 null"));
    QCOMPARE(scalarText(QStringLiteral("SELECT count(*) FROM image_cache")), QStringLiteral("0"));
    QCOMPARE(scalarText(QStringLiteral("SELECT start_id || ' ' || end_id || ' ' || contact_id FROM gaps")),
             QStringLiteral("20 30 5"));
}

// A file written before sends were recorded opens with the table; its rows left unsent (at
// Sending, or a file at Pending) count as sent in a way not known, which a later send does not
// change; the others have no record.
void TestMigration::unsentRowsOfAnEarlierVersion()
{
    QVERIFY(fixture.open());
    QVERIFY(StoreFixture::run(QStringLiteral(
        "INSERT INTO messages (id, text, chat_id, server_msg_id, status) "
        "VALUES (1, 'c2VudA==', 5, 10, 3), (2, 'c2VuZGluZw==', 5, NULL, 2), (3, 'ZmlsZQ==', 5, NULL, 1), "
        "(4, 'ZmFpbGVk', 5, NULL, -1)")));
    // The version number stays as it was, so the missing table is all that marks this file as an
    // earlier one.
    QVERIFY(StoreFixture::run(QStringLiteral("DROP TABLE message_sends")));
    QVERIFY(fixture.restart());

    QCOMPARE(schemaShape(), freshShape);
    SQLiteManager *store = fixture.store();
    // Recorded before the loop reads anything: were row 2 open to change, its digest would appear
    // below.
    QVERIFY(store->recordSends({{2, SendRecord::digestOf(QStringLiteral("c2VuZGluZw=="))}}));
    for (const quint64 id : {1, 2, 3, 4}) {
        RecordedSends sends;
        QVERIFY(store->recordedSends(id, &sends));
        // Rows 2 and 3, at status 2 and 1, have to read as not known. Rows 1 and 4, at 3 and -1,
        // read as known with no digests, which means no send was recorded.
        QCOMPARE(sends.known, id != 2 && id != 3);
        QVERIFY(sends.digests.isEmpty());
    }
}

void TestMigration::failedStepLeavesFileUntouched()
{
    // A step that ends the whole transaction, as a full disk may.
    QVERIFY(writeOldFile(100, version100Layout + QStringList{QStringLiteral(
        "CREATE TRIGGER stop BEFORE UPDATE ON messages BEGIN SELECT RAISE(ROLLBACK, 'stopped'); END")}));
    const QByteArray before = fileBytes(databaseFile());
    QVERIFY(!before.isEmpty());

    QVERIFY(!fixture.openDatabase());
    QCOMPARE(fixture.store()->getErrorString(), QStringLiteral("stopped"));
    QVERIFY(!StoreFixture::db().isOpen());
    QVERIFY(fileBytes(databaseFile()) == before);
}

void TestMigration::version90IsRebuilt()
{
    QVERIFY(writeVersion90File());
    const QByteArray before = fileBytes(databaseFile());

    QVERIFY(fixture.openDatabase());
    QCOMPARE(StoreFixture::scalar(QStringLiteral("PRAGMA user_version")).toInt(), 123);
    QCOMPARE(schemaShape(), freshShape);
    QCOMPARE(scalarText(QStringLiteral("SELECT rsa_private_key FROM keys WHERE id = 0")), version90Key);
    QCOMPARE(scalarText(QStringLiteral("SELECT count(*) FROM messages")), QStringLiteral("0"));

    // The old file stays beside it, as it was.
    const QStringList aside = asideFiles();
    // One copy, named after the 16 hex digits and the local date and time, with dashes in place of
    // colons.
    QCOMPARE(aside.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{16}\\(old - \\d\\d-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\)\\.sqlite$"))
                 .match(aside.first()).hasMatch(),
             qPrintable(aside.first()));
    QVERIFY(fileBytes(StoreFixture::databaseDir() + QLatin1Char('/') + aside.first()) == before);

    // Opened again, it is the current file.
    QVERIFY(fixture.restart());
    // Still one copy: a second open must not rebuild the file again.
    QCOMPARE(asideFiles().size(), 1);
}

void TestMigration::rebuildThatCannotSetTheFileAside()
{
    QVERIFY(writeOldFile(90, {QStringLiteral("CREATE TABLE accounts (account_name TEXT, iv BLOB, secret BLOB, key TEXT)")}));
    const QByteArray before = fileBytes(databaseFile());
    // Folders with something inside take every set-aside name of the next minute.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList blockers;
    // The time format has to be the one the store uses for its copies. The 60 names cover the open
    // below as long as it comes within a minute of the time taken above.
    for (int second = 0; second < 60; ++second) {
        const QString path = StoreFixture::databaseDir() + QLatin1Char('/') + baseName() + QStringLiteral("(old - ")
            + now.addSecs(second).toString(QStringLiteral("yy-MM-dd hh-mm-ss")) + QStringLiteral(").sqlite");
        // The inner folder matters: an empty folder could be removed or replaced, one with content
        // can't be by a plain rename.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        blockers << path;
    }

    QVERIFY(!fixture.openDatabase());
    QVERIFY(!fixture.store()->getErrorString().isEmpty());
    // The old file must still be under its own name with the same bytes, or the retry below would
    // have nothing to start from.
    QVERIFY(fileBytes(databaseFile()) == before);

    // The next open tries again.
    for (const QString &path : blockers)
        QVERIFY(QDir(path).removeRecursively());
    QVERIFY(fixture.restart());
    QCOMPARE(StoreFixture::scalar(QStringLiteral("PRAGMA user_version")).toInt(), 123);
    // The blocking folders would be counted here as well, so this also relies on their removal
    // above.
    QCOMPARE(asideFiles().size(), 1);
}

void TestMigration::rebuildKilled_data()
{
    // The texts have to match the step names the store passes to its hook exactly. With a name
    // that never comes up, the child would get through and print "finished", and the test would
    // fail on that output.
    QTest::addColumn<QString>("step");
    QTest::newRow("new file created, key not yet copied") << QStringLiteral("new file created");
    QTest::newRow("new file written") << QStringLiteral("new file written");
    QTest::newRow("old file set aside") << QStringLiteral("old file set aside");
    QTest::newRow("new file in place") << QStringLiteral("new file in place");
}

void TestMigration::rebuildKilled()
{
    QFETCH(QString, step);
    QVERIFY(writeVersion90File());
    const QByteArray before = fileBytes(databaseFile());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(killStepEnv), step);
    child.setProcessEnvironment(env);
    // Runs this same program; main() sees the variable and opens the file written above instead of
    // running the tests.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    // An exit code of 0 does not yet show that the child died at the step, since killedChildMain()
    // returns 0 as well. The empty output does.
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.readAllStandardOutput(), QByteArray()); // it died at the step

    // The next start finishes the upgrade with the key.
    QVERIFY(fixture.openDatabase());
    QCOMPARE(StoreFixture::scalar(QStringLiteral("PRAGMA user_version")).toInt(), 123);
    QCOMPARE(schemaShape(), freshShape);
    QCOMPARE(scalarText(QStringLiteral("SELECT rsa_private_key FROM keys WHERE id = 0")), version90Key);
    const QStringList aside = asideFiles();
    // Holds for every step, whether the child died before or after setting the old file aside: the
    // second run must neither lose that copy nor make another.
    QCOMPARE(aside.size(), 1);
    QVERIFY(fileBytes(StoreFixture::databaseDir() + QLatin1Char('/') + aside.first()) == before);
    // No half-written file may stay behind from the run that was cut off.
    QCOMPARE(QDir(StoreFixture::databaseDir()).entryList({QStringLiteral("*.new*")}, QDir::Files), QStringList());
}

void TestMigration::extractOldKey_data()
{
    // The names and types have to match the QFETCH lines of the test, which look the values up by
    // name.
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QString>("expected");

    const QString login = QStringLiteral("login");
    QTest::newRow("LF line ends become CR LF") << login << QStringLiteral("a&L1\nL2\n") << QByteArray("s")
                                               << QStringLiteral("L1\r\nL2\r\n");
    // One CR LF is enough to leave the whole text alone, so the bare LF after L2 stays. The empty
    // secret shows that a key is returned without one.
    QTest::newRow("CR LF somewhere: kept as it is") << login << QStringLiteral("a&L1\r\nL2\n") << QByteArray()
                                                    << QStringLiteral("L1\r\nL2\n");
    // The order of steps shows here: cut first, "a&K" has two parts and gives K. Split first, the
    // "&x" behind the NUL would make three parts, which give nothing.
    QTest::newRow("cut at the first NUL") << login << QStringLiteral("a&K").append(QChar(0)).append(QStringLiteral("&x"))
                                          << QByteArray("s") << QStringLiteral("K");
    QTest::newRow("three parts") << login << QStringLiteral("a&b&c") << QByteArray("s") << QString();
    QTest::newRow("no &") << login << QStringLiteral("abc") << QByteArray("s") << QString();
    QTest::newRow("no key and no secret") << login << QString() << QByteArray() << QString();
    // The test stores its row under "login" whatever this column says, so asking for another name
    // finds no row.
    QTest::newRow("no account row") << QStringLiteral("someone else") << QStringLiteral("a&b") << QByteArray("s")
                                    << QString();
}

void TestMigration::extractOldKey()
{
    QFETCH(QString, login);
    QFETCH(QString, key);
    QFETCH(QByteArray, secret);
    QFETCH(QString, expected);

    QVERIFY(fixture.open());
    // A current database has the old table added by hand, so the extraction is tested alone,
    // without a rebuild.
    QVERIFY(StoreFixture::run(QStringLiteral("CREATE TABLE accounts (account_name TEXT, iv BLOB, secret BLOB, key TEXT)")));
    QVERIFY(StoreFixture::insert(QStringLiteral("accounts"),
                                 {{QStringLiteral("account_name"), QStringLiteral("login")},
                                  {QStringLiteral("iv"), QByteArray("iv")},
                                  {QStringLiteral("secret"), secret},
                                  {QStringLiteral("key"), key}}));
    QCOMPARE(fixture.store()->extractOldKey(login), expected);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Checked before TestMigration is created, so the child uses only its own fixture and never
    // reaches the tests, which would start further children.
    if (qEnvironmentVariableIsSet(killStepEnv))
        return killedChildMain();
    TestMigration test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_migration.moc"
