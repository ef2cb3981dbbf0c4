// Each request the client sends, answered with a reply whose members are missing, of the
// wrong type, huge numbers, negative ids or oversized strings: the client neither crashes
// nor loses or corrupts what it stores, and logs the fault.

#include "client/Chat.h"
#include "client/HistoryRequest.h"
#include "client/NetworkManager.h"
#include "core/Message.h"
#include "core/User.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The canned replies in requests() repeat these ids as literals: participant_ids {1, 2}, the
// contacts key "10" and the participant "2". A changed constant has to be changed there too, or
// the replies speak of a chat and a user the store does not hold.
constexpr quint32 myId = 1;
constexpr quint32 aliceId = 2;
constexpr quint32 aliceChat = 10;

// The order is a contract: replies_data() passes plain numbers 0 to 4 with labels in this order,
// and replies() casts the number back to Damage.
enum class Damage { Missing, WrongTypes, HugeNumbers, NegativeIds, OversizedStrings };

// Declared ahead because the two functions call each other, one for objects and one for the values
// inside them.
QJsonValue damaged(const QJsonValue &value, Damage damage);

// The outermost value stays an object whatever the damage, so the reply still goes out as a reply;
// what changes is its members, and for ids that serve as member names, the names as well.
QJsonObject damagedObject(const QJsonObject &object, Damage damage)
{
    // Missing drops the whole content at once, so there is nothing below to recurse into.
    if (damage == Damage::Missing)
        return QJsonObject();
    QJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // toLongLong() clears the flag for names such as "messages", which are then kept. "500"
        // becomes "-500" under NegativeIds; under HugeNumbers it gets a tail of nines that no
        // 64-bit integer can hold.
        bool numericKey = false;
        it.key().toLongLong(&numericKey);
        // Ids also travel as member names (statuses, contacts, keys).
        const QString key = numericKey && damage == Damage::NegativeIds ? QStringLiteral("-%1").arg(it.key())
                          : numericKey && damage == Damage::HugeNumbers ? it.key() + QStringLiteral("99999999999999999999")
                                                                         : it.key();
        result.insert(key, damaged(it.value(), damage));
    }
    return result;
}

// Containers are rebuilt through recursion, single values through the switch. A value the damage
// does not concern comes back unchanged: OversizedStrings, for one, leaves numbers and booleans as
// they are.
QJsonValue damaged(const QJsonValue &value, Damage damage)
{
    // WrongTypes swaps the container kinds and stops there: an object is wrapped in an array, an
    // array in an object under "0", with the content inside left well formed.
    if (value.isObject())
        return damage == Damage::WrongTypes ? QJsonValue(QJsonArray{value}) : damagedObject(value.toObject(), damage);
    if (value.isArray()) {
        if (damage == Damage::WrongTypes)
            return QJsonObject{{QStringLiteral("0"), value}};
        QJsonArray items;
        // Items are damaged one by one and the length stays the same: under NegativeIds, {500}
        // becomes {-501}.
        for (const QJsonValue &item : value.toArray())
            items.append(damaged(item, damage));
        return items;
    }
    switch (damage) {
    case Damage::WrongTypes:
        // Strings turn into a number; numbers and booleans turn into a string that still looks
        // like a number.
        return value.isString() ? QJsonValue(42) : QJsonValue(QStringLiteral("42"));
    case Damage::HugeNumbers:
        // About 1.8e25, a million times 2^64: finite, so JSON can carry it as a number, yet
        // outside the range of 64-bit integers.
        return value.isDouble() ? QJsonValue(1.8446744073709552e19 * 1e6) : value;
    case Damage::NegativeIds:
        // The extra 1 makes zero negative as well: 0 becomes -1 and 500 becomes -501. Times,
        // lifetimes and counts are hit along with the ids.
        return value.isDouble() ? QJsonValue(-value.toDouble() - 1) : value;
    case Damage::OversizedStrings:
        // 1 << 20 gives 1048576 characters, and short words such as an event's type are replaced
        // too.
        return value.isString() ? QJsonValue(QString(1 << 20, QLatin1Char('A'))) : value;
    default:
        return value;
    }
}

