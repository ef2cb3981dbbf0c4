// The stand-in server against the protocol the client follows: every reply and push carries
// the members the client reads, with the JSON types it reads them as (one table, request by
// request), and the behaviours a client relies on: the built-in service account, the account's
// message numbering, key announcements, the per-chat event log and the state kept across a
// restart.

#include "core/Crypto.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/tools/StandInPeer.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/MessageRegistry.h"
#include "tools/testserver/FaultControl.h"
#include "tools/testserver/FileStore.h"
#include "tools/testserver/ProtocolActions.h"
#include "tools/testserver/ServerClock.h"
#include "tools/testserver/ServiceAccount.h"
#include "tools/testserver/StickerSite.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The same 64 letters that StandInPeer::signUp() sends, so later sign-ins and passkey checks match
// the accounts made there. Change both together.
const QString passkey = QString(64, QLatin1Char('a'));
const QString newPasskey = QString(64, QLatin1Char('b'));
// The largest whole number below which a double holds every integer exactly, 2^53 - 1. JSON
// numbers are doubles here, so a larger one could be rounded on its way. As a message id it lies
// beyond every message of the tests, so reading history from it starts at the newest.
constexpr qint64 far = 9007199254740991;

using Account = TestSupport::SigningAccount;

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Only objects and arrays can be the root of a document. A plain number or string would come out
// as "[]", so callers wrap such values in an array first.
QString compact(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(value.isObject() ? QJsonDocument(value.toObject())
                                                            : QJsonDocument(value.toArray()))
                                 .toJson(QJsonDocument::Compact));
}

// An unknown type letter matches nothing, so a slip in the table fails its row instead of passing.
// "n?" also takes null, but not a missing member: that is reported before the type is looked at.
bool hasType(const QJsonValue &value, const QString &type)
{
    if (type == QLatin1String("s"))
        return value.isString();
    if (type == QLatin1String("n"))
        return value.isDouble();
    if (type == QLatin1String("b"))
        return value.isBool();
    if (type == QLatin1String("o"))
        return value.isObject();
    if (type == QLatin1String("a"))
        return value.isArray();
    if (type == QLatin1String("n?"))
        return value.isDouble() || value.isNull();
    return false;
}

// Why value does not hold path with type ("a/*/b:n": "*" is every member or element, of which
// there must be one); empty when it does.
QString mismatch(const QJsonValue &value, const QStringList &path, const QString &type, const QString &where)
{
    if (path.isEmpty())
        return hasType(value, type) ? QString() : QStringLiteral("%1 is %2, not of type %3").arg(where, compact(QJsonArray{value}), type);
    const QString step = path.first();
    const QStringList rest = path.mid(1);
    // Gathers the children that this step names: every child for "*", otherwise the one with that
    // key or index. A plain value has no children, so a path that goes on below it ends as
    // missing.
    QList<QPair<QString, QJsonValue>> next;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (step == QLatin1String("*")) {
            for (auto it = object.constBegin(); it != object.constEnd(); ++it)
                next.append({it.key(), it.value()});
        } else if (object.contains(step)) {
            next.append({step, object.value(step)});
        }
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i) {
            if (step == QLatin1String("*") || step == QString::number(i))
                next.append({QString::number(i), array.at(i)});
        }
    }
    if (next.isEmpty())
        return QStringLiteral("%1/%2 is missing").arg(where, step);
    // Depth first, and the first problem ends the search; one bad member gives one line, not one
    // for each element.
    for (const auto &item : qAsConst(next)) {
        const QString problem = mismatch(item.second, rest, type, where + QLatin1Char('/') + item.first);
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

// Every "path:type" of members in object; the problems found, one per line.
QString mismatches(const QJsonObject &object, const QString &event, const QStringList &members)
{
    QStringList problems;
    // An empty object is how StandInPeer reports a time-out, so this stands alone instead of a
    // list of missing members.
    if (object.isEmpty())
        return QStringLiteral("nothing came");
    if (object.value(QStringLiteral("event")).toString() != event)
        problems << QStringLiteral("\"event\" is %1, not %2").arg(object.value(QStringLiteral("event")).toString(), event);
    for (const QString &member : members) {
        const QString path = member.section(QLatin1Char(':'), 0, 0);
        const QString problem = mismatch(object, path.split(QLatin1Char('/')), member.section(QLatin1Char(':'), 1), event);
        if (!problem.isEmpty())
            problems << problem;
    }
    return problems.join(QLatin1Char('\n'));
}

// The members of the log-in replies ("sign_in", "authorize") the client reads.
QStringList loginMembers()
{
    // "session_key" is not listed, because only the sign-in row asks for it and adds it there;
    // authorizing starts from a session key the client already has.
    return {"user_id:n",   "device_id:n",  "nickname:s",          "time_difference:n", "new_devices_allowed:b",
            "pin_set:b",   "destruction_pin_set:b", "device_locale:s", "signing_key:s", "home_key:s",
            "client_message_id:n", "public_key_hash:s", "public_key_signed:b"};
}

} // namespace

// Works with two kinds of server. The conformance rows share one server that saves its state, with
// accounts and chats made once in initTestCase(); the rows build on each other and end with
// passkeys changed, a device deleted and Bob logged out. Most later cases start a server of their
// own, so they do not depend on that end state. Qt Test runs the slots in the order they are
// declared here.
class TestStandInProtocol : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void conformance_data();
    void conformance();

    void actionsOfAnAccountNeedASignIn();
    void serviceAccountIsBuiltIn();
    void serviceNotificationReadsAsTheClientReadsIt();
    void clientMessageIdsCountPerDevice();
    void keysAreAnnouncedToPeersAndOwnDevices();
    void editsAndDeletionsAreEvents();
    void eachDeviceKeepsItsChatKey();
    void historyLeavesOutWhatIsGone();
    void stateLastsAcrossRestarts();
    // Must stay last: it looks at what all the cases before it left on the shared server.
    void everyChangeOfTheCasesIsKept();

private:
    // The members of update_keys that give a device its key, signed with the account's key.
    static QJsonObject deviceKeys(const Account &account, const QByteArray &pem);
    StandInPeer &peer(const QString &name);

    // Keeps its state: every action of the cases is saved as it goes.
    QTemporaryDir serverState;
    // Declared after the state folder, so that on destruction the server goes before the folder it
    // writes to.
    std::unique_ptr<TestServer> server;
    StandInPeer alice;
    StandInPeer aliceSecond;
    StandInPeer bob;
    StandInPeer carol;
    Account aliceKey;
    Account bobKey;
    QByteArray pem;
    // These ids are filled in by initTestCase() and are already known when conformance_data()
    // builds its requests, since Qt Test calls a data function only after the set-up.
    qint64 aliceId = 0;
    qint64 bobId = 0;
    qint64 carolId = 0;
    qint64 aliceDevice = 0;
    qint64 secondDevice = 0;
    qint64 bobDevice = 0;
    QString aliceSession;
    qint64 chatId = 0;
    qint64 groupId = 0;
    qint64 carolChat = 0;
    qint64 message = 0;
};

QJsonObject TestStandInProtocol::deviceKeys(const Account &account, const QByteArray &pem)
{
    // The signature covers the exact bytes sent as "public_key". Rows that need a changed key
    // append a line break to the PEM, and because it passes through here the signature changes
    // with it.
    return QJsonObject{{"action", "update_keys"},
                       {"public_key", QString::fromUtf8(pem)},
                       {"public_key_signature", account.signBase64(pem)},
                       {"signing_key", account.hex()}};
}

StandInPeer &TestStandInProtocol::peer(const QString &name)
{
    // Any name not listed falls through to Alice's first device, so a misspelt name in a row would
    // run as "alice" without complaint.
    if (name == QLatin1String("alice2"))
        return aliceSecond;
    if (name == QLatin1String("bob"))
        return bob;
    if (name == QLatin1String("carol"))
        return carol;
    return alice;
}

