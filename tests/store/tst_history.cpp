/*
 * Checks how the SQLite store keeps a chat's history: the gap ranges of ids not held locally,
 * pages of messages around an id, lookups by count or date, and the per-chat event id and fetch
 * position. Each test writes rows, often with direct SQL to get states the store would not write
 * itself, calls the store, then compares what it returns or what the tables hold. The fixture
 * opens the store before a test and resets it afterwards, so tests share no rows. Gap lists are
 * compared as short strings such as "1:10-19 1:31-100".
 */
#include "tests/testsupport/StoreFixture.h"

#include "core/Message.h"
#include "store/SQLiteManager.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QtTest>

#include <limits>

namespace {
// The largest unsigned id, beyond what a signed 64-bit column value can hold; the tests pass it as
// an open upper bound.
constexpr quint64 maxId = std::numeric_limits<quint64>::max();

// Gap rows of every chat as "chat:start-end", by chat and start.
QString gapRows()
{
    // Repeated rows are printed as often as they are stored, so a duplicate shows up in the
    // comparison. An empty table gives an empty string.
    QStringList rows;
    QSqlQuery query(StoreFixture::db());
    query.exec(QStringLiteral("SELECT contact_id, start_id, end_id FROM gaps ORDER BY contact_id, start_id, end_id"));
    while (query.next()) {
        rows << QStringLiteral("%1:%2-%3").arg(query.value(0).toLongLong()).arg(query.value(1).toLongLong())
                    .arg(query.value(2).toLongLong());
    }
    return rows.join(QLatin1Char(' '));
}

// Keeps the order in which the store returned the gaps, unlike gapRows, which sorts them; a wrong
// order therefore fails the comparison.
QString gapList(const QList<MsgGap> &gaps)
{
    QStringList items;
    for (const MsgGap &gap : gaps)
        items << QStringLiteral("%1-%2").arg(gap.startId).arg(gap.endId);
    return items.join(QLatin1Char(' '));
}

// serverId 0 leaves the server id NULL.
bool insertMessage(uint chatId, quint64 serverId, qint64 virtualId, int status, qint64 date = 0)
{
    // The text is stored as Base64, and a lifetime of 0 is set so that no message expires unless a
    // test updates the row. Returns whether the insert succeeded.
    return StoreFixture::insert(QStringLiteral("messages"),
                                {{QStringLiteral("chat_id"), chatId},
                                 {QStringLiteral("server_msg_id"), serverId ? QVariant(serverId) : QVariant()},
                                 {QStringLiteral("virtual_server_msg_id"), virtualId},
                                 {QStringLiteral("status"), status},
                                 {QStringLiteral("date"), date},
                                 {QStringLiteral("text"), QByteArray("text").toBase64()},
                                 {QStringLiteral("lifetime"), 0}});
}

// Keeps the order of the page, so that comparing the ids checks the sorting too.
QList<quint64> serverIds(const QList<QSharedPointer<Message>> &messages)
{
    QList<quint64> ids;
    for (const QSharedPointer<Message> &message : messages)
        ids << message->getServerId();
    return ids;
}

// Global because a Qt message handler is a plain function and cannot carry state of its own. A
// test clears it before installing the handler.
QStringList loggedLines;

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    loggedLines << message;
}
} // namespace

// Qt Test runs each private slot as a test, with init before and cleanup after it. A slot whose
// name ends in _data fills the table for the test of the same name, which then runs once per row,
// each time on a newly opened store.
class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void removeGaps_data();
    void removeGaps();
    void addGapsMerges_data();
    void addGapsMerges();
    void openingTidiesGaps();
    void reversedGapIsNotRecorded();
    void getGapsOrderAndBounds();
    void pages_data();
    void pages();
    void sendingMessages();
    void pageReadDeletesExpired();
    void idByLimitAndDate();
    void emptyChat();
    void eventId();
    void historyFetches();

private:
    // The StoreFixture helpers called statically here (db, insert, run, scalar) work on the
    // database this member opens, so they are used only between init and cleanup.
    StoreFixture fixture;
};

void TestHistory::init()
{
    QVERIFY(fixture.open());
}

void TestHistory::cleanup()
{
    fixture.reset();
}

