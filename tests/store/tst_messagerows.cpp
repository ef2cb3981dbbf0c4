#include "core/Message.h"
#include "core/User.h"
#include "store/SQLiteManager.h"
#include "tests/testsupport/StoreFixture.h"

#include <QDateTime>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <limits>
#include <memory>

namespace {
int rowCount(const QString &where = QStringLiteral("1"))
{
    return StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM messages WHERE ") + where).toInt();
}

// Every column of a row but its id, to compare a row before and after renumbering.
QVariantList rowWithoutId(quint64 id)
{
    QSqlQuery query(StoreFixture::db());
    query.prepare(QStringLiteral("SELECT * FROM messages WHERE id = ?"));
    query.addBindValue(id);
    QVariantList values;
    if (query.exec() && query.next()) {
        for (int i = 1; i < query.record().count(); ++i)
            values << query.value(i);
    }
    return values;
}

QByteArray fileText(const QByteArray &json)
{
    return Message::fileSignature + json;
}

// Makes every later insert into messages fail, as a full disk or a constraint would.
bool refuseInserts()
{
    return StoreFixture::run(QStringLiteral("CREATE TEMP TRIGGER refuse_insert BEFORE INSERT ON messages "
                                            "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
}

using Owned = std::unique_ptr<Message>;
} // namespace

class TestMessageRows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void expiry_data();
    void expiry();
    void virtualServerId();
    void duplicateServerIdIsRefused();
    void chatIdZeroIsRefused();
    void storesAfterReopening();
    void createdMessage();
    void progressRoundTrip();
    void upperText_data();
    void upperText();
    void updateMessageTextUsesPlainRule();
    void updateMessageIdMovesTheRow();
    void updateMessageIdLosesNothingWhenTheCopyFails();
    void updateMessageIdInsideCallersTransaction();
    void updateMessageStatus();
    void sendRecords();
    void deferredDeletions();
    void singleColumnUpdates();
    void imageCacheLink();
    void deleteHistoryAtTheBoundary();
    void deleteHistoryInsideCallersTransaction();
    void fullDatabaseIsTold();
    void probesUntilWritesGoThrough();
    void questions();
    void otherThreadGetsNothing();

private:
    // A message of chat with a server id, written through the store.
    quint64 add(uint chat, quint64 serverId, int status = Message::Sent, qint64 from = 2);

    StoreFixture fixture;
    SQLiteManager *store = nullptr;
};

void TestMessageRows::init()
{
    QVERIFY(fixture.open());
    store = fixture.store();
    User::setMyId(1);
}

void TestMessageRows::cleanup()
{
    fixture.reset();
    store = nullptr;
    SQLiteManager::setStorageProbeIntervalForTesting(30 * 1000);
}

quint64 TestMessageRows::add(uint chat, quint64 serverId, int status, qint64 from)
{
    Owned message(store->createNewMessage(chat, "text " + QByteArray::number(serverId), 1000,
                                          status, serverId, 0, 0.0f, from));
    return message ? message->getUniqueId() : 0;
}

void TestMessageRows::expiry_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("minLifetime"); // the second may tick between write and read
    QTest::addColumn<int>("maxLifetime");

    QTest::newRow("read, 61 s old") << 5 << 61 << false << 0 << 0;
    QTest::newRow("read, exactly 60 s old") << 5 << 60 << false << 0 << 0;
    QTest::newRow("read, 30 s old") << 5 << 30 << true << 29 << 30;
    QTest::newRow("read, 100 s in the future") << 5 << -100 << true << 159 << 160;
    QTest::newRow("delivered, 61 s old") << 4 << 61 << true << 60 << 60;
}