// Two accounts with keys and a chat, Alice's second device, a group and Carol beside them.
void TestStandInProtocol::initTestCase()
{
    init_crypto();
    pem = TestSupport::rsaKeyPair().publicPem;
    QVERIFY(serverState.isValid());
    ServerOptions options;
    // The folder makes the server keep its state on disk, which is what the checks with
    // laggingStateRecords() look at.
    options.stateDir = serverState.path();
    server = StandInServer::start(options);
    QVERIFY(server);
    registerProtocolActions(*server);
    // Published before any request, because the sticker rows name pack 3 and demand at least one
    // sticker id in each pack.
    server->runInServerThread([this] {
        StickerSite::Pack pack;
        pack.id = 3;
        pack.titles = QJsonObject{{"en", "Cats"}};
        pack.stickerIds = {7, 8};
        server->state().part<StickerSite>().publishPack(pack);
    });
    for (StandInPeer *client : {&alice, &aliceSecond, &bob, &carol})
        QVERIFY(client->connectTo(server->port()));

    const QJsonObject aliceUp = alice.signUp("alice");
    aliceId = qint64(aliceUp.value("user_id").toDouble());
    aliceDevice = qint64(aliceUp.value("device_id").toDouble());
    aliceSession = aliceUp.value("session_key").toString();
    // Alice's first device registers as "g1"; the authorize and update_keys rows use the same guid
    // and so speak for the same device. The home key goes in only with this upload, as it belongs
    // to the account and not to one device.
    QJsonObject keys = deviceKeys(aliceKey, pem);
    keys.insert("home_key", QString(64, QLatin1Char('1')));
    keys.insert("guid", "g1");
    QCOMPARE(alice.request(keys).value("event").toString(), QStringLiteral("keys_updated"));
    const QJsonObject bobUp = bob.signUp("bob");
    bobId = qint64(bobUp.value("user_id").toDouble());
    bobDevice = qint64(bobUp.value("device_id").toDouble());
    keys = deviceKeys(bobKey, pem);
    keys.insert("home_key", QString(64, QLatin1Char('2')));
    QCOMPARE(bob.request(keys).value("event").toString(), QStringLiteral("keys_updated"));
    carolId = qint64(carol.signUp("carol").value("user_id").toDouble());
    // Carol borrows Bob's signing key. The rows only ask that her key members are there and are
    // strings: the contacts row demands at least one public key for every participant, so an
    // account without a device key would fail it.
    QCOMPARE(carol.request(deviceKeys(bobKey, pem)).value("event").toString(), QStringLiteral("keys_updated"));

    // Alice's second device: a sign-in with another guid, then its key.
    const QJsonObject signedIn = aliceSecond.request({{"action", "sign_in"}, {"protocol", 10}, {"login", "alice"},
                                                      {"passkey", passkey}, {"guid", "g2"}});
    // The sign-in does not create a device: an unknown guid gets 0, and the id comes with the key
    // upload that follows.
    QCOMPARE(signedIn.value("device_id").toInt(), 0);
    const QJsonObject second = aliceSecond.request(deviceKeys(aliceKey, pem));
    secondDevice = qint64(second.value("device_id").toDouble());
    QVERIFY(secondDevice != 0 && secondDevice != aliceDevice);

    // Alice's request opens the chat and Bob's answering request makes it active, so both are
    // needed before messages are sent. Carol's chat is deliberately left with Alice's side only,
    // for the row in which Carol adds Alice.
    chatId = qint64(alice.request({{"action", "add_contact"}, {"user_id", bobId}}).value("chat_id").toDouble());
    QCOMPARE(bob.request({{"action", "add_contact"}, {"user_id", aliceId}}).value("status").toString(), QStringLiteral("active"));
    groupId = qint64(alice.request({{"action", "create_group_chat"}, {"participant_ids", QJsonArray{bobId}}, {"name", "team"}})
                         .value("chat_id")
                         .toDouble());
    carolChat = qint64(alice.request({{"action", "add_contact"}, {"user_id", carolId}}).value("chat_id").toDouble());
    QVERIFY(chatId != 0 && groupId != 0 && carolChat != 0);

    // A message under a lifetime, with its chat event, for the rows that read messages.
    QVERIFY(alice.request({{"action", "set_messages_lifetime"}, {"chat_id", chatId}, {"messages_lifetime", 3600}})
                .contains("chat_event_id"));
    const QString wrap = base64(QByteArray(512, 'w'));
    // Sent after the lifetime was set, so the message carries one, which the statuses and history
    // rows read back as a number. It takes client message id 1 of this device, so the send_message
    // row goes on with 2.
    message = qint64(alice.request({{"action", "send_message"}, {"client_message_id", 1}, {"chat_id", chatId},
                                    {"text", base64(QByteArray(48, 'x'))},
                                    {"keys", QJsonObject{{QString::number(aliceDevice), wrap}, {QString::number(bobDevice), wrap}}}})
                           .value("id")
                           .toDouble());
    QVERIFY(message != 0);
}

void TestStandInProtocol::cleanupTestCase()
{
    // Destroys the server while the test object and its state folder still exist.
    server.reset();
}

// Qt Test calls this before every row of a table, not only once for each case. Each of the four
// clients waits until nothing has come for 30 ms, so a row costs about 120 ms before it starts.
void TestStandInProtocol::init()
{
    // Pushes of the cases before: a row checks only what its own request brings.
    for (StandInPeer *client : {&alice, &aliceSecond, &bob, &carol})
        client->drain(30);
}

