/*
 * Tests the QSQLCIPHER driver for Qt SQL and the SqlStatement helpers that run on it. The driver
 * is registered once; before each test a keyed connection named "main" is opened on one file in a
 * temporary folder and its table is made anew, and afterwards all connections are removed. The
 * file itself lives on between tests, always under the same key. A key is set right after opening
 * and before the first statement, because that is when the first page is read.
 */
#include "store/SqlCipherDriver.h"
#include "store/SqlStatement.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

namespace {
// Global because a Qt message handler is a plain function and cannot carry state. Tests clear it
// before they install the handler.
QStringList capturedMessages;

// Every message is recorded, but only warnings of the store's category get the prefix. A test that
// compares the whole list therefore also notices a wrong level, a wrong category or an extra
// message.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    capturedMessages << message;
    if (type == QtWarningMsg && qstrcmp(context.category, "zelvo.store") == 0)
        capturedMessages.last().prepend(QStringLiteral("store warning: "));
}
} // namespace

class TestSqlCipherDriver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bindRoundTrip_data();
    void bindRoundTrip();
    void placeholders();
    void insertIdAndAffectedRows();
    void wrongKeyIsError26();
    void lockedFileIsError5();
    void commitAndDropAfterPartlyReadSelect();
    void tablesAndHandle();
    void errorsAreNotLogged();
    void readOnlyOpen();
    void unsignedAboveSignedRangeIsRefused();
    void statementBindsLargestIdForLarger();
    void statementFailureIsAStoreWarning();
    void keptStatementsRunAfresh();
    void keptStatementFollowsTheSchema();
    void keptStatementsEndWithTheirConnection();

private:
    QSqlDatabase openKeyed(const QString &connectionName, const QString &path, const QByteArray &key);

    // Declared before db and so destroyed after it: the folder is removed only once the connection
    // handle is gone.
    QTemporaryDir dir;
    QSqlDatabase db;
};

void TestSqlCipherDriver::initTestCase()
{
    SqlCipherDriver::registerDriver();
    SqlCipherDriver::registerDriver(); // a second call changes nothing
    QVERIFY(QSqlDatabase::drivers().contains(QStringLiteral("QSQLCIPHER")));
    QVERIFY(dir.isValid());
}

// Returns the connection even when opening failed, so callers check isOpen(). The result of setKey
// is not passed on; a wrong key shows up at the first statement, which wrongKeyIsError26 relies
// on.
QSqlDatabase TestSqlCipherDriver::openKeyed(const QString &connectionName, const QString &path,
                                            const QByteArray &key)
{
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"), connectionName);
    database.setDatabaseName(path);
    if (database.open())
        qobject_cast<SqlCipherDriver *>(database.driver())->setKey(key);
    return database;
}

void TestSqlCipherDriver::init()
{
    db = openKeyed(QStringLiteral("main"), dir.filePath(QStringLiteral("main.sqlite")), "k1");
    QVERIFY(db.isOpen());
    QSqlQuery query(db);
    // The file still holds the table of the previous test. Dropping it also clears its
    // AUTOINCREMENT counter, so ids start at 1 again, as several tests expect.
    QVERIFY(query.exec(QStringLiteral("DROP TABLE IF EXISTS t")));
    // Column v has no declared type, so SQLite stores each value in the type it was bound with
    // instead of converting it.
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v)")));
}

void TestSqlCipherDriver::cleanup()
{
    db.close();
    // The member has to let go of the connection first, as Qt warns about removing one that is
    // still in use.
    db = QSqlDatabase();
    // Covers the extra connections a test made too, such as "wrong" or "ro1", so that their names
    // are free again.
    for (const QString &name : QSqlDatabase::connectionNames())
        QSqlDatabase::removeDatabase(name);
}