void TestHistory::removeGaps_data()
{
    QTest::addColumn<quint64>("start");
    QTest::addColumn<quint64>("stop");
    QTest::addColumn<QString>("expected");

    // Chat 1 starts with [10, 100] twice (rows of an older client), chat 2 with [10, 100],
    // chat 3 with an empty [50, 40].
    QTest::newRow("cut in two") << quint64(20) << quint64(30) << QStringLiteral("1:10-19 1:31-100 2:10-100");
    // Both ends of the removed range are inclusive: taking out 50-50 leaves 10-49 and 51-100, with
    // just id 50 gone.
    QTest::newRow("cut at one id") << quint64(50) << quint64(50) << QStringLiteral("1:10-49 1:51-100 2:10-100");
    QTest::newRow("removed exactly") << quint64(10) << quint64(100) << QStringLiteral("2:10-100");
    QTest::newRow("removed within more") << quint64(5) << quint64(200) << QStringLiteral("2:10-100");
    QTest::newRow("trimmed above") << quint64(50) << quint64(150) << QStringLiteral("1:10-49 2:10-100");
    QTest::newRow("trimmed below") << quint64(1) << quint64(60) << QStringLiteral("1:61-100 2:10-100");
    QTest::newRow("first id") << quint64(10) << quint64(10) << QStringLiteral("1:11-100 2:10-100");
    QTest::newRow("last id") << quint64(100) << quint64(100) << QStringLiteral("1:10-99 2:10-100");
    // The range touches no gap, yet the second copy of chat 1's gap and chat 3's empty row
    // disappear: a removal also tidies the table, and not only for the chat it names.
    QTest::newRow("elsewhere: duplicates go") << quint64(200) << quint64(300)
                                              << QStringLiteral("1:10-100 2:10-100");
    // Start 0 and the largest id clear chat 1 completely; chat 2's gap has to stay.
    QTest::newRow("whole range") << quint64(0) << maxId << QStringLiteral("2:10-100");
    // With start above stop the call must leave the table alone, so even the duplicate and the
    // empty row are still there.
    QTest::newRow("reversed: nothing") << quint64(30) << quint64(20)
                                       << QStringLiteral("1:10-100 1:10-100 2:10-100 3:50-40");
}

void TestHistory::removeGaps()
{
    QFETCH(quint64, start);
    QFETCH(quint64, stop);
    QFETCH(QString, expected);
    SQLiteManager *store = fixture.store();
    // Written by SQL because addGaps would merge the repeated row and would not record the
    // reversed one.
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO gaps (start_id, end_id, contact_id) VALUES"
                                             " (10, 100, 1), (10, 100, 1), (50, 40, 3)")));
    // Goes through the store after the odd rows are in place. The reversed case shows that this
    // call leaves the rows of chats 1 and 3 as they are.
    store->addGaps(2, 10, 100);

    store->removeGaps(1, start, stop);
    QCOMPARE(gapRows(), expected);
}

void TestHistory::addGapsMerges_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("stop");
    QTest::addColumn<QString>("expected");

    // before: chat 1's gaps; stored: server ids of chat 1's messages ("2:15" is chat 2's).
    QTest::newRow("first") << "" << "" << qint64(10) << qint64(100) << "1:10-100";
    QTest::newRow("again") << "10-100" << "" << qint64(10) << qint64(100) << "1:10-100";
    QTest::newRow("overlap below") << "10-50" << "" << qint64(40) << qint64(80) << "1:10-80";
    QTest::newRow("overlap above") << "40-80" << "" << qint64(10) << qint64(50) << "1:10-80";
    // Ids are whole numbers, so 10-50 and 51-80 have nothing between them and become one gap.
    QTest::newRow("adjacent below") << "10-50" << "" << qint64(51) << qint64(80) << "1:10-80";
    QTest::newRow("adjacent above") << "51-80" << "" << qint64(10) << qint64(50) << "1:10-80";
    QTest::newRow("contained") << "10-100" << "" << qint64(20) << qint64(30) << "1:10-100";
    QTest::newRow("containing") << "20-30" << "" << qint64(10) << qint64(100) << "1:10-100";
    // 21-29 touches 10-20 on one side and 30-40 on the other, so three stretches end as the single
    // row 10-40.
    QTest::newRow("bridging two") << "10-20 30-40" << "" << qint64(21) << qint64(29) << "1:10-40";
    QTest::newRow("apart") << "10-20" << "" << qint64(30) << qint64(40) << "1:10-20 1:30-40";
    // Id 21 lies in neither range, so it is not known to be missing and the two gaps must stay
    // apart.
    QTest::newRow("one id apart") << "10-20" << "" << qint64(22) << qint64(40) << "1:10-20 1:22-40";
    // A message already stored is no gap: 10-20 with id 15 present is split into 10-14 and 16-20.
    QTest::newRow("stored inside") << "" << "15" << qint64(10) << qint64(20) << "1:10-14 1:16-20";
    QTest::newRow("stored at both ends") << "" << "10 20" << qint64(10) << qint64(20) << "1:11-19";
    QTest::newRow("all stored") << "" << "10 11 12" << qint64(10) << qint64(12) << "";
    // The new gap 30-40 does not reach id 12, but the chat's older gap 10-20 is still cut around
    // it, into 10-11 and 13-20.
    QTest::newRow("stored under an old gap") << "10-20" << "12" << qint64(30) << qint64(40)
                                             << "1:10-11 1:13-20 1:30-40";
    QTest::newRow("another chat's message") << "" << "2:15" << qint64(10) << qint64(20) << "1:10-20";
    QTest::newRow("old repeats") << "10-20 10-20 10-20" << "" << qint64(15) << qint64(25) << "1:10-25";
}