// One row per request the client sends: the reply the client reads, and a push of the same
// change where another device or user reads it. Rows run in order on one set of accounts.
void TestStandInProtocol::conformance_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<QString>("pushTo");
    QTest::addColumn<QString>("pushEvent");
    QTest::addColumn<QStringList>("pushMembers");

    const QString text = base64(QByteArray(48, 'x'));
    const QString wrap = base64(QByteArray(512, 'w'));
    // One wrapped key for each of the three devices in the chat, filed under the device's id.
    // Bob's pushed message must then carry the entry of his own device as a plain "key" string.
    const QJsonObject keys{{QString::number(aliceDevice), wrap}, {QString::number(secondDevice), wrap},
                           {QString::number(bobDevice), wrap}};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QStringList messageSent{"chat_id:n", "id:n", "from_id:n", "text:s", "signature:s", "key:s",
                                  "time:n", "lifetime:n", "edited:b"};
    const QStringList none;
    // A row without pushTo checks the reply alone. Types are letters after a colon, as hasType()
    // reads them.
    const auto row = [](const char *name, const QString &who, const QJsonObject &request, const QString &event,
                        const QStringList &members, const QString &pushTo = QString(),
                        const QString &pushEvent = QString(), const QStringList &pushMembers = QStringList()) {
        QTest::newRow(name) << who << request << event << members << pushTo << pushEvent << pushMembers;
    };

    QStringList signInMembers = loginMembers();
    signInMembers << "session_key:s";
    row("sign_in", "alice2",
        {{"action", "sign_in"}, {"protocol", 10}, {"client_time", now}, {"login", "alice"}, {"passkey", passkey},
         {"platform", "macos"}, {"require_pin", true}, {"guid", "g2"}},
        "signed_in", signInMembers);
    row("authorize", "alice",
        {{"action", "authorize"}, {"protocol", 10}, {"platform", "macos"}, {"client_time", now},
         {"session_key", aliceSession}, {"guid", "g1"}},
        "authorized", loginMembers());
    row("check_login_availability", "carol", {{"action", "check_login_availability"}, {"login", "dave"}},
        "login_availability_checked", {"available:b"});
    row("update_keys", "alice", {{"action", "update_keys"}, {"guid", "g1"}, {"device_name", "desk"}},
        "keys_updated", {"device_id:n", "session_key:s"});
    // The added line break makes the key text differ from the one uploaded in the set-up, so it
    // counts as a new device key. Bob shares a chat with Alice and therefore hears of it.
    row("update_keys with a new device key", "alice2", deviceKeys(aliceKey, pem + "\n"),
        "keys_updated", {"device_id:n", "session_key:s"}, "bob", "device_updated",
        {"user_id:n", "device_id:n", "public_key:s", "public_key_signature:s", "ip:s", "time_created:n",
         "time_last_authorized:n"});
    row("get_time_difference", "alice", {{"action", "get_time_difference"}, {"client_time", now}}, "time_difference",
        {"time_difference:n"});
    // The change concerns Alice's account alone, so the push is looked for on her other device and
    // not at Bob's. The same holds for the contact name, muting, sticker and pin rows further
    // down.
    row("set_device_info", "alice",
        {{"action", "set_device_info"}, {"device_id", aliceDevice}, {"name", "desk"}, {"description", "OS: test"}},
        "device_info_set", {"device_id:n", "name:s", "description:s"}, "alice2", "device_info_set",
        {"device_id:n", "name:s", "description:s"});
    row("set_device_locale", "alice", {{"action", "set_device_locale"}, {"locale", "en"}}, "device_locale_set", none);
    row("set_messages_lifetime", "alice",
        {{"action", "set_messages_lifetime"}, {"chat_id", chatId}, {"messages_lifetime", 3600}}, "messages_lifetime_set",
        {"chat_id:n", "messages_lifetime:n?", "by_id:n", "chat_event_id:n"}, "bob", "messages_lifetime_set",
        {"chat_id:n", "messages_lifetime:n?", "by_id:n", "chat_event_id:n"});
    // The signature is made over the 48 raw bytes, while "text" carries them in base64.
    row("send_message", "alice",
        {{"action", "send_message"}, {"client_message_id", 2}, {"chat_id", chatId}, {"text", text},
         {"signature", base64(aliceKey.sign(QByteArray(48, 'x')))}, {"keys", keys}},
        "message_sent", {"id:n", "lifetime:n"}, "bob", "message_sent", messageSent);
    // Here the push goes back to the sender of the message: Bob reports the delivery, Alice learns
    // of it.
    row("set_messages_delivered", "bob", {{"action", "set_messages_delivered"}, {"ids", QJsonArray{message}}},
        "messages_delivered_set", none, "alice", "messages_delivered", {"chat_id:n", "ids/*:n"});
    // A "*" asks the same of every contact, so "chat_name", which is wanted of the group only,
    // gets a path of its own with the group's id filled in. The participants' members are asked of
    // Bob and Carol alike, which is why the set-up gave Carol a key.
    row("get_contacts", "alice",
        {{"action", "get_contacts"}, {"include_last_message_details", false},
         {"devices_hashes_include_signatures", true}, {"devices_hashes", QJsonObject()}},
        "contacts_got",
        {"contacts:o", "chat_participants:o", "contacts/*/is_group:b", "contacts/*/name:s",
         "contacts/*/last_message_id:n", "contacts/*/unread_messages:n", "contacts/*/last_active:n",
         "contacts/*/messages_lifetime:n", "contacts/*/last_message_event_id:n", "contacts/*/muted:b",
         "contacts/*/chat_participant_ids:a", "contacts/*/chat_former_participant_ids:a", "contacts/*/status:s",
         "contacts/*/removed:b", QStringLiteral("contacts/%1/chat_name:s").arg(groupId),
         "chat_participants/*/login:s", "chat_participants/*/nickname:s", "chat_participants/*/online:b",
         "chat_participants/*/signing_key:s", "chat_participants/*/allow_images:b",
         "chat_participants/*/public_keys/*:s", "chat_participants/*/public_key_signatures/*:s"});
    // "ca" has to find at least one user, and Carol's login begins with it; an empty list would
    // fail the paths with "*".
    row("search_users", "alice", {{"action", "search_users"}, {"query", "ca"}}, "users_found",
        {"users:a", "users/*/id:n", "users/*/login:s", "users/*/nickname:s", "users/*/online:b"});
    row("set_nickname", "bob", {{"action", "set_nickname"}, {"nickname", "Bobby"}}, "nickname_set",
        {"user_id:n", "nickname:s"}, "alice", "nickname_set", {"user_id:n", "nickname:s"});
    row("set_contact_name", "alice", {{"action", "set_contact_name"}, {"chat_id", chatId}, {"name", "B."}},
        "contact_name_set", {"chat_id:n", "name:s"}, "alice2", "contact_name_set", {"chat_id:n", "name:s"});
    row("mute_contact", "alice", {{"action", "mute_contact"}, {"chat_id", chatId}}, "contact_muted", {"chat_id:n"},
        "alice2", "contact_muted", {"chat_id:n"});
    row("unmute_contact", "alice", {{"action", "unmute_contact"}, {"chat_id", chatId}}, "contact_unmuted",
        {"chat_id:n"}, "alice2", "contact_unmuted", {"chat_id:n"});
    row("set_users_allowed_to_display_images_from", "alice",
        {{"action", "set_users_allowed_to_display_images_from"}, {"user_ids", QJsonArray{bobId}}},
        "users_allowed_to_display_images_from_set", {"user_ids:a"}, "alice2",
        "users_allowed_to_display_images_from_set", {"user_ids:a"});
    row("trust_user", "alice",
        {{"action", "trust_user"}, {"user_id", bobId}, {"trust_signature", base64(aliceKey.sign(QByteArray(32, 'k')))}},
        "user_trusted", {"user_id:n", "trust_signature:s"}, "alice2", "user_trusted", {"user_id:n", "trust_signature:s"});
    row("set_messages_read", "bob", {{"action", "set_messages_read"}, {"ids", QJsonArray{message}}}, "messages_read",
        {"chat_id:n", "ids:a", "by_id:n"}, "alice", "messages_read", {"chat_id:n", "ids:a", "by_id:n"});
    row("get_messages_statuses", "alice", {{"action", "get_messages_statuses"}, {"ids", QJsonArray{message}}},
        "messages_statuses", {"statuses:o", "lifetimes:o", "statuses/*:s", "lifetimes/*:n"});
    // Edits the message of the set-up, and has to come before the row that reads the event log,
    // which would otherwise find no event.
    row("edit_message", "alice",
        {{"action", "edit_message"}, {"chat_id", chatId}, {"id", message}, {"text", text},
         {"signature", base64(aliceKey.sign(QByteArray(48, 'x')))}},
        "message_edited", {"message_event_id:n"}, "bob", "message_edited",
        {"chat_id:n", "id:n", "text:s", "key:s", "message_event_id:n"});
    // "text" and "key" are asked of every event, so this row belongs between the edit and the
    // deletion: at this point the edit is the only entry in the chat's log.
    row("get_message_events", "bob",
        {{"action", "get_message_events"}, {"chat_id", chatId}, {"relative_to", 0}, {"position", "below"},
         {"amount", 300}, {"order", "older_first"}},
        "message_events_got",
        {"events:a", "events/*/id:n", "events/*/event:s", "events/*/message_id:n", "events/*/text:s", "events/*/key:s"});
    // Reads from the far end towards older messages. Every chat event is asked for
    // "messages_lifetime", which fits because the events of this chat so far are lifetime changes;
    // the group's events carry participants instead and have the next row.
    row("get_history", "bob",
        {{"action", "get_history"}, {"chat_id", chatId}, {"relative_to", far}, {"position", "above"},
         {"amount", 50}, {"order", "newer_first"}, {"put_keys_separately", true}, {"inclusive", true}},
        "history_got",
        {"keys:o", "messages:a", "chat_events:a", "keys/*:s", "messages/*/id:n", "messages/*/from_id:n",
         "messages/*/key_id:n", "messages/*/text:s", "messages/*/signature:s", "messages/*/time:n",
         "messages/*/lifetime:n", "messages/*/status:s", "messages/*/edited:b", "chat_events/*/id:n",
         "chat_events/*/type:s", "chat_events/*/messages_lifetime:n?", "chat_events/*/time:n",
         "chat_events/*/induced_by_id:n"});
    row("get_history of a group", "bob",
        {{"action", "get_history"}, {"chat_id", groupId}, {"relative_to", far}, {"position", "above"},
         {"amount", 50}, {"order", "newer_first"}, {"put_keys_separately", true}, {"inclusive", true}},
        "history_got",
        {"chat_events/*/id:n", "chat_events/*/type:s", "chat_events/*/participant_ids/*:n", "chat_events/*/time:n",
         "chat_events/*/induced_by_id:n"});
    row("get_messages_stats", "alice",
        {{"action", "get_messages_stats"},
         {"message_ranges", QJsonObject{{QString::number(chatId), QJsonArray{QJsonObject{{"start_id", 1}, {"end_id", 100}}}}}}},
        "messages_stats_got", {"total:n", "message_ranges:o", "message_ranges/*/*/messages:n"});
    row("get_stickers", "alice",
        {{"action", "get_stickers"}, {"ordered_sticker_ids", true}, {"if_updated_since", 0}, {"if_configured_since", 0}},
        "got_stickers",
        {"stickers:a", "last_updated:n", "last_configured:n", "stickers/*/pack_id:n", "stickers/*/enabled:b",
         "stickers/*/title:o", "stickers/*/sticker_ids/*:n"});
    row("configure_stickers", "alice", {{"action", "configure_stickers"}, {"enabled_pack_ids", QJsonArray{3}}},
        "stickers_configured", {"enabled_pack_ids/*:n", "time:n"}, "alice2", "stickers_configured",
        {"enabled_pack_ids/*:n", "time:n"});
    row("get_devices_list", "alice", {{"action", "get_devices_list"}}, "devices_list",
        {"devices:o", "devices/*/ip:s", "devices/*/name:s", "devices/*/description:s", "devices/*/online:b",
         "devices/*/logged_in:b", "devices/*/locked:b", "devices/*/time_created:n", "devices/*/time_last_authorized:n"});
    // Adds Carol to the group, and the next row takes her out again. The member who is removed
    // hears "contact_removed", since the chat is gone for her, while the one who removes her gets
    // "group_chat_participants_left".
    row("add_participants_to_group_chat", "alice",
        {{"action", "add_participants_to_group_chat"}, {"chat_id", groupId}, {"participant_ids", QJsonArray{carolId}}},
        "group_chat_participants_joined",
        {"chat_id:n", "chat_participant_ids/*:n", "chat_participants/*/login:s", "added_by_id:n", "chat_event_id:n"},
        "bob", "group_chat_participants_joined",
        {"chat_id:n", "chat_participant_ids/*:n", "chat_participants/*/login:s", "added_by_id:n", "chat_event_id:n"});
    row("remove_participants_from_group_chat", "alice",
        {{"action", "remove_participants_from_group_chat"}, {"chat_id", groupId}, {"participant_ids", QJsonArray{carolId}}},
        "group_chat_participants_left", {"chat_id:n", "chat_participant_ids/*:n", "removed_by_id:n", "chat_event_id:n"},
        "carol", "contact_removed", {"chat_id:n", "removed_by_id:n"});
    row("create_group_chat", "alice",
        {{"action", "create_group_chat"}, {"participant_ids", QJsonArray{bobId}}, {"name", "two"}}, "contact_added",
        {"chat_id:n", "is_group:b", "chat_name:s", "status:s", "removed:b", "chat_participant_ids/*:n",
         "chat_participants/*/signing_key:s", "added_by_id:n", "chat_event_id:n"},
        "bob", "contact_added",
        {"chat_id:n", "is_group:b", "chat_name:s", "status:s", "removed:b", "chat_participant_ids/*:n",
         "chat_participants/*/signing_key:s", "added_by_id:n", "chat_event_id:n"});
    // Carol answers the contact request Alice made in the set-up, and the following row removes
    // that same chat. Swapped, the removal would come before the contact was established.
    row("add_contact", "carol", {{"action", "add_contact"}, {"user_id", aliceId}}, "contact_added",
        {"chat_id:n", "is_group:b", "status:s", "removed:b", "messages_lifetime:n", "chat_participant_ids/*:n",
         "chat_participants/*/login:s", "chat_participants/*/public_keys:o"},
        "alice", "contact_added", {"chat_id:n", "is_group:b", "status:s", "removed:b", "chat_participant_ids/*:n"});
    row("remove_contact", "carol", {{"action", "remove_contact"}, {"chat_id", carolChat}}, "contact_removed",
        {"chat_id:n", "removed_by_id:n"}, "alice", "contact_removed", {"chat_id:n", "removed_by_id:n"});
    // Null switches the lifetime off, the case for which "messages_lifetime" is declared as "n?"
    // in the replies.
    row("set_messages_lifetime to none", "alice",
        {{"action", "set_messages_lifetime"}, {"chat_id", chatId}, {"messages_lifetime", QJsonValue::Null}},
        "messages_lifetime_set", {"chat_id:n", "messages_lifetime:n?", "by_id:n", "chat_event_id:n"});
    // Placed after every row that reads the set-up message: delivery, read marks, statuses, edit
    // and history all need it. Clearing the history comes later still.
    row("delete_messages", "alice", {{"action", "delete_messages"}, {"for_everyone", true}, {"ids", QJsonArray{message}}},
        "messages_deleted", {"chat_id:n", "ids/*:n", "message_event_id:n"}, "bob", "messages_deleted",
        {"chat_id:n", "ids/*:n", "message_event_id:n"});
    row("clear_history", "alice", {{"action", "clear_history"}, {"chat_id", chatId}, {"up_to_id", far}},
        "history_cleared", {"chat_id:n", "up_to_id:n", "message_event_id:n"}, "alice2", "history_cleared",
        {"chat_id:n", "up_to_id:n", "message_event_id:n"});
    // The pin rows go in pairs: both pins are set first, then the destruction pin is deleted
    // before the ordinary one. Alice's second device must still be signed in to hear of each.
    row("set_pin", "alice", {{"action", "set_pin"}, {"passkey", passkey}, {"pin", "1234"}}, "pin_set", none,
        "alice2", "pin_set");
    row("set_destruction_pin", "alice",
        {{"action", "set_destruction_pin"}, {"passkey", passkey}, {"destruction_pin", "9876"}},
        "destruction_pin_set", none, "alice2", "destruction_pin_set");
    row("delete_destruction_pin", "alice", {{"action", "delete_destruction_pin"}, {"passkey", passkey}},
        "destruction_pin_deleted", none, "alice2", "destruction_pin_deleted");
    row("delete_pin", "alice", {{"action", "delete_pin"}, {"passkey", passkey}}, "pin_deleted", none, "alice2",
        "pin_deleted");
    row("disallow_new_devices", "alice", {{"action", "disallow_new_devices"}, {"passkey", passkey}},
        "new_devices_disallowed", none, "alice2", "new_devices_disallowed");
    row("allow_new_devices", "alice", {{"action", "allow_new_devices"}}, "new_devices_allowed", none, "alice2",
        "new_devices_allowed");
    // Alice's account takes over Bob's key pair as its new signing key, and her device key is
    // signed again with it. The rows that sign with aliceKey therefore all stand above this one.
    row("update_keys with a new signing key", "alice",
        {{"action", "update_keys"}, {"signing_key", bobKey.hex()}, {"public_key_signature", bobKey.signBase64(pem)}},
        "keys_updated", {"device_id:n"}, "bob", "signing_key_updated", {"user_id:n", "signing_key:s"});
    // The last rows for the second device: unlock and log-out still reach it as pushes, so they
    // come first. After the log-out only replies are checked, and the deletion ends the device's
    // use.
    row("unlock_device", "alice", {{"action", "unlock_device"}, {"device_id", secondDevice}}, "device_unlocked",
        {"device_id:n"}, "alice2", "device_unlocked", {"device_id:n"});
    row("log_device_out", "alice", {{"action", "log_device_out"}, {"device_id", secondDevice}}, "device_logged_out",
        {"device_id:n"}, "alice2", "logged_out");
    row("lock_device", "alice", {{"action", "lock_device"}, {"device_id", secondDevice}, {"passkey", passkey}},
        "device_locked", {"device_id:n"});
    row("delete_device", "alice", {{"action", "delete_device"}, {"device_id", secondDevice}, {"passkey", passkey}},
        "device_deleted", {"device_id:n", "user_id:n"});
    // Comes after the rows that confirm themselves with the old passkey, which would be refused
    // once it has changed.
    row("change_passkey", "alice", {{"action", "change_passkey"}, {"old_passkey", passkey}, {"new_passkey", newPasskey}},
        "passkey_changed", none);
    // Logs Bob out last, since rows above it listen for pushes on his connection.
    row("log_out", "bob", {{"action", "log_out"}}, "logged_out", none);
}

