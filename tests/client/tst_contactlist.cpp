/*
 * Drives NetworkManager's handling of contact lists and the requests around them, mostly by
 * handing JSON replies to its internals through NetworkManagerProbe and then reading back users,
 * chats, signals and database rows. Tests that need real traffic connect the manager to the test
 * bed's server first and inspect the frames it logged. The own account lives in statics of User,
 * which outlive a test, so init() sets them and cleanup() clears them. The last test runs the
 * whole path: sign-up, list, changes, restart with the stored data, and a second list compared
 * with the server's state.
 */
#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/Ed25519.h"
#include "core/User.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ContactRegistry.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using Probe = NetworkManagerProbe;
using Account = TestSupport::SigningAccount;
using Users = QHash<quint32, QSharedPointer<User>>;

// The ids the own account has outside the restart test. ownAccountEntry() relies on device 3,
// because the entry it feeds in has a key under "3" that must be replaced.
constexpr uint myId = 7;
constexpr uint myDevice = 3;

// Builds a text in the shape of a key, with no real key inside. That is enough here, since the
// tests only sign, hash and compare the text as bytes; the body makes each one distinct.
QString pem(const QString &body)
{
    return QStringLiteral("-----BEGIN RSA PUBLIC KEY-----\n%1\n-----END RSA PUBLIC KEY-----\n").arg(body);
}

// Lower-case hex, the form in which the store keeps a user's device key hash, so results can be
// compared with it as strings.
QString sha1Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// Ids go in as JSON numbers, not strings, so an array built here equals a frame's array only when
// both the type and the order match.
QJsonArray ids(std::initializer_list<qint64> list)
{
    QJsonArray array;
    for (qint64 id : list)
        array.append(id);
    return array;
}

// Reads a single integer from the database. Besides counts, chatStatuses() uses it to fetch a
// status column.
int storedCount(const QString &sql)
{
    return StoreFixture::scalar(sql).toInt();
}

// Shared by alice's sign-up and by the accounts the restart test creates directly on the server.
const QString passkey = QString(64, QLatin1Char('c'));

} // namespace

// Qt Test runs the private slots in declaration order, with init() and cleanup() around each test
// and around each row of a data-driven one. The tests therefore share only the signing account and
// the registered types.
class TestContactList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void deviceKeysAndKeyHashes();
    void manyUsersCheckedTogether();
    void ownAccountEntry();
    void trust_data();
    void trust();
    void chatStatuses();
    void malformedRepliesApplyNothing_data();
    void malformedRepliesApplyNothing();
    void departedMemberLeavesGroup();
    void undeliveredMessagesAreReported();
    void requestShapes();
    void searchRelists();
    void contactListAfterRestart();

private:
    // Asks the bed on each call instead of keeping a reference, so that code running after
    // restartManager() reaches the manager the bed holds then.
    NetworkManager &manager() { return bed->manager(); }
    // Takes the hashed ids by value, so what the parser does to that list is lost to the caller. A
    // test that needs the ids left over calls the probe directly, as deviceKeysAndKeyHashes()
    // does.
    Users parse(const QJsonObject &participants, QList<quint32> hashed = {})
    {
        return Probe::parseContactParticipants(manager(), participants, hashed);
    }

    // Declared before the spy that watches its manager. Members are destroyed in reverse order, so
    // the spy goes first, as it does in cleanup().
    std::unique_ptr<ProtocolTestBed> bed;
    // Holds the listed chats as the main window would: the chats table holds none.
    std::unique_ptr<QSignalSpy> chatsShown;
    // The database behind the tests, opened in init() and reset in cleanup(), so rows inserted by
    // one test don't reach the next.
    StoreFixture fixture;
    // The own account's signing key pair, made once for the whole run. trust_data() can sign with
    // it before a row's test starts, because init() registers the same public key each time.
    Account me;
};

// Registers the signal argument types once, before a spy needs them.
void TestContactList::initTestCase()
{
    // QSignalSpy looks argument types up by name and stores them as QVariant. Without the
    // registration the tests could not get the lists back with value<>().
    qRegisterMetaType<QList<QSharedPointer<Chat>>>("QList<QSharedPointer<Chat>>");
    qRegisterMetaType<QList<QSharedPointer<User>>>("QList<QSharedPointer<User>>");
    qRegisterMetaType<QSharedPointer<Chat>>("QSharedPointer<Chat>");
}

// The bed comes first because the spy needs its manager. The store is opened before a test can
// insert rows, and a failure there leaves the function early and skips the test.
void TestContactList::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    chatsShown = std::make_unique<QSignalSpy>(&manager(), &NetworkManager::contatListRecived);
    QVERIFY(fixture.open());
    User::setMyId(myId);
    User::setMyDeviceId(myDevice);
    // Only the public half is registered. Signatures made with me then count as the own account's,
    // for the own devices as well as for trust in other users.
    User::setMyPublicEddsaKey(me.hex());
}

// Also runs after a failed test, so the next one starts from the same state. The order is spy,
// manager, store: each goes before what it depends on.
void TestContactList::cleanup()
{
    chatsShown.reset();
    bed.reset();
    fixture.reset();
    // These are statics, not part of the bed, so resetting the bed does not clear them. A chat id
    // left behind would let the restart test's check for a non-zero one pass without the list
    // having set it.
    User::clearMyUser();
    User::setMyChatId(0);
    User::setMyKeys({});
    User::setMyPublicKey(QString());
    User::setMyPublicKeySign(QString());
}