void TestMessageRows::expiry()
{
    QFETCH(int, status);
    QFETCH(int, ageSeconds);
    QFETCH(bool, kept);
    QFETCH(int, minLifetime);
    QFETCH(int, maxLifetime);

    Owned created(store->createNewMessage(3, "bye", 1000, Message::Sent, 40, 60));
    QVERIFY(created);
    const qint64 timestamp = (QDateTime::currentSecsSinceEpoch() - ageSeconds) * 1000;
    QVERIFY(StoreFixture::run(QStringLiteral("UPDATE messages SET status = %1, timestamp = %2")
                    .arg(status)
                    .arg(timestamp)));

    const QSharedPointer<Message> message = store->getLastMessage(3);
    QCOMPARE(bool(message), kept);
    QCOMPARE(rowCount(), kept ? 1 : 0);
    if (!kept)
        return;
    QVERIFY(int(message->getDeathTime()) >= minLifetime);
    QVERIFY(int(message->getDeathTime()) <= maxLifetime);
    // A read message counts down from the moment it is read; others wait.
    QCoreApplication::processEvents();
    const QList<QTimer *> timers = message->findChildren<QTimer *>();
    const bool counting = std::any_of(timers.begin(), timers.end(),
                                      [](QTimer *timer) { return timer->isActive(); });
    QCOMPARE(counting, status == Message::Read);
}

void TestMessageRows::virtualServerId()
{
    Owned first(store->createNewMessage(5, "no server id yet"));
    QVERIFY(first);
    QCOMPARE(first->getServerId(false), quint64(1));
    QCOMPARE(first->getServerId(true), quint64(0));
    QVERIFY(StoreFixture::scalar(QStringLiteral("SELECT server_msg_id FROM messages")).isNull());

    QVERIFY(add(6, 900));
    QVERIFY(add(7, 1200));
    Owned pending(store->createNewMessage(6, "after 900"));
    QVERIFY(pending);
    QCOMPARE(pending->getServerId(false), quint64(900));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT virtual_server_msg_id FROM messages WHERE id = %1")
                        .arg(pending->getUniqueId()))
                 .toLongLong(),
             900);
}

void TestMessageRows::duplicateServerIdIsRefused()
{
    Owned stored(store->createNewMessage(4, "first", 1000, Message::Sent, 100));
    QVERIFY(stored);

    QVERIFY(!Owned(store->createNewMessage(4, "second", 2000, Message::Read, 100)));
    MessageData page;
    page.chatId = 9; // a server id is unique over all chats
    page.text = "third";
    page.status = Message::Delivered;
    page.serverId = 100;
    QVERIFY(!store->writeMessageData(page));

    QCOMPARE(rowCount(), 1);
    const QSharedPointer<Message> message = store->getLastMessage(4);
    QVERIFY(message);
    QCOMPARE(message->getText(), QByteArray("first"));
    QCOMPARE(message->getStatus(), Message::Sent);
    QCOMPARE(message->getUniqueId(), stored->getUniqueId());
}

void TestMessageRows::chatIdZeroIsRefused()
{
    MessageData data;
    data.text = "lost";
    data.serverId = 5;
    QVERIFY(!store->writeMessageData(data));
    QCOMPARE(rowCount(), 0);

    data.chatId = 2;
    QVERIFY(store->writeMessageData(data));
    QCOMPARE(rowCount(QStringLiteral("chat_id = 2 AND server_msg_id = 5")), 1);
}

void TestMessageRows::storesAfterReopening()
{
    QVERIFY(add(1, 1));
    store->close();
    QVERIFY(!add(1, 2));
    QVERIFY(fixture.openDatabase());
    QVERIFY(add(1, 3));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT group_concat(server_msg_id) FROM messages"))
                 .toString(),
             QStringLiteral("1,3"));
}