void TestSqlCipherDriver::bindRoundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    // The length of 5 is given because the literal would otherwise end at its first NUL.
    QTest::newRow("blob with NUL") << QVariant(QByteArray("a\0b\0\xff", 5));
    QTest::newRow("text") << QVariant(QStringLiteral("Gr\u00fc\u00dfe \u2713 'quoted'"));
    // UTF-8 decoding must not take the leading U+FEFF for a byte-order mark.
    QTest::newRow("text opening with U+FEFF") << QVariant(QStringLiteral("\ufeff\ufeffname"));
    QTest::newRow("text of only U+FEFF") << QVariant(QStringLiteral("\ufeff"));
    QTest::newRow("null") << QVariant();
    // 2^53 + 1 is 9007199254740993, which a double cannot hold. A detour through double would
    // bring back a number ending in 992.
    QTest::newRow("int64 near 2^53") << QVariant(qlonglong((Q_INT64_C(1) << 53) + 1));
    QTest::newRow("negative int64") << QVariant(qlonglong(-(Q_INT64_C(1) << 62)));
    QTest::newRow("unsigned") << QVariant(qulonglong(Q_UINT64_C(9007199254740993)));
    QTest::newRow("double") << QVariant(3.25);
}

void TestSqlCipherDriver::bindRoundTrip()
{
    QFETCH(QVariant, value);
    QSqlQuery query(db);
    QVERIFY(query.prepare(QStringLiteral("INSERT INTO t (v) VALUES (:v)")));
    query.bindValue(QStringLiteral(":v"), value);
    QVERIFY2(query.exec(), qPrintable(query.lastError().text()));

    QVERIFY(query.exec(QStringLiteral("SELECT v FROM t")));
    QVERIFY(query.next());
    const QVariant stored = query.value(QStringLiteral("v"));
    if (!value.isValid()) {
        QVERIFY(query.isNull(0));
    } else if (value.userType() == QMetaType::QByteArray) {
        // The type is checked as well, since toByteArray() would also accept a value that came
        // back as text.
        QCOMPARE(stored.userType(), int(QMetaType::QByteArray));
        QCOMPARE(stored.toByteArray(), value.toByteArray());
    } else if (value.userType() == QMetaType::QString) {
        QCOMPARE(stored.toString(), value.toString());
    } else if (value.userType() == QMetaType::Double) {
        QCOMPARE(stored.toDouble(), value.toDouble());
    } else {
        // Serves signed and unsigned rows alike, as the unsigned value used here fits the signed
        // range.
        QCOMPARE(stored.toLongLong(), value.toLongLong());
    }
    QVERIFY(!query.next());
}

void TestSqlCipherDriver::placeholders()
{
    QSqlQuery query(db);
    // The name :a occurs twice but is bound once, giving 20 + 20 = 40. Inside quotes it is plain
    // text and must come back unchanged.
    QVERIFY(query.prepare(QStringLiteral("SELECT :a + :a, :b, ':a'")));
    query.bindValue(QStringLiteral(":a"), 20);
    query.bindValue(QStringLiteral(":b"), QStringLiteral("x"));
    QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 40);
    QCOMPARE(query.value(1).toString(), QStringLiteral("x"));
    QCOMPARE(query.value(2).toString(), QStringLiteral(":a"));

    QVERIFY(query.prepare(QStringLiteral("SELECT ? * ?")));
    query.addBindValue(6);
    query.addBindValue(7);
    QVERIFY(query.exec());
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 42);

    // Re-executing a prepared statement with new values.
    query.bindValue(0, 2);
    // The new values replace 6 and 7 by position, and the next run gives 2 * 3 = 6 without another
    // prepare.
    query.bindValue(1, 3);
    QVERIFY(query.exec());
    QVERIFY(query.first());
    QCOMPARE(query.value(0).toInt(), 6);
}

void TestSqlCipherDriver::insertIdAndAffectedRows()
{
    QSqlQuery query(db);
    for (int i = 0; i < 3; ++i)
        QVERIFY(query.exec(QStringLiteral("INSERT INTO t (v) VALUES (%1)").arg(i)));
    QCOMPARE(query.lastInsertId().toLongLong(), 3);
    // The rows hold 0, 1 and 2, so two of them match. The DELETE below then counts all three.
    QVERIFY(query.exec(QStringLiteral("UPDATE t SET v = 9 WHERE v >= 1")));
    QCOMPARE(query.numRowsAffected(), 2);
    QVERIFY(query.exec(QStringLiteral("DELETE FROM t")));
    QCOMPARE(query.numRowsAffected(), 3);

    QVERIFY(query.exec(QStringLiteral("SELECT id FROM t")));
    // An empty result has a known size of 0; in Qt, -1 would mean that the size cannot be
    // determined.
    QCOMPARE(query.size(), 0);
    QVERIFY(!query.next());
}