void TestStandInProtocol::conformance()
{
    QFETCH(QString, who);
    QFETCH(QJsonObject, request);
    QFETCH(QString, event);
    QFETCH(QStringList, members);
    QFETCH(QString, pushTo);
    QFETCH(QString, pushEvent);
    QFETCH(QStringList, pushMembers);

    // The reply is awaited first; pushes arriving meanwhile on the same connection are kept by the
    // peer and can still be found below.
    const QJsonObject reply = peer(who).request(request);
    const QString replyProblems = mismatches(reply, event, members);
    QVERIFY2(replyProblems.isEmpty(), qPrintable(replyProblems + QStringLiteral("\nreply: ") + compact(reply)));
    // Whatever the request changed was saved before its reply.
    QCOMPARE(server->laggingStateRecords(), QStringList());
    if (pushTo.isEmpty())
        return;
    // pushed() passes over other events that came earlier, so a row may cause more pushes than the
    // one it names.
    const QJsonObject push = peer(pushTo).pushed(pushEvent);
    const QString pushProblems = mismatches(push, pushEvent, pushMembers);
    QVERIFY2(pushProblems.isEmpty(), qPrintable(pushProblems + QStringLiteral("\npush: ") + compact(push)));
}

// A connection nobody signed in on is told to renew its session by every action that works on
// an account, a wrapped handler included, and is served by those that need none.
void TestStandInProtocol::actionsOfAnAccountNeedASignIn()
{
    auto fresh = StandInServer::start();
    registerProtocolActions(*fresh);
    // Puts a fault handler around "get_contacts", so the loop below also shows that a wrapped
    // action still asks for a sign-in. It does not disturb the two requests made here: the first
    // is refused as not signed in, the last is answered normally.
    QVERIFY(FaultControl::dropAt(*fresh, QStringLiteral("get_contacts"), FaultControl::Phase::Before, 5));
    StandInPeer stranger;
    QVERIFY(stranger.connectTo(fresh->port()));
    const QStringList ofAnAccount{"update_keys", "get_contacts", "search_users", "set_nickname", "add_contact",
                                  "create_group_chat", "send_message", "set_messages_delivered", "delete_messages",
                                  "set_messages_lifetime", "set_pin", "change_passkey", "get_devices_list",
                                  "delete_device", "get_stickers", "configure_stickers"};
    for (const QString &action : ofAnAccount) {
        // The same few members go with every action, and for many of them the required ones are
        // missing. The expected type is still "irrelevant_request", so the sign-in is checked
        // before the content of the request.
        const QJsonObject reply = stranger.request({{"action", action}, {"chat_id", 2}, {"ids", QJsonArray{1}}});
        QVERIFY2(reply.value("type") == QLatin1String("invalid_request.irrelevant_request"), qPrintable(action + ": " + compact(reply)));
    }
    // The refusals leave the connection usable. Signing up also signs this connection in, which is
    // why "get_contacts", refused in the loop, succeeds at the end.
    QCOMPARE(stranger.request({{"action", "check_login_availability"}, {"login", "ivy"}}).value("available").toBool(), true);
    QCOMPARE(stranger.signUp("ivy").value("event").toString(), QStringLiteral("signed_up"));
    QCOMPARE(stranger.request({{"action", "get_contacts"}}).value("event").toString(), QStringLiteral("contacts_got"));
}

