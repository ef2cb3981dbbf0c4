/*
 * Feeds server messages about contacts, groups, participants and keys to a NetworkManager and
 * checks what becomes of them in memory, in its signals and in the SQLite tables. Many tests skip
 * the network and hand JSON to the message handlers through the probe; others connect the manager
 * to a test server, and one of these adds a second client. The own account is static state in
 * User, so init sets it together with a new bed and an open store, and cleanup undoes all of that.
 * A test may therefore rely on nothing left by the one before it, except the signing account,
 * which lives as long as the test object.
 */
#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/Ed25519.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TlsKit.h"
#include "tests/tools/WsTestClient.h"
#include "tests/testsupport/StandInServer.h"
#include "tools/testserver/ServiceAccount.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <sodium.h>

#include <memory>

namespace {

using Probe = NetworkManagerProbe;

// The own user id that init installs. The ids of other users in the tests differ from it, so a
// handler that finds 7 in a message must take it as the own account.
constexpr uint myId = 7;

using Account = TestSupport::SigningAccount;

// Takes qint64 because QJsonValue has no constructor for unsigned types; an id given as uint would
// be ambiguous there.
QJsonArray ids(std::initializer_list<qint64> list)
{
    QJsonArray array;
    for (qint64 id : list)
        array.append(id);
    return array;
}

// Builds the smallest message that onContactAdded is given. It has no participant ids, no event id
// and no name, so a test that depends on one of them must insert it.
QJsonObject contact(uint chatId, const QString &status, bool removed = false, bool group = false)
{
    return QJsonObject{{"chat_id", qint64(chatId)}, {"status", status}, {"removed", removed}, {"is_group", group}};
}

// The stored text of the message with this server id; empty when there is none.
QString storedText(quint64 serverId)
{
    // The text column holds the UTF-8 text as Base64, so it has to be decoded before it can be
    // compared with a readable event text.
    return QString::fromUtf8(QByteArray::fromBase64(
        StoreFixture::scalar(QStringLiteral("SELECT text FROM messages WHERE server_msg_id = %1").arg(serverId))
            .toByteArray()));
}

// Reads a single integer column too, such as a status, not just a COUNT. A query without a row
// gives 0, which is worth knowing when 0 is the expected value.
int storedCount(const QString &sql)
{
    return StoreFixture::scalar(sql).toInt();
}

// Both sign-ups in twoClientsBecomeContacts send this value; the two accounts differ by login
// alone.
const QString passkey = QString(64, QLatin1Char('c'));

} // namespace

// Qt Test runs the private slots in the order they are declared, with init before and cleanup
// after each test or data row. A slot ending in _data fills the table for the slot of the same
// name and isn't run as a test itself.
class TestContacts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void eventText();
    void statusMap_data();
    void statusMap();
    void groupEventTexts();
    void removal_data();
    void removal();
    void chatWithOneself();
    void participantsJoinAndLeave();
    void ed25519ExactSizes_data();
    void ed25519ExactSizes();
    void participantEntries();
    void participantTrust_data();
    void participantTrust();
    void participantDeviceKeys();
    void serviceAccountIsTrustedOnce();
    void builtInServiceKeyIsTheStandInServices();
    void twoClientsBecomeContacts();

private:
    // Valid only between init and cleanup, because it goes through the bed. A reference or pointer
    // to the manager must not be kept beyond the test.
    NetworkManager &manager() { return bed->manager(); }

    // Owns the set-up around the manager and is built anew for each test or data row, so chats and
    // users held by one manager don't reach the next test.
    std::unique_ptr<ProtocolTestBed> bed;
    // Holds the chats as the main window would: the chats table holds none.
    std::unique_ptr<QSignalSpy> chatsShown;
    StoreFixture fixture;
    // Made once for the whole run and not in init. participantTrust_data signs with it while
    // filling its table, and those signatures must still match the key that init installs for each
    // row.
    Account me;
};

void TestContacts::initTestCase()
{
    // sodium_init returns 0 on success, 1 when the library was already initialised and -1 on
    // failure, so both 0 and 1 are accepted.
    QVERIFY(sodium_init() >= 0);
    // Makes the type known by name at run time, which signal spies and queued connections need to
    // copy an argument of this type.
    qRegisterMetaType<QSharedPointer<Message>>("QSharedPointer<Message>");
}

void TestContacts::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    // The spy must be connected before the first message comes in. It stores copies of the signal
    // arguments, and the shared pointers among them keep the chats alive.
    chatsShown = std::make_unique<QSignalSpy>(&manager(), &NetworkManager::contactAdded);
    QVERIFY(fixture.open());
    // The id, nickname and key are static in User. Handlers compare message ids with this id, and
    // signatures for the own account are checked against this key.
    User::setMyId(myId);
    User::setMyNickname(QStringLiteral("me"));
    User::setMyPublicEddsaKey(me.hex());
}

