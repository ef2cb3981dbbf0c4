/*
 * Checks the store's message search against one fixed set of rows. The rows are inserted once for
 * the whole run and no test changes them, so every expected id below can be read off that list.
 * The data-driven test runs single queries, and another repeats the query with a sinking upper
 * bound. The last slot closes the store for good, and since Qt Test runs slots in declaration
 * order, it has to stay last.
 */
#include "tests/testsupport/StoreFixture.h"

#include "store/SQLiteManager.h"

#include <QtTest>

namespace {
// upper_text as the message rows write it: the text upper-cased.
bool insertMessage(uint chatId, qint64 serverId, const QString &text)
{
    // A serverId of 0 means the message has none: server_msg_id is bound as NULL while
    // virtual_server_msg_id still gets 1.
    return StoreFixture::insert(QStringLiteral("messages"),
                                {{QStringLiteral("chat_id"), chatId},
                                 {QStringLiteral("server_msg_id"), serverId ? QVariant(serverId) : QVariant()},
                                 {QStringLiteral("virtual_server_msg_id"), serverId ? serverId : 1},
                                 {QStringLiteral("upper_text"), text.toUpper()},
                                 {QStringLiteral("status"), 3}});
}
} // namespace

class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void search_data();
    void search();
    void walkDownwards();
    void closedDatabase();

private:
    StoreFixture fixture;
};

void TestSearch::initTestCase()
{
    QVERIFY(fixture.open());
    // Near misses sit above the true hits. 50 would match "100%" if % were a wildcard, 70 would
    // match "a_b" if _ were one, and 100 lacks the backslash of 90. As the highest match wins,
    // such a slip returns the wrong id.
    const QList<QPair<qint64, QString>> rows{
        {10, QStringLiteral("abc")},
        {20, QStringLiteral("xAbCy")},
        {30, QStringLiteral("\u00e4ble")}, // äble
        {40, QStringLiteral("100% sure")},
        {50, QStringLiteral("100x sure")},
        {60, QStringLiteral("a_b")},
        {70, QStringLiteral("axb")},
        {80, QStringLiteral("it's")},
        {90, QStringLiteral("c:\\path")},
        {100, QStringLiteral("c:path")},
    };
    for (const auto &row : rows)
        QVERIFY(insertMessage(1, row.first, row.second));
    // These two rows alone contain "zzz", so the "no hit" case fails if either leaks into the
    // result.
    QVERIFY(insertMessage(1, 0, QStringLiteral("abc zzz"))); // no server id yet
    QVERIFY(insertMessage(2, 500, QStringLiteral("abc zzz"))); // another chat
}

void TestSearch::cleanupTestCase()
{
    fixture.reset();
}

void TestSearch::search_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("upperId");
    QTest::addColumn<qint64>("stopId");
    QTest::addColumn<quint64>("expected");

    QTest::newRow("abc") << QByteArray("abc") << qint64(1000) << qint64(0) << quint64(20);
    QTest::newRow("ABC") << QByteArray("ABC") << qint64(1000) << qint64(0) << quint64(20);
    // The upper bound is exclusive: with 20 as the bound, row 20 drops out and 10 remains.
    QTest::newRow("aBc below 20") << QByteArray("aBc") << qint64(20) << qint64(0) << quint64(10);
    // Needs Unicode upper-casing of the search text, as folding ASCII letters only would miss row
    // 30.
    QTest::newRow("\u00e4") << QString(QChar(0xe4)).toUtf8() << qint64(1000) << qint64(0) << quint64(30);
    QTest::newRow("\u00c4") << QString(QChar(0xc4)).toUtf8() << qint64(1000) << qint64(0) << quint64(30);
    QTest::newRow("percent") << QByteArray("100%") << qint64(1000) << qint64(0) << quint64(40);
    QTest::newRow("percent only") << QByteArray("%") << qint64(1000) << qint64(0) << quint64(40);
    QTest::newRow("underscore") << QByteArray("a_b") << qint64(1000) << qint64(0) << quint64(60);
    QTest::newRow("apostrophe") << QByteArray("it's") << qint64(1000) << qint64(0) << quint64(80);
    QTest::newRow("backslash") << QByteArray("\\") << qint64(1000) << qint64(0) << quint64(90);
    QTest::newRow("backslash inside") << QByteArray("c:\\p") << qint64(1000) << qint64(0) << quint64(90);
    // The explicit length of 6 keeps the NUL and "zz" in the array, yet only "axb" may count.
    QTest::newRow("up to a zero byte") << QByteArray("axb\0zz", 6) << qint64(1000) << qint64(0) << quint64(70);
    QTest::newRow("empty text: newest") << QByteArray() << qint64(1000) << qint64(0) << quint64(100);
    QTest::newRow("no hit") << QByteArray("zzz") << qint64(1000) << qint64(0) << quint64(0);
    QTest::newRow("bounds excluded") << QByteArray("abc") << qint64(20) << qint64(10) << quint64(0);
    QTest::newRow("bounds equal") << QByteArray() << qint64(50) << qint64(50) << quint64(0);
    QTest::newRow("bounds reversed") << QByteArray() << qint64(10) << qint64(50) << quint64(0);
    // The row without a server id has virtual id 1, which lies between -5 and 10 and must not be
    // returned.
    QTest::newRow("below every id") << QByteArray() << qint64(10) << qint64(-5) << quint64(0);
}

void TestSearch::search()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, upperId);
    QFETCH(qint64, stopId);
    QFETCH(quint64, expected);
    QCOMPARE(fixture.store()->search(1, upperId, stopId, text), expected);
}

void TestSearch::walkDownwards()
{
    SQLiteManager *store = fixture.store();
    qint64 upper = 1000;
    QList<quint64> hits;
    // Each hit becomes the next exclusive bound: 1000 gives 20, 20 gives 10, 10 gives 0 and the
    // loop ends.
    while (quint64 hit = store->search(1, upper, 0, "ABC")) {
        hits << hit;
        upper = qint64(hit);
    }
    QCOMPARE(hits, (QList<quint64>{20, 10}));
}

void TestSearch::closedDatabase()
{
    fixture.store()->close();
    QCOMPARE(fixture.store()->search(1, 1000, 0, "abc"), quint64(0));
}

QTEST_GUILESS_MAIN(TestSearch)

#include "tst_search.moc"