// Devices are hashed and checked in numeric order; every device is part of the hash input,
// accepted or not; a signature counts only where there is a key to check it with.
void TestContactList::deviceKeysAndKeyHashes()
{
    // The peer's key is the signing key of users 30 and 32. The stranger signs one device key only
    // to produce a signature that does not fit.
    const Account peer;
    const Account stranger;
    // User 33 is in the database but not in the reply, so the row has to be gone at the end.
    QVERIFY(StoreFixture::insert("users", {{"user_id", 33}, {"device_key_hashes", "stale"}}));
    // User 32 is in the reply without any keys. Its stored hash and its stored device 5 must both
    // survive the list.
    QVERIFY(StoreFixture::insert("users", {{"user_id", 32}, {"device_key_hashes", "kept"}}));
    QVERIFY(StoreFixture::insert("devices", {{"user_id", 32}, {"device_id", 5}, {"public_key", pem("S")}}));

    // Signatures cover the UTF-8 bytes of the whole key text, header and footer lines included.
    const QByteArray sig9 = peer.sign(pem("N").toUtf8());
    const QByteArray sig10 = peer.sign(pem("T").toUtf8());
    const QByteArray sig11 = stranger.sign(pem("E").toUtf8());
    // QJsonObject orders its keys as strings, giving "10", "11", "12", "9". The hash needs 9, 10,
    // 11, 12, so a parser that simply walked the object would fail here.
    const QJsonObject keys{{"10", pem("T")}, {"9", pem("N")}, {"11", pem("E")}, {"12", pem("W")}};
    // Device 12 has no signature, and the one for device 11 comes from the wrong account. Both are
    // refused, yet both still count in the hash.
    const QJsonObject signatures{{"10", QString(sig10.toBase64())}, {"9", QString(sig9.toBase64())},
                                 {"11", QString(sig11.toBase64())}};
    const QJsonObject participants{
        {"30", QJsonObject{{"login", "peer"}, {"signing_key", peer.hex()}, {"public_keys", keys},
                           {"public_key_signatures", signatures}}},
        {"31", QJsonObject{{"login", "keyless"}, {"public_keys", keys}, {"public_key_signatures", signatures}}},
        {"32", QJsonObject{{"login", "unchanged"}, {"signing_key", peer.hex()}}},
    };

    // Started right before the parse, so the log lines counted below belong to this list.
    LogCapture::start();
    // Passed by reference to the probe: the ids whose hashes the client is taken to have sent.
    // Users found in the reply are struck off, so 30 and 32 go and 33 stays.
    QList<quint32> hashed{33, 30, 32};
    const Users users = Probe::parseContactParticipants(manager(), participants, hashed);
    QCOMPARE(hashed, QList<quint32>{33});

    // Of four devices, 9 and 10 remain: 11 carries the stranger's signature and 12 none. The store
    // must hold the same two as the user object.
    QCOMPARE(users.value(30)->getKeys(), (QHash<quint32, QString>{{9, pem("N")}, {10, pem("T")}}));
    QCOMPARE(fixture.store()->getUserKeys(30), users.value(30)->getKeys());
    QVERIFY(users.value(31)->getKeys().isEmpty());
    QCOMPARE(LogCapture::linesStartingWith("signature missing").size(), 3);
    // This is device 11 of user 30. User 31 presents the same signatures but has no signing key,
    // so none of them is counted as incorrect.
    QCOMPARE(LogCapture::linesStartingWith("incorrect key signature").size(), 1);
    // Left out by the server: the stored keys, and no new hash.
    QCOMPARE(users.value(32)->getKeys(), (QHash<quint32, QString>{{5, pem("S")}}));
    // Compares pointers: the user handed back is the very object the manager keeps, not a copy.
    QCOMPARE(Probe::knownUser(manager(), 30), users.value(30));

    // For each device in numeric order come the decimal id, the key text and the raw signature
    // bytes, not their Base64 form, with no separator between them. Device 12 has no signature and
    // adds only its id and key.
    const QByteArray input30 = "9" + pem("N").toUtf8() + sig9 + "10" + pem("T").toUtf8() + sig10 + "11"
        + pem("E").toUtf8() + sig11 + "12" + pem("W").toUtf8();
    // User 31 was sent the same signatures, but without a signing key they are left out of the
    // hash too, so its value differs from that of user 30.
    const QByteArray input31 = "9" + pem("N").toUtf8() + "10" + pem("T").toUtf8() + "11" + pem("E").toUtf8() + "12"
        + pem("W").toUtf8();
    const QHash<quint32, QString> expected{{30, sha1Hex(input30)}, {31, sha1Hex(input31)}, {32, "kept"}};
    // The hashes may reach the store after the parse has returned, hence the wait of up to ten
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.store()->getContactsKeyHashes(), expected, 10000);
    // A stored user the list no longer carries is gone, trust and all.
    QCOMPARE(storedCount("SELECT COUNT(*) FROM users WHERE user_id = 33"), 0);
}