void TestContacts::cleanup()
{
    // The spy lets go of the chats first, then the bed goes with its manager, and only then is the
    // store reset that the manager writes to.
    chatsShown.reset();
    bed.reset();
    fixture.reset();
    User::clearMyUser();
    // chatWithOneself leaves 70 in this static value; without the reset the next test would start
    // with a chat id of its own.
    User::setMyChatId(0);
}

void TestContacts::eventText()
{
    // The expected text is exact, down to the indentation and the final newline. The ids cover two
    // number cases: the double 11.0 must print as 11, and 4294967295, the largest 32-bit unsigned
    // value, must not turn into -1.
    QCOMPARE(NetworkManager::getEventString(QStringLiteral("created"), {QVariant(11.0), QVariant(4294967295u)},
                                            QVariant()),
             QStringLiteral("{\n    \"participant_ids\": [\n        11,\n        4294967295\n    ],\n"
                            "    \"type\": \"created\"\n}\n"));
    // An invalid QVariant still writes the key, with null as its value; it isn't left out.
    QCOMPARE(NetworkManager::getEventString(QStringLiteral("messages_lifetime_updated"), {}, QVariant()),
             QStringLiteral("{\n    \"messages_lifetime\": null,\n    \"type\": \"messages_lifetime_updated\"\n}\n"));
    QCOMPARE(NetworkManager::getEventString(QStringLiteral("messages_lifetime_updated"), {}, QVariant(60)),
             QStringLiteral("{\n    \"messages_lifetime\": 60,\n    \"type\": \"messages_lifetime_updated\"\n}\n"));
    // A type that uses neither argument drops both: the id 1 and the lifetime 60 don't show up in
    // the text.
    QCOMPARE(NetworkManager::getEventString(QStringLiteral("other"), {QVariant(1)}, QVariant(60)),
             QStringLiteral("{\n    \"type\": \"other\"\n}\n"));
}

// The table pairs the status and the removed flag of a message with the Chat status they lead to.
// The flag turns an outgoing request into Declined and an active contact into RemovedByPeer, but
// leaves an incoming request as it is.
void TestContacts::statusMap_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<bool>("group");
    QTest::addColumn<int>("expected");

    QTest::newRow("outgoing") << "outgoing_request" << false << false << int(Chat::OutgoingRequest);
    QTest::newRow("outgoing removed") << "outgoing_request" << true << false << int(Chat::Declined);
    QTest::newRow("incoming") << "incoming_request" << false << false << int(Chat::IncomingRequest);
    QTest::newRow("incoming removed") << "incoming_request" << true << false << int(Chat::IncomingRequest);
    QTest::newRow("active") << "active" << false << false << int(Chat::Active);
    QTest::newRow("active removed") << "active" << true << false << int(Chat::RemovedByPeer);
    // A status the client doesn't know falls back to Active.
    QTest::newRow("unknown") << "friends" << false << false << int(Chat::Active);
    // The empty string makes statusMap take the key out of the message, so this row covers a
    // missing status. The removed flag has no effect without a known status.
    QTest::newRow("missing removed") << "" << true << false << int(Chat::Active);
    // For a group both the status and the removed flag are ignored and the result is Active.
    QTest::newRow("group outgoing removed") << "outgoing_request" << true << true << int(Chat::Active);
    QTest::newRow("group incoming") << "incoming_request" << false << true << int(Chat::Active);
}

void TestContacts::statusMap()
{
    QFETCH(QString, status);
    QFETCH(bool, removed);
    QFETCH(bool, group);
    QFETCH(int, expected);

    QJsonObject object = contact(40, status, removed, group);
    if (status.isEmpty())
        object.remove(QStringLiteral("status"));
    // Each row starts with a new manager, so chat 40 is always created here and never updated.
    Probe::onContactAdded(manager(), object);
    const QSharedPointer<Chat> chat = Probe::chat(manager(), 40);
    QVERIFY(chat);
    QCOMPARE(int(chat->getStatus()), expected);
    // The chats table keeps the enum's integer value, so the row and the object must agree.
    // Renumbering Chat's statuses would change the meaning of rows already stored.
    QCOMPARE(storedCount(QStringLiteral("SELECT status FROM chats WHERE chat_id = 40")), expected);
}