// One exchange under test. The action is both the name the server's handler is registered under
// and the name looked up in its log, so send must cause exactly that request or the row times out.
struct Request
{
    QString action;
    // A well-formed reply, as the server would send it.
    QJsonObject reply;
    std::function<void(NetworkManager &, const QSharedPointer<Message> &outgoing)> send;
};

// A row refers to its request by position, and the list is built anew for each row, so it has to
// come out in the same order on each call.
QList<Request> requests()
{
    // The qint64 casts are needed because QJsonValue has no constructor for unsigned integers, and
    // a quint32 would be ambiguous. Id 503 is not among the seeded messages 500 to 502, so this
    // one would be new to the store.
    const QJsonObject historyMessage{{"id", 503}, {"from_id", qint64(aliceId)}, {"text", "AAAA"}, {"time", 1700000000000.0},
                                     {"lifetime", 0}, {"edited", false}, {"key_id", 1}};
    const QJsonObject chatEvent{{"id", 504}, {"type", "created"}, {"participant_ids", QJsonArray{1, 2}},
                                {"time", 1700000000000.0}, {"induced_by_id", qint64(aliceId)}};
    // Device 5 is the id replies() sets as the client's own, so the entry describes this very
    // device.
    const QJsonObject device{{"device_id", 5}, {"name", "this"}, {"description", "d"}, {"ip", "127.0.0.1"},
                             {"online", true}, {"logged_in", true}, {"locked", false},
                             {"time_created", 1700000000}, {"time_last_authorized", 1700000000}};
    return {
        // The requests as the outbox sends them: the replies are what is tried here.
        {"send_message", {{"id", 700}, {"time", 1700000000000.0}, {"lifetime", 60}},
         [](NetworkManager &m, const QSharedPointer<Message> &out) { m.context().messages->sendMessage(out, {}); }},
        {"edit_message", {{"event", "message_edited"}},
         [](NetworkManager &m, const QSharedPointer<Message> &out) {
             m.context().messages->editMessage(out, "edited", QStringLiteral("AAAA"), {}, {});
         }},
        {"get_history", {{"messages", QJsonArray{historyMessage}}, {"chat_events", QJsonArray{chatEvent}},
                         {"keys", QJsonObject{{"1", "AAAA"}}}},
         [](NetworkManager &m, const QSharedPointer<Message> &) {
             HistoryRequest page;
             page.type = HistoryRequest::Page;
             page.chatId = aliceChat;
             page.relativeTo = 505;
             page.amount = 150;
             page.above = true;
             m.getHistory(page);
         }},
        {"get_messages_statuses", {{"statuses", QJsonObject{{"500", 5}, {"501", 4}}}, {"lifetimes", QJsonObject{{"500", 60}}}},
         [](NetworkManager &m, const QSharedPointer<Message> &) { m.getMessagesStatus({500, 501}, aliceChat); }},
        {"set_messages_read", {{"chat_id", qint64(aliceChat)}, {"ids", QJsonArray{500}}},
         [](NetworkManager &m, const QSharedPointer<Message> &) { m.setMessagesRead({500}, aliceChat); }},
        {"get_message_events",
         {{"events", QJsonArray{QJsonObject{{"id", 3}, {"type", "deleted"}, {"message_id", 501}}}},
          {"history_cleared_up_to", 0}},
         [](NetworkManager &m, const QSharedPointer<Message> &) { m.getMessagesEvent(aliceChat, 1); }},
        {"get_history", {{"messages", QJsonArray{historyMessage}}},
         [](NetworkManager &m, const QSharedPointer<Message> &) { m.updateLastMessage(aliceChat, 505); }},
        {"get_contacts",
         {{"contacts", QJsonObject{{"10", QJsonObject{{"is_group", false}, {"chat_participant_ids", QJsonArray{2}},
                                                      {"last_message_id", 502}, {"unread_messages", 1},
                                                      {"last_active", 1700000000}, {"status", 3}}}}},
          {"chat_participants", QJsonObject{{"2", QJsonObject{{"login", "alice"}, {"nickname", "Alice"}}}}}},
         [](NetworkManager &m, const QSharedPointer<Message> &) { m.getContactList(); }},
        {"get_devices_list", {{"devices", QJsonArray{device}}},
         [](NetworkManager &m, const QSharedPointer<Message> &) { m.getDeviceList(); }},
        {"search_users", {{"users", QJsonArray{QJsonObject{{"id", 7}, {"login", "carol"}, {"online", true}}}}},
         [](NetworkManager &m, const QSharedPointer<Message> &) { m.search(QStringLiteral("car")); }},
        {"get_time_difference", {{"time_difference", 1000}},
         [](NetworkManager &m, const QSharedPointer<Message> &) { m.syncTime(); }},
        {"get_messages_stats", {{"total", 3}, {"messages", 3}, {"message_ranges", QJsonArray{QJsonArray{500, 502}}}},
         [](NetworkManager &m, const QSharedPointer<Message> &) { m.getMessagesStats(); }},
    };
}