void TestHistory::addGapsMerges()
{
    QFETCH(QString, before);
    QFETCH(QString, stored);
    QFETCH(qint64, start);
    QFETCH(qint64, stop);
    QFETCH(QString, expected);
    SQLiteManager *store = fixture.store();
    // Rows as an older client left them: written as they are.
    for (const QString &gap : before.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // "10-20" becomes start 10 and end 20. SkipEmptyParts makes an empty column give no rows
        // at all instead of one empty entry.
        const QStringList ends = gap.split(QLatin1Char('-'));
        QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO gaps (start_id, end_id, contact_id) VALUES (%1, %2, 1)")
                                      .arg(ends.at(0), ends.at(1))));
    }
    for (const QString &id : stored.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // "2:15" splits into chat 2 and id 15; a plain "15" has one part and belongs to chat 1.
        // The last part is the id in both forms.
        const QStringList parts = id.split(QLatin1Char(':'));
        const uint chat = parts.size() == 2 ? parts.at(0).toUInt() : 1;
        QVERIFY(insertMessage(chat, parts.last().toULongLong(), parts.last().toLongLong(), Message::Read));
    }
    QVERIFY(store->addGaps(1, start, stop));
    QCOMPARE(gapRows(), expected);
    // Recording the same stretch again changes nothing.
    QVERIFY(store->addGaps(1, start, stop));
    QCOMPARE(gapRows(), expected);
}

void TestHistory::openingTidiesGaps()
{
    // An older client's rows: one gap three times, one over stored messages only, one partly.
    for (quint64 id = 200; id <= 210; ++id)
        QVERIFY(insertMessage(1, id, qint64(id), Message::Read));
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO gaps (start_id, end_id, contact_id) VALUES"
                                             " (100, 120, 1), (100, 120, 1), (100, 120, 1), (200, 210, 1),"
                                             " (205, 230, 1), (100, 120, 2)")));
    // The tidying happens while the database is opened, so the rows must be written first and the
    // store restarted. The three copies of 100-120 become one, 200-210 vanishes because all its
    // ids are stored, and 205-230 keeps only 211-230.
    QVERIFY(fixture.restart());
    QCOMPARE(gapRows(), QStringLiteral("1:100-120 1:211-230 2:100-120"));
}

void TestHistory::reversedGapIsNotRecorded()
{
    loggedLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    fixture.store()->addGaps(1, 30, 20);
    // Put back before the comparisons, because a failing QCOMPARE returns from the test at once
    // and would leave the recording handler installed.
    qInstallMessageHandler(previous);
    QCOMPARE(loggedLines, QStringList());
    QCOMPARE(gapRows(), QString());
}