void TestContacts::groupEventTexts()
{
    QSignalSpy added(&manager(), &NetworkManager::contactAdded);
    QJsonObject group = contact(50, QStringLiteral("active"), false, true);
    group.insert("chat_name", "team");
    // The ids are given in descending order on purpose: the chat's participants come out as 11,
    // 12, while the stored event text keeps the order of the message, 12, 11.
    group.insert("chat_participant_ids", ids({12, 11}));
    // Who added the group decides the event text. With the own id the text is "created" and lists
    // the other participants; with another id, as for chat 51 below, it is "participants_joined"
    // and names only the own user.
    group.insert("added_by_id", qint64(myId));
    group.insert("chat_event_id", 500);
    Probe::onContactAdded(manager(), group);

    const QSharedPointer<Chat> created = Probe::chat(manager(), 50);
    QVERIFY(created);
    QCOMPARE(created->getName(), QStringLiteral("team"));
    QCOMPARE(created->getParticipants().keys(), (QList<uint>{11, 12}));
    QCOMPARE(storedText(500),
             NetworkManager::getEventString(QStringLiteral("created"), {QVariant(12), QVariant(11)}, QVariant()));
    // An event of the own account is stored with message status 5. The one caused by user 12
    // further down gets 4.
    QCOMPARE(storedCount(QStringLiteral("SELECT status FROM messages WHERE server_msg_id = 500")), 5);

    // The same group seen again changes no list entry and writes its event once.
    Probe::onContactAdded(manager(), group);
    QCOMPARE(added.count(), 1);
    QCOMPARE(storedCount(QStringLiteral("SELECT COUNT(*) FROM messages WHERE chat_id = 50")), 1);

    // An invited member sees itself join.
    group.insert("chat_id", 51);
    // Together with the new chat id and event id, this makes the message a first sighting of a
    // group that someone else created. Keeping id 50 or event 500 would run into what is already
    // stored.
    group.insert("added_by_id", 12);
    group.insert("chat_event_id", 501);
    Probe::onContactAdded(manager(), group);
    QCOMPARE(storedText(501),
             NetworkManager::getEventString(QStringLiteral("participants_joined"), {QVariant(myId)}, QVariant()));
    QCOMPARE(storedCount(QStringLiteral("SELECT status FROM messages WHERE server_msg_id = 501")), 4);
    QCOMPARE(added.count(), 2);
}

// "listed" tells whether the manager still holds the chat afterwards, "stored" whether the chat
// row and its message remain. The two differ for a withdrawn incoming request, which leaves the
// list but keeps its rows.
void TestContacts::removal_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("group");
    QTest::addColumn<bool>("removedByMe");
    QTest::addColumn<uint>("removedBy");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("stored");

    QTest::newRow("incoming request withdrawn") << "incoming_request" << false << false << 13u
                                                << int(Chat::Removed) << false << true;
    QTest::newRow("outgoing request declined") << "outgoing_request" << false << false << 13u
                                               << int(Chat::Declined) << true << true;
    QTest::newRow("contact removed by peer") << "active" << false << false << 13u << int(Chat::RemovedByPeer)
                                             << true << true;
    QTest::newRow("removed from a group") << "active" << true << false << 13u << int(Chat::RemovedByPeer) << true
                                          << true;
    // The flag alone marks the own removal here, since the remover's id is 0. It takes the chat
    // out of the list and deletes both the chat row and its messages.
    QTest::newRow("own removal") << "active" << false << true << 0u << int(Chat::Removed) << false << false;
    // The flag is false, but the remover's id is the own id 7, and that must have the same outcome
    // as a removal made on this device.
    QTest::newRow("own removal on another device") << "active" << false << false << myId << int(Chat::Removed)
                                                   << false << false;
}

void TestContacts::removal()
{
    QFETCH(QString, status);
    QFETCH(bool, group);
    QFETCH(bool, removedByMe);
    QFETCH(uint, removedBy);
    QFETCH(int, expected);
    QFETCH(bool, listed);
    QFETCH(bool, stored);

    QJsonObject object = contact(60, status, false, group);
    object.insert("chat_participant_ids", ids({13}));
    object.insert("chat_participants", QJsonObject{{"13", QJsonObject{{"login", "peer"}}}});
    Probe::onContactAdded(manager(), object);
    // This pointer keeps the chat usable after the manager has dropped it, so its final status can
    // be read even in rows where it is no longer listed.
    const QSharedPointer<Chat> chat = Probe::chat(manager(), 60);
    QVERIFY(chat);
    // The call hands over a message object that the caller must delete; the row with server id 600
    // stays in the store and shows later whether the history was kept.
    delete fixture.store()->createNewMessage(60, "hello", 1, 3, 600);
    // Created after the chat was added, so the count covers the removal alone: it must announce
    // itself exactly once.
    QSignalSpy updated(chat.data(), &Chat::dataUpdated);

    Probe::onContactDeleted(manager(),
                            QJsonObject{{"event", "contact_removed"}, {"chat_id", 60}, {"removed_by_id", qint64(removedBy)},
                                        {"chat_event_id", 601}},
                            removedByMe);
    QCOMPARE(int(chat->getStatus()), expected);
    QCOMPARE(bool(Probe::chat(manager(), 60)), listed);
    QCOMPARE(storedCount(QStringLiteral("SELECT COUNT(*) FROM chats WHERE chat_id = 60")), stored ? 1 : 0);
    QCOMPARE(storedCount(QStringLiteral("SELECT COUNT(*) FROM messages WHERE server_msg_id = 600")), stored ? 1 : 0);
    QCOMPARE(updated.count(), 1);
    // Only a removal from a group writes an event. It names the own user as the one who left, not
    // user 13 who did the removing. In the other rows no message 601 exists and the text is empty.
    QCOMPARE(storedText(601), group ? NetworkManager::getEventString(QStringLiteral("participants_left"),
                                                                     {QVariant(myId)}, QVariant())
                                    : QString());

    // An error reply and an unknown chat change nothing.
    Probe::onContactDeleted(manager(), QJsonObject{{"event", "error"}, {"chat_id", 60}}, true);
    Probe::onContactDeleted(manager(), QJsonObject{{"chat_id", 61}}, true);
    QCOMPARE(int(chat->getStatus()), expected);
}