// The own entry: this device's key stands in for what the server says, every device is checked
// with the own account key, the result becomes the own devices' keys.
// A list long enough for the signatures to be checked on several threads decides every
// device as one checked alone would, each against its own user's key.
void TestContactList::manyUsersCheckedTogether()
{
    // Even-numbered users have the peer's signing key, odd-numbered ones the stranger's.
    const Account peer;
    const Account stranger;
    const int count = 600;
    QJsonObject participants;
    QHash<quint32, QHash<quint32, QString>> expected;
    for (int i = 0; i < count; ++i) {
        const quint32 userId = 1000 + quint32(i);
        // A key text of its own for each user, so a result credited to the wrong user shows up as
        // a wrong key.
        const QString key = pem(QStringLiteral("K%1").arg(i));
        const QString shared = pem(QStringLiteral("shared"));
        // Every user presents the peer's signature over one shared key: it holds only for
        // the users whose signing key is the peer's.
        const Account &owner = i % 2 == 0 ? peer : stranger;
        // Each third signature is the stranger's. For i = 6 the owner is the peer, so it is wrong;
        // for i = 3 the owner is the stranger anyway, so it still holds.
        QByteArray signature = (i % 3 == 0 ? stranger : owner).sign(key.toUtf8());
        // One byte short, so the signature is invalid by length alone, whoever made it.
        if (i % 5 == 0)
            signature.chop(1);
        const QJsonObject keys{{"1", key}, {"2", shared}};
        const QJsonObject signatures{{"1", QString(signature.toBase64())},
                                     {"2", QString(peer.sign(shared.toUtf8()).toBase64())}};
        participants.insert(QString::number(userId),
                            QJsonObject{{"login", QStringLiteral("u%1").arg(i)}, {"signing_key", owner.hex()},
                                        {"public_keys", keys}, {"public_key_signatures", signatures}});
        QHash<quint32, QString> accepted;
        // Device 1 traced: i = 2 is signed by its owner and accepted, i = 3 is accepted because
        // stranger and owner coincide, i = 5 is refused for its length, i = 6 for its signer.
        if (i % 5 != 0 && (i % 3 != 0 || &owner == &stranger))
            accepted.insert(1, key);
        if (&owner == &peer)
            accepted.insert(2, shared);
        expected.insert(userId, accepted);
    }

    // A server's pair of entries whose parts, run together, read the same: the first one's
    // signature is the second one's signature, key and the head of its key text. Only the
    // second is signed.
    const QByteArray tail = "tail";
    // Has the length of a public key, but is just a run of one letter. It also sits inside the
    // signed text below, where the first entry's key would be if the parts were joined.
    const QByteArray forgerKey(Ed25519::publicKeyLength, 'A');
    // The NUL bytes stand where a joined form would put its separators, which is what makes the
    // two entries read alike.
    const QByteArray pemBytes = QByteArray("head") + '\0' + forgerKey + '\0' + tail;
    // Qt 5 ends a QString made from a QByteArray at its first NUL: the length is given.
    const QString pem5001 = QString::fromUtf8(pemBytes.constData(), pemBytes.size());
    const QByteArray signature = peer.sign(pemBytes);
    // Joined as signature, key and text with NUL between them, both entries give: signature, peer
    // key, "head", forgerKey, "tail". A check that told its jobs apart by such a joined value
    // would give entry 5000 the good result of 5001.
    const QByteArray forged = signature + '\0' + QByteArray::fromHex(peer.hex().toLatin1()) + '\0' + "head";
    participants.insert(QStringLiteral("5000"),
                        QJsonObject{{"login", "forged"}, {"signing_key", QString::fromLatin1(forgerKey.toHex())},
                                    {"public_keys", QJsonObject{{"1", QString::fromUtf8(tail)}}},
                                    {"public_key_signatures", QJsonObject{{"1", QString(forged.toBase64())}}}});
    participants.insert(QStringLiteral("5001"),
                        QJsonObject{{"login", "signed"}, {"signing_key", peer.hex()},
                                    {"public_keys", QJsonObject{{"1", pem5001}}},
                                    {"public_key_signatures", QJsonObject{{"1", QString(signature.toBase64())}}}});
    // An entry with no accepted device must still yield a user, only one without keys.
    expected.insert(5000, {});
    expected.insert(5001, {{1, pem5001}});

    const Users users = parse(participants);
    // The 600 generated users plus the pair 5000 and 5001.
    QCOMPARE(users.size(), count + 2);
    // Compares user by user and prints the id on failure, so the rule that broke can be worked out
    // from i = id - 1000.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(users.value(it.key())->getKeys() == it.value(), qPrintable(QString::number(it.key())));
}

// Feeds in an entry for the own id whose signing key and two of whose three signatures are a
// stranger's. Device 3 ends up with the local key instead of "FAKE", 4 is kept because me signed
// it, and 5 is dropped although it matches the signing key in the entry.
void TestContactList::ownAccountEntry()
{
    const Account stranger;
    // Has to be set before the parse, since this is the key that takes the place of what the entry
    // says about device 3.
    User::setMyPublicKey(pem("OWN"));
    User::setMyPublicKeySign(me.signBase64(pem("OWN").toUtf8()));
    const QJsonObject entry{
        {"signing_key", stranger.hex()},
        {"public_keys", QJsonObject{{"3", pem("FAKE")}, {"4", pem("OTHER")}, {"5", pem("CLAIMED")}}},
        {"public_key_signatures",
         QJsonObject{{"3", stranger.signBase64(pem("FAKE").toUtf8())}, {"4", me.signBase64(pem("OTHER").toUtf8())},
                     {"5", stranger.signBase64(pem("CLAIMED").toUtf8())}}}};

    const Users users = parse(QJsonObject{{QString::number(myId), entry}});
    const QHash<quint32, QString> mine{{3, pem("OWN")}, {4, pem("OTHER")}};
    QCOMPARE(users.value(myId)->getKeys(), mine);
    // The parse also updates the static set of own device keys, not just the returned user.
    QCOMPARE(User::getMyKeys(), mine);
    // The own account is returned by the parse but must not join the users the manager knows as
    // others.
    QVERIFY(!Probe::knowsUserEntry(manager(), myId));
}