void TestHistory::getGapsOrderAndBounds()
{
    SQLiteManager *store = fixture.store();
    store->addGaps(1, 10, 100);
    store->addGaps(1, 150, 200);
    store->addGaps(2, 95, 96);
    // The upper id comes first and the lower one second, and gaps are returned newest first.
    // 150-200 is found by its start and 10-100 by its end, both lying within 90-160; chat 2's
    // 95-96 is left out.
    QCOMPARE(gapList(store->getGaps(1, 160, 90)), QStringLiteral("150-200 10-100"));
    QCOMPARE(gapList(store->getGaps(1, 150, 100)), QStringLiteral("150-200 10-100")); // ends included
    // A gap reaching past both ends of the range is not found.
    QCOMPARE(gapList(store->getGaps(1, 30, 20)), QString());
    // With the bounds swapped nothing is found, although the same stretch gave two gaps above.
    QCOMPARE(gapList(store->getGaps(1, 90, 160)), QString());
    QCOMPARE(gapList(store->getGaps(1, maxId, 0)), QStringLiteral("150-200 10-100"));
}

void TestHistory::pages_data()
{
    QTest::addColumn<quint64>("msgId");
    QTest::addColumn<bool>("above");
    QTest::addColumn<uint>("limit");
    QTest::addColumn<QList<quint64>>("expected");

    // "above" means older: the ids below msgId, which itself is left out. From 8 with limit 3 that
    // is 7, 6, 5.
    QTest::newRow("above") << quint64(8) << true << 3u << QList<quint64>{7, 6, 5};
    // The three ids nearest to 3 on the newer side, still listed newest first: 6, 5, 4 and not 10,
    // 9, 8.
    QTest::newRow("below") << quint64(3) << false << 3u << QList<quint64>{6, 5, 4};
    // A limit of 0 stands for no limit, not for an empty page.
    QTest::newRow("above, no limit") << quint64(8) << true << 0u << QList<quint64>{7, 6, 5, 4, 3, 2, 1};
    QTest::newRow("below, no limit") << quint64(3) << false << 0u << QList<quint64>{10, 9, 8, 7, 6, 5, 4};
    QTest::newRow("above the newest") << quint64(10) << false << 5u << QList<quint64>();
    QTest::newRow("above every id") << maxId << true << 2u << QList<quint64>{10, 9};
}

void TestHistory::pages()
{
    QFETCH(quint64, msgId);
    QFETCH(bool, above);
    QFETCH(uint, limit);
    QFETCH(QList<quint64>, expected);
    SQLiteManager *store = fixture.store();
    store->beginTransaction();
    for (quint64 id = 1; id <= 10; ++id)
        QVERIFY(insertMessage(1, id, qint64(id), Message::Delivered, qint64(id)));
    // Still being sent: the same virtual id as a delivered one, never in a page.
    QVERIFY(insertMessage(1, 0, 5, Message::Sending));
    // Newer than every message of chat 1, so it would show in the "below" pages if chats were
    // mixed.
    QVERIFY(insertMessage(2, 11, 11, Message::Delivered));
    store->endTransaction();

    const QList<QSharedPointer<Message>> page = store->getHistory(1, msgId, above, limit);
    QCOMPARE(serverIds(page), expected);
    for (const QSharedPointer<Message> &message : page) {
        QCOMPARE(message->getContactId(), 1u);
        QCOMPARE(message->getStatus(), Message::Delivered);
    }
    // SQLite refuses COMMIT when no transaction is open, so a failing COMMIT proves that
    // getHistory left none behind.
    QVERIFY(!StoreFixture::run(QStringLiteral("COMMIT"))); // the page's own transaction is closed
}

void TestHistory::sendingMessages()
{
    SQLiteManager *store = fixture.store();
    // Local ids follow the order of insertion in the fresh table; the expected strings below rely
    // on this, so do not reorder these lines.
    QVERIFY(insertMessage(1, 0, 5, Message::Sending));  // local id 1
    QVERIFY(insertMessage(2, 0, 1, Message::Sending));  // 2
    QVERIFY(insertMessage(1, 6, 6, Message::Sent));     // 3
    QVERIFY(insertMessage(1, 0, 6, Message::Sending));  // 4

    const auto describe = [](const QList<QSharedPointer<Message>> &messages) {
        QStringList items;
        for (const QSharedPointer<Message> &message : messages)
            items << QStringLiteral("%1@%2").arg(message->getUniqueId()).arg(message->getContactId());
        return items.join(QLatin1Char(' '));
    };
    // Despite its name, getNonSendingHistory returns the messages with status Sending: the Sent
    // one, local id 3, is missing. Chat id 0 asks for all chats, and the result is in local id
    // order.
    QCOMPARE(describe(store->getNonSendingHistory(1)), QStringLiteral("1@1 4@1"));
    QCOMPARE(describe(store->getNonSendingHistory(0)), QStringLiteral("1@1 2@2 4@1"));
    QCOMPARE(serverIds(store->getHistory(1, 100, true)), QList<quint64>{6});

    // A caller's transaction is joined, not committed.
    store->beginTransaction();
    QCOMPARE(store->getHistory(1, 100, true, 1).size(), 1);
    // Succeeds only if the transaction begun above is still open after the page was read.
    QVERIFY(StoreFixture::run(QStringLiteral("COMMIT")));
}