void TestMessageRows::createdMessage()
{
    // A chat event is trusted at once; its row keeps the flag it was given.
    Owned event(store->createNewMessage(8, "{}", 1234567, Message::Delivered, 77, 0, 0.0f, 3,
                                        QString(), true, false, false));
    QVERIFY(event);
    QCOMPARE(event->getContactId(), 8u);
    QCOMPARE(event->getFromId(), 3u);
    QCOMPARE(event->getDate().toMSecsSinceEpoch() - User::getMyDeltaTime(), qint64(1234567));
    QVERIFY(event->isSystem());
    QVERIFY(event->getVerified());
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT is_verified FROM messages")).toInt(), 0);
    const QSharedPointer<Message> read = store->getLastMessage(8);
    QVERIFY(read);
    QVERIFY(!read->getVerified());
    QVERIFY(read->isSystem());
    QCOMPARE(read->getText(), QByteArray("{}"));

    // The sender defaults to -1; onlyAdd stores without handing out a message.
    QVERIFY(!Owned(store->createNewMessage(8, "only stored", 5, 0, 78, 0, 0.0f, -1, QString(),
                                           false, false, false, true)));
    QCOMPARE(rowCount(QStringLiteral("server_msg_id = 78 AND from_id = -1")), 1);
    // The text is kept as Base64.
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT text FROM messages WHERE server_msg_id = 78")).toString(),
             QString::fromLatin1(QByteArray("only stored").toBase64()));
}

void TestMessageRows::progressRoundTrip()
{
    Owned message(store->createNewMessage(2, fileText("{}"), 0, Message::Pending, 0, 0, 0.5f));
    QVERIFY(message);
    QCOMPARE(message->getProgress(), 0.5f);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT file_progress FROM messages")).toDouble(), 50.0);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT is_file FROM messages")).toInt(), 1);
    QCOMPARE(store->getLastMessage(2)->getProgress(), 0.5f);

    store->updateMessageFileData(message->getUniqueId(), 0.25f, QStringLiteral("/tmp/a.pdf"),
                                 QByteArray("iv"), 4096, QStringLiteral("timeout"));
    QSharedPointer<Message> read = store->getLastMessage(2);
    QCOMPARE(read->getProgress(), 0.25f);
    QCOMPARE(read->getFilePath(), QStringLiteral("/tmp/a.pdf"));
    QCOMPARE(read->getLastIv(), QByteArray("iv"));
    QCOMPARE(read->getTransferredBytes(), qint64(4096));
    QCOMPARE(read->getFileTransferError(), QStringLiteral("timeout"));

    // 99.9 % stays unfinished when read back.
    store->updateMessageFileData(message->getUniqueId(), 0.999f, QString(), QByteArray(), 0);
    read = store->getLastMessage(2);
    QVERIFY(!read->isFileTransferFinished());
    QVERIFY(read->getFileTransferError().isEmpty());
}

void TestMessageRows::upperText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("upper");

    QTest::newRow("plain") << QByteArray("Grüße, world") << QStringLiteral("GRÜSSE, WORLD");
    QTest::newRow("zero byte") << QByteArray("abc\0def", 7) << QStringLiteral("ABC");
    QTest::newRow("file name") << fileText("{\"name\": \"Report.pdf\", \"size\": \"5\"}")
                               << QStringLiteral("REPORT.PDF");
    QTest::newRow("file without name") << fileText("{\"size\": \"5\"}") << QString();
    QTest::newRow("file without object") << fileText("not json") << QStringLiteral("NOT JSON");
}

void TestMessageRows::upperText()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, upper);
    Owned message(store->createNewMessage(1, text));
    QVERIFY(message);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT upper_text FROM messages")).toString(), upper);
    QCOMPARE(store->getLastMessage(1)->getText(), text);
}

void TestMessageRows::updateMessageTextUsesPlainRule()
{
    QVERIFY(add(1, 10));
    store->updateMessageText(10, "edited\0tail");
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT upper_text || is_edited FROM messages")).toString(),
             QStringLiteral("EDITED1"));
    QCOMPARE(store->getLastMessage(1)->getText(), QByteArray("edited\0tail"));
    QVERIFY(store->getLastMessage(1)->getEdited());
}