void TestContacts::chatWithOneself()
{
    QSignalSpy added(&manager(), &NetworkManager::contactAdded);
    // The message is for a chat that isn't a group and names no other participant, which makes it
    // the chat with oneself. Its id becomes the own chat id and the own nickname becomes its name.
    Probe::onContactAdded(manager(), contact(70, QStringLiteral("active")));
    QCOMPARE(added.count(), 1);
    const QSharedPointer<Chat> chat = added.first().first().value<QSharedPointer<Chat>>();
    QCOMPARE(chat->getId(), 70u);
    QCOMPARE(User::getMyChatId(), 70u);
    QCOMPARE(chat->getName(), QStringLiteral("me"));

    // An error reply is ignored.
    Probe::onContactAdded(manager(), QJsonObject{{"event", "error"}, {"chat_id", 71}});
    QVERIFY(!Probe::chat(manager(), 71));
}

void TestContacts::participantsJoinAndLeave()
{
    QJsonObject group = contact(80, QStringLiteral("active"), false, true);
    group.insert("chat_participant_ids", ids({11, 12}));
    group.insert("added_by_id", 11);
    group.insert("chat_event_id", 800);
    Probe::onContactAdded(manager(), group);
    // A chat that isn't a group, needed below to show that a join event for it is ignored.
    Probe::onContactAdded(manager(), contact(81, QStringLiteral("active")));
    const QSharedPointer<Chat> chat = Probe::chat(manager(), 80);
    QVERIFY(chat);
    // Counts the messages of every chat, so an event stored under the wrong chat would be noticed
    // as well.
    const auto eventCount = [] { return storedCount(QStringLiteral("SELECT COUNT(*) FROM messages")); };
    const int before = eventCount();

    // Nothing to apply: no ids, or not a group.
    Probe::dispatch(manager(), QJsonObject{{"event", "group_chat_participants_left"}, {"chat_id", 80},
                                           {"chat_participant_ids", QJsonArray()}, {"chat_event_id", 801}});
    Probe::dispatch(manager(), QJsonObject{{"event", "group_chat_participants_joined"}, {"chat_id", 81},
                                           {"chat_participant_ids", ids({13})}, {"chat_event_id", 802}});
    // Goes straight to the handler with the id list missing altogether; the first case above had
    // the list present but empty.
    Probe::onChatParticipantsJoined(manager(), QJsonObject{{"chat_id", 80}, {"chat_event_id", 803}});
    QCOMPARE(eventCount(), before);
    QCOMPARE(chat->getParticipants().keys(), (QList<uint>{11, 12}));

    // dispatch picks the handler by the "event" value, so this also covers the routing. User 12
    // moves from the participants to the former ones, and the event names 12, not the remover 11.
    Probe::dispatch(manager(), QJsonObject{{"event", "group_chat_participants_left"}, {"chat_id", 80},
                                           {"chat_participant_ids", ids({12})}, {"removed_by_id", 11},
                                           {"chat_event_id", 804}});
    QCOMPARE(chat->getParticipants().keys(), QList<uint>{11});
    QCOMPARE(chat->getFormerParticipants().keys(), QList<uint>{12});
    QCOMPARE(storedText(804),
             NetworkManager::getEventString(QStringLiteral("participants_left"), {QVariant(12)}, QVariant()));

    // The entry for user 13 brings the login, which getUserName can then return. User 12 isn't in
    // this message and stays out of the group.
    Probe::dispatch(manager(), QJsonObject{{"event", "group_chat_participants_joined"}, {"chat_id", 80},
                                           {"chat_participant_ids", ids({13})},
                                           {"chat_participants", QJsonObject{{"13", QJsonObject{{"login", "new"}}}}},
                                           {"added_by_id", 11}, {"chat_event_id", 805}});
    QCOMPARE(chat->getParticipants().keys(), (QList<uint>{11, 13}));
    QCOMPARE(chat->getUserName(13), QStringLiteral("new"));
    QCOMPARE(storedText(805),
             NetworkManager::getEventString(QStringLiteral("participants_joined"), {QVariant(13)}, QVariant()));
}

// Ed25519 keys have 32 bytes and signatures 64. The rows go one byte to either side of each size,
// plus an empty key.
void TestContacts::ed25519ExactSizes_data()
{
    QTest::addColumn<int>("keyBytes");
    QTest::addColumn<int>("signatureBytes");
    QTest::addColumn<bool>("valid");

    QTest::newRow("exact") << 32 << 64 << true;
    QTest::newRow("empty key") << 0 << 64 << false;
    QTest::newRow("short key") << 31 << 64 << false;
    QTest::newRow("long key") << 33 << 64 << false;
    QTest::newRow("short signature") << 32 << 63 << false;
    QTest::newRow("long signature") << 32 << 65 << false;
}