void TestSqlCipherDriver::wrongKeyIsError26()
{
    QSqlQuery(db).exec(QStringLiteral("INSERT INTO t (v) VALUES (1)"));
    const QString path = db.databaseName();
    // Closed first, so that the failure below comes from the key and not from a lock.
    db.close();
    QSqlDatabase other = openKeyed(QStringLiteral("wrong"), path, "not k1");
    // Opening succeeds even with the wrong key, because nothing is decrypted until a statement
    // reads the file. Error 26 is SQLITE_NOTADB.
    QVERIFY(other.isOpen());
    QSqlQuery query(other);
    QVERIFY(!query.exec(QStringLiteral("SELECT count(*) FROM t")));
    QCOMPARE(query.lastError().nativeErrorCode(), QStringLiteral("26"));
    QCOMPARE(query.lastError().databaseText(), QStringLiteral("file is encrypted or is not a database"));
    other.close();
}

void TestSqlCipherDriver::lockedFileIsError5()
{
    QSqlQuery holder(db);
    QVERIFY(holder.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    QVERIFY(holder.exec(QStringLiteral("INSERT INTO t (v) VALUES (1)")));

    // The key is the right one, so the exclusive transaction held by the first connection is all
    // that can stop the insert. Error 5 is SQLITE_BUSY.
    QSqlDatabase other = openKeyed(QStringLiteral("second"), db.databaseName(), "k1");
    QSqlQuery query(other);
    QVERIFY(!query.exec(QStringLiteral("INSERT INTO t (v) VALUES (2)")));
    QCOMPARE(query.lastError().nativeErrorCode(), QStringLiteral("5"));
    other.close();
    QVERIFY(holder.exec(QStringLiteral("COMMIT")));
}

void TestSqlCipherDriver::commitAndDropAfterPartlyReadSelect()
{
    QSqlQuery write(db);
    QVERIFY(write.exec(QStringLiteral("BEGIN")));
    for (int i = 0; i < 5; ++i)
        QVERIFY(write.exec(QStringLiteral("INSERT INTO t (v) VALUES (%1)").arg(i)));
    QSqlQuery read(db);
    QVERIFY(read.exec(QStringLiteral("SELECT v FROM t ORDER BY id")));
    QVERIFY(read.next());
    QVERIFY2(write.exec(QStringLiteral("COMMIT")), qPrintable(write.lastError().text()));
    // SQLite refuses to drop a table while a SELECT on it is still being stepped. This works only
    // if the driver has fetched the rows and finished the statement by now, although just one row
    // was read.
    QVERIFY2(write.exec(QStringLiteral("DROP TABLE t")), qPrintable(write.lastError().text()));
    // The rows read before the drop are still there.
    QVERIFY(read.next());
    // The rows hold 0 to 4. The first next() gave 0, so this one gives 1, and last() jumps to 4.
    QCOMPARE(read.value(0).toInt(), 1);
    QVERIFY(read.last());
    QCOMPARE(read.value(0).toInt(), 4);
}

void TestSqlCipherDriver::tablesAndHandle()
{
    QSqlQuery(db).exec(QStringLiteral("INSERT INTO t (v) VALUES (1)")); // creates sqlite_sequence
    // SQLite's own tables are left out of the plain list and appear only when system tables are
    // asked for.
    QCOMPARE(db.tables(), QStringList{QStringLiteral("t")});
    QVERIFY(db.tables(QSql::SystemTables).contains(QStringLiteral("sqlite_sequence")));
    const QVariant handle = db.driver()->handle();
    QCOMPARE(handle.typeName(), "sqlite3*");
    // The variant holds a pointer, and constData() gives the address of that pointer, hence the
    // double indirection.
    QVERIFY(*static_cast<void *const *>(handle.constData()));
}

void TestSqlCipherDriver::errorsAreNotLogged()
{
    capturedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    QSqlQuery query(db);
    // Results are stored now and checked after the old handler is back: a failing QVERIFY returns
    // at once and would leave the capturing handler installed.
    const bool prepared = query.prepare(QStringLiteral("SELECT secret FROM missing_table"));
    const bool executed = query.exec(QStringLiteral("INSERT INTO t (nope) VALUES ('key')"));
    // Fails because no transaction is open, which covers errors of the driver as well as those of
    // a query.
    const bool committed = db.commit();
    qInstallMessageHandler(previous);
    QVERIFY(!prepared);
    QVERIFY(!executed);
    QVERIFY(!committed);
    QCOMPARE(capturedMessages, QStringList());
}

void TestSqlCipherDriver::readOnlyOpen()
{
    // A missing file is not created.
    const QString missing = dir.filePath(QStringLiteral("missing.sqlite"));
    QSqlDatabase absent = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"), QStringLiteral("ro1"));
    absent.setDatabaseName(missing);
    // Connect options take effect when the connection is opened, so they have to be set before
    // open().
    absent.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    QVERIFY(!absent.open());
    QVERIFY(!QFile::exists(missing));

    // An existing one is read, not written.
    QSqlQuery(db).exec(QStringLiteral("INSERT INTO t (v) VALUES (1)"));
    db.close();
    QSqlDatabase readOnly = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"), QStringLiteral("ro2"));
    readOnly.setDatabaseName(dir.filePath(QStringLiteral("main.sqlite")));
    readOnly.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    QVERIFY(readOnly.open());
    QVERIFY(qobject_cast<SqlCipherDriver *>(readOnly.driver())->setKey("k1"));
    QSqlQuery query(readOnly);
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM t")) && query.next());
    QCOMPARE(query.value(0).toInt(), 1);
    QVERIFY(!query.exec(QStringLiteral("INSERT INTO t (v) VALUES (2)")));
    QCOMPARE(query.lastError().nativeErrorCode(), QStringLiteral("8")); // SQLITE_READONLY
}

void TestSqlCipherDriver::unsignedAboveSignedRangeIsRefused()
{
    // Wrapped, 2^63 would be stored as the most negative integer.
    QSqlQuery query(db);
    QVERIFY(query.prepare(QStringLiteral("INSERT INTO t (v) VALUES (?)")));
    // 9223372036854775808 is one more than the largest signed 64-bit integer. The statement must
    // fail before it runs, which the count of 0 below confirms.
    query.addBindValue(QVariant(Q_UINT64_C(9223372036854775808)));
    QVERIFY(!query.exec());
    QCOMPARE(query.lastError().driverText(), QStringLiteral("Unable to bind parameters"));
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM t")) && query.next());
    QCOMPARE(query.value(0).toInt(), 0);
}

void TestSqlCipherDriver::statementBindsLargestIdForLarger()
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    const QString insert = QStringLiteral("INSERT INTO t (v) VALUES (?)");
    // SqlStatement differs from a plain query here: the largest unsigned value,
    // 18446744073709551615, is bound as 9223372036854775807 instead of being refused.
    QVERIFY(SqlStatement::exec(db, "insert", insert, {std::numeric_limits<quint64>::max()}));
    QVERIFY(SqlStatement::exec(db, "insert", insert, {quint64(largest)}));
    QVERIFY(SqlStatement::exec(db, "insert", insert, {quint64(5)}));
    QSqlQuery rows = SqlStatement::rows(db, "select", QStringLiteral("SELECT v FROM t ORDER BY id"));
    QList<qint64> stored;
    while (rows.next())
        stored << rows.value(0).toLongLong();
    QCOMPARE(stored, (QList<qint64>{largest, largest, 5}));
    // "Every id up to the largest" still finds them all.
    QCOMPARE(SqlStatement::scalar(db, "count", QStringLiteral("SELECT count(*) FROM t WHERE v <= ?"),
                                  {std::numeric_limits<quint64>::max()})
                 .toInt(),
             3);
}