// User 1 is the service account from the start: the first sign-up is user 2, and nobody finds,
// adds or becomes the service account.
void TestStandInProtocol::serviceAccountIsBuiltIn()
{
    auto fresh = StandInServer::start();
    registerProtocolActions(*fresh);
    StandInPeer first;
    QVERIFY(first.connectTo(fresh->port()));
    // Signed up on a new server, so the number is exact: 1 is taken from the start and the first
    // person gets 2.
    QCOMPARE(first.signUp("first").value("user_id").toInt(), 2);
    // The login is refused at two doors with different types: signing up calls it malformed,
    // signing in calls it invalid.
    QCOMPARE(first.signUp(ServiceAccount::login()).value("type").toString(), QStringLiteral("malformed_request.login.invalid"));
    QCOMPARE(first.request({{"action", "sign_in"}, {"protocol", 10}, {"login", ServiceAccount::login()}, {"passkey", ""}, {"guid", "x"}})
                 .value("type")
                 .toString(),
             QStringLiteral("invalid_request.login.invalid"));
    // One query in small letters and one shorter with a capital, so that neither a longer match
    // nor a prefix brings the account up.
    for (const QString &query : {QStringLiteral("zelvo"), QStringLiteral("Zel")}) {
        const QJsonArray found = first.request({{"action", "search_users"}, {"query", query}}).value("users").toArray();
        QVERIFY2(found.isEmpty(), qPrintable(compact(found)));
    }
    QCOMPARE(first.request({{"action", "add_contact"}, {"user_id", 1}}).value("type").toString(),
             QStringLiteral("invalid_request.user_id.invalid"));
    QCOMPARE(first.request({{"action", "create_group_chat"}, {"participant_ids", QJsonArray{1}}}).value("type").toString(),
             QStringLiteral("invalid_request.participant_ids.invalid"));
}

// A service notification: the chat with user 1 comes as an active contact whose participant
// carries the server's service key; the message decrypts with this device's key and its
// signature checks under that key; nobody writes back.
void TestStandInProtocol::serviceNotificationReadsAsTheClientReadsIt()
{
    // Uses the shared server but a new user, so nothing here depends on how the conformance rows
    // left Alice and Bob. Dave uploads the common test PEM, whose private half rsaUnwrap() needs
    // further down to open the chat key.
    StandInPeer dave;
    QVERIFY(dave.connectTo(server->port()));
    const qint64 daveId = qint64(dave.signUp("dave").value("user_id").toDouble());
    Account daveKey;
    QCOMPARE(dave.request(deviceKeys(daveKey, pem)).value("event").toString(), QStringLiteral("keys_updated"));
    QString serviceKey;
    // The service's key is read from the server's own state, on its thread, so the pushed key is
    // compared with the source and not with another reply.
    server->runInServerThread([&] { serviceKey = server->state().part<ServiceAccount>().signingKey(); });

    const QJsonObject sent = dave.request({{"action", "test_service_notification"}, {"user_id", daveId}, {"text", "Welcome, Dave"}});
    QCOMPARE(sent.value("event").toString(), QStringLiteral("test_service_notification_sent"));
    // The order of these two waits matters. pushed() discards the pushes that came before the one
    // it looks for, so waiting for "message_sent" first would lose the contact.
    const QJsonObject added = dave.pushed("contact_added");
    QCOMPARE(added.value("status").toString(), QStringLiteral("active"));
    // The list names the other side only; Dave himself is not in it.
    QCOMPARE(added.value("chat_participant_ids").toArray(), QJsonArray{1});
    const QJsonObject service = added.value("chat_participants").toObject().value("1").toObject();
    QCOMPARE(service.value("signing_key").toString(), serviceKey);
    QCOMPARE(service.value("login").toString(), ServiceAccount::login());

    const QJsonObject message = dave.pushed("message_sent");
    QCOMPARE(message.value("from_id").toInt(), 1);
    QCOMPARE(message.value("chat_id"), sent.value("chat_id"));
    // The message is 16 bytes of initialization vector followed by the ciphertext. The signature
    // covers both together, while decrypt() gets the ciphertext from offset 16 and the vector
    // separately.
    const QByteArray wire = QByteArray::fromBase64(message.value("text").toString().toLatin1());
    QVERIFY(TestSupport::verifiesEd25519(message.value("signature").toString(), serviceKey, wire));
    const QByteArray chatKey = TestSupport::rsaUnwrap(QByteArray::fromBase64(message.value("key").toString().toLatin1()));
    QCOMPARE(chatKey.size(), 32);
    // As long as the whole message, so 16 bytes longer than the ciphertext; decrypt() returns how
    // many of them are text, and the comparison cuts there.
    QByteArray plain(wire.size(), '\0');
    const int length = decrypt(reinterpret_cast<const unsigned char *>(wire.constData()) + 16, wire.size() - 16,
                               reinterpret_cast<const unsigned char *>(chatKey.constData()),
                               reinterpret_cast<const unsigned char *>(wire.constData()),
                               reinterpret_cast<unsigned char *>(plain.data()), true);
    QCOMPARE(plain.left(length), QByteArray("Welcome, Dave"));

    // The chat stays the service's: a second notification comes in it, and Dave cannot write.
    const QJsonObject again = dave.request({{"action", "test_service_notification"}, {"user_id", daveId}, {"text", "Again"}});
    // An equal chat id shows that the second notification did not open another chat.
    QCOMPARE(again.value("chat_id"), sent.value("chat_id"));
    QCOMPARE(dave.request({{"action", "send_message"}, {"client_message_id", 1}, {"chat_id", sent.value("chat_id")}, {"text", base64(wire)}})
                 .value("type")
                 .toString(),
             QStringLiteral("invalid_request.chat_id.invalid"));
    // The service account cannot be sent a notification itself.
    QCOMPARE(dave.request({{"action", "test_service_notification"}, {"user_id", 1}, {"text", "x"}}).value("type").toString(),
             QStringLiteral("invalid_request.test_service_notification"));
}