void TestContacts::ed25519ExactSizes()
{
    QFETCH(int, keyBytes);
    QFETCH(int, signatureBytes);
    QFETCH(bool, valid);

    // The signature is made over exactly the key bytes, so only the sizes can fail it.
    const QByteArray signingKey = Account().publicKey.append(QByteArray(1, 'x')).left(keyBytes);
    // One byte is added and the result cut to the wanted size: 64 leaves the signature whole, 63
    // drops its last byte and 65 keeps the extra zero.
    const QByteArray signature = me.sign(signingKey).append(QByteArray(1, '\0')).left(signatureBytes);
    QCOMPARE(Ed25519::verifyTrust(signature, signingKey, me.publicKey), valid);
    // The size rule holds for the verifying key too: cut to 31 bytes it must fail, even in the
    // "exact" row where all else is right.
    QCOMPARE(Ed25519::verifyTrust(me.sign(signingKey), signingKey, me.publicKey.left(31)), false);
    // keyFromHex returns an empty array for anything but 32 bytes, so callers can test for empty
    // instead of checking the length.
    QCOMPARE(Ed25519::keyFromHex(QString::fromLatin1(signingKey.toHex())).isEmpty(), keyBytes != 32);
}

void TestContacts::participantEntries()
{
    const QJsonObject first{{"chat_participant_ids", ids({20})},
                            {"chat_participants",
                             QJsonObject{{"20", QJsonObject{{"login", "old"}, {"online", true}, {"allow_images", true}}}}}};
    const QSharedPointer<User> known = Probe::parseParticipants(manager(), first).value(20);
    QVERIFY(known);
    QVERIFY(known->getActivity());

    // An id without an entry: the known user unchanged, a new user with its id only.
    const auto users = Probe::parseParticipants(manager(), QJsonObject{{"chat_participant_ids", ids({20, 21, 21})}});
    // Id 21 is listed twice but yields one user, as the result is keyed by id.
    QCOMPARE(users.size(), 2);
    // Compares pointers: the manager must return the same User object for a known id. That is why
    // later calls in this test can be checked through "known".
    QCOMPARE(users.value(20), known);
    QCOMPARE(known->getLogin(), QStringLiteral("old"));
    QCOMPARE(users.value(21)->getId(), 21u);
    QVERIFY(users.value(21)->getLogin().isEmpty());

    // Missing flags read as false.
    Probe::parseParticipants(manager(), QJsonObject{{"chat_participant_ids", ids({20})},
                                                     {"chat_participants", QJsonObject{{"20", QJsonObject{{"login", "new"}}}}}});
    QCOMPARE(known->getLogin(), QStringLiteral("new"));
    QVERIFY(!known->getActivity());
    QVERIFY(!known->getAllowAutoloadImageFromUrl());
}

// A trust signature is made by the own account over the peer's raw public key bytes, not over the
// hex text. The rows vary who signed, what was signed and whether the key changed.
void TestContacts::participantTrust_data()
{
    QTest::addColumn<bool>("trustedBefore");
    QTest::addColumn<QString>("keyBefore");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("trustSignature");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("keyAfter");

    const Account peer;
    const Account other;
    const Account stranger;
    // Marks a row whose message has no trust_signature at all, which participantTrust then leaves
    // out of the entry.
    const QString none = QStringLiteral("-");
    const QString mine = me.signBase64(peer.publicKey);
    QTest::newRow("own trust signature") << false << QString() << peer.hex() << mine << true << peer.hex();
    QTest::newRow("another account's signature") << false << QString() << peer.hex()
                                                 << stranger.signBase64(peer.publicKey) << false << peer.hex();
    QTest::newRow("signature over another key") << false << QString() << peer.hex()
                                                << me.signBase64(other.publicKey) << false << peer.hex();
    // Trust given earlier lasts as long as the key stays the same, even if the message carries no
    // signature.
    QTest::newRow("same key, no signature") << true << peer.hex() << peer.hex() << none << true << peer.hex();
    QTest::newRow("changed key, no signature") << true << other.hex() << peer.hex() << none << false << peer.hex();
    // The signature is genuine but covers the previous key, so it can't carry the trust over to
    // the new one.
    QTest::newRow("changed key, old signature") << true << other.hex() << peer.hex()
                                                << me.signBase64(other.publicKey) << false << peer.hex();
    // An empty key in a message means no news: both the old key and its trust remain.
    QTest::newRow("empty key keeps the old one") << true << peer.hex() << QString() << none << true << peer.hex();
    // The signature over these 33 bytes is correct, so it must be the length that denies trust.
    // The key text itself is still taken over, as keyAfter shows.
    const QByteArray longKey = peer.publicKey + QByteArray(1, '\x01');
    QTest::newRow("33-byte key signed") << false << QString() << QString::fromLatin1(longKey.toHex())
                                        << me.signBase64(longKey) << false << QString::fromLatin1(longKey.toHex());
}

