#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/Device.h"
#include "core/Message.h"
#include "core/User.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace {

// The expected strings in events_data() spell these ids out as plain digits, as in "devices=5,6"
// or "chat10.dataUpdated", so changing a value here means changing those strings as well.
constexpr quint32 myId = 1;
constexpr quint32 myDevice = 5;
constexpr quint32 laptop = 6;
constexpr quint32 aliceId = 2;
constexpr quint32 bobId = 3;
// init() registers this user and then drops the last reference the test holds, which leaves an
// entry without an object behind it.
constexpr quint32 goneUserId = 4;
constexpr quint32 aliceChat = 10;
constexpr quint32 groupChat = 20;
constexpr quint32 goneChat = 30;
// Has a row and a message in the store, but no Chat is registered with the manager for it. Rows
// that use it show what an event does when there is no live object.
constexpr quint32 unknownChat = 40;
constexpr quint32 ownChat = 100;

// Takes the fields by value, so a shared object such as laptopEvent can be passed repeatedly
// without gaining an "event" key. A key of that name already in the fields is replaced.
QJsonObject pushedEvent(const QString &name, QJsonObject fields = {})
{
    fields.insert("event", name);
    return fields;
}

QString flag(bool value)
{
    return value ? "1" : "0";
}

// Sorts its own copy, because the ids mostly come from the keys of hash tables, whose order is not
// fixed: 6,5 and 5,6 both give "5,6".
QString idList(QList<quint32> ids)
{
    std::sort(ids.begin(), ids.end());
    QStringList texts;
    for (quint32 id : ids)
        texts << QString::number(id);
    return texts.join(',');
}

} // namespace

// The pushed events through the stand-in server: what each does to the client's objects,
// the store and the signals.
class TestPushedEvents : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this once, before events_data(). The data rows are built before init() runs, so
    // whatever they need has to exist by the end of this function.
    void initTestCase();
    // init() and cleanup() run around each data row, not just around each test function, so no row
    // sees the effects of an earlier one.
    void init();
    void cleanup();

    void events_data();
    void events();
    void loggedOutClearsSessionAndAccount();
    void pushControlReachesTheUser();

private:
    // Pushes the events and waits until the manager handled them and the server logged
    // whatever requests they caused.
    void pushAll(const QJsonArray &events);
    // One line of state per aspect: "account", "devices", "device N", "user N", "chat N",
    // "messages N" (rows and the chat's stored event id), "acks" (delivered ids sent).
    QString describe(const QString &aspect) const;
    // Subscribes to the sender's signals and notes each as prefix plus text in seen. The prefix,
    // for example "chat10.", tells which object emitted it; the manager's entries have none.
    void record(QObject *sender, const QString &prefix);
    QSharedPointer<User> addUser(quint32 id, const QString &signingKey, const QString &nickname);
    // With a peer and no group the chat becomes the peer's main chat; with a group the peer is
    // merely a participant; without a peer the chat is empty.
    QSharedPointer<Chat> addChat(quint32 id, const QSharedPointer<User> &peer, bool group);
    // A device key announcement signed with the given account key (none: empty signature).
    static QJsonObject deviceKey(quint32 userId, quint32 deviceId, const QString &pem,
                                 const TestSupport::SigningAccount *signer);
    // An edit of message serverId in the alice chat as alice's device encrypts it.
    QJsonObject edit(quint64 serverId, const QByteArray &text, const TestSupport::SigningAccount *signer);

    // Recreated for each test, so the manager, the server and its request log start fresh.
    std::unique_ptr<ProtocolTestBed> bed;
    StoreFixture fixture;
    // The accounts live as long as the test object. events_data() puts their keys and signatures
    // into the rows, and init() later gives the same keys to the client, so they must not change
    // in between.
    TestSupport::SigningAccount me;
    TestSupport::SigningAccount aliceKey;
    TestSupport::SigningAccount bobKey;
    std::unique_ptr<ScriptedPeer> aliceDevice;
    // These strong references keep the users alive during a test, and the list below does the same
    // for the chats. Taking an object out of its list is how init() produces a gone one.
    QList<QSharedPointer<User>> users;
    QList<QSharedPointer<Chat>> chats;
    // The signals in the order they were emitted, across all recorded objects, so a row also fixes
    // the order between a user's and the manager's signals.
    QStringList seen;
    // Set by the handler for the sentinel event and reset in cleanup(), not in pushAll(). A second
    // pushAll() within one test would therefore find it already set.
    bool sentinelSeen = false;
    // The server's id for the manager's connection, which is the address every push is sent to.
    quint64 connection = 0;
};

void TestPushedEvents::initTestCase()
{
    QVERIFY(!TestSupport::rsaKeyPair().publicPem.isEmpty());
    aliceDevice = std::make_unique<ScriptedPeer>(aliceId, 21);
    // Messages are encrypted for this public key. init() gives the manager the matching private
    // key, without which none of the message rows could be decrypted.
    aliceDevice->setRecipientKey(TestSupport::rsaKeyPair().publicPem);
    // Qt can queue a signal argument only if its type is registered, and messagesStatusChanged
    // carries this map.
    qRegisterMetaType<QMap<quint64, Message::Status>>("QMap<quint64,Message::Status>");
}