// Each row pairs a signing key with a trust signature. Only the own account's signature over
// exactly that 32-byte key may give trust.
void TestContactList::trust_data()
{
    QTest::addColumn<QString>("signingKey");
    QTest::addColumn<QString>("trustSignature");
    QTest::addColumn<bool>("trusted");

    const Account peer;
    const Account other;
    // Marks a row in which the field is left out of the entry altogether, as distinct from a field
    // holding some text.
    const QString none = QStringLiteral("-");
    QTest::newRow("own signature") << peer.hex() << me.signBase64(peer.publicKey) << true;
    QTest::newRow("no signature") << peer.hex() << none << false;
    // The right key is signed, but by an account made on the spot, so the signature does not fit
    // the own public key.
    QTest::newRow("another account's signature") << peer.hex() << Account().signBase64(peer.publicKey) << false;
    QTest::newRow("signature over another key") << peer.hex() << me.signBase64(other.publicKey) << false;
    // The signature over zero bytes is a valid one by me, so the row shows that an absent key
    // gives no trust even then.
    QTest::newRow("no signing key") << QString() << me.signBase64(QByteArray()) << false;
    // The signature fits these 33 bytes as well. What has to refuse it is the length of the key,
    // not the signature check.
    const QByteArray longKey = peer.publicKey + QByteArray(1, '\x01');
    QTest::newRow("33-byte key") << QString::fromLatin1(longKey.toHex()) << me.signBase64(longKey) << false;
}

// Trust is decided afresh by each list: a user trusted before loses it without a valid signature.
void TestContactList::trust()
{
    QFETCH(QString, signingKey);
    QFETCH(QString, trustSignature);
    QFETCH(bool, trusted);

    QVERIFY(StoreFixture::insert("users", {{"user_id", 25}}));
    // A first list makes the user known, and trust is then set by hand. Without this step a row
    // expecting false would pass even if the second list left the flag untouched.
    const QSharedPointer<User> before = parse(QJsonObject{{"25", QJsonObject{{"login", "peer"}}}}).value(25);
    before->setTrusted(true);
    QJsonObject entry{{"signing_key", signingKey}};
    if (trustSignature != QLatin1String("-"))
        entry.insert("trust_signature", trustSignature);
    const QSharedPointer<User> user = parse(QJsonObject{{"25", entry}}).value(25);
    // The same object must be reused, so holders of the old pointer see the new decision.
    QCOMPARE(user, before);
    QCOMPARE(user->getTrusted(), trusted);
    // The store has to agree with the flag: it keeps the raw signature bytes for a trusted user
    // and an empty value otherwise, so a refused signature is not stored.
    QCOMPARE(fixture.store()->getSigningKeys().value(25).second,
             trusted ? QByteArray::fromBase64(trustSignature.toLatin1()) : QByteArray());
}

// Maps what the server says about a chat to the client's status, then checks the object, the
// signal and the database against the same table.
void TestContactList::chatStatuses()
{
    struct Row {
        // A null pointer means that the entry has no "status" field at all.
        const char *status;
        bool removed;
        bool group;
        Chat::Status expected;
    };
    // For a group only "removed" matters, whatever the status says. For a direct chat, removal
    // turns an outgoing request into Declined and an active chat into RemovedByPeer, but leaves an
    // incoming request as it is. An unknown word such as "friends" gives Active even with
    // "removed" set.
    const QList<Row> rows{
        {"outgoing_request", false, false, Chat::OutgoingRequest},
        {"outgoing_request", true, false, Chat::Declined},
        {"incoming_request", true, false, Chat::IncomingRequest},
        {"active", false, false, Chat::Active},
        {"active", true, false, Chat::RemovedByPeer},
        {"friends", true, false, Chat::Active},
        {nullptr, false, false, Chat::Active},
        {"outgoing_request", true, true, Chat::RemovedByPeer},
        {"incoming_request", false, true, Chat::Active},
    };
    QJsonObject contacts;
    // Row i becomes chat 10 + i, so the nine rows take ids 10 to 18, clear of chat 99 below.
    for (int i = 0; i < rows.size(); ++i) {
        QJsonObject entry{{"removed", rows[i].removed}, {"is_group", rows[i].group}};
        if (rows[i].status)
            entry.insert("status", rows[i].status);
        contacts.insert(QString::number(10 + i), entry);
    }
    // A chat known from before and missing from the list.
    const QSharedPointer<Chat> gone(new Chat(nullptr));
    // Known to the manager as Active but absent from the reply, which must turn it into Removed.
    gone->setId(99);
    gone->setStatus(Chat::Active);
    Probe::addKnownChat(manager(), gone);

    QSignalSpy listed(&manager(), &NetworkManager::contatListRecived);
    Probe::onContactsGot(manager(), QJsonObject{{"contacts", contacts}, {"chat_participants", QJsonObject()}});
    QCOMPARE(listed.count(), 1);
    const auto chats = listed.first().first().value<QList<QSharedPointer<Chat>>>();
    // The extra one is chat 99: a chat that dropped off the list is still reported, so the
    // receiver learns of its new status.
    QCOMPARE(chats.size(), rows.size() + 1);
    for (int i = 0; i < rows.size(); ++i) {
        const QSharedPointer<Chat> chat = Probe::chat(manager(), uint(10 + i));
        QVERIFY2(chat, qPrintable(QString::number(i)));
        QCOMPARE(chat->getStatus(), rows[i].expected);
        // The column holds the numeric value of Chat::Status, so the enumerators' values are part
        // of the stored format.
        QCOMPARE(storedCount(QStringLiteral("SELECT status FROM chats WHERE chat_id = %1").arg(10 + i)),
                 int(rows[i].expected));
    }
    QCOMPARE(gone->getStatus(), Chat::Removed);
    QCOMPARE(storedCount("SELECT status FROM chats WHERE chat_id = 99"), int(Chat::Removed));
}