void TestSqlCipherDriver::statementFailureIsAStoreWarning()
{
    capturedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    const bool ran = SqlStatement::exec(db, "readMissing", QStringLiteral("SELECT v FROM missing"));
    // Without a name the failure is still returned but not logged, so the list below holds one
    // entry and not two.
    const bool silent = SqlStatement::exec(db, nullptr, QStringLiteral("SELECT v FROM missing"));
    qInstallMessageHandler(previous);
    QVERIFY(!ran);
    QVERIFY(!silent);
    QCOMPARE(capturedMessages,
             QStringList{QStringLiteral("store warning: readMissing: no such table: missing Unable to prepare statement")});
}


void TestSqlCipherDriver::keptStatementsRunAfresh()
{
    const QString insert = QStringLiteral("INSERT INTO t (v) VALUES (?)");
    // Both rounds prepare the same text, so the second can be served by the statement kept from
    // the first. It has to start afresh with its own value.
    for (const QString &value : {QStringLiteral("first"), QStringLiteral("second")}) {
        QSqlQuery query(db);
        QVERIFY(query.prepare(insert));
        query.addBindValue(value);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    }
    {
        // The kept statement's last value is not bound again.
        QSqlQuery query(db);
        QVERIFY(query.prepare(insert));
        // Fails because nothing was bound. Had the kept value been used again, a third row
        // "second" would appear.
        QVERIFY(!query.exec());
        QCOMPARE(query.lastError().text(), QStringLiteral("Parameter count mismatch"));
    }
    // Two live queries of one text, each with its own rows.
    const QString select = QStringLiteral("SELECT v FROM t WHERE id = ?");
    QSqlQuery one(db);
    QSqlQuery two(db);
    QVERIFY(one.prepare(select));
    // If both queries shared one compiled statement, binding 2 here would also change what the
    // first query reads.
    QVERIFY(two.prepare(select));
    one.addBindValue(1);
    two.addBindValue(2);
    QVERIFY(one.exec());
    QVERIFY(two.exec());
    QVERIFY(one.next());
    QVERIFY(two.next());
    QCOMPARE(one.value(0).toString(), QStringLiteral("first"));
    QCOMPARE(two.value(0).toString(), QStringLiteral("second"));
}

