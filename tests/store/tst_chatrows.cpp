/*
 * Checks how chats are written to and deleted from the store's chats table, by calling the store
 * and then reading the tables with plain SQL. Each test function gets a newly created database
 * from the fixture, so ids and row counts start from nothing. Chats go in through toChatRow() and
 * addChat(); the checks read over the store's own connection, so the database must still be open
 * when they run.
 */
#include "client/Chat.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"
#include "tests/testsupport/StoreFixture.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

// Returns the chat's columns keyed by name, or an empty map when the query fails or no row has
// this id. A missing key reads as 0 or an empty string, so only a nonzero or non-empty expectation
// proves that the row was found.
QVariantMap chatRow(uint chatId)
{
    QVariantMap row;
    QSqlQuery query(StoreFixture::db());
    query.prepare(QStringLiteral("SELECT chat_id, status, messages_lifetime, mute, oldest_sync_msg_id, name, "
                                 "custom_name, users, former_users, last_active, is_group, "
                                 "newest_messages_event_id FROM chats WHERE chat_id = ?"));
    query.addBindValue(chatId);
    if (query.exec() && query.next()) {
        for (int i = 0; i < query.record().count(); ++i)
            row.insert(query.record().fieldName(i), query.value(i));
    }
    return row;
}

// A failed query also gives 0, because an invalid QVariant converts to 0.
int count(const QString &sql)
{
    return StoreFixture::scalar(sql).toInt();
}

} // namespace

class TestChatRows : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rowHoldsTheLastWrite();
    void deleteChatDropsRowAndMessagesOnly();

private:
    StoreFixture fixture;
};

void TestChatRows::init()
{
    // A failure here makes Qt Test skip the test function, so it never runs without a database.
    QVERIFY(fixture.open());
}

void TestChatRows::cleanup()
{
    fixture.reset();
}

void TestChatRows::rowHoldsTheLastWrite()
{
    QSharedPointer<Chat> chat(new Chat, Utils::deleteLaterDeleter);
    chat->setId(12);
    chat->setStatus(Chat::OutgoingRequest);
    chat->setChatName(QStringLiteral("first"));
    fixture.store()->addChat(chat->toChatRow());

    // The second write uses the same id 12 with changed values; it must replace the first row,
    // hence the count of 1 below.
    chat->setGroup(true);
    chat->setMute(true);
    chat->setStatus(Chat::Active);
    chat->setMessagesLifetime(3600);
    // The apostrophe would break an SQL statement that pasted the name in unescaped.
    chat->setChatName(QStringLiteral("team's"));
    chat->setCustomName(QStringLiteral("ours"));
    chat->setLastActivity(1700000000123);
    // This is 2^53 + 1, which a double cannot hold: a detour through floating point would come
    // back as 9007199254740992.
    chat->setCurrentMessageEventId(Q_UINT64_C(9007199254740993));
    // With a participant in the chat, the empty users blob checked below shows that the list is
    // left out, not merely empty.
    chat->addParticipant(QSharedPointer<User>(new User, Utils::deleteLaterDeleter));
    fixture.store()->addChat(chat->toChatRow());

    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM chats")), 1);
    const QVariantMap row = chatRow(12);
    QCOMPARE(row.value(QStringLiteral("status")).toInt(), int(Chat::Active));
    QCOMPARE(row.value(QStringLiteral("messages_lifetime")).toUInt(), 3600u);
    QCOMPARE(row.value(QStringLiteral("mute")).toInt(), 1);
    QCOMPARE(row.value(QStringLiteral("is_group")).toInt(), 1);
    QCOMPARE(row.value(QStringLiteral("oldest_sync_msg_id")).toLongLong(), 0);
    QCOMPARE(row.value(QStringLiteral("name")).toString(), QStringLiteral("team's"));
    QCOMPARE(row.value(QStringLiteral("custom_name")).toString(), QStringLiteral("ours"));
    QCOMPARE(row.value(QStringLiteral("last_active")).toLongLong(), 1700000000123);
    QCOMPARE(row.value(QStringLiteral("newest_messages_event_id")).toULongLong(), Q_UINT64_C(9007199254740993));
    // Participants are never stored: empty blobs, not NULL.
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT typeof(users) || typeof(former_users) || length(users) "
                                                 "|| length(former_users) FROM chats"))
                 .toString(),
             QStringLiteral("blobblob00"));
    // The store reads back what it wrote.
    QCOMPARE(fixture.store()->getLastMessagesEventId(12), Q_UINT64_C(9007199254740993));
}

void TestChatRows::deleteChatDropsRowAndMessagesOnly()
{
    SQLiteManager *store = fixture.store();
    for (uint id : {4u, 5u}) {
        QSharedPointer<Chat> chat(new Chat, Utils::deleteLaterDeleter);
        chat->setId(id);
        store->addChat(chat->toChatRow());
        // The caller owns the returned object; deleting it leaves the stored row, as the count of
        // 1 for chat 5 shows.
        delete store->createNewMessage(id, "text", 1, 3, id * 10);
    }
    store->addGaps(4, 1, 9);

    store->deleteChat(4);
    // No chat has id 99: deleting an unknown id must leave the other rows alone.
    store->deleteChat(99);

    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM chats WHERE chat_id = 4")), 0);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE chat_id = 4")), 0);
    // Chat 5 is the control: its counts of 1 show that the deletion was limited to chat 4 and that
    // these queries work.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM chats WHERE chat_id = 5")), 1);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE chat_id = 5")), 1);
    // The gap recorded for id 4 outlives its chat.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM gaps WHERE contact_id = 4")), 1);
}

QTEST_GUILESS_MAIN(TestChatRows)
#include "tst_chatrows.moc"