void TestContacts::participantTrust()
{
    QFETCH(bool, trustedBefore);
    QFETCH(QString, keyBefore);
    QFETCH(QString, key);
    QFETCH(QString, trustSignature);
    QFETCH(bool, trusted);
    QFETCH(QString, keyAfter);

    // Gives user 25 a row in the users table before any key arrives; the check at the end reads
    // the signature back by that id.
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO users (user_id) VALUES (25)")));
    // A message with just the id creates the user, whose key and trust are then set by hand to the
    // state the row starts from.
    const QSharedPointer<User> user = Probe::parseParticipants(manager(), QJsonObject{{"chat_participant_ids", ids({25})}})
                                          .value(25);
    user->setSigningKey(keyBefore);
    user->setTrusted(trustedBefore);

    QJsonObject entry{{"login", "peer"}, {"signing_key", key}};
    if (trustSignature != QLatin1String("-"))
        entry.insert("trust_signature", trustSignature);
    Probe::parseParticipants(manager(), QJsonObject{{"chat_participant_ids", ids({25})},
                                                     {"chat_participants", QJsonObject{{"25", entry}}}});
    QCOMPARE(user->getTrusted(), trusted);
    QCOMPARE(user->getSigningKey(), keyAfter);
    // A signature reaches the store only if it came with this message and was accepted. In "same
    // key, no signature" the user stays trusted in memory, yet nothing is written and the stored
    // value is empty.
    const bool stored = trusted && trustSignature != QLatin1String("-");
    QCOMPARE(fixture.store()->getSigningKeys().value(25).second,
             stored ? QByteArray::fromBase64(trustSignature.toLatin1()) : QByteArray());
}

void TestContacts::participantDeviceKeys()
{
    const Account peer;
    const Account stranger;
    const QString pemA = QStringLiteral("-----BEGIN RSA PUBLIC KEY-----\nA\n-----END RSA PUBLIC KEY-----\n");
    const QString pemB = QStringLiteral("-----BEGIN RSA PUBLIC KEY-----\nB\n-----END RSA PUBLIC KEY-----\n");
    const QJsonObject keys{{"1", pemA}, {"2", pemB}, {"3", pemA}};
    // Key 1 is signed by the peer, key 2 by a stranger and key 3 not at all, so only key 1 may be
    // accepted. Key 3 has the same text as key 1, which shows that a signature counts for its own
    // key id only.
    const QJsonObject signatures{{"1", peer.signBase64(pemA.toUtf8())},
                                 {"2", stranger.signBase64(pemB.toUtf8())}};
    // The message always carries an entry for the own user too, claiming a stranger's signing key.
    // The id list decides which entries are read, so that entry is ignored until the own id is
    // listed.
    const auto entries = [&](const QString &signingKey) {
        return QJsonObject{{"30", QJsonObject{{"signing_key", signingKey}, {"public_keys", keys},
                                             {"public_key_signatures", signatures}}},
                           {QString::number(myId), QJsonObject{{"signing_key", stranger.hex()}, {"public_keys", keys},
                                                               {"public_key_signatures", signatures}}}};
    };

    LogCapture::start();
    auto users = Probe::parseParticipants(manager(), QJsonObject{{"chat_participant_ids", ids({30})},
                                                                  {"chat_participants", entries(peer.hex())}});
    QCOMPARE(users.value(30)->getKeys(), (QHash<quint32, QString>{{1, pemA}}));
    // One line each for keys 2 and 3. More lines would mean that the own entry, whose id isn't
    // listed, had been read as well.
    QCOMPARE(LogCapture::linesStartingWith(QStringLiteral("incorrect or missing signature")).size(), 2);

    // Without a signing key in the entry the earlier one checks the keys.
    users.value(30)->setKeys({});
    // The keys were emptied just before, so finding key 1 again proves that this call checked and
    // set it, not that an old set was left in place.
    Probe::parseParticipants(manager(), QJsonObject{{"chat_participant_ids", ids({30})},
                                                     {"chat_participants", entries(QString())}});
    QCOMPARE(users.value(30)->getKeys(), (QHash<quint32, QString>{{1, pemA}}));

    // The own entry is checked with the own account key, whatever it claims: nothing of it
    // was signed with that key.
    users = Probe::parseParticipants(manager(), QJsonObject{{"chat_participant_ids", ids({myId})},
                                                             {"chat_participants", entries(peer.hex())}});
    QVERIFY(users.value(myId)->getKeys().isEmpty());
    const QJsonObject ownSigned{{"1", me.signBase64(pemA.toUtf8())}};
    users = Probe::parseParticipants(
        manager(), QJsonObject{{"chat_participant_ids", ids({myId})},
                               {"chat_participants", QJsonObject{{QString::number(myId),
                                                                  QJsonObject{{"signing_key", stranger.hex()},
                                                                              {"public_keys", keys},
                                                                              {"public_key_signatures", ownSigned}}}}}});
    // The entry still claims the stranger's signing key, yet key 1 is accepted because the own
    // account signed it. Keys 2 and 3 have no signature here and are dropped.
    QCOMPARE(users.value(myId)->getKeys(), (QHash<quint32, QString>{{1, pemA}}));
}