void TestPushedEvents::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    QVERIFY(fixture.open());
    NetworkManager &manager = bed->manager();
    NetworkManagerProbe::setRsaKey(manager, TestSupport::rsaPrivateKey());
    // A handler for a name used by this test alone. It changes nothing in the client, so the flag
    // tells that the manager got this far without adding to the recorded signals.
    NetworkManagerProbe::onEvent(manager, "test_sentinel", [this](const QJsonObject &) { sentinelSeen = true; });
    QVERIFY(bed->connectManager());
    // Read after connecting, since the id belongs to the connection just made.
    connection = bed->lastConnectionId();

    // After the connect, which forgets the own user while nobody is signed in.
    User::setMyId(myId);
    User::setMyDeviceId(myDevice);
    User::setMyChatId(ownChat);
    User::setMyPublicEddsaKey(me.hex());
    User::setMyNickname("me");
    // Both PINs and the admission of new devices start switched on, so that the events that switch
    // them off have something to change.
    User::setPinSet(true);
    User::setDPinSet(true);
    User::setAllowNewDevices(true);
    // Placeholder text instead of real keys: describe() prints it as it is, and the rows look for
    // it word for word.
    User::addMyKey(myDevice, "my key");
    User::addMyKey(laptop, "laptop key");
    // This device starts online and logged in, the laptop neither. The device rows act on the
    // laptop, so each flag an event raises shows up as a change from 0 to 1.
    for (quint32 id : {myDevice, laptop}) {
        QSharedPointer<Device> device(new Device);
        device->setId(id);
        device->setName(id == laptop ? "laptop" : "this");
        device->setOnline(id == myDevice);
        device->setLoggedIn(id == myDevice);
        User::addMyDevice(device);
    }

    const QSharedPointer<User> alice = addUser(aliceId, aliceKey.hex(), "alice");
    alice->addKey(21, "alice key");
    const QSharedPointer<User> bob = addUser(bobId, bobKey.hex(), "bob");
    // A user and a chat whose objects are gone while the tables still name them.
    addUser(goneUserId, QString(), "gone");
    // addUser() appends to the list and its result is not kept, so this drops the test's last
    // reference. It has to follow directly, or another user would be removed.
    users.removeLast();
    // 502 is the highest id stored for this chat below. The history_cleared rows depend on that
    // match: clearing up to 501 keeps it, clearing up to 502 resets it.
    addChat(aliceChat, alice, false)->setNewestServerId(502);
    // Bob is known through a group only and has no main chat, which sets him apart from alice in
    // the user_online rows.
    addChat(groupChat, bob, true);
    addChat(goneChat, {}, false);
    chats.removeLast();

    SQLiteManager *store = fixture.store();
    // The stored event id starts at 1, so "event=1" in an expected state means that the pushed
    // event did not move it.
    for (quint32 chat : {aliceChat, groupChat, unknownChat})
        QVERIFY(StoreFixture::insert("chats", {{"chat_id", chat}, {"newest_messages_event_id", 1}}));
    // The three bytes of "old" serve as a marker: "stored=-/3" means that the row is untouched,
    // while a key written by the client would show a length of 32.
    for (quint32 id : {aliceId, bobId})
        QVERIFY(StoreFixture::insert("users", {{"user_id", id}, {"signing_key", QByteArray("old")}}));
    struct Row { quint32 chat; quint64 id; quint32 from; Message::Status status; const char *text; };
    // One message from alice and two own ones, 501 of them already Read, so that one event can
    // meet both a status it may raise and one it must leave alone. describe() prints Sent as 3 and
    // Read as 5.
    const Row rows[] = {{aliceChat, 500, aliceId, Message::Sent, "hello"},
                        {aliceChat, 501, myId, Message::Read, "read"},
                        {aliceChat, 502, myId, Message::Sent, "mine"},
                        {unknownChat, 600, bobId, Message::Sent, "elsewhere"}};
    // The store hands back a message object that the caller owns. Only the stored row is wanted
    // here, so the object is deleted at once.
    for (const Row &row : rows)
        delete store->createNewMessage(row.chat, row.text, 1700000000000, row.status, row.id, 0, 0.0f, row.from);

    // Subscribing comes last, so nothing the setup emits ends up in seen. The gone user and chat
    // are no longer in the lists and are not recorded.
    record(&manager, QString());
    for (const QSharedPointer<User> &user : qAsConst(users))
        record(user.data(), QStringLiteral("user%1.").arg(user->getId()));
    for (const QSharedPointer<Chat> &chat : qAsConst(chats))
        record(chat.data(), QStringLiteral("chat%1.").arg(chat->getId()));
}

void TestPushedEvents::cleanup()
{
    chats.clear();
    users.clear();
    seen.clear();
    sentinelSeen = false;
    bed.reset();
    fixture.reset();
    // The own account is kept in static members of User, which outlive the manager and the test.
    // Without clearing them here, the ids, devices and keys of one row would still be there in the
    // next.
    User::clearMyUser();
    User::clearMyDevices();
    User::setMyKeys({});
}

QSharedPointer<User> TestPushedEvents::addUser(quint32 id, const QString &signingKey, const QString &nickname)
{
    QSharedPointer<User> user(new User);
    user->setId(id);
    user->setSigningKey(signingKey);
    user->setNickname(nickname);
    // Set explicitly so that the row for allowed images starts from a known 0.
    user->setAllowAutoloadImageFromUrl(false);
    NetworkManagerProbe::addKnownUser(bed->manager(), user);
    users << user;
    return user;
}

QSharedPointer<Chat> TestPushedEvents::addChat(quint32 id, const QSharedPointer<User> &peer, bool group)
{
    // Only a one-to-one chat is built around its peer. The condition reads as (peer and not
    // group), so both a group and a chat without a peer start empty.
    QSharedPointer<Chat> chat(peer && !group ? new Chat(peer) : new Chat);
    chat->setId(id);
    chat->setGroup(group);
    // Printed by describe() as status=3; the contact_removed row expects it to become 0.
    chat->setStatus(Chat::Active);
    // The main chat is what makes a user a direct contact: the rows expect activityChanged for
    // alice, who gets one here, and not for bob, who is just added as a participant.
    if (peer && group)
        chat->addParticipant(peer);
    else if (peer)
        peer->setMainChat(chat);
    NetworkManagerProbe::addKnownChat(bed->manager(), chat);
    chats << chat;
    return chat;
}