void TestMessageRows::updateMessageIdMovesTheRow()
{
    const quint64 withoutServerId = Owned(store->createNewMessage(1, "upload"))->getUniqueId();
    const quint64 withServerId = add(1, 55);
    const quint64 dropped = add(1, 56);
    store->removeMessageByLocalId(dropped);
    // A table left behind by an interrupted renumbering is no obstacle.
    QVERIFY(StoreFixture::run(QStringLiteral("CREATE TABLE tmp (x)")));

    quint64 highest = dropped;
    for (const quint64 oldId : {withoutServerId, withServerId}) {
        const QVariantList before = rowWithoutId(oldId);
        const quint64 newId = store->updateMessageId(oldId);
        QVERIFY(newId > highest);
        highest = newId;
        QCOMPARE(rowCount(QStringLiteral("id = %1").arg(oldId)), 0);
        QCOMPARE(rowWithoutId(newId), before);
    }
    QCOMPARE(rowCount(), 2);
    QVERIFY(!StoreFixture::db().tables().contains(QStringLiteral("tmp")));

    // No row: 0, so the message keeps its id.
    QCOMPARE(store->updateMessageId(dropped), quint64(0));
    QCOMPARE(rowCount(), 2);
}

// Each send adds its digest to the row's record; the record
// goes with the row's server id, its renumbering or its removal, and with a row gone meanwhile
// at the next open.
void TestMessageRows::sendRecords()
{
    const quint64 sent = Owned(store->createNewMessage(1, "sent"))->getUniqueId();
    const quint64 renumbered = Owned(store->createNewMessage(1, "renumbered"))->getUniqueId();
    const quint64 removed = Owned(store->createNewMessage(1, "removed"))->getUniqueId();
    const quint64 deletedWithHistory = Owned(store->createNewMessage(1, "cleared"))->getUniqueId();
    const QByteArray first = SendRecord::digestOf(QStringLiteral("Zmlyc3Q="));
    const QByteArray second = SendRecord::digestOf(QStringLiteral("c2Vjb25k"));
    QCOMPARE(first.size(), SendRecord::digestLength);
    QVERIFY(store->recordSends({{sent, first}, {renumbered, first}, {removed, first}, {deletedWithHistory, first}}));
    QVERIFY(store->recordSends({{sent, second}}));

    RecordedSends sends;
    QVERIFY(store->recordedSends(sent, &sends));
    QVERIFY(sends.known);
    QCOMPARE(sends.digests, (QList<QByteArray>{first, second}));
    // A row never sent has no record.
    const quint64 never = Owned(store->createNewMessage(1, "never sent"))->getUniqueId();
    QVERIFY(store->recordedSends(never, &sends));
    QVERIFY(sends.known && sends.digests.isEmpty());

    QVERIFY(store->setMessageServerId(sent, 70));
    const quint64 newId = store->updateMessageId(renumbered);
    QVERIFY(newId > renumbered);
    store->removeMessageByLocalId(removed);
    store->deleteHistory(1, 1);
    for (const quint64 id : {sent, renumbered, newId, removed}) {
        QVERIFY(store->recordedSends(id, &sends));
        QVERIFY2(sends.digests.isEmpty(), qPrintable(QString::number(id)));
    }
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM message_sends")).toInt(), 1);
    QVERIFY(fixture.restart());
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM message_sends")).toInt(), 0);
}