// Replies that must be refused as a whole: an error, one of the two objects missing, or an array
// where an object is expected.
void TestContactList::malformedRepliesApplyNothing_data()
{
    QTest::addColumn<QJsonObject>("reply");
    const QJsonObject empty;
    QTest::newRow("error") << QJsonObject{{"event", "error"}, {"type", "internal_error"}};
    QTest::newRow("no contacts") << QJsonObject{{"chat_participants", empty}};
    QTest::newRow("no participants") << QJsonObject{{"contacts", empty}};
    QTest::newRow("contacts not an object") << QJsonObject{{"contacts", QJsonArray()}, {"chat_participants", empty}};
}

void TestContactList::malformedRepliesApplyNothing()
{
    QFETCH(QJsonObject, reply);
    // User 60 and chat 50 are what a wrongly applied reply would damage. Taken for an empty list,
    // it would delete the one and mark the other Removed.
    QVERIFY(StoreFixture::insert("users", {{"user_id", 60}, {"device_key_hashes", "abc"}}));
    Probe::onContactsGot(manager(), QJsonObject{{"contacts", QJsonObject{{"50", QJsonObject{{"status", "active"}}}}},
                                                {"chat_participants", QJsonObject{{"60", QJsonObject()}}}},
                         {60});
    const QSharedPointer<Chat> chat = Probe::chat(manager(), 50);
    QVERIFY(chat);
    // Created after the valid first list, so the count starts at zero for the malformed reply.
    QSignalSpy listed(&manager(), &NetworkManager::contatListRecived);

    // Passes 60 as a user whose hash was sent. That is the case in which a user missing from an
    // accepted list is deleted, as the end of this test shows.
    Probe::onContactsGot(manager(), reply, {60});
    QCOMPARE(listed.count(), 0);
    QCOMPARE(chat->getStatus(), Chat::Active);
    QCOMPARE(storedCount("SELECT COUNT(*) FROM users WHERE user_id = 60"), 1);

    // Present but empty is a list without chats or users.
    Probe::onContactsGot(manager(), QJsonObject{{"contacts", QJsonObject()}, {"chat_participants", QJsonObject()}},
                         {60});
    QCOMPARE(listed.count(), 1);
    QCOMPARE(chat->getStatus(), Chat::Removed);
    QCOMPARE(storedCount("SELECT COUNT(*) FROM users WHERE user_id = 60"), 0);
}

// A member who left while this client was away becomes a former member of the reused group, so
// the next chat key is not wrapped for that member's devices.
void TestContactList::departedMemberLeavesGroup()
{
    // Both users stay in the participants object for both lists, so ben's move is decided by the
    // group's id lists alone.
    const QJsonObject users{{"11", QJsonObject{{"login", "ann"}}}, {"12", QJsonObject{{"login", "ben"}}}};
    QJsonObject group{{"is_group", true}, {"chat_name", "team"}, {"chat_participant_ids", ids({11, 12})}};
    Probe::onContactsGot(manager(), QJsonObject{{"contacts", QJsonObject{{"80", group}}}, {"chat_participants", users}});
    const QSharedPointer<Chat> chat = Probe::chat(manager(), 80);
    QVERIFY(chat);
    QCOMPARE(chat->getParticipants().keys(), (QList<uint>{11, 12}));

    // insert() replaces the earlier value, so the second list has 11 as a member and 12 as a
    // former one.
    group.insert("chat_participant_ids", ids({11}));
    group.insert("chat_former_participant_ids", ids({12}));
    // Created after the first list, so it counts only the updates caused by the second.
    QSignalSpy updated(chat.data(), &Chat::dataUpdated);
    Probe::onContactsGot(manager(), QJsonObject{{"contacts", QJsonObject{{"80", group}}}, {"chat_participants", users}});
    // Pointer comparison: the second list must change the existing chat, not put a new one in its
    // place.
    QCOMPARE(Probe::chat(manager(), 80), chat);
    QCOMPARE(chat->getParticipants().keys(), QList<uint>{11});
    QCOMPARE(chat->getFormerParticipants().keys(), QList<uint>{12});
    QVERIFY(updated.count() > 0);
}