// Client message ids count per device: "client_message_id" of the log-in replies is the
// highest the device sent, an id another device of the account used is taken, and a device's
// reset (a new store) restarts its numbering alone. Numbered per account (the test knob), any
// device's id is refused and the log-in gives the account's highest.
void TestStandInProtocol::clientMessageIdsCountPerDevice()
{
    auto fresh = StandInServer::start();
    registerProtocolActions(*fresh);
    StandInPeer one;
    StandInPeer two;
    QVERIFY(one.connectTo(fresh->port()) && two.connectTo(fresh->port()));
    const QJsonObject up = one.signUp("erin");
    QVERIFY(one.request({{"action", "update_keys"}, {"home_key", QString(64, QLatin1Char('3'))}, {"reset_client_message_id", true}})
                .contains("device_id"));
    // Erin adds herself, and a chat with oneself is active at once, with no second user to answer.
    // Both of her devices can send into it, which is all this case needs.
    QCOMPARE(one.request({{"action", "add_contact"}, {"user_id", up.value("user_id")}}).value("status").toString(),
             QStringLiteral("active"));
    // The account has this one contact, so the first entry of the object is the chat.
    const qint64 ownChat = qint64(one.request({{"action", "get_contacts"}}).value("contacts").toObject().constBegin()->toObject()
                                      .value("chat_id").toDouble());
    const auto send = [ownChat](StandInPeer &device, int id) {
        // Reduces a reply to one word: "taken" when the message got an id, otherwise the type of
        // the refusal. The lines below can so be read as a list of ids and outcomes.
        const QJsonObject reply =
            device.request({{"action", "send_message"}, {"client_message_id", id}, {"chat_id", ownChat}, {"text", "AAAA"}});
        return reply.contains("id") ? QStringLiteral("taken") : reply.value("type").toString();
    };
    const QString refused = QStringLiteral("invalid_request.message_already_sent");
    // Ids need not rise: 7 is accepted after 9 because this device has not used it. The highest
    // stays 9, which is what the log-in must report.
    for (const int id : {5, 9, 7})
        QCOMPARE(send(one, id), QStringLiteral("taken"));
    // The two requests ask for the same number from different sides: signIn speaks for the second
    // device, known by guid "new", and authorize for the first, known by its session.
    const QJsonObject signIn{{"action", "sign_in"}, {"protocol", 10}, {"login", "erin"}, {"passkey", passkey}, {"guid", "new"}};
    const QJsonObject authorize{{"action", "authorize"}, {"protocol", 10}, {"session_key", up.value("session_key")}, {"guid", ""}};
    // A device the account does not know yet has sent nothing.
    QCOMPARE(two.request(signIn).value("client_message_id").toInt(), 0);
    QVERIFY(two.request({{"action", "update_keys"}, {"public_key", "pem"}, {"reset_client_message_id", true}}).contains("device_id"));
    QCOMPARE(two.request(signIn).value("client_message_id").toInt(), 0);
    // The first device has already used 9, yet the second may: each has its own set. Sending it
    // again from the same device is refused.
    QCOMPARE(send(two, 9), QStringLiteral("taken"));
    QCOMPARE(send(two, 9), refused);
    QCOMPARE(send(two, 2), QStringLiteral("taken"));
    // 9 and not 2: the reply gives the highest id, not the latest one.
    QCOMPARE(two.request(signIn).value("client_message_id").toInt(), 9);
    QCOMPARE(send(one, 9), refused);
    QCOMPARE(send(one, 2), QStringLiteral("taken"));
    QCOMPARE(one.request(authorize).value("client_message_id").toInt(), 9);

    // The second device makes a new store: its numbering starts again, the first keeps its own.
    QVERIFY(two.request({{"action", "update_keys"}, {"public_key", "pem2"}, {"reset_client_message_id", true}}).contains("device_id"));
    // The reset forgets the second device's 9 and 2, so 9 is accepted anew. The first device is
    // still refused its 7.
    QCOMPARE(two.request(signIn).value("client_message_id").toInt(), 0);
    QCOMPARE(send(two, 9), QStringLiteral("taken"));
    QCOMPARE(send(one, 7), refused);
    QCOMPARE(one.request(authorize).value("client_message_id").toInt(), 9);

    // Numbered per account: an id any device used is refused, the log-in gives the highest.
    fresh->runInServerThread([&] { fresh->state().part<MessageRegistry>().setNumberedPerAccount(true); });
    // The second device never sent 5, the first did. With one set for the whole account that is
    // enough to refuse it.
    QCOMPARE(send(two, 5), refused);
    QCOMPARE(send(two, 12), QStringLiteral("taken"));
    // Asked from the first device, which itself got no further than 9; the 12 came from the other
    // one.
    QCOMPARE(one.request(authorize).value("client_message_id").toInt(), 12);
    QCOMPARE(send(one, 12), refused);
    // A key upload of a device does not lower it, a new account history key does.
    QVERIFY(two.request({{"action", "update_keys"}, {"public_key", "pem3"}, {"reset_client_message_id", true}}).contains("device_id"));
    // The same request brought the number down to 0 when counting was per device; now it stays at
    // 12.
    QCOMPARE(two.request(signIn).value("client_message_id").toInt(), 12);
    // Emptied directly in the server's state so that the home key uploaded next counts as a new
    // one. Together with the reset flag this starts the numbering of the whole account again, and
    // the log-in gives 0.
    fresh->runInServerThread([&] { fresh->state().part<AccountRegistry>().findByLogin("erin")->homeKey.clear(); });
    QVERIFY(two.request({{"action", "update_keys"}, {"home_key", QString(64, QLatin1Char('4'))}, {"reset_client_message_id", true}})
                .contains("device_id"));
    QCOMPARE(two.request(signIn).value("client_message_id").toInt(), 0);
    QCOMPARE(send(one, 1), QStringLiteral("taken"));
}

// A device key or signing key that changes reaches everyone who shares a chat with the
// account and the account's other devices, the signing key first; a stranger hears nothing.
void TestStandInProtocol::keysAreAnnouncedToPeersAndOwnDevices()
{
    auto fresh = StandInServer::start();
    registerProtocolActions(*fresh);
    StandInPeer ann;
    StandInPeer annSecond;
    StandInPeer ben;
    StandInPeer cid;
    for (StandInPeer *client : {&ann, &annSecond, &ben, &cid})
        QVERIFY(client->connectTo(fresh->port()));
    const qint64 annId = qint64(ann.signUp("ann").value("user_id").toDouble());
    // The reply is kept for its device id, which the expected order of events at the end needs.
    const QJsonObject annFirst = ann.request(deviceKeys(aliceKey, pem));
    const qint64 benId = qint64(ben.signUp("ben").value("user_id").toDouble());
    // Cid signs up but adds nobody, so he shares no chat with Ann and stands for the stranger.
    cid.signUp("cid");
    QVERIFY(ann.request({{"action", "add_contact"}, {"user_id", benId}}).contains("chat_id"));
    QVERIFY(ben.request({{"action", "add_contact"}, {"user_id", annId}}).contains("chat_id"));
    // Removes the pushes of the set-up, among them those about the new contacts, so that what is
    // heard from here on comes from the key changes.
    for (StandInPeer *client : {&ann, &ben, &cid})
        client->drain(50);

    // A new device of Ann's signs in and uploads its key.
    QCOMPARE(annSecond.request({{"action", "sign_in"}, {"protocol", 10}, {"login", "ann"}, {"passkey", passkey}, {"guid", "g2"}})
                 .value("device_id")
                 .toInt(),
             0);
    // A different text from the first device's PEM, so the pushes show which device's key they
    // carry and each signature fits only its own key.
    const QByteArray secondPem = pem + "\n";
    const qint64 second = qint64(annSecond.request(deviceKeys(aliceKey, secondPem)).value("device_id").toDouble());
    const QJsonObject device = ben.pushed("device_updated");
    QCOMPARE(qint64(device.value("user_id").toDouble()), annId);
    QCOMPARE(qint64(device.value("device_id").toDouble()), second);
    QCOMPARE(device.value("public_key").toString(), QString::fromUtf8(secondPem));
    QVERIFY(TestSupport::verifiesEd25519(device.value("public_key_signature").toString(), aliceKey.hex(), secondPem));
    // Ann's first device hears of her second one too, not only the people she talks to.
    QCOMPARE(qint64(ann.pushed("device_updated").value("device_id").toDouble()), second);
    QVERIFY(!cid.receives("device_updated"));
    // Empties the second device's list, so that below it holds only what the new signing key
    // brings.
    annSecond.drain(50);

    // Ann's password changes: the new signing key, then each device key signed with it.
    Account renewed;
    // "public_key_signature" is for the device that sends the request, while
    // "public_key_signatures" maps the ids of the account's other devices to theirs. Every device
    // key must be signed again, as the old signatures do not check under the new key.
    QVERIFY(ann.request({{"action", "update_keys"}, {"signing_key", renewed.hex()},
                         {"public_key_signature", renewed.signBase64(pem)},
                         {"public_key_signatures", QJsonObject{{QString::number(second), renewed.signBase64(secondPem)}}}})
                .contains("device_id"));
    const QString first = annFirst.value("device_id").toVariant().toString();
    // The signing key has to come first: a client that got a device key before it would check the
    // signature with the old key and fail.
    const QStringList expected{"signing_key_updated", "device_updated " + first,
                               "device_updated " + QString::number(second)};
    for (StandInPeer *client : {&ben, &annSecond}) {
        const QList<QJsonObject> heard = client->drain(500);
        QStringList events;
        for (const QJsonObject &event : heard) {
            // An event without "device_id" gives an empty string here and is listed by its name
            // alone; the others become, for example, "device_updated 4".
            const QString id = event.value("device_id").toVariant().toString();
            events << (id.isEmpty() ? event.value("event").toString() : event.value("event").toString() + QLatin1Char(' ') + id);
            if (event.value("event") == QLatin1String("device_updated")) {
                const QByteArray signedPem = event.value("public_key").toString().toUtf8();
                QVERIFY(TestSupport::verifiesEd25519(event.value("public_key_signature").toString(), renewed.hex(), signedPem));
            }
        }
        QCOMPARE(events, expected);
        // Taking the first entry needs no check of its own: the comparison above has already ended
        // the case if the list was empty.
        QCOMPARE(heard.first().value("signing_key").toString(), renewed.hex());
    }
    QVERIFY(!cid.receives("signing_key_updated"));
}