// A deletion kept for an own message: the row and its send record go in one step, what finds
// its copy stays (also across a restart) until it is forgotten; a row that is not there keeps
// nothing.
void TestMessageRows::deferredDeletions()
{
    const quint64 unsent = Owned(store->createNewMessage(1, "on its way"))->getUniqueId();
    const quint64 confirmed = Owned(store->createNewMessage(1, "confirmed"))->getUniqueId();
    const quint64 elsewhere = Owned(store->createNewMessage(2, "another chat"))->getUniqueId();
    const QByteArray first = SendRecord::digestOf(QStringLiteral("Zmlyc3Q="));
    const QByteArray second = SendRecord::digestOf(QStringLiteral("c2Vjb25k"));
    QVERIFY(store->recordSends({{unsent, first}, {unsent, second}, {elsewhere, first}}));
    QVERIFY(store->setMessageServerId(confirmed, 30));

    QVERIFY(store->deferDeletion(unsent));
    QVERIFY(store->deferDeletion(confirmed));
    QVERIFY(!store->deferDeletion(unsent));
    bool found = true;
    quint64 serverId = 1;
    QVERIFY(store->rowServerId(unsent, &found, &serverId));
    QVERIFY(!found);
    RecordedSends sends;
    QVERIFY(store->recordedSends(unsent, &sends));
    QVERIFY(sends.digests.isEmpty());
    QCOMPARE(store->deletionDigests(1), (QSet<QByteArray>{first, second}));
    QVERIFY(store->deletionDigests(2).isEmpty());

    QVERIFY(store->setDeletionCopy(unsent, 40));
    QVERIFY(fixture.restart());
    store = fixture.store();
    QList<DeferredDeletion> kept;
    QVERIFY(store->deferredDeletions(&kept));
    QCOMPARE(kept.size(), 2);
    QCOMPARE(kept.at(0).localId, unsent);
    QCOMPARE(kept.at(0).chatId, 1u);
    QCOMPARE(kept.at(0).copyId, quint64(40));
    QCOMPARE(kept.at(0).digests, (QList<QByteArray>{first, second}));
    QCOMPARE(kept.at(1).localId, confirmed);
    QCOMPARE(kept.at(1).copyId, quint64(30));
    QVERIFY(kept.at(1).digests.isEmpty());

    QVERIFY(store->forgetDeletion(unsent));
    QVERIFY(store->deferredDeletions(&kept));
    QCOMPARE(kept.size(), 1);
    QVERIFY(store->rowServerId(elsewhere, &found, &serverId));
    QVERIFY(found && serverId == 0);
}

void TestMessageRows::updateMessageIdLosesNothingWhenTheCopyFails()
{
    const quint64 id = add(1, 60);
    const QVariantList before = rowWithoutId(id);
    QVERIFY(refuseInserts());

    QCOMPARE(store->updateMessageId(id), id);
    QCOMPARE(rowWithoutId(id), before);
    QCOMPARE(rowCount(), 1);
    // Rolled back: no transaction is left open.
    QVERIFY(StoreFixture::run(QStringLiteral("BEGIN")));
    QVERIFY(StoreFixture::run(QStringLiteral("ROLLBACK")));

    // Inside a caller's batch: the batch stays open and the row stays.
    store->beginTransaction();
    QCOMPARE(store->updateMessageId(id), id);
    QCOMPARE(rowWithoutId(id), before);
    QVERIFY(!StoreFixture::run(QStringLiteral("BEGIN")));
    store->endTransaction();
    QCOMPARE(rowCount(), 1);
}

void TestMessageRows::updateMessageIdInsideCallersTransaction()
{
    const quint64 id = add(1, 61);
    store->beginTransaction();
    const quint64 newId = store->updateMessageId(id);
    QVERIFY(newId > id);
    // Not committed by the renumbering: the caller can still take it back.
    QVERIFY(StoreFixture::run(QStringLiteral("ROLLBACK")));
    QCOMPARE(rowCount(QStringLiteral("id = %1").arg(id)), 1);
    QCOMPARE(rowCount(QStringLiteral("id = %1").arg(newId)), 0);
}