// Receiving a contact list also makes the client report stored messages that it has not yet
// confirmed. This needs a live connection, because the report is a request of its own.
void TestContactList::undeliveredMessagesAreReported()
{
    QVERIFY(bed->connectManager());
    // The call returns an object the caller must delete. The test only wants the stored row.
    delete fixture.store()->createNewMessage(70, "hi", 1, Message::Sent, 700, 0, 0.0f, 11);
    delete fixture.store()->createNewMessage(70, "read", 2, Message::Read, 701, 0, 0.0f, 11);
    Probe::onContactsGot(manager(), QJsonObject{{"contacts", QJsonObject{{"70", QJsonObject{{"status", "active"}}}}},
                                                {"chat_participants", QJsonObject()}});
    const QJsonObject frame = bed->server().log().waitForRequest("set_messages_delivered", 10000);
    // Message 701 is already Read, so only 700, still marked Sent, is reported.
    QCOMPARE(frame.value("ids").toArray(), ids({700}));
}

// What each operation sends: empty texts as null or left out, ids as numbers.
void TestContactList::requestShapes()
{
    QVERIFY(bed->connectManager());
    // Pairs a call with the exact frame it must produce. An empty nickname goes out as an explicit
    // null, while a group made without a name has no "name" field. Participant ids keep the
    // caller's order, as {3, 2} shows, and "devices_hashes" is empty because no user is stored.
    const QList<QPair<std::function<void()>, QJsonObject>> cases{
        {[&] { manager().sendCustomNickname(5, QString()); },
         {{"action", "set_contact_name"}, {"chat_id", 5}, {"name", QJsonValue()}}},
        {[&] { manager().sendCustomNickname(5, "Bo"); }, {{"action", "set_contact_name"}, {"chat_id", 5}, {"name", "Bo"}}},
        {[&] { manager().setNickname(QString()); }, {{"action", "set_nickname"}, {"nickname", QJsonValue()}}},
        {[&] { manager().changeMute(5, true); }, {{"action", "mute_contact"}, {"chat_id", 5}}},
        {[&] { manager().changeMute(5, false); }, {{"action", "unmute_contact"}, {"chat_id", 5}}},
        {[&] { manager().createGroupChat({3, 2}); }, {{"action", "create_group_chat"}, {"participant_ids", ids({3, 2})}}},
        {[&] { manager().createGroupChat({3}, "t"); },
         {{"action", "create_group_chat"}, {"participant_ids", ids({3})}, {"name", "t"}}},
        {[&] { manager().addUsersToGroupChat({4}, 9); },
         {{"action", "add_participants_to_group_chat"}, {"chat_id", 9}, {"participant_ids", ids({4})}}},
        {[&] { manager().deleteUsersFromChat({4}, 9); },
         {{"action", "remove_participants_from_group_chat"}, {"chat_id", 9}, {"participant_ids", ids({4})}}},
        {[&] { manager().setUsersForbiddenToDisplayImagesFrom(); },
         {{"action", "set_users_allowed_to_display_images_from"}, {"user_ids", QJsonArray()}}},
        {[&] { manager().getContactList(); },
         {{"action", "get_contacts"}, {"include_last_message_details", false},
          {"devices_hashes_include_signatures", true}, {"devices_hashes", QJsonObject()}}},
    };
    for (const auto &sample : cases) {
        // The log grows across the loop, so each case waits for exactly one more request than
        // before. Only then is last() sure to be the frame of this case.
        const int before = bed->server().log().requests().size();
        sample.first();
        QTRY_COMPARE_WITH_TIMEOUT(bed->server().log().requests().size(), before + 1, 10000);
        QJsonObject frame = bed->server().log().requests().last();
        // Removed before comparing, as the expected frames describe only the fields that belong to
        // the operation.
        frame.remove("request_id");
        QCOMPARE(frame, sample.second);
    }
}

// Checks which users of a search reply are offered as results, given what the manager already
// knows about them.
void TestContactList::searchRelists()
{
    // Makes a user with a main chat in the given status and registers it as known. Both pointers
    // are returned, so the test can compare the objects later.
    const auto knownWithChat = [this](uint id, Chat::Status status) {
        const QSharedPointer<User> user(new User(nullptr));
        user->setId(id);
        const QSharedPointer<Chat> chat(new Chat(user));
        chat->setStatus(status);
        user->setMainChat(chat);
        Probe::addKnownUser(manager(), user);
        return qMakePair(user, chat);
    };
    const auto contact = knownWithChat(20, Chat::Active);
    const auto removed = knownWithChat(21, Chat::Removed);
    const auto initial = knownWithChat(22, Chat::Initial);
    QJsonArray users;
    // Ids 20 to 22 are the known users and 23 is new. Only 23 is online, so the activity flag read
    // at the end must come from the reply.
    for (int id : {20, 21, 22, 23})
        users.append(QJsonObject{{"id", id}, {"login", QStringLiteral("user%1").arg(id)}, {"online", id == 23}});

    QSignalSpy found(&manager(), &NetworkManager::searchComplete);
    // The error reply carries a full user list on purpose: the event alone must stop it from being
    // shown.
    Probe::onSearch(manager(), QJsonObject{{"event", "error"}, {"users", users}});
    QCOMPARE(found.count(), 0);
    Probe::onSearch(manager(), QJsonObject{{"users", users}});
    QCOMPARE(found.count(), 1);
    const auto result = found.first().first().value<QList<QSharedPointer<User>>>();
    // User 20 has an active chat and is left out. Users 21 and 22, whose chats are Removed and
    // Initial, and the unknown 23 remain, in the order of the reply.
    QCOMPARE(result.size(), 3);
    QCOMPARE(result[0]->getId(), 21u);
    // Same id but another object: the result for a removed contact must not be the old user with
    // its old chat.
    QVERIFY(result[0] != removed.first);
    QCOMPARE(result[1]->getId(), 22u);
    QCOMPARE(result[2]->getLogin(), QStringLiteral("user23"));
    QVERIFY(result[2]->getActivity());
}