void TestPushedEvents::record(QObject *sender, const QString &prefix)
{
    // Captures the prefix by value, and the connections below copy the whole lambda, because they
    // are called long after record() has returned.
    const auto note = [this, prefix](const QString &what) { seen << prefix + what; };
    // The type of the sender decides which signals are connected. A sender of another type would
    // be ignored without a message.
    if (auto *manager = qobject_cast<NetworkManager *>(sender)) {
        connect(manager, &NetworkManager::pinSettingsUpdated, this, [note] { note("pinSettingsUpdated"); });
        connect(manager, &NetworkManager::devicesUpdated, this, [note] { note("devicesUpdated"); });
        connect(manager, &NetworkManager::myKeysUpdated, this, [note] { note("myKeysUpdated"); });
        connect(manager, &NetworkManager::nicknameUpdated, this, [note] { note("nicknameUpdated"); });
        connect(manager, &NetworkManager::activityChanged, this, [note] { note("activityChanged"); });
        connect(manager, &NetworkManager::logouted, this, [note] { note("logouted"); });
        connect(manager, &NetworkManager::contactAdded, this, [note] { note("contactAdded"); });
        // Lists the keys rather than the users, so a user whose object is gone is still counted:
        // the rows expect "2,3,4", where 4 is the gone one.
        connect(manager, &NetworkManager::replyUserList, this,
                [note](QHash<quint32, QWeakPointer<User>> list) { note(QStringLiteral("replyUserList %1").arg(idList(list.keys()))); });
        connect(manager, &NetworkManager::serverAnswer, this,
                [note](const QString &text, bool ok) { note(QStringLiteral("serverAnswer %1 %2").arg(flag(ok), text)); });
        // Unlike the user list, the pack ids are not sorted, because their order is part of what
        // is tested: 3,1 must arrive as "3,1".
        connect(manager, &NetworkManager::stickersConfigured, this, [note](QList<quint32> ids, uint time) {
            QStringList texts;
            for (quint32 id : ids)
                texts << QString::number(id);
            note(QStringLiteral("stickersConfigured %1 %2").arg(texts.join(',')).arg(time));
        });
        // Notes just the marker field, which is enough to tell that the pushed object reached the
        // signal with its fields.
        connect(manager, &NetworkManager::stickersConfigReceived, this,
                [note](const QJsonObject &jo) { note("stickersConfigReceived " + jo.value("marker").toString()); });
    } else if (auto *user = qobject_cast<User *>(sender)) {
        connect(user, &User::dataChanged, this, [note] { note("dataChanged"); });
        connect(user, &User::keysChanged, this, [note] { note("keysChanged"); });
    } else if (auto *chat = qobject_cast<Chat *>(sender)) {
        connect(chat, &Chat::dataUpdated, this, [note] { note("dataUpdated"); });
        connect(chat, &Chat::messageReceived, this,
                [note](QSharedPointer<Message> m) { note(QStringLiteral("messageReceived %1").arg(m->getServerId())); });
        // The id is filled in first and the text last, so a percent sign followed by a digit in
        // the text is not taken for a placeholder.
        connect(chat, &Chat::messageEditFinished, this, [note](const QByteArray &text, qulonglong id) {
            note(QStringLiteral("messageEditFinished %1 %2").arg(id).arg(QString::fromUtf8(text)));
        });
        connect(chat, &Chat::messagesRemoved, this, [note](QList<quint64> ids) {
            QStringList texts;
            for (quint64 id : ids)
                texts << QString::number(id);
            note("messagesRemoved " + texts.join(','));
        });
        // A QMap is walked in key order, so the text is the same on each run, for example
        // "500:4,502:4".
        connect(chat, &Chat::messagesStatusChanged, this, [note](QMap<quint64, Message::Status> map) {
            QStringList texts;
            for (auto it = map.constBegin(); it != map.constEnd(); ++it)
                texts << QStringLiteral("%1:%2").arg(it.key()).arg(int(it.value()));
            note("messagesStatusChanged " + texts.join(','));
        });
        connect(chat, &Chat::historyCleared, this,
                [note](qulonglong id) { note(QStringLiteral("historyCleared %1").arg(id)); });
    }
}

QJsonObject TestPushedEvents::deviceKey(quint32 userId, quint32 deviceId, const QString &pem,
                                        const TestSupport::SigningAccount *signer)
{
    // The signature covers the UTF-8 bytes of the PEM text and travels in Base64. Without a signer
    // the field is present but empty. The ids are cast to int because an unsigned value would be
    // ambiguous between the QJsonValue constructors.
    return pushedEvent("device_updated", {{"user_id", int(userId)},
                                    {"device_id", int(deviceId)},
                                    {"public_key", pem},
                                    {"public_key_signature", signer ? signer->signBase64(pem.toUtf8()) : QString()},
                                    {"ip", "10.0.0.7"},
                                    {"time_created", 1600000000},
                                    {"time_last_authorized", 1700000000}});
}

QJsonObject TestPushedEvents::edit(quint64 serverId, const QByteArray &text, const TestSupport::SigningAccount *signer)
{
    // Starts from a complete new message, so the text is encrypted as usual, and then turns it
    // into an edit by replacing the event name and the signature.
    QJsonObject edited = aliceDevice->message(aliceChat, serverId, text);
    edited.insert("event", "message_edited");
    // An accepted edit shows this number as "event=77" in the chat's row; a rejected one leaves
    // the 1 from init().
    edited.insert("message_event_id", 77);
    // The signature made for the message itself goes first, so that an edit without a signer
    // carries none at all.
    edited.remove("signature");
    // Signs the bytes behind the text field, not its Base64 form. The other fields are not
    // covered, so a row can replace the key without spoiling the signature.
    if (signer)
        edited.insert("signature", signer->signBase64(QByteArray::fromBase64(edited.value("text").toString().toLatin1())));
    return edited;
}

void TestPushedEvents::pushAll(const QJsonArray &events)
{
    for (const QJsonValue &value : events)
        bed->server().push(connection, value.toObject());
    // Sent last on the same connection. Events are handled in the order they arrive, so once this
    // one is seen, those before it have been handled as well.
    bed->server().push(connection, pushedEvent("test_sentinel"));
    // On a timeout the macro returns from pushAll() only; the calling test carries on and compares
    // what is there.
    QTRY_VERIFY_WITH_TIMEOUT(sentinelSeen, 10000);
    // Requests go out in order: once the server logged this one, it logged any sent before.
    bed->sendAndWait(QJsonObject{{"action", "echo"}});
}