void TestMessageRows::updateMessageStatus()
{
    QVERIFY(add(1, 20, Message::Sent));
    QVERIFY(add(1, 21, Message::Read));

    QVERIFY(store->updateMessageStatus(20, Message::Delivered));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT status FROM messages WHERE server_msg_id = 20")).toInt(),
             4);
    QVERIFY(!store->updateMessageStatus(21, Message::Delivered));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT status FROM messages WHERE server_msg_id = 21")).toInt(),
             5);
    QVERIFY(!store->updateMessageStatus(0, Message::Read));
    QVERIFY(!store->updateMessageStatus(999, Message::Read));

    // A failed statement is not reported as a change.
    QVERIFY(StoreFixture::run(QStringLiteral("CREATE TEMP TRIGGER refuse_update BEFORE UPDATE ON messages "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    QVERIFY(!store->updateMessageStatus(20, Message::Read));
}

void TestMessageRows::singleColumnUpdates()
{
    const quint64 own = Owned(store->createNewMessage(1, "mine", 0, Message::Sending))->getUniqueId();
    store->setMessageServerId(own, 300);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT server_msg_id || '/' || virtual_server_msg_id || '/' "
                                   "|| status FROM messages"))
                 .toString(),
             QStringLiteral("300/300/3"));

    store->updateMessageStatusByLocalId(own, Message::Read);
    store->updateMessageStatusByLocalId(own, Message::Error); // no protection of read rows
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT status FROM messages")).toInt(), -1);

    store->updateMessageLifetime(300, 3600);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT lifetime FROM messages")).toInt(), 3600);

    store->removeMessageByServerId(300);
    QCOMPARE(rowCount(), 0);
}

void TestMessageRows::imageCacheLink()
{
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO image_cache (image_hash, data) VALUES ('h1', 'a')")));
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO image_cache (image_hash, data) VALUES ('h2', 'b')")));
    const QString links = QStringLiteral(
        "SELECT group_concat(cache_number || ':' || ifnull(image_cache_id, 'null'), ' ') "
        "FROM (SELECT * FROM image_cache_proxy WHERE message_id = 12 ORDER BY cache_number)");

    store->updateMessageImageCache(12, QStringLiteral("h1"));
    store->updateMessageImageCache(12, QStringLiteral("unknown"), 1);
    QCOMPARE(StoreFixture::scalar(links).toString(), QStringLiteral("0:1 1:null"));
    store->updateMessageImageCache(12, QStringLiteral("h2"), 1);
    store->updateMessageImageCache(12, QString(), 0);
    QCOMPARE(StoreFixture::scalar(links).toString(), QStringLiteral("0:1 1:2"));
}

void TestMessageRows::deleteHistoryAtTheBoundary()
{
    for (const quint64 serverId : {499, 500, 501})
        QVERIFY(add(9, serverId));
    QVERIFY(add(10, 100));
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO gaps (start_id, end_id, contact_id) VALUES "
                               "(1, 10, 9), (450, 550, 9), (600, 700, 9), (1, 10, 10)")));

    store->deleteHistory(9, 500);

    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT group_concat(virtual_server_msg_id) FROM messages "
                                   "WHERE chat_id = 9"))
                 .toString(),
             QStringLiteral("501"));
    QCOMPARE(rowCount(QStringLiteral("chat_id = 10")), 1);
    // The holes above the cleared id still hold the server's messages: their gaps stay.
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT group_concat(contact_id || ':' || start_id || '-' || end_id, ' ') "
                                                 "FROM (SELECT * FROM gaps ORDER BY contact_id, start_id)"))
                 .toString(),
             QStringLiteral("9:501-550 9:600-700 10:1-10"));

    // The largest id removes everything of the chat.
    store->deleteHistory(9, std::numeric_limits<quint64>::max());
    QCOMPARE(rowCount(QStringLiteral("chat_id = 9")), 0);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM gaps WHERE contact_id = 9")).toInt(), 0);
}

void TestMessageRows::deleteHistoryInsideCallersTransaction()
{
    QVERIFY(add(9, 10));
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO gaps (start_id, end_id, contact_id) VALUES (1, 5, 9)")));

    store->beginTransaction();
    store->deleteHistory(9, 10);
    QCOMPARE(rowCount(), 0);
    // Still the caller's transaction: it can take the deletion back.
    QVERIFY(StoreFixture::run(QStringLiteral("ROLLBACK")));
    QCOMPARE(rowCount(), 1);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT COUNT(*) FROM gaps")).toInt(), 1);

    // On its own it commits.
    store->deleteHistory(9, 10);
    QVERIFY(StoreFixture::run(QStringLiteral("BEGIN")));
    QVERIFY(StoreFixture::run(QStringLiteral("ROLLBACK")));
    QCOMPARE(rowCount(), 0);
}