void TestSqlCipherDriver::keptStatementFollowsTheSchema()
{
    const QString select = QStringLiteral("SELECT * FROM t");
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("INSERT INTO t (v) VALUES ('x')")));
    QVERIFY(query.exec(select));
    QCOMPARE(query.record().count(), 2);
    QVERIFY(query.exec(QStringLiteral("ALTER TABLE t ADD COLUMN w DEFAULT 7")));
    // The columns behind * are fixed when a statement is compiled. The kept one dates from before
    // the ALTER and has to be compiled again to return three columns.
    QVERIFY(query.exec(select));
    QCOMPARE(query.record().count(), 3);
    QVERIFY(query.next());
    QCOMPARE(query.value(1).toString(), QStringLiteral("x"));
    // The row was inserted before column w existed, so it reads as the column's default.
    QCOMPARE(query.value(2).toInt(), 7);
}

void TestSqlCipherDriver::keptStatementsEndWithTheirConnection()
{
    // The driver object stays the same across close() and open(), so this pointer can be used
    // throughout the test.
    auto *driver = qobject_cast<SqlCipherDriver *>(db.driver());
    const QString select = QStringLiteral("SELECT count(*) FROM t");
    QCOMPARE(SqlStatement::scalar(db, "count", select).toInt(), 0);
    QVERIFY(driver->keptStatementCount() > 0);
    db.close();
    // Compiled statements belong to one SQLite connection, and sqlite3_close refuses to close
    // while any remain, so they have to go first.
    QCOMPARE(driver->keptStatementCount(), 0);

    // The same driver on another file: the text is compiled against the new connection.
    db.setDatabaseName(dir.filePath(QStringLiteral("other.sqlite")));
    QVERIFY(db.open());
    QVERIFY(driver->setKey("k2"));
    QVERIFY(SqlStatement::exec(db, "create", QStringLiteral("CREATE TABLE IF NOT EXISTS t (v)")));
    QVERIFY(SqlStatement::exec(db, "insert", QStringLiteral("INSERT INTO t (v) VALUES (1), (2), (3)")));
    // The count was 0 on the first file. A statement left over from that connection could not see
    // these three rows.
    QCOMPARE(SqlStatement::scalar(db, "count", select).toInt(), 3);
}

QTEST_GUILESS_MAIN(TestSqlCipherDriver)
#include "tst_sqlcipherdriver.moc"