QString TestPushedEvents::describe(const QString &aspect) const
{
    NetworkManager &manager = bed->manager();
    // An aspect is a word and, for most of them, an id: "messages 10" gives "messages" and 10.
    // Where there is no second word, value(1) is empty and the id becomes 0, which those branches
    // do not use.
    const QStringList words = aspect.split(' ');
    const quint32 id = words.value(1).toUInt();
    if (aspect == "account") {
        return QStringLiteral("pin=%1 dpin=%2 newDevices=%3 nick=%4")
            .arg(flag(User::getPinSet()), flag(User::getDPinSet()), flag(User::getAllowNewDevices()),
                 User::getMyNickname());
    }
    // Devices and keys are listed apart, since they are held apart and deleting a device has to
    // remove both.
    if (aspect == "devices")
        return QStringLiteral("devices=%1 keys=%2").arg(idList(User::getMyDevices().keys()), idList(User::getMyKeys().keys()));
    if (words.first() == "device") {
        const QSharedPointer<Device> device = User::getMyDevices().value(id);
        // Looked up independently of the device, so a key without a device still shows, as in
        // "absent key=...".
        const QString key = User::getMyKeys().value(id, "none");
        if (!device)
            return "absent key=" + key;
        // The first arg() call fills %1 to %6 in one pass; each later call then fills the lowest
        // marker left, which is why the order of the calls matters.
        return QStringLiteral("online=%1 loggedIn=%2 locked=%3 name=%4 desc=%5 ip=%6 created=%7 authorized=%8 key=%9")
            .arg(flag(device->getOnline()), flag(device->getLoggedIn()), flag(device->getLocked()), device->getName(),
                 device->getDescription(), device->getIp())
            .arg(device->getCreationTime())
            .arg(device->getLastAuthorizeTime())
            .arg(key);
    }
    if (words.first() == "user") {
        // Tells three cases apart: no entry in the manager's table, an entry whose object is gone,
        // and a live user. With this check done first, a null pointer below can only mean the
        // second.
        if (!NetworkManagerProbe::knowsUserEntry(manager, id))
            return "no entry";
        const QSharedPointer<User> user = NetworkManagerProbe::knownUser(manager, id);
        if (!user)
            return "gone";
        // Prints the lengths of the stored trust signature and signing key, or a dash for NULL.
        // "-/3" is the row as init() wrote it, "64/32" a signature and a key stored by the client.
        const QString stored = StoreFixture::scalar(QStringLiteral("SELECT ifnull(length(trust_signature), '-') || '/' || "
                                                                   "ifnull(length(signing_key), '-') FROM users WHERE user_id = %1")
                                                        .arg(id))
                                   .toString();
        QStringList keys;
        const QHash<quint32, QString> held = user->getKeys();
        for (quint32 device : held.keys())
            keys << QStringLiteral("%1:%2").arg(device).arg(held.value(device));
        // The keys come from a hash table, so they are sorted to make the text comparable.
        std::sort(keys.begin(), keys.end());
        // Eight characters of the signing key are enough to tell the test accounts apart and keep
        // a failure message readable.
        return QStringLiteral("nick=%1 online=%2 trusted=%3 images=%4 signing=%5 stored=%6 keys=%7")
            .arg(user->getNickname(), flag(user->getActivity()), flag(user->getTrusted()),
                 flag(user->getAllowAutoloadImageFromUrl()), user->getSigningKey().left(8), stored, keys.join(','));
    }
    if (words.first() == "chat") {
        const QSharedPointer<Chat> chat = NetworkManagerProbe::chat(manager, id);
        if (!chat)
            return NetworkManagerProbe::knowsChatEntry(manager, id) ? "gone" : "no entry";
        return QStringLiteral("name=%1 mute=%2 lifetime=%3 newest=%4 status=%5")
            .arg(chat->getCustomName(), flag(chat->isMute()))
            .arg(chat->getMessagesLifetime())
            .arg(chat->getNewestServerId())
            .arg(int(chat->getStatus()));
    }
    if (words.first() == "messages") {
        // Reads the tables directly instead of asking the client, so the text shows what was
        // really written. A row reads id:status:text, with a star added if it was edited:
        // "500:3:hello again*".
        QSqlQuery query(StoreFixture::db());
        query.exec(QStringLiteral("SELECT server_msg_id, status, text, is_edited, is_system FROM messages "
                                  "WHERE chat_id = %1 ORDER BY server_msg_id")
                       .arg(id));
        QStringList rows;
        while (query.next()) {
            // The store keeps texts in Base64.
            QString text = QString::fromUtf8(QByteArray::fromBase64(query.value(2).toByteArray()));
            // System messages hold JSON. Parsing and writing it again gives a compact form with
            // sorted keys, so the comparison does not depend on how the client laid it out.
            if (query.value(4).toBool())
                text = QString::fromUtf8(QJsonDocument::fromJson(text.toUtf8()).toJson(QJsonDocument::Compact));
            rows << QStringLiteral("%1:%2:%3%4")
                        .arg(query.value(0).toULongLong())
                        .arg(query.value(1).toInt())
                        .arg(text, query.value(3).toBool() ? "*" : "");
        }
        // With no messages left the text starts with the blank before "event", so the expected
        // strings of such rows do too, as in " event=81".
        const QVariant eventId = StoreFixture::scalar(
            QStringLiteral("SELECT newest_messages_event_id FROM chats WHERE chat_id = %1").arg(id));
        return rows.join(' ') + " event=" + eventId.toString();
    }
    // Taken from the server's log of received requests, so it proves that the acknowledgement was
    // really sent. It relies on pushAll() having waited for its echo request, which goes out after
    // them.
    if (aspect == "acks") {
        QStringList acks;
        for (const QJsonObject &request : bed->server().log().requests("set_messages_delivered"))
            acks << QString::fromUtf8(QJsonDocument(request.value("ids").toArray()).toJson(QJsonDocument::Compact));
        return "acks=" + acks.join(' ');
    }
    // Matches no expected state, so a mistyped aspect makes its row fail instead of passing
    // unnoticed.
    return "unknown aspect " + aspect;
}