void TestContacts::serviceAccountIsTrustedOnce()
{
    // The manager must be connected, as the test waits for a request that it sends by itself while
    // parsing.
    QVERIFY(bed->connectManager());
    const Account service;
    // Puts a key made for this test in place of the built-in service key, so the entry for user 1
    // can match it. The own secret key is set next because the manager has to sign its trust in
    // the service.
    Probe::setServiceSigningKey(manager(), service.hex());
    Probe::setAccountSecretKey(manager(), me.secretKey);
    const QJsonObject object{{"chat_participant_ids", ids({1})},
                             {"chat_participants", QJsonObject{{"1", QJsonObject{{"signing_key", service.hex()}}}}}};

    Probe::parseParticipants(manager(), object);
    const QJsonObject frame = bed->server().log().waitForRequest(QStringLiteral("trust_user"), 10000);
    QCOMPARE(frame.value(QStringLiteral("user_id")).toInt(), 1);
    // The request carries a Base64 signature by the own account over the service's raw public key,
    // the same form that participantTrust accepts.
    QVERIFY(Ed25519::verifyTrust(QByteArray::fromBase64(frame.value(QStringLiteral("trust_signature")).toString().toLatin1()),
                                 service.publicKey, me.publicKey));

    // A user 1 with another key is not the service account.
    Probe::parseParticipants(manager(), QJsonObject{{"chat_participant_ids", ids({1})},
                                                     {"chat_participants", QJsonObject{{"1", QJsonObject{{"signing_key", me.hex()}}}}}});
    // A request that must not come can't be waited for, so the pause gives a wrong second one time
    // to reach the server before the count is checked.
    QTest::qWait(200);
    QCOMPARE(bed->server().log().requests(QStringLiteral("trust_user")).size(), 1);
}

// Without a deployment's key the build makes a development service key: the client holds its
// public half, and the stand-in server started with its private half answers user 1 with it.
void TestContacts::builtInServiceKeyIsTheStandInServices()
{
    const QString privateKey = QStringLiteral(ZELVO_DEV_CA_DIR "/service.key");
    if (!QFile::exists(privateKey))
        QSKIP("built with the service key of a deployment");
    ServerOptions options;
    options.serviceKeyPath = privateKey;
    std::unique_ptr<TestServer> server = StandInServer::start(options);
    QString served;
    // The server's state belongs to its own thread, so it is read there. The lambda writes to a
    // local variable by reference, so the call must have run it before the next line reads the
    // result.
    server->runInServerThread([&] { served = server->state().part<ServiceAccount>().signingKey(); });
    // 32 key bytes in hex give 64 characters. Checking this first keeps two empty strings from
    // passing as equal keys.
    QCOMPARE(served.size(), 64);
    QCOMPARE(Probe::serviceSigningKey(manager()), served);
}