// Edits and deletions for everyone are numbered in the chat's event log: what the reply and
// the pushes announce is what "get_message_events" serves a device that was away.
void TestStandInProtocol::editsAndDeletionsAreEvents()
{
    auto fresh = StandInServer::start();
    registerProtocolActions(*fresh);
    StandInPeer frank;
    QVERIFY(frank.connectTo(fresh->port()));
    const QJsonObject up = frank.signUp("frank");
    // A chat with oneself is enough, since numbering and the event log belong to the chat and not
    // to the people in it.
    QVERIFY(frank.request({{"action", "add_contact"}, {"user_id", up.value("user_id")}}).contains("chat_id"));
    const QJsonObject contact = frank.request({{"action", "get_contacts"}}).value("contacts").toObject().constBegin()->toObject();
    const QJsonValue chat = contact.value("chat_id");
    const QString text = base64(QByteArray(32, 't'));
    QList<qint64> ids;
    for (int i = 1; i <= 3; ++i) {
        // The wrapped key is filed under device "0", and this device is given the same text back
        // as "key" when it reads the event log below.
        ids << qint64(frank.request({{"action", "send_message"}, {"client_message_id", i}, {"chat_id", chat}, {"text", text},
                                     {"keys", QJsonObject{{"0", base64("wrap")}}}})
                          .value("id")
                          .toDouble());
    }
    // 48 bytes where the message had 32, so the log can only show the new text if the edit was
    // stored.
    const QString edited = base64(QByteArray(48, 'e'));
    const qint64 editEvent = qint64(frank.request({{"action", "edit_message"}, {"chat_id", chat}, {"id", ids.at(0)}, {"text", edited}})
                                        .value("message_event_id")
                                        .toDouble());
    const qint64 deleteEvent = qint64(frank.request({{"action", "delete_messages"}, {"for_everyone", true}, {"ids", QJsonArray{ids.at(1)}}})
                                          .value("message_event_id")
                                          .toDouble());
    // Deleted for oneself only: no change to the chat, so no new event.
    const qint64 hiddenEvent = qint64(frank.request({{"action", "delete_messages"}, {"for_everyone", false}, {"ids", QJsonArray{ids.at(2)}}})
                                          .value("message_event_id")
                                          .toDouble());
    // The edit is event 1 and the deletion for everyone event 2. Hiding the third message creates
    // nothing, so its reply repeats the chat's last number, 2.
    QCOMPARE(QList<qint64>({editEvent, deleteEvent, hiddenEvent}), QList<qint64>({1, 2, 2}));

    // Everything after event 0, oldest first: what a device that has seen none of the events would
    // ask for.
    const QJsonArray events = frank.request({{"action", "get_message_events"}, {"chat_id", chat}, {"relative_to", 0},
                                             {"position", "below"}, {"amount", 300}, {"order", "older_first"}})
                                  .value("events")
                                  .toArray();
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0).toObject().value("event").toString(), QStringLiteral("edited"));
    QCOMPARE(events.at(0).toObject().value("message_id").toDouble(), double(ids.at(0)));
    QCOMPARE(events.at(0).toObject().value("text").toString(), edited);
    // The edit was sent without "keys", so it goes under the key that came with the messages.
    QCOMPARE(events.at(0).toObject().value("key").toString(), base64("wrap"));
    QCOMPARE(events.at(1).toObject().value("event").toString(), QStringLiteral("deleted"));
    QCOMPARE(events.at(1).toObject().value("message_id").toDouble(), double(ids.at(1)));
    const QJsonObject listed = frank.request({{"action", "get_contacts"}}).value("contacts").toObject().constBegin()->toObject();
    // The contact list gives the same last number, from which a client can tell whether it has
    // missed an event.
    QCOMPARE(listed.value("last_message_event_id").toInt(), 2);
}

// Each device of an account keeps a chat key of its own: a message or an edit without "keys"
// goes under the key its device sent last, whatever another device of the account sent since,
// live and in the history.
void TestStandInProtocol::eachDeviceKeepsItsChatKey()
{
    auto fresh = StandInServer::start();
    registerProtocolActions(*fresh);
    StandInPeer kim;
    StandInPeer kimSecond;
    StandInPeer lee;
    for (StandInPeer *client : {&kim, &kimSecond, &lee})
        QVERIFY(client->connectTo(fresh->port()));
    const QJsonValue kimId = kim.signUp("kim").value("user_id");
    QVERIFY(kim.request(deviceKeys(aliceKey, pem)).contains("device_id"));
    const QJsonValue leeId = lee.signUp("lee").value("user_id");
    const QString leeDevice = lee.request(deviceKeys(bobKey, pem)).value("device_id").toVariant().toString();
    QCOMPARE(kimSecond.request({{"action", "sign_in"}, {"protocol", 10}, {"login", "kim"}, {"passkey", passkey}, {"guid", "g2"}})
                 .value("event").toString(),
             QStringLiteral("signed_in"));
    // The extra line break gives the second device a key text of its own, apart from the first
    // device's.
    QVERIFY(kimSecond.request(deviceKeys(aliceKey, pem + "\n")).contains("device_id"));
    const QJsonValue chat = kim.request({{"action", "add_contact"}, {"user_id", leeId}}).value("chat_id");
    QCOMPARE(lee.request({{"action", "add_contact"}, {"user_id", kimId}}).value("status").toString(), QStringLiteral("active"));
    const QString text = base64(QByteArray(32, 't'));
    const QString firstWrap = base64(QByteArray(512, '1'));
    const QString secondWrap = base64(QByteArray(512, '2'));
    // An empty wrap leaves "keys" out of the request altogether, which is what makes the server
    // fall back on the device's last key. When present, it names Lee's device alone, as only he
    // reads the result.
    const auto send = [&](StandInPeer &device, int clientId, const QString &wrap) {
        QJsonObject request{{"action", "send_message"}, {"client_message_id", clientId}, {"chat_id", chat}, {"text", text}};
        if (!wrap.isEmpty())
            request.insert("keys", QJsonObject{{leeDevice, wrap}});
        return qint64(device.request(request).value("id").toDouble());
    };
    const qint64 first = send(kim, 1, firstWrap);
    const qint64 second = send(kimSecond, 2, secondWrap);
    // The telling step: the last key seen in the chat is the second device's, but this message
    // comes from the first device and must go under firstWrap again.
    const qint64 third = send(kim, 3, QString());
    QVERIFY(first && second && third);
    // Lee's pushes come in the order of sending, so the loop reads one for each of the three
    // messages.
    for (const QString &wrap : {firstWrap, secondWrap, firstWrap})
        QCOMPARE(lee.pushed("message_sent").value("key").toString(), wrap);
    // Each device edits the message it sent itself, again without keys. Kim's first device goes
    // first although the other device's key is the more recent, so mixing them up would show.
    for (StandInPeer *device : {&kim, &kimSecond}) {
        const qint64 id = device == &kim ? first : second;
        QVERIFY(device->request({{"action", "edit_message"}, {"chat_id", chat}, {"id", id}, {"text", text}})
                    .contains("message_event_id"));
        QCOMPARE(lee.pushed("message_edited").value("key").toString(), device == &kim ? firstWrap : secondWrap);
    }
    const QJsonObject page = lee.request({{"action", "get_history"}, {"chat_id", chat}, {"relative_to", far}, {"position", "above"},
                                          {"amount", 10}, {"put_keys_separately", true}, {"inclusive", true}});
    QMap<qint64, QString> wraps;
    // With "put_keys_separately" a message holds only a "key_id", and the wrapped key is found
    // under it in "keys". The loop joins the two again, giving one wrap for each message id.
    for (const QJsonValue message : page.value("messages").toArray()) {
        const QString keyId = message.toObject().value("key_id").toVariant().toString();
        wraps.insert(qint64(message.toObject().value("id").toDouble()), page.value("keys").toObject().value(keyId).toString());
    }
    // The history must agree with the live pushes: first and third under one key, second under the
    // other.
    QCOMPARE(wraps, (QMap<qint64, QString>{{first, firstWrap}, {second, secondWrap}, {third, firstWrap}}));
}

