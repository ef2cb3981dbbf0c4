/*
 * Checks that a database made through SQLiteManager is unreadable on disk and is served by another
 * SQLite than the system library in the same process. One test confirms that the system libsqlite3
 * is mapped and that the global symbols report its version. The other creates a database with a
 * key, writes a row, closes the store and then searches the raw file for plain text.
 */
#include "store/SQLiteManager.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QWebView>
#include <QtTest>

#include <dlfcn.h>

// Linked like the application: Qt WebKit brings the system libsqlite3 into the process.
class TestStoreEncryption : public QObject
{
    Q_OBJECT

private slots:
    void systemSqliteIsLoaded();
    void newDatabaseIsEncrypted();
};

void TestStoreEncryption::systemSqliteIsLoaded()
{
    // Keeps the WebKit library on the link line like the application does.
    QVERIFY(QWebView::staticMetaObject.className());
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY(maps.readAll().contains("libsqlite3.so"));
    // The process-wide sqlite3_* symbols are the system library's, not ours.
    using Version = const char *(*)();
    auto globalVersion = reinterpret_cast<Version>(dlsym(RTLD_DEFAULT, "sqlite3_libversion"));
    QVERIFY(globalVersion);
    QVERIFY(QByteArray(globalVersion()) != QByteArray("3.15.2"));
}

void TestStoreEncryption::newDatabaseIsEncrypted()
{
    SQLiteManager *store = SQLiteManager::instance();
    store->init();
    char key[32];
    // The bytes run 0, 7, 14 up to 217, all different. The first is zero, so a key handled as a C
    // string would be cut to nothing.
    for (int i = 0; i < 32; ++i)
        key[i] = char(i * 7);
    bool isNew = false;
    QVERIFY2(store->initDatabase(QString(), key, isNew), qPrintable(store->getErrorString()));
    // Built without a database, the query uses Qt's default connection, so initDatabase() has to
    // have opened that one.
    QSqlQuery query;
    QVERIFY(query.exec(QStringLiteral("SELECT sqlite_version()")) && query.next());
    const QString ownVersion = query.value(0).toString();
    QVERIFY(query.exec(QStringLiteral("INSERT INTO users (user_id, login) VALUES (1, 'plain-login')")));
    // Releases the statement first: SQLite does not fully close a connection that still has one.
    query.clear();
    store->close();

    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QStringLiteral("/db");
    const QStringList files = QDir(dir).entryList({QStringLiteral("*.sqlite")}, QDir::Files);
    // A database left by an earlier run would fail here too.
    QCOMPARE(files.size(), 1);
    QFile file(dir + QLatin1Char('/') + files.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // An empty or truncated file would pass the negative checks below.
    QVERIFY(bytes.size() >= 1024);
    // An unencrypted database starts with these 16 bytes, the closing NUL included, hence the
    // explicit length.
    QVERIFY(!bytes.startsWith(QByteArray("SQLite format 3\0", 16)));
    QVERIFY(!bytes.contains("plain-login"));
    QVERIFY(!bytes.contains("CREATE TABLE"));

    auto globalVersion = reinterpret_cast<const char *(*)()>(dlsym(RTLD_DEFAULT, "sqlite3_libversion"));
    QVERIFY(ownVersion != QString::fromLatin1(globalVersion()));
}

QTEST_GUILESS_MAIN(TestStoreEncryption)
#include "tst_storeencryption.moc"