// Against the stand-in server: the list a client holds after a restart is what the server
// holds; the server leaves out the keys the client's hashes show it has.
void TestContactList::contactListAfterRestart()
{
    QVERIFY(bed->connectManager());
    QJsonObject signedUp;
    // Sent as a raw request. The reply is kept because its user id, device id and session key are
    // all needed further down.
    bed->sendAndWait({{"action", "sign_up"}, {"login", "alice"}, {"passkey", passkey}},
                     [&](const QJsonObject &reply) { signedUp = reply; });
    QTRY_VERIFY(!signedUp.isEmpty());
    const uint alice = uint(signedUp.value("user_id").toInt());
    // What a completed log-in leaves in the own account's statics.
    const auto becomeAlice = [&] {
        User::setMyId(alice);
        User::setMyDeviceId(uint(signedUp.value("device_id").toInt()));
        User::setMyPublicKey(pem("ALICE"));
        User::setMyPublicKeySign(me.signBase64(pem("ALICE").toUtf8()));
    };
    // Runs before update_keys, which reads the signature back from the statics. Client and server
    // then hold the same key and signature, and so can reach the same hash for alice.
    becomeAlice();
    bed->sendAndWait({{"action", "update_keys"}, {"signing_key", me.hex()}, {"public_key", pem("ALICE")},
                      {"public_key_signature", User::getMyPublicKeySign()}});

    const Account bobKey;
    const Account carolKey;
    // Filled in by the lambda below, which captures by reference. The code after it reads these
    // ids straight away, so runInServerThread() has to have finished the lambda by the time it
    // returns.
    uint bob = 0;
    uint carol = 0;
    uint dave = 0;
    uint pair = 0;
    uint group = 0;
    TestServer &server = bed->server();
    // The accounts and chats are written directly into the server's registries, in the server's
    // own thread, instead of signing up three more clients.
    server.runInServerThread([&] {
        ServerState &state = server.state();
        AccountRegistry &accounts = state.part<AccountRegistry>();
        // Creates an account whose device keys are named after login and device, such as "bob10",
        // each signed with that account's key. The names let check() tell whose key arrived.
        const auto account = [&](const QString &login, const Account &key, QList<quint32> devices) {
            AccountRegistry::Account &made = accounts.create(quint32(state.nextId("user")), login, passkey);
            made.signingKey = key.hex();
            for (const quint32 device : devices) {
                const QString text = pem(login + QString::number(device));
                made.devices[device] = {device, QString(), QString(), text, key.signBase64(text.toUtf8()), false};
            }
            return made.userId;
        };
        // Devices are given as 10, 9, out of order, so equal hashes below also show that both
        // sides sort them.
        bob = account("bob", bobKey, {10, 9});
        carol = account("carol", carolKey, {20});
        // Dave shares no chat with alice yet, so the first list does not mention him.
        dave = account("dave", Account(), {30});
        ContactRegistry &contacts = state.part<ContactRegistry>();
        ContactRegistry::Chat &direct = contacts.create(state, false);
        direct.participants = {alice, bob};
        direct.requester = bob;
        direct.accepted = true;
        ContactRegistry::Chat &team = contacts.create(state, true);
        team.name = "team";
        team.participants = {alice, bob, carol};
        // A chat with alice as its only participant. It is the third chat in the list and the
        // reason her own chat id is non-zero afterwards.
        ContactRegistry::Chat &self = contacts.create(state, false);
        self.participants = {alice};
        self.accepted = true;
        pair = direct.id;
        group = team.id;
        // Settings that belong to alice alone: a custom name for the chat with bob, a muted group,
        // and her signature over bob's key, which makes him trusted from the first list on.
        contacts.customNames[alice].insert(pair, "Bobby");
        contacts.muted[alice].insert(group);
        contacts.trustSignatures[alice].insert(bob, me.signBase64(bobKey.publicKey));
    });

    // The server's view and the client's, compared.
    // before: the server's state as made above; else after the changes below.
    const auto check = [&](const QList<QSharedPointer<Chat>> &chats, bool before) {
        const bool carolInGroup = before;
        QCOMPARE(chats.size(), 3);
        const QSharedPointer<Chat> direct = Probe::chat(manager(), pair);
        QVERIFY(direct);
        QCOMPARE(direct->getStatus(), Chat::Active);
        // Once the custom name is cleared, the chat falls back to bob's login.
        QCOMPARE(direct->getName(), before ? QStringLiteral("Bobby") : QStringLiteral("bob"));
        const QSharedPointer<User> peer = direct->getParticipants().value(bob);
        QVERIFY(peer);
        QVERIFY(peer->getTrusted());
        QCOMPARE(peer->getKeys(), (QHash<quint32, QString>{{9, pem("bob9")}, {10, pem("bob10")}}));
        const QSharedPointer<Chat> team = Probe::chat(manager(), group);
        QCOMPARE(team->getName(), QStringLiteral("team"));
        QCOMPARE(team->isMute(), before);
        QCOMPARE(team->getParticipants().keys(), carolInGroup ? (QList<uint>{bob, carol}) : (QList<uint>{bob}));
        QCOMPARE(team->getFormerParticipants().keys(), carolInGroup ? QList<uint>() : QList<uint>{carol});
        // After the change carol is only a former member, yet getParticipant() must still find
        // her, with her keys and with the trust given in the meantime.
        QCOMPARE(team->getParticipant(carol)->getTrusted(), !before);
        QCOMPARE(team->getParticipant(carol)->getKeys(), (QHash<quint32, QString>{{20, pem("carol20")}}));
        QVERIFY(User::getMyChatId() != 0);
        // Alice has a single device, so her own key set holds just that one.
        QCOMPARE(User::getMyKeys().keys(), QList<quint32>{User::getMyDeviceId()});
        QCOMPARE(User::getMyKeys().value(User::getMyDeviceId()), pem("ALICE"));
    };

    QSignalSpy listed(&manager(), &NetworkManager::contatListRecived);
    manager().getContactList();
    QTRY_COMPARE_WITH_TIMEOUT(listed.count(), 1, 10000);
    check(listed.first().first().value<QList<QSharedPointer<Chat>>>(), true);
    // The client's key hashes are the server's.
    QHash<quint32, QString> serverHashes;
    server.runInServerThread([&] {
        // Dave is left out, as he is not in the list and the client stores no hash for him.
        for (const uint id : {alice, bob, carol})
            serverHashes.insert(id, ContactRegistry::deviceKeyHash(server.state(), id));
    });
    QTRY_COMPARE_WITH_TIMEOUT(fixture.store()->getContactsKeyHashes(), serverHashes, 10000);

    // A group made with a user this client never met takes that member from the reply.
    QSignalSpy added(&manager(), &NetworkManager::contactAdded);
    // Bob is known from the list, dave is not.
    manager().createGroupChat({bob, dave}, "new");
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, 10000);
    QCOMPARE(added.first().first().value<QSharedPointer<Chat>>()->getParticipants().keys(),
             (QList<uint>{bob, dave}));
    // Takes the new group away again, so the next list has three chats as check() expects. Carol's
    // move to the former members is made on the server only, so the client can learn of it only
    // from that list.
    server.runInServerThread([&] {
        ContactRegistry &contacts = server.state().part<ContactRegistry>();
        contacts.remove(added.first().first().value<QSharedPointer<Chat>>()->getId());
        contacts.find(group)->participants.removeAll(carol);
        contacts.find(group)->former.append(carol);
    });

    // A search leaves out the contact (bob) and the searcher.
    QSignalSpy found(&manager(), &NetworkManager::searchComplete);
    // The logins are in lower case, so "O" also shows that case is ignored. Carol is still
    // offered, because sharing a group does not make her a contact.
    manager().search("O");
    QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 10000);
    const auto hits = found.first().first().value<QList<QSharedPointer<User>>>();
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits.first()->getId(), carol);

    // Changes through the operations: the server keeps them for the next list.
    Probe::setAccountSecretKey(manager(), me.secretKey);
    manager().trustUser(carol);
    manager().changeMute(group, false);
    manager().sendCustomNickname(pair, QString());
    // The restart below must not overtake these requests, so the test waits until the server has
    // logged each of them.
    for (const char *action : {"trust_user", "unmute_contact", "set_contact_name"})
        QVERIFY(!server.log().waitForRequest(action, 10000).isEmpty());

    // A new process: the session resumes, the hashes go with the request, the keys come from the store.
    const QString sessionKey = signedUp.value("session_key").toString();
    // Drops the recorded arguments, shared pointers to the old session's chats among them, before
    // the manager is restarted.
    added.clear();
    listed.clear();
    // Restarts manager and store before reconnecting, so the new session starts from what the
    // database kept.
    bed->restartManager();
    QVERIFY(fixture.restart());
    QVERIFY(bed->connectManager());
    bed->sendAndWait({{"action", "authorize"}, {"protocol", 10}, {"session_key", sessionKey}, {"guid", ""}});
    becomeAlice();
    LogCapture::start();
    // A new spy, because the earlier ones were attached to the manager from before the restart.
    QSignalSpy relisted(&manager(), &NetworkManager::contatListRecived);
    manager().getContactList();
    QTRY_COMPARE_WITH_TIMEOUT(relisted.count(), 1, 10000);
    QJsonObject sentHashes;
    // The hashes were taken before the changes. Trust, mute, names and membership are no part of a
    // device key hash, so the values still hold.
    for (auto it = serverHashes.cbegin(); it != serverHashes.cend(); ++it)
        sentHashes.insert(QString::number(it.key()), it.value());
    QCOMPARE(server.log().requests("get_contacts").last().value("devices_hashes").toObject(), sentHashes);
    // The server sent no keys for matching hashes, so no signature had to be checked. The keys
    // that check() finds next must therefore come from the store.
    QVERIFY(LogCapture::linesStartingWith("valid signature").isEmpty());
    check(relisted.first().first().value<QList<QSharedPointer<Chat>>>(), false);
}

// Starts the tests with a QCoreApplication, which gives the network code and the waiting macros an
// event loop without needing a display.
QTEST_GUILESS_MAIN(TestContactList)
#include "tst_contactlist.moc"