void TestPushedEvents::events_data()
{
    // The aspects are separated by semicolons and their texts by " | " in the same order. An empty
    // signal list is a check too: it demands that nothing was emitted.
    QTest::addColumn<QJsonArray>("pushed");
    QTest::addColumn<QString>("aspects");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("emitted");

    // The three open places are online, loggedIn and locked; the rest is the laptop as init()
    // leaves it.
    const QString laptopLine = "online=%1 loggedIn=%2 locked=%3 name=laptop desc= ip= created=0 authorized=0 key=laptop key";
    // Alice as init() leaves her. Rows that expect a change replace that one part in a copy, so
    // the remaining fields are checked to have stayed the same.
    const QString aliceLine = "nick=alice online=0 trusted=0 images=0 signing=" + aliceKey.hex().left(8)
                            + " stored=-/3 keys=21:alice key";
    const QString aliceRows = "500:3:hello 501:5:read 502:3:mine";
    const QJsonObject laptopEvent{{"device_id", int(laptop)}};
    const auto single = [](const QJsonObject &object) { return QJsonArray{object}; };

    // Account flags.
    QTest::newRow("pin_deleted clears both PINs")
        << single(pushedEvent("pin_deleted")) << "account" << "pin=0 dpin=0 newDevices=1 nick=me"
        << QStringList{"pinSettingsUpdated"};
    QTest::newRow("destruction_pin_deleted clears only the destructive PIN")
        << single(pushedEvent("destruction_pin_deleted")) << "account" << "pin=1 dpin=0 newDevices=1 nick=me"
        << QStringList{"pinSettingsUpdated"};
    // Starts by deleting both PINs, as init() has set them. The result also shows that setting the
    // normal PIN does not bring the destructive one back.
    QTest::newRow("pin_set")
        << QJsonArray{pushedEvent("pin_deleted"), pushedEvent("pin_set")} << "account" << "pin=1 dpin=0 newDevices=1 nick=me"
        << QStringList{"pinSettingsUpdated", "pinSettingsUpdated"};
    QTest::newRow("destruction_pin_set")
        << QJsonArray{pushedEvent("pin_deleted"), pushedEvent("destruction_pin_set")} << "account"
        << "pin=0 dpin=1 newDevices=1 nick=me" << QStringList{"pinSettingsUpdated", "pinSettingsUpdated"};
    QTest::newRow("new devices disallowed, allowed")
        << QJsonArray{pushedEvent("new_devices_disallowed")} << "account" << "pin=1 dpin=1 newDevices=0 nick=me"
        << QStringList{"devicesUpdated"};
    QTest::newRow("new devices allowed again")
        << QJsonArray{pushedEvent("new_devices_disallowed"), pushedEvent("new_devices_allowed")} << "account"
        << "pin=1 dpin=1 newDevices=1 nick=me" << QStringList{"devicesUpdated", "devicesUpdated"};

    // Own devices.
    QTest::newRow("device_online") << single(pushedEvent("device_online", laptopEvent)) << "device 6"
                                   << laptopLine.arg(1).arg(0).arg(0) << QStringList{"devicesUpdated"};
    // Logging in also marks the device as online, although no device_online was pushed; the row
    // before shows that the reverse does not hold.
    QTest::newRow("device_logged_in") << single(pushedEvent("device_logged_in", laptopEvent)) << "device 6"
                                      << laptopLine.arg(1).arg(1).arg(0) << QStringList{"devicesUpdated"};
    QTest::newRow("device_offline keeps the log-in")
        << QJsonArray{pushedEvent("device_logged_in", laptopEvent), pushedEvent("device_offline", laptopEvent)} << "device 6"
        << laptopLine.arg(0).arg(1).arg(0) << QStringList{"devicesUpdated", "devicesUpdated"};
    // Compare device_offline above: both end offline, but here the log-in is lost as well.
    QTest::newRow("device_logged_out")
        << QJsonArray{pushedEvent("device_logged_in", laptopEvent), pushedEvent("device_logged_out", laptopEvent)} << "device 6"
        << laptopLine.arg(0).arg(0).arg(0) << QStringList{"devicesUpdated", "devicesUpdated"};
    // Locking ends the session too, so online and loggedIn both fall back to 0. The next row shows
    // that unlocking clears just the lock and restores neither.
    QTest::newRow("device_locked")
        << QJsonArray{pushedEvent("device_logged_in", laptopEvent), pushedEvent("device_locked", laptopEvent)} << "device 6"
        << laptopLine.arg(0).arg(0).arg(1) << QStringList{"devicesUpdated", "devicesUpdated"};
    QTest::newRow("device_unlocked")
        << QJsonArray{pushedEvent("device_locked", laptopEvent), pushedEvent("device_unlocked", laptopEvent)} << "device 6"
        << laptopLine.arg(0).arg(0).arg(0) << QStringList{"devicesUpdated", "devicesUpdated"};
    QTest::newRow("device_info_set")
        << single(pushedEvent("device_info_set", {{"device_id", int(laptop)}, {"name", "work"}, {"description", "OS: x"}}))
        << "device 6" << "online=0 loggedIn=0 locked=0 name=work desc=OS: x ip= created=0 authorized=0 key=laptop key"
        << QStringList{"devicesUpdated"};
    QTest::newRow("an unknown device changes nothing")
        << QJsonArray{pushedEvent("device_online", {{"device_id", 99}}), pushedEvent("device_info_set", {{"device_id", 99}})}
        << "devices" << "devices=5,6 keys=5,6" << QStringList();
    QTest::newRow("device_deleted of the own account")
        << single(pushedEvent("device_deleted", {{"user_id", int(myId)}, {"device_id", int(laptop)}})) << "devices"
        << "devices=5 keys=5" << QStringList{"devicesUpdated"};
    // The key of alice's device goes while the own lists keep both entries. No signal is expected,
    // not even keysChanged of the user.
    QTest::newRow("device_deleted of another user")
        << single(pushedEvent("device_deleted", {{"user_id", int(aliceId)}, {"device_id", 21}})) << "user 2;devices"
        << QString(aliceLine).replace("keys=21:alice key", "keys=") + " | devices=5,6 keys=5,6" << QStringList();

    // Device keys: only with the owner's valid signature over the PEM.
    QTest::newRow("device_updated adds a new own device")
        << single(deviceKey(myId, 7, "new pem", &me)) << "device 7"
        << "online=1 loggedIn=1 locked=0 name= desc= ip=10.0.0.7 created=1600000000 authorized=1700000000 key=new pem"
        << QStringList{"myKeysUpdated", "devicesUpdated"};
    // The event carries an address and times as well, but the expected line keeps ip empty and
    // both times at 0: for a device that is already known, just the key is taken over.
    QTest::newRow("device_updated of a known own device only refreshes the key")
        << single(deviceKey(myId, laptop, "new pem", &me)) << "device 6"
        << QString(laptopLine.arg(0).arg(0).arg(0)).replace("laptop key", "new pem") << QStringList{"myKeysUpdated"};
    QTest::newRow("device_updated without a signature")
        << single(deviceKey(myId, 7, "new pem", nullptr)) << "devices" << "devices=5,6 keys=5,6" << QStringList();
    // The signature is valid in itself, but the own account's devices count only if the own
    // account key has signed them.
    QTest::newRow("device_updated of the own account signed by another key")
        << single(deviceKey(myId, 7, "new pem", &aliceKey)) << "devices" << "devices=5,6 keys=5,6" << QStringList();
    // One byte short of the 64 of a full signature, and encoded again afterwards, so the Base64 is
    // well formed and the length is the sole defect.
    QJsonObject shortSignature = deviceKey(myId, 7, "new pem", &me);
    shortSignature.insert("public_key_signature",
                          QString::fromLatin1(me.sign("new pem").left(63).toBase64()));
    QTest::newRow("device_updated with a short signature") << single(shortSignature) << "devices"
                                                           << "devices=5,6 keys=5,6" << QStringList();
    // The PEM is exchanged after signing, so a genuine signature of the right account meets a key
    // that it does not cover.
    QJsonObject otherPem = deviceKey(myId, 7, "new pem", &me);
    otherPem.insert("public_key", "another pem");
    QTest::newRow("device_updated whose signature covers another key")
        << single(otherPem) << "devices" << "devices=5,6 keys=5,6" << QStringList();
    QTest::newRow("device_updated of another user")
        << single(deviceKey(aliceId, 22, "alice pem", &aliceKey)) << "user 2"
        << QString(aliceLine).replace("keys=21:alice key", "keys=21:alice key,22:alice pem")
        << QStringList{"user2.keysChanged"};
    // The owner's signature is required here as well: the own key cannot vouch for a device of
    // alice.
    QTest::newRow("device_updated of another user signed by the own key")
        << single(deviceKey(aliceId, 22, "alice pem", &me)) << "user 2" << aliceLine << QStringList();
    QTest::newRow("device_updated of an unknown user")
        << single(deviceKey(9, 22, "pem", &me)) << "user 9;devices" << "no entry | devices=5,6 keys=5,6"
        << QStringList();

    // Users.
    QTest::newRow("nickname_set of the own account")
        << single(pushedEvent("nickname_set", {{"user_id", int(myId)}, {"nickname", "new me"}})) << "account"
        << "pin=1 dpin=1 newDevices=1 nick=new me" << QStringList{"nicknameUpdated"};
    QTest::newRow("nickname_set of another user")
        << single(pushedEvent("nickname_set", {{"user_id", int(aliceId)}, {"nickname", "ally"}})) << "user 2"
        << QString(aliceLine).replace("nick=alice", "nick=ally") << QStringList{"user2.dataChanged"};
    // The event finds an entry whose object is gone. "no entry" instead of "gone" shows that the
    // manager removes such an entry when it comes across it.
    QTest::newRow("nickname_set of a gone user drops the entry")
        << single(pushedEvent("nickname_set", {{"user_id", int(goneUserId)}, {"nickname", "x"}})) << "user 4"
        << "no entry" << QStringList();
    QTest::newRow("user_online with a one-to-one chat")
        << single(pushedEvent("user_online", {{"user_id", int(aliceId)}})) << "user 2"
        << QString(aliceLine).replace("online=0", "online=1") << QStringList{"user2.dataChanged", "activityChanged"};
    // Bob has no main chat, so his own signal is expected but not the manager's activityChanged.
    QTest::newRow("user_online of a group member only")
        << single(pushedEvent("user_online", {{"user_id", int(bobId)}})) << "user 3"
        << "nick=bob online=1 trusted=0 images=0 signing=" + bobKey.hex().left(8) + " stored=-/3 keys="
        << QStringList{"user3.dataChanged"};
    QTest::newRow("user_offline")
        << QJsonArray{pushedEvent("user_online", {{"user_id", int(aliceId)}}), pushedEvent("user_offline", {{"user_id", int(aliceId)}})}
        << "user 2" << aliceLine
        << QStringList{"user2.dataChanged", "activityChanged", "user2.dataChanged", "activityChanged"};
    QTest::newRow("user_offline of a gone user drops the entry")
        << single(pushedEvent("user_offline", {{"user_id", int(goneUserId)}})) << "user 4" << "no entry" << QStringList();
    // Trust is the own account's signature over the raw public key of the other user, so it is
    // tied to that one key.
    const QJsonObject trusted =
        pushedEvent("user_trusted", {{"user_id", int(aliceId)}, {"trust_signature", me.signBase64(aliceKey.publicKey)}});
    // Both columns are expected to change, from -/3 to 64/32: the signature is stored together
    // with the key that it covers.
    QTest::newRow("user_trusted with the own signature")
        << single(trusted) << "user 2" << QString(aliceLine).replace("trusted=0", "trusted=1").replace("stored=-/3", "stored=64/32")
        << QStringList{"user2.dataChanged"};
    QTest::newRow("user_trusted signed by someone else")
        << single(pushedEvent("user_trusted", {{"user_id", int(aliceId)}, {"trust_signature", aliceKey.signBase64(aliceKey.publicKey)}}))
        << "user 2" << aliceLine << QStringList();
    // The own account did sign this, but over bob's key, so it says nothing about alice.
    QTest::newRow("user_trusted over another key")
        << single(pushedEvent("user_trusted", {{"user_id", int(aliceId)}, {"trust_signature", me.signBase64(bobKey.publicKey)}}))
        << "user 2" << aliceLine << QStringList();
    const TestSupport::SigningAccount newAliceKey;
    // The trust signature covered the old key and cannot hold for a new one. The row expects
    // trusted back at 0 and both stored columns empty, while the user object already has the new
    // key.
    QTest::newRow("signing_key_updated drops the trust")
        << QJsonArray{trusted, pushedEvent("signing_key_updated", {{"user_id", int(aliceId)}, {"signing_key", newAliceKey.hex()}})}
        << "user 2"
        << QString(aliceLine).replace(aliceKey.hex().left(8), newAliceKey.hex().left(8)).replace("stored=-/3", "stored=-/-")
        << QStringList{"user2.dataChanged", "user2.dataChanged"};
    // User 9 is listed but unknown and has no effect, and bob is not listed and stays at 0. The
    // signal names every entry in the table, including the gone user 4.
    QTest::newRow("images allowed for listed users only")
        << single(pushedEvent("users_allowed_to_display_images_from_set", {{"user_ids", QJsonArray{int(aliceId), 9}}}))
        << "user 2;user 3"
        << QString(aliceLine).replace("images=0", "images=1") + " | nick=bob online=0 trusted=0 images=0 signing="
               + bobKey.hex().left(8) + " stored=-/3 keys="
        << QStringList{"replyUserList 2,3,4"};
    // The event has no user_ids field at all, which is handled like an empty list.
    QTest::newRow("an empty image list still reports the users")
        << single(pushedEvent("users_allowed_to_display_images_from_set")) << "user 2" << aliceLine
        << QStringList{"replyUserList 2,3,4"};

    // Contacts and chats.
    QTest::newRow("contact_name_set")
        << single(pushedEvent("contact_name_set", {{"chat_id", int(aliceChat)}, {"name", "Ally"}})) << "chat 10"
        << "name=Ally mute=0 lifetime=0 newest=502 status=3" << QStringList{"chat10.dataUpdated"};
    QTest::newRow("contact_name_set of a gone chat drops the entry")
        << single(pushedEvent("contact_name_set", {{"chat_id", int(goneChat)}, {"name", "x"}})) << "chat 30" << "no entry"
        << QStringList();
    QTest::newRow("contact_muted")
        << single(pushedEvent("contact_muted", {{"chat_id", int(aliceChat)}})) << "chat 10"
        << "name= mute=1 lifetime=0 newest=502 status=3" << QStringList{"chat10.dataUpdated"};
    QTest::newRow("contact_unmuted")
        << QJsonArray{pushedEvent("contact_muted", {{"chat_id", int(aliceChat)}}), pushedEvent("contact_unmuted", {{"chat_id", int(aliceChat)}})}
        << "chat 10" << "name= mute=0 lifetime=0 newest=502 status=3"
        << QStringList{"chat10.dataUpdated", "chat10.dataUpdated"};
    QTest::newRow("contact_removed by the peer")
        << single(pushedEvent("contact_removed", {{"chat_id", int(aliceChat)}, {"removed_by_id", int(aliceId)}}))
        << "chat 10" << "name= mute=0 lifetime=0 newest=502 status=0"
        << QStringList{"user2.dataChanged", "chat10.dataUpdated"};
    // The change is kept as a system message under the id 700, which also becomes the chat's
    // newest id. The stored event id stays at 1. A change by the peer is stored with status 4.
    QTest::newRow("messages_lifetime_set")
        << single(pushedEvent("messages_lifetime_set",
                        {{"chat_id", int(aliceChat)}, {"messages_lifetime", 60}, {"chat_event_id", 700}, {"by_id", int(aliceId)}}))
        << "chat 10;messages 10"
        << "name= mute=0 lifetime=60 newest=700 status=3 | " + aliceRows
               + " 700:4:{\"messages_lifetime\":60,\"type\":\"messages_lifetime_updated\"} event=1"
        << QStringList{"chat10.messageReceived 700", "chat10.dataUpdated"};
    // Without a messages_lifetime field the stored value is null, meaning no limit. Made by the
    // own account, the change is stored as Read (5), not 4 as in the row before.
    QTest::newRow("messages_lifetime_set to none")
        << single(pushedEvent("messages_lifetime_set", {{"chat_id", int(aliceChat)}, {"chat_event_id", 701}, {"by_id", int(myId)}}))
        << "messages 10" << aliceRows + " 701:5:{\"messages_lifetime\":null,\"type\":\"messages_lifetime_updated\"} event=1"
        << QStringList{"chat10.messageReceived 701", "chat10.dataUpdated"};
    QTest::newRow("chat events of an unknown chat change nothing")
        << QJsonArray{pushedEvent("contact_muted", {{"chat_id", int(unknownChat)}}),
                      pushedEvent("messages_lifetime_set", {{"chat_id", int(unknownChat)}, {"chat_event_id", 702}})}
        << "messages 40" << "600:3:elsewhere event=1" << QStringList();

    // Messages.
    QTest::newRow("message_sent is stored and acknowledged")
        << single(aliceDevice->message(aliceChat, 510, "new")) << "messages 10;acks"
        << aliceRows + " 510:3:new event=1 | acks=[510]" << QStringList{"chat10.messageReceived 510"};
    // A second device of the own account, encrypting for the same key, so its message can be read
    // here but comes from the own user id.
    ScriptedPeer ownDevice(myId, 6);
    ownDevice.setRecipientKey(TestSupport::rsaKeyPair().publicPem);
    QTest::newRow("an own message_sent is not acknowledged")
        << single(ownDevice.message(aliceChat, 511, "from the laptop")) << "messages 10;acks"
        << aliceRows + " 511:3:from the laptop event=1 | acks=" << QStringList{"chat10.messageReceived 511"};
    // The store does have a row for this chat, but the manager has no Chat object, and the message
    // goes no further than that.
    QTest::newRow("a message for an unknown chat is neither stored nor acknowledged")
        << single(aliceDevice->message(unknownChat, 512, "lost")) << "messages 40;acks"
        << "600:3:elsewhere event=1 | acks=" << QStringList();
    QTest::newRow("message_edited signed by its sender")
        << single(edit(500, "hello again", &aliceKey)) << "messages 10"
        << "500:3:hello again* 501:5:read 502:3:mine event=77" << QStringList{"chat10.messageEditFinished 500 hello again"};
    QTest::newRow("message_edited without a signature")
        << single(edit(500, "unsigned", nullptr)) << "messages 10"
        << "500:3:unsigned* 501:5:read 502:3:mine event=77" << QStringList{"chat10.messageEditFinished 500 unsigned"};
    // Bob's signature does not fit a message from alice. The event id stays at 1 too, so a
    // rejected edit leaves no trace.
    QTest::newRow("message_edited signed by someone else keeps the old text")
        << single(edit(500, "forged", &bobKey)) << "messages 10" << aliceRows + " event=1" << QStringList();
    // Message 502 was sent by the own account, so alice's signature, which is good for her own
    // messages, does not count for it.
    QTest::newRow("message_edited of an own message signed by the peer keeps the old text")
        << single(edit(502, "forged", &aliceKey)) << "messages 10" << aliceRows + " event=1" << QStringList();
    // The signature covers the text field alone and stays valid, so the exchanged key is what this
    // edit fails on.
    QJsonObject badWrap = edit(500, "hidden", &aliceKey);
    badWrap.insert("key", QString::fromLatin1(QByteArray(512, 'x').toBase64()));
    QTest::newRow("message_edited that does not decrypt keeps the old text")
        << single(badWrap) << "messages 10" << aliceRows + " event=1" << QStringList();
    QTest::newRow("messages_deleted")
        << single(pushedEvent("messages_deleted", {{"chat_id", int(aliceChat)}, {"ids", QJsonArray{500, 501}}, {"message_event_id", 80}}))
        << "messages 10" << "502:3:mine event=80" << QStringList{"chat10.messagesRemoved 500,501"};
    // Without a Chat object the store is still updated: the message is deleted and the event id
    // moves on. Nothing is emitted, as there is no object to do it.
    QTest::newRow("messages_deleted without a live chat")
        << single(pushedEvent("messages_deleted", {{"chat_id", int(unknownChat)}, {"ids", QJsonArray{600}}, {"message_event_id", 81}}))
        << "messages 40" << " event=81" << QStringList();
    // 500 and 502 rise from 3 to 4. 501 is already at 5 and stays there, and it is left out of the
    // signal as well.
    QTest::newRow("messages_delivered never lowers Read")
        << single(pushedEvent("messages_delivered", {{"chat_id", int(aliceChat)}, {"ids", QJsonArray{500, 501, 502}}}))
        << "messages 10" << "500:4:hello 501:5:read 502:4:mine event=1"
        << QStringList{"chat10.messagesStatusChanged 500:4,502:4"};
    QTest::newRow("messages_delivered without a live chat")
        << single(pushedEvent("messages_delivered", {{"chat_id", int(unknownChat)}, {"ids", QJsonArray{600}}}))
        << "messages 40" << "600:4:elsewhere event=1" << QStringList();
    QTest::newRow("messages_read")
        << single(pushedEvent("messages_read", {{"chat_id", int(aliceChat)}, {"ids", QJsonArray{500, 502}}, {"by_id", int(aliceId)}}))
        << "messages 10" << "500:5:hello 501:5:read 502:5:mine event=1"
        << QStringList{"chat10.messagesStatusChanged 500:5,502:5"};
    // The limit is inclusive: 500 and 501 go, 502 stays and is still the newest id.
    QTest::newRow("history_cleared below the newest id keeps it")
        << single(pushedEvent("history_cleared", {{"chat_id", int(aliceChat)}, {"up_to_id", 501}, {"message_event_id", 90}}))
        << "messages 10;chat 10" << "502:3:mine event=90 | name= mute=0 lifetime=0 newest=502 status=3"
        << QStringList{"chat10.historyCleared 501"};
    // Nothing is left in the chat, so its newest id falls back to 0.
    QTest::newRow("history_cleared at the newest id resets it")
        << single(pushedEvent("history_cleared", {{"chat_id", int(aliceChat)}, {"up_to_id", 502}, {"message_event_id", 91}}))
        << "messages 10;chat 10" << " event=91 | name= mute=0 lifetime=0 newest=0 status=3"
        << QStringList{"chat10.historyCleared 502"};
    QTest::newRow("history_cleared without a live chat")
        << single(pushedEvent("history_cleared", {{"chat_id", int(unknownChat)}, {"up_to_id", 600}, {"message_event_id", 92}}))
        << "messages 40" << " event=92" << QStringList();

    // Stickers, and what is not an event.
    QTest::newRow("stickers_configured")
        << single(pushedEvent("stickers_configured", {{"enabled_pack_ids", QJsonArray{3, 1}}, {"time", 1700}})) << "account"
        << "pin=1 dpin=1 newDevices=1 nick=me" << QStringList{"stickersConfigured 3,1 1700"};
    QTest::newRow("got_stickers")
        << single(pushedEvent("got_stickers", {{"marker", "whole"}})) << "account" << "pin=1 dpin=1 newDevices=1 nick=me"
        << QStringList{"stickersConfigReceived whole"};
    // Names must match exactly, including case, and the type of an error is not taken for an event
    // name. The PIN is set from the start, so it is the empty signal list that shows that no
    // pin_set was handled.
    QTest::newRow("error and unknown names are ignored")
        << QJsonArray{pushedEvent("error", {{"type", "pin_set"}}), pushedEvent("pin_sets"), pushedEvent("PIN_SET"), QJsonObject{}}
        << "account;devices" << "pin=1 dpin=1 newDevices=1 nick=me | devices=5,6 keys=5,6" << QStringList();
}