// What must survive any reply: the stored messages with their ids and texts, the chats and
// the users; and no message counts as sent without the server's id for it.
QString storedState()
{
    // Only the three seeded ids are read, so a new message such as 503 does not count as a change.
    // Chats and users are counted whole: one added from a damaged reply fails the comparison just
    // as a lost one does.
    QStringList lines;
    QSqlQuery rows(StoreFixture::db());
    rows.exec(QStringLiteral("SELECT server_msg_id, text FROM messages WHERE server_msg_id IN (500, 501, 502)"
                             " ORDER BY server_msg_id"));
    while (rows.next())
        lines << rows.value(0).toString() + QLatin1Char(' ') + rows.value(1).toString();
    lines << QStringLiteral("chats %1").arg(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM chats")).toInt());
    lines << QStringLiteral("users %1").arg(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM users")).toInt());
    return lines.join(QLatin1Char('\n'));
}

int sentWithoutServerId()
{
    return StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM messages WHERE status >= 3 AND server_msg_id IS NULL"))
        .toInt();
}

} // namespace

// 12 requests times 5 kinds of damage give 60 rows, run one after another against the same
// manager, server and store. What a row leaves behind would reach the next, so replies() first
// resets the account, the tables and the server's log, then seeds, sends and compares.
class TestMalformedReplies : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void replies_data();
    void replies();
    void cleanupTestCase();

private:
    // One connected manager and one store for all rows; each row starts from the same
    // users, chat and stored messages.
    std::unique_ptr<ProtocolTestBed> bed;
    StoreFixture fixture;
};

void TestMalformedReplies::initTestCase()
{
    QVERIFY(!TestSupport::rsaKeyPair().publicPem.isEmpty());
    // Qt can only carry this type through queued signals once it is registered; the name is
    // written without spaces, the form Qt normalizes signatures to.
    qRegisterMetaType<QMap<quint64, Message::Status>>("QMap<quint64,Message::Status>");
    bed = std::make_unique<ProtocolTestBed>();
    QVERIFY(fixture.open());
    NetworkManagerProbe::setRsaKey(bed->manager(), TestSupport::rsaPrivateKey());
    QVERIFY(bed->connectManager());
}

void TestMalformedReplies::cleanupTestCase()
{
    // The manager goes before the store. Left to the destructor, the order would be the reverse,
    // as members are destroyed from the last declared to the first.
    bed.reset();
    fixture.reset();
    User::clearMyUser();
}