void TestHistory::pageReadDeletesExpired()
{
    SQLiteManager *store = fixture.store();
    QVERIFY(insertMessage(1, 1, 1, Message::Read));      // lifetime over: deleted
    QVERIFY(insertMessage(1, 2, 2, Message::Read));      // still running
    QVERIFY(insertMessage(1, 3, 3, Message::Delivered)); // not read: no countdown yet
    QVERIFY(insertMessage(2, 4, 4, Message::Read));      // another chat's page is not read
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The lifetime is in seconds and the timestamp in milliseconds: 61000 ms ago is one second
    // past a lifetime of 60. This sets every row; the next statement restarts the clock for
    // message 2 alone.
    QVERIFY(StoreFixture::run(QStringLiteral("UPDATE messages SET lifetime = 60, timestamp = %1").arg(now - 61000)));
    QVERIFY(StoreFixture::run(QStringLiteral("UPDATE messages SET timestamp = %1 WHERE server_msg_id = 2").arg(now)));

    const QList<QSharedPointer<Message>> page = store->getHistory(1, 100, true, 10);
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
    QCOMPARE(serverIds(page), (QList<quint64>{3, 2}));
    // The remaining time is counted in seconds. A range is checked because some time passes
    // between the update and the read.
    QVERIFY(page.at(1)->getDeathTime() > 0 && page.at(1)->getDeathTime() <= 60);
    // Only message 1 is gone from the table. Message 4 has run out as well but stays, since
    // reading chat 1 does not touch chat 2.
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT group_concat(server_msg_id) FROM messages")).toString(),
             QStringLiteral("2,3,4"));
    QVERIFY(!StoreFixture::run(QStringLiteral("COMMIT"))); // the deletion was committed with the page
}

void TestHistory::idByLimitAndDate()
{
    SQLiteManager *store = fixture.store();
    QVERIFY(insertMessage(1, 5, 5, Message::Read, 1000));
    QVERIFY(insertMessage(1, 7, 7, Message::Read, 2000));
    QVERIFY(insertMessage(1, 9, 9, Message::Read, 3000));
    QVERIFY(insertMessage(1, 0, 9, Message::Sending, 4000)); // no server id
    QVERIFY(insertMessage(2, 8, 8, Message::Read, 2500));

    // Walks down from the id given, which is excluded: 9 is the first and 7 the second. Chat 2's
    // message 8 would be the second if chats were mixed.
    QCOMPARE(store->getIdByLimit(1, 10, 2), qint64(7));
    // Only three messages lie below 10, so a larger count ends at the oldest, 5.
    QCOMPARE(store->getIdByLimit(1, 10, 5), qint64(5));
    // A count of 0 gives the same answer as 1, the newest id below the bound.
    QCOMPARE(store->getIdByLimit(1, 10, 0), qint64(9));
    // Nothing is older than 5, and 0 reports that.
    QCOMPARE(store->getIdByLimit(1, 5, 3), qint64(0));
    QCOMPARE(store->getIdByLimit(1, maxId, 1), qint64(9));

    QCOMPARE(store->getIdByDate(1, 2000), qint64(5)); // strictly before
    QCOMPARE(store->getIdByDate(1, 2001), qint64(7));
    QCOMPARE(store->getIdByDate(1, 1000), qint64(0));
    // The latest message before 5000 is the one being sent, dated 4000. The answer is 0; the
    // search does not fall back to id 9.
    QCOMPARE(store->getIdByDate(1, 5000), qint64(0)); // the newest has no server id yet
}