void TestPushedEvents::events()
{
    QFETCH(QJsonArray, pushed);
    QFETCH(QString, aspects);
    QFETCH(QString, state);
    QFETCH(QStringList, emitted);

    pushAll(pushed);
    QStringList described;
    for (const QString &aspect : aspects.split(';'))
        described << describe(aspect);
    // Compared as one text, so a failure shows the whole state rather than the first field that
    // differs.
    QCOMPARE(described.join(" | "), state);
    // Joining keeps the order, so this fails on a missing, an extra or a swapped signal alike.
    QCOMPARE(seen.join(" ; "), emitted.join(" ; "));
}

void TestPushedEvents::loggedOutClearsSessionAndAccount()
{
    NetworkManager &manager = bed->manager();
    // No real login takes place, so the state and the secrets are put in by hand. Otherwise the
    // checks below would pass without the logout having done anything.
    NetworkManagerProbe::setLoginState(manager, NetworkContext::LoginState::Authorized);
    NetworkManagerProbe::holdSecrets(manager);
    // The connection has to survive the logout, since the sentinel and the echo request still pass
    // over it afterwards.
    pushAll({pushedEvent("logged_out")});

    QCOMPARE(seen, (QStringList{"serverAnswer 1 Successfully logged out", "logouted"}));
    QVERIFY(!NetworkManagerProbe::authorized(manager));
    QVERIFY(!NetworkManagerProbe::holdsSessionSecrets(manager));
    QVERIFY(!NetworkManagerProbe::holdsPin(manager));
    // The test itself still holds alice and her chat, so a missing entry means that the tables
    // were emptied, not that the objects died.
    QVERIFY(!NetworkManagerProbe::knowsUserEntry(manager, aliceId));
    QVERIFY(!NetworkManagerProbe::knowsChatEntry(manager, aliceChat));
    QCOMPARE(User::getMyId(), 0u);
    QVERIFY(User::getMyDevices().isEmpty());
    // The account database is closed: the store answers nothing any more.
    QCOMPARE(fixture.store()->getMaxServerId(aliceChat), 0u);
}