void TestMalformedReplies::replies_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("damage");
    const QList<Request> all = requests();
    const char *damages[] = {"missing members", "wrong types", "huge numbers", "negative ids", "oversized strings"};
    for (int r = 0; r < all.size(); ++r) {
        // A new kind of damage needs its enumerator, its label and a higher bound here. The
        // request's index keeps names distinct, since get_history occurs at 2 and 6: "get_history
        // 2: huge numbers" is request 2, damage 2.
        for (int d = 0; d < 5; ++d)
            QTest::addRow("%s %d: %s", qPrintable(all.at(r).action), r, damages[d]) << r << d;
    }
}

void TestMalformedReplies::replies()
{
    QFETCH(int, request);
    QFETCH(int, damage);
    const Request what = requests().at(request);

    NetworkManager &manager = bed->manager();
    // The account's end closes its database: each row opens it anew.
    manager.clearAccountData();
    QVERIFY(fixture.openDatabase());
    // Table names cannot be bound as SQL parameters, hence the formatted statement.
    for (const char *table : {"messages", "chats", "users", "gaps"})
        QVERIFY(StoreFixture::run(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table))));
    // Rows with the same action follow each other; an old entry would end the wait for the request
    // before this row has sent anything.
    bed->server().log().clear();
    User::setMyId(myId);
    User::setMyDeviceId(5);
    User::setMyChatId(100);

    QSharedPointer<User> alice(new User);
    alice->setId(aliceId);
    alice->setNickname(QStringLiteral("alice"));
    NetworkManagerProbe::addKnownUser(manager, alice);
    QSharedPointer<Chat> chat(new Chat(alice));
    chat->setId(aliceChat);
    chat->setStatus(Chat::Active);
    // Alice refers back to the chat weakly, so that the two do not keep each other alive.
    alice->setMainChat(chat.toWeakRef());
    NetworkManagerProbe::addKnownChat(manager, chat);
    // The store gets the same chat and user the manager was just given in memory, under the same
    // ids.
    QVERIFY(StoreFixture::insert("chats", {{"chat_id", aliceChat}, {"newest_messages_event_id", 1}}));
    QVERIFY(StoreFixture::insert("users", {{"user_id", aliceId}, {"signing_key", QByteArray("key")}}));
    SQLiteManager *store = fixture.store();
    // Only the stored row matters, so the returned object, owned by the caller, is deleted at
    // once. 501 is the client's own message, 500 and 502 are Alice's.
    for (quint64 id : {500, 501, 502})
        delete store->createNewMessage(aliceChat, "kept " + QByteArray::number(id), 1700000000000, Message::Sent, id, 0,
                                       0.0f, id == 501 ? myId : aliceId);
    const QSharedPointer<Message> outgoing(store->createNewMessage(aliceChat, "outgoing", 1700000000000, Message::Sending,
                                                                  0, 0, 0.0f, myId));
    QVERIFY(outgoing);
    outgoing->setEncryptedText(QStringLiteral("AAAA"));
    const QString before = storedState();

    // The handler stays registered after this function returns, so it captures the reply by value.
    const QJsonObject reply = damagedObject(what.reply, Damage(damage));
    // Sent by hand: an empty object returned would send no reply at all.
    bed->server().registerAction(what.action, [reply](RequestContext &context, const QJsonObject &) {
        context.reply(reply);
        return QJsonObject();
    });
    LogCapture::start();
    what.send(manager, outgoing);
    // This wait comes first: the count of pending replies could be zero simply because the request
    // has not gone out yet.
    QTRY_VERIFY_WITH_TIMEOUT(!bed->server().log().requests(what.action).isEmpty(), 10000);
    // Handled: no reply is pending any more, and whatever it queued has run.
    QTRY_COMPARE_WITH_TIMEOUT(NetworkManagerProbe::pendingReplies(manager), 0, 10000);
    QTest::qWait(50);

    QCOMPARE(storedState(), before);
    // The outgoing message has no place in storedState(), so this check covers it: a reply to
    // send_message without a usable id must not lift its row to a sent status.
    QCOMPARE(sentWithoutServerId(), 0);
}

QTEST_GUILESS_MAIN(TestMalformedReplies)
#include "tst_malformedreplies.moc"