// A database that may not grow fails writes as a full disk does: the user is told once for
// the run of failures, a refused row is not held, and a commit that finds no transaction
// says so. The first message row that reaches the file again says the store writes again:
// at once on its own, at its commit in a transaction.
void TestMessageRows::fullDatabaseIsTold()
{
    QSignalSpy told(store, &SQLiteManager::storageFull);
    QSignalSpy available(store, &SQLiteManager::storageAvailable);
    QVERIFY(add(9, 1));
    const qint64 pages = StoreFixture::scalar(QStringLiteral("PRAGMA page_count")).toLongLong();
    QVERIFY(StoreFixture::run(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)));
    const QByteArray big(256 * 1024, 'x');
    QVERIFY(!store->createNewMessage(9, big, 0, Message::Sent, 2));
    MessageData data;
    data.chatId = 9;
    data.text = big;
    data.serverId = 3;
    QVERIFY(!store->writeMessageData(data));
    QVERIFY(!store->holdsMessage(2));
    QCOMPARE(told.size(), 1);
    QVERIFY(!told.first().first().toString().isEmpty());

    QCOMPARE(available.size(), 0);

    QVERIFY(StoreFixture::run(QStringLiteral("PRAGMA max_page_count = 1073741823")));
    store->beginTransaction();
    QVERIFY(Owned(store->createNewMessage(9, big, 0, Message::Sent, 2)));
    QCOMPARE(available.size(), 0);
    QVERIFY(store->endTransaction());
    QCOMPARE(available.size(), 1);
    QVERIFY(store->holdsMessage(2));
    QVERIFY(!store->endTransaction());
    store->beginTransaction();
    QVERIFY(add(9, 4));
    QVERIFY(store->endTransaction());
    QCOMPARE(available.size(), 1);

    const qint64 full = StoreFixture::scalar(QStringLiteral("PRAGMA page_count")).toLongLong();
    QVERIFY(StoreFixture::run(QStringLiteral("PRAGMA max_page_count = %1").arg(full)));
    QVERIFY(!store->createNewMessage(9, big, 0, Message::Sent, 5));
    QVERIFY(StoreFixture::run(QStringLiteral("PRAGMA max_page_count = 1073741823")));
    QVERIFY(add(9, 6));
    QCOMPARE(available.size(), 2);
}

// After a full disk the store tries on a timer whether writes go through again, without a
// new message: storageAvailable once, and the tries stop. A try changes nothing that stays
// (no row, no page, no file). A reopening (a log-in) tries at once; without a failure
// outstanding nothing is tried.
void TestMessageRows::probesUntilWritesGoThrough()
{
    SQLiteManager::setStorageProbeIntervalForTesting(10);
    QSignalSpy available(store, &SQLiteManager::storageAvailable);
    const auto pageCount = [] { return StoreFixture::scalar(QStringLiteral("PRAGMA page_count")).toLongLong(); };
    const auto fillUp = [&] {
        return StoreFixture::run(QStringLiteral("PRAGMA max_page_count = %1").arg(pageCount()))
            && !store->createNewMessage(9, QByteArray(256 * 1024, 'x'), 0, Message::Sent, 99);
    };
    const QString probeFile = StoreFixture::databaseDir() + QStringLiteral("/storage.probe");
    QVERIFY(add(9, 1));
    const qint64 pages = pageCount();
    QVERIFY(fillUp());
    QVERIFY(store->storageFailing());

    QTest::qWait(200);
    QCOMPARE(available.size(), 0);
    QVERIFY(store->storageFailing());

    QVERIFY(StoreFixture::run(QStringLiteral("PRAGMA max_page_count = 1073741823")));
    QTRY_COMPARE(available.size(), 1);
    QVERIFY(!store->storageFailing());
    QTest::qWait(200);
    QCOMPARE(available.size(), 1);
    QCOMPARE(rowCount(), 1);
    QCOMPARE(pageCount(), pages);
    QVERIFY(!QFile::exists(probeFile));

    // The page limit is the connection's: the reopened database has room at once.
    QVERIFY(fillUp());
    store->close();
    QVERIFY(fixture.openDatabase());
    QCOMPARE(available.size(), 2);
    QVERIFY(!store->storageFailing());
    // No failure outstanding: no probe writes.
    QTest::qWait(200);
    QCOMPARE(available.size(), 2);
    QCOMPARE(rowCount(), 1);
}