void TestHistory::emptyChat()
{
    SQLiteManager *store = fixture.store();
    QVERIFY(store->getHistory(4, 100, true, 10).isEmpty());
    QVERIFY(store->getHistory(4, 0, false, 0).isEmpty());
    QVERIFY(store->getGaps(4, 100, 0).isEmpty());
    QCOMPARE(store->getIdByLimit(4, 100, 10), qint64(0));
    QCOMPARE(store->getIdByDate(4, 100), qint64(0));
    QCOMPARE(store->getLastMessagesEventId(4), quint64(0));

    // A closed store must answer these reads with empty lists.
    store->close();
    QVERIFY(store->getHistory(4, 100, true, 10).isEmpty());
    QVERIFY(store->getNonSendingHistory(0).isEmpty());
}

void TestHistory::eventId()
{
    SQLiteManager *store = fixture.store();
    // The update changes an existing chat row and never creates one, so the value is dropped and
    // the table stays empty.
    store->updateLastMessagesEventId(3, 77); // no chat row: nothing
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM chats")).toInt(), 0);
    QCOMPARE(store->getLastMessagesEventId(3), quint64(0));

    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO chats (chat_id) VALUES (3)")));
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO chats (chat_id) VALUES (4)")));
    QCOMPARE(store->getLastMessagesEventId(3), quint64(0)); // NULL
    store->updateLastMessagesEventId(3, 900);
    QCOMPARE(store->getLastMessagesEventId(3), quint64(900));
    // A smaller value replaces a larger one: the store does not keep the maximum.
    store->updateLastMessagesEventId(3, 12); // the last write wins
    QCOMPARE(store->getLastMessagesEventId(3), quint64(12));
    QCOMPARE(store->getLastMessagesEventId(4), quint64(0));
}

// Where a chat's stretch to fetch at the next log-in begins: kept for the next run, forgotten
// with 0, and a write whose transaction was rolled back is not believed. A file of an earlier
// version gets the table as it opens.
void TestHistory::historyFetches()
{
    SQLiteManager *store = fixture.store();
    // Starts at a value other than 0, so that the check below proves the call wrote 0 for a chat
    // without an entry.
    quint64 from = 99;
    QVERIFY(store->historyFetchFrom(3, &from));
    QCOMPARE(from, quint64(0));
    QVERIFY(store->setHistoryFetchFrom(3, 11));
    QVERIFY(store->setHistoryFetchFrom(4, 20));

    QVERIFY(fixture.restart());
    store = fixture.store();
    QVERIFY(store->historyFetchFrom(3, &from));
    QCOMPARE(from, quint64(11));
    store->beginTransaction();
    QVERIFY(store->setHistoryFetchFrom(3, 0));
    // Sent as plain SQL, so the transaction ends without the store being told; endTransaction then
    // has to report failure. The following read must give 11 from the table, not the 0 that was
    // rolled back.
    QVERIFY(StoreFixture::run(QStringLiteral("ROLLBACK")));
    QVERIFY(!store->endTransaction());
    QVERIFY(store->historyFetchFrom(3, &from));
    QCOMPARE(from, quint64(11));
    QVERIFY(store->setHistoryFetchFrom(3, 0));
    QVERIFY(store->historyFetchFrom(3, &from));
    QCOMPARE(from, quint64(0));
    // Chat 3's row is deleted by the 0, not kept with a zero in it, and chat 4's entry is
    // untouched.
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT chat_id || ' ' || from_id FROM history_fetches")).toString(),
             QStringLiteral("4 20"));

    // Imitates a database file from before this table existed. Reopening creates it empty, so chat
    // 4 reads 0 and can be written again.
    QVERIFY(StoreFixture::run(QStringLiteral("DROP TABLE history_fetches")));
    QVERIFY(fixture.restart());
    QVERIFY(fixture.store()->historyFetchFrom(4, &from));
    QCOMPARE(from, quint64(0));
    QVERIFY(fixture.store()->setHistoryFetchFrom(4, 7));

    fixture.store()->close();
    // On a closed store the call returns false, which tells a failed read apart from a chat with
    // nothing stored, where it returns true and sets 0.
    QVERIFY(!fixture.store()->historyFetchFrom(4, &from));
}

// Provides a main function with a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestHistory)

#include "tst_history.moc"