// Here the push is requested by a client message with the action test_push, instead of by calling
// the server object directly.
void TestPushedEvents::pushControlReachesTheUser()
{
    QJsonObject reply;
    bed->sendAndWait(QJsonObject{{"action", "test_push"}, {"connection_id", qint64(connection)},
                                 {"event", pushedEvent("pin_deleted")}},
                     [&reply](const QJsonObject &r) { reply = r; });
    QTRY_COMPARE(reply.value("event").toString(), QString("test_pushed"));
    // The answer and the pushed event are separate messages, so both are waited for and no order
    // between them is assumed.
    QTRY_COMPARE(seen, QStringList{"pinSettingsUpdated"});
    QVERIFY(!User::getPinSet());

    // Malformed on purpose: the event is a plain string and no connection is named, so the server
    // has to answer with an error. Until that arrives, reply still holds the first answer, hence
    // the retried comparison.
    bed->sendAndWait(QJsonObject{{"action", "test_push"}, {"event", "pin_set"}},
                     [&reply](const QJsonObject &r) { reply = r; });
    QTRY_COMPARE(reply.value("type").toString(), QString("invalid_request.test_push"));
}

// Runs without a GUI but with an event loop, which the connection and the waiting macros need. The
// include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPushedEvents)
#include "tst_pushedevents.moc"