void TestMessageRows::questions()
{
    QCOMPARE(store->getMaxServerId(0), quint64(0));
    QVERIFY(!store->getLastMessage(0));
    QCOMPARE(store->getMinId(0), qint64(0));

    QVERIFY(add(1, 30, Message::Sent, 2));
    QVERIFY(add(1, 31, Message::Sent, 1)); // own
    QVERIFY(add(1, 32, Message::Delivered, 2));
    QVERIFY(add(1, 33, Message::Sent, 3));
    QVERIFY(add(2, 40, Message::Sent, 2));
    QVERIFY(Owned(store->createNewMessage(2, "pending", 9000)));
    QVERIFY(StoreFixture::run(QStringLiteral("UPDATE messages SET date = server_msg_id * 10 "
                               "WHERE server_msg_id IS NOT NULL")));

    QCOMPARE(store->getMaxServerId(1), quint64(33));
    QCOMPARE(store->getMaxServerId(0), quint64(40));
    QCOMPARE(store->getMaxDate(1), quint64(330));
    QCOMPARE(store->getMaxDate(2), quint64(9000));
    QCOMPARE(store->getMaxDate(0), quint64(0));
    QCOMPARE(store->getMinId(2), qint64(40));
    QCOMPARE(store->getMinId(0), qint64(30));
    QCOMPARE(store->getFromIdByMessageId(31), 1u);
    QCOMPARE(store->getFromIdByMessageId(99), 0u);
    QCOMPARE(store->localMessagesCount(31, 40), quint64(4));
    QCOMPARE(store->localMessagesCount(0, std::numeric_limits<quint64>::max()), quint64(5));

    QList<quint64> undelivered = store->getUndeliveredIds(1);
    std::sort(undelivered.begin(), undelivered.end());
    QCOMPARE(undelivered, (QList<quint64>{30, 33}));

    // The newest row of all chats, carrying the chat id asked for.
    const QSharedPointer<Message> last = store->getLastMessage(0);
    QVERIFY(last);
    QCOMPARE(last->getServerId(), quint64(40));
    QCOMPARE(last->getContactId(), 0u);
    QCOMPARE(store->getLastMessage(1)->getServerId(), quint64(33));
}

void TestMessageRows::otherThreadGetsNothing()
{
    QVERIFY(add(1, 5));
    bool created = true;
    quint64 maxId = 1;
    // The thread check says so for each call, at critical level.
    QTest::ignoreMessage(QtCriticalMsg, "createNewMessage: called on the wrong thread");
    QTest::ignoreMessage(QtCriticalMsg, "getMaxServerId: called on the wrong thread");
    std::unique_ptr<QThread> thread(QThread::create([&] {
        created = Owned(store->createNewMessage(1, "from elsewhere")) != nullptr;
        maxId = store->getMaxServerId(0);
    }));
    thread->start();
    QVERIFY(thread->wait(10000));
    QVERIFY(!created);
    QCOMPARE(maxId, quint64(0));
    QCOMPARE(rowCount(), 1);
}

QTEST_GUILESS_MAIN(TestMessageRows)
#include "tst_messagerows.moc"