// A message deleted for oneself is gone from one's own history alone, one whose lifetime ran
// out from everyone's: "get_history" leaves them out, and they take no place of the amount;
// "get_messages_stats" does not count them.
void TestStandInProtocol::historyLeavesOutWhatIsGone()
{
    auto fresh = StandInServer::start();
    registerProtocolActions(*fresh);
    StandInPeer ivy;
    StandInPeer jon;
    QVERIFY(ivy.connectTo(fresh->port()) && jon.connectTo(fresh->port()));
    const QJsonValue ivyId = ivy.signUp("ivy").value("user_id");
    const QJsonValue jonId = jon.signUp("jon").value("user_id");
    const QJsonValue chat = ivy.request({{"action", "add_contact"}, {"user_id", jonId}}).value("chat_id");
    QCOMPARE(jon.request({{"action", "add_contact"}, {"user_id", ivyId}}).value("status").toString(), QStringLiteral("active"));
    // Jon is the sender of every message, which makes Ivy the reader whose deletion hides and
    // whose reading starts the lifetime.
    const auto send = [&](int clientId) {
        return qint64(jon.request({{"action", "send_message"}, {"client_message_id", clientId}, {"chat_id", chat},
                                   {"text", base64(QByteArray(32, 't'))}, {"keys", QJsonObject{{"0", base64("wrap")}}}})
                          .value("id")
                          .toDouble());
    };
    const qint64 first = send(1);
    const qint64 hidden = send(2);
    // Set between the second and third message, so only the third falls under the 60 seconds. The
    // first two stay, whatever the clock says.
    QVERIFY(ivy.request({{"action", "set_messages_lifetime"}, {"chat_id", chat}, {"messages_lifetime", 60}})
                .contains("chat_event_id"));
    const qint64 shortLived = send(3);
    // The lifetime counts from the reading, not from the sending.
    QCOMPARE(ivy.request({{"action", "set_messages_read"}, {"ids", QJsonArray{shortLived}}}).value("event").toString(),
             QStringLiteral("messages_read"));
    QCOMPARE(ivy.request({{"action", "delete_messages"}, {"for_everyone", false}, {"ids", QJsonArray{hidden}}})
                 .value("event")
                 .toString(),
             QStringLiteral("messages_deleted"));

    // Returns only the ids of messages, newest first. Chat events also use up places of amount but
    // arrive in a list of their own, so the result can be shorter than amount even when more is
    // there.
    const auto history = [&](StandInPeer &reader, int amount) {
        QList<qint64> ids;
        const QJsonObject page = reader.request({{"action", "get_history"}, {"chat_id", chat}, {"relative_to", far},
                                                 {"position", "above"}, {"amount", amount},
                                                 {"put_keys_separately", true}, {"inclusive", true}});
        for (const QJsonValue message : page.value("messages").toArray())
            ids << qint64(message.toObject().value("id").toDouble());
        return ids;
    };
    // Empty ranges are enough to get the total over all chats.
    const auto total = [&](StandInPeer &reader) {
        return reader.request({{"action", "get_messages_stats"}, {"message_ranges", QJsonObject()}}).value("total").toInt();
    };
    // Three places: the short-lived message, the lifetime's chat event and the first message.
    QCOMPARE(history(ivy, 3), (QList<qint64>{shortLived, first}));
    // Jon still has the message that Ivy deleted for herself.
    QCOMPARE(history(jon, 10), (QList<qint64>{shortLived, hidden, first}));
    // Totals are compared with each other and with their later values, not with fixed numbers: Ivy
    // counts one fewer, the one she hid.
    const int ivyTotal = total(ivy);
    const int jonTotal = total(jon);
    QCOMPARE(jonTotal - ivyTotal, 1);

    // A minute after the read the short-lived message is over, for its reader and its sender.
    fresh->runInServerThread([&] { fresh->state().part<ServerClock>().skewMs = 61 * 1000; });
    // The server's clock is now 61 seconds ahead, just past the lifetime of 60, so no real waiting
    // is needed. For Ivy both the hidden and the expired message are gone; for Jon only the
    // expired one.
    QCOMPARE(history(ivy, 10), (QList<qint64>{first}));
    QCOMPARE(history(jon, 10), (QList<qint64>{hidden, first}));
    // Each total drops by exactly one, so the hidden message is not taken off Ivy's a second time.
    QCOMPARE(total(ivy), ivyTotal - 1);
    QCOMPARE(total(jon), jonTotal - 1);
}

// With a state folder, a stopped server comes back on its port knowing every account, session,
// chat, message, event, file and sticker pack, and its ids go on where they were.
void TestStandInProtocol::stateLastsAcrossRestarts()
{
    QTemporaryDir folder;
    ServerOptions options;
    options.stateDir = folder.path();
    auto first = StandInServer::start(options);
    registerProtocolActions(*first);
    // Remembered from the first server, as the second is started with the same options and must
    // come up on the same port by itself.
    const quint16 port = first->port();
    StandInPeer gina;
    QVERIFY(gina.connectTo(port));
    const QJsonObject up = gina.signUp("gina");
    QVERIFY(gina.request({{"action", "update_keys"}, {"home_key", QString(64, QLatin1Char('5'))}}).contains("device_id"));
    QVERIFY(gina.request({{"action", "add_contact"}, {"user_id", up.value("user_id")}}).contains("chat_id"));
    const QJsonValue chat = gina.request({{"action", "get_contacts"}}).value("contacts").toObject().constBegin()->toObject().value("chat_id");
    const QString text = base64(QByteArray(32, 't'));
    // Client message id 4 and not 1, so that a numbering started afresh could not pass for one
    // that was kept.
    const QJsonValue id = gina.request({{"action", "send_message"}, {"client_message_id", 4}, {"chat_id", chat}, {"text", text},
                                        {"keys", QJsonObject{{"0", base64("wrap")}}}})
                              .value("id");
    // Sent for the entry it leaves in the chat's event log, which is counted after the restart.
    QVERIFY(gina.request({{"action", "edit_message"}, {"chat_id", chat}, {"id", id}, {"text", text}}).contains("message_event_id"));
    first->runInServerThread([&] {
        first->state().part<FileStore>().setData("file1", "bytes of a file");
        StickerSite::Pack pack;
        pack.id = 5;
        pack.stickerIds = {1};
        pack.icon = "icon";
        first->state().part<StickerSite>().publishPack(pack);
    });
    // The first server has to be gone before the second one starts, as both use the same folder
    // and port. Gina's connection ends with it, so a new peer takes over below.
    first.reset();

    auto second = StandInServer::start(options);
    registerProtocolActions(*second);
    QCOMPARE(second->port(), port);
    StandInPeer back;
    QVERIFY(back.connectTo(port));
    // Uses the session key given out before the restart; no passkey is sent, so the session itself
    // must have been kept.
    const QJsonObject resumed = back.request({{"action", "authorize"}, {"protocol", 10}, {"session_key", up.value("session_key")}, {"guid", ""}});
    QCOMPARE(resumed.value("event").toString(), QStringLiteral("authorized"));
    QCOMPARE(resumed.value("home_key").toString(), QString(64, QLatin1Char('5')));
    QCOMPARE(resumed.value("client_message_id").toInt(), 4);
    const QJsonObject history = back.request({{"action", "get_history"}, {"chat_id", chat}, {"relative_to", far}, {"position", "above"},
                                              {"amount", 10}, {"put_keys_separately", true}, {"inclusive", true}});
    QCOMPARE(history.value("messages").toArray().size(), 1);
    // The message has the same id as before, and its key is still found through "key_id" in the
    // line after.
    QCOMPARE(history.value("messages").toArray().first().toObject().value("id"), id);
    QCOMPARE(history.value("keys").toObject().value(history.value("messages").toArray().first().toObject().value("key_id").toVariant().toString()).toString(),
             base64("wrap"));
    const QJsonArray events = back.request({{"action", "get_message_events"}, {"chat_id", chat}, {"relative_to", 0},
                                            {"position", "below"}, {"amount", 300}})
                                  .value("events")
                                  .toArray();
    QCOMPARE(events.size(), 1);
    second->runInServerThread([&] {
        // A failed check in here leaves only this function and not the test case, which is still
        // marked as failed.
        QCOMPARE(second->state().part<FileStore>().data("file1"), QByteArray("bytes of a file"));
        QVERIFY(second->state().part<StickerSite>().pack(5));
        QCOMPARE(second->state().part<StickerSite>().pack(5)->icon, QByteArray("icon"));
    });
    // The id sent before the restart is still known as used by this device.
    QCOMPARE(back.request({{"action", "send_message"}, {"client_message_id", 4}, {"chat_id", chat}, {"text", text}}).value("type").toString(),
             QStringLiteral("invalid_request.message_already_sent"));
    // User ids go on as well: Gina was the first to sign up and got 2, so the next is 3 and not 2
    // again.
    QCOMPARE(back.signUp("hugo").value("user_id").toInt(), up.value("user_id").toInt() + 1);
}

// What the requests of all the cases above changed on the kept server, each record a part
// touched, is in its state file as it is in memory.
void TestStandInProtocol::everyChangeOfTheCasesIsKept()
{
    // An empty list means that no record in memory is ahead of the file. The conformance rows ask
    // this after each reply; here it also takes in the service notifications, which ran on the
    // same server afterwards.
    QCOMPARE(server->laggingStateRecords(), QStringList());
}

QTEST_GUILESS_MAIN(TestStandInProtocol)
#include "tst_standinprotocol.moc"