void TestContacts::twoClientsBecomeContacts()
{
    QVERIFY(bed->connectManager());
    QSignalSpy added(&manager(), &NetworkManager::contactAdded);
    QJsonObject signUp{{"action", "sign_up"}, {"login", "alice"}, {"passkey", passkey}};
    bed->sendAndWait(signUp);
    // User 1 is the service account: the first sign-up is user 2.
    constexpr int aliceId = 2;
    constexpr int bobId = 3;
    // init installed 7, but the server numbers Alice 2. The handlers compare ids such as
    // added_by_id with the own id, so the group event would otherwise be taken for someone else's.
    User::setMyId(aliceId);

    WsTestClient bob;
    WsTestClient::Options options;
    // Bob's connection needs the test CA to accept the server's certificate.
    options.caPath = TlsKit::certPath(TlsKit::Item::Ca);
    QVERIFY2(bob.connectTo(bed->server().port(), options), qPrintable(bob.lastError()));
    // Bob's next message with this event (replies and pushes come in order).
    const auto bobReads = [&bob](const QString &event) {
        // Skips at most nine messages with other events, and these are lost for later calls, so
        // the test must ask for events in the order they arrive. A failed read gives an empty
        // object and ends the search; the caller's comparison then fails on the missing value.
        for (int i = 0; i < 10; ++i) {
            const QJsonObject message = bob.readJson(10000);
            if (message.isEmpty() || message.value(QStringLiteral("event")).toString() == event)
                return message;
        }
        return QJsonObject();
    };
    QVERIFY(bob.sendJson(QJsonObject{{"action", "sign_up"}, {"login", "bob"}, {"passkey", passkey}, {"request_id", 1}}));
    QCOMPARE(bobReads(QStringLiteral("signed_up")).value(QStringLiteral("user_id")).toInt(), bobId);

    // With "handled" the reply goes to onContactAdded, so Alice's chat comes from the reply to her
    // own request. The callback runs after this lambda has returned and therefore captures the
    // manager pointer by value.
    const auto send = [this](QJsonObject request, bool handled) {
        NetworkManager *nm = &manager();
        if (handled)
            nm->sendRequest(request, [nm](const QJsonObject &reply) { Probe::onContactAdded(*nm, reply); });
        else
            nm->sendRequest(request);
    };

    // Alice asks, Bob sees the request and asks back: both see the chat active.
    send(QJsonObject{{"action", "add_contact"}, {"user_id", bobId}}, true);
    // Keeps the event loop running until the reply has arrived; a plain comparison would run
    // before the manager could receive anything.
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, 10000);
    const QSharedPointer<Chat> chat = added.first().first().value<QSharedPointer<Chat>>();
    // The same request looks different from each side: outgoing for Alice and, a few lines down,
    // incoming for Bob.
    QCOMPARE(chat->getStatus(), Chat::OutgoingRequest);
    const QJsonObject request = bobReads(QStringLiteral("contact_added"));
    QCOMPARE(request.value(QStringLiteral("status")).toString(), QStringLiteral("incoming_request"));
    QCOMPARE(request.value(QStringLiteral("chat_participants")).toObject().value(QString::number(aliceId)).toObject().value("login").toString(),
             QStringLiteral("alice"));

    QVERIFY(bob.sendJson(QJsonObject{{"action", "add_contact"}, {"user_id", aliceId}, {"request_id", 2}}));
    QCOMPARE(bobReads(QStringLiteral("contact_added")).value(QStringLiteral("status")).toString(),
             QStringLiteral("active"));
    // Bob's counter-request is answered to Bob, so Alice learns of it only through a pushed
    // message, which has to be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(chat->getStatus(), Chat::Active, 10000);
    // The push updated the chat the reply made.
    QCOMPARE(added.count(), 1);
    QCOMPARE(chat->getName(), QStringLiteral("bob"));
    QCOMPARE(storedCount(QStringLiteral("SELECT status FROM chats WHERE chat_id = %1").arg(chat->getId())),
             int(Chat::Active));

    // A group: Alice sees "created", Bob is added by her.
    send(QJsonObject{{"action", "create_group_chat"}, {"participant_ids", ids({bobId})}, {"name", "team"}}, true);
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 2, 10000);
    const QSharedPointer<Chat> group = added.last().first().value<QSharedPointer<Chat>>();
    QCOMPARE(group->getName(), QStringLiteral("team"));
    const QJsonObject invited = bobReads(QStringLiteral("contact_added"));
    QCOMPARE(invited.value(QStringLiteral("added_by_id")).toInt(), aliceId);
    // The list leaves out its receiver: Bob is sent only Alice's id.
    QCOMPARE(invited.value(QStringLiteral("chat_participant_ids")).toArray(), ids({aliceId}));
    // JSON numbers are read as doubles and then cast to the id type. Both sides share the event
    // id, so the one Bob was sent finds the row in Alice's store.
    const quint64 createdId = quint64(invited.value(QStringLiteral("chat_event_id")).toDouble());
    // Alice's own text is "created" and lists Bob but not herself, as in groupEventTexts.
    QTRY_COMPARE_WITH_TIMEOUT(storedText(createdId),
                              NetworkManager::getEventString(QStringLiteral("created"), {QVariant(bobId)}, QVariant()),
                              10000);

    // Alice removes Bob from the group; Bob removes the contact.
    send(QJsonObject{{"action", "remove_participants_from_group_chat"}, {"chat_id", qint64(group->getId())},
                     {"participant_ids", ids({bobId})}},
         false);
    // Being taken out of a group reaches Bob as contact_removed with Alice as the remover, the
    // case that removal covers with "removed from a group".
    QCOMPARE(bobReads(QStringLiteral("contact_removed")).value(QStringLiteral("removed_by_id")).toInt(), aliceId);
    QTRY_VERIFY_WITH_TIMEOUT(group->getParticipants().isEmpty(), 10000);
    QCOMPARE(group->getFormerParticipants().keys(), QList<uint>{uint(bobId)});

    // This ends the direct chat, not the group. Bob's copy names him as the remover, and Alice's
    // chat must change from Active to RemovedByPeer.
    QVERIFY(bob.sendJson(QJsonObject{{"action", "remove_contact"}, {"chat_id", qint64(chat->getId())}, {"request_id", 3}}));
    QCOMPARE(bobReads(QStringLiteral("contact_removed")).value(QStringLiteral("removed_by_id")).toInt(), bobId);
    QTRY_COMPARE_WITH_TIMEOUT(chat->getStatus(), Chat::RemovedByPeer, 10000);
}

// Provides a main with a QCoreApplication, so the event loop works without a display. The moc file
// is included after it because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestContacts)
#include "tst_contacts.moc"
