// The messaging client's reply and event handlers, fed from the transport seam (the text the
// WebSocket hands over): any text, any JSON, any member types. The first byte picks a request
// whose reply the rest becomes (its "request_id" set when the rest is a JSON object), or none,
// and the rest arrives as a pushed event. Each input meets fresh users, a contact and a group
// chat and the device key, over an open account database; the manager itself is made anew
// every few hundred inputs (its unsent requests pile up in the transport's queue).

#include "client/Chat.h"
#include "client/HistoryRequest.h"
#include "client/NetworkManager.h"
#include "core/Message.h"
#include "core/User.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/fuzz/FuzzApp.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "transport/WebSocket.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QStandardPaths>

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// The request table and the setup both use these ids, so the requests name users and chats the
// manager has been told of.
constexpr quint32 myId = 1;
constexpr quint32 aliceId = 2;
constexpr quint32 bobId = 3;
constexpr quint32 aliceChat = 10;
constexpr quint32 groupChat = 20;

// What one input works on. The manager is borrowed from its singleton; users, chats and the
// message are shared pointers that this struct drops when it is reassigned at the end of the
// input.
struct World
{
    NetworkManager *manager = nullptr;
    QList<QSharedPointer<User>> users;
    QList<QSharedPointer<Chat>> chats;
    QSharedPointer<Message> outgoing;
};

// One store for the whole run: opened once by the entry point, its database opened again by setUp
// when an input has left it closed.
StoreFixture &fixture()
{
    static StoreFixture store;
    return store;
}

// Hands out one new reference per call. The static pointer keeps its own, so the key outlives each
// manager that frees the one it was given.
EVP_PKEY *deviceKey()
{
    static EVP_PKEY *key = TestSupport::rsaPrivateKey();
    // The manager frees the key it holds.
    EVP_PKEY_up_ref(key);
    return key;
}

// Puts manager, database, own account, users and chats into the same starting state for each
// input. The order matters: the account is cleared first, since clearing after the users and chats
// were added would work against them.
void setUp(World &world)
{
    static int inputs = 0;
    NetworkManager *current = NetworkManager::instance();
    // The counter is raised before the test, so inputs 500, 1000 and so on get a new manager. One
    // without a WebSocket child is replaced at once, because the input is delivered through that
    // child.
    if (++inputs % 500 == 0 || !current->findChild<WebSocket *>()) {
        NetworkManager::resetForTesting();
        current = NetworkManager::instance();
    }
    world.manager = current;
    NetworkManager &manager = *world.manager;
    // The account's end closes its database.
    manager.clearAccountData();
    // Clearing the account has closed the database, and the handlers are meant to run over an open
    // one.
    if (!StoreFixture::db().isOpen())
        fixture().openDatabase();
    // Each input passes a fresh reference, matching the one the manager will free.
    NetworkManagerProbe::setRsaKey(manager, deviceKey());
    User::setMyId(myId);
    User::setMyDeviceId(5);
    User::setMyChatId(100);
    // Filed under 5, the same id as the device set above, so the account's own device has a public
    // key.
    User::addMyKey(5, QString::fromLatin1(TestSupport::rsaKeyPair().publicPem));

    for (const quint32 id : {aliceId, bobId}) {
        QSharedPointer<User> user(new User);
        user->setId(id);
        user->setNickname(id == aliceId ? QStringLiteral("alice") : QStringLiteral("bob"));
        // Key ids are derived from the user id: alice's key is 20, bob's is 30, clear of the
        // account's own 5.
        user->addKey(id * 10, QString::fromLatin1(TestSupport::rsaKeyPair().publicPem));
        NetworkManagerProbe::addKnownUser(manager, user);
        world.users.append(user);
    }
    QSharedPointer<Chat> direct(new Chat(world.users.first()));
    direct->setId(aliceChat);
    direct->setStatus(Chat::Active);
    world.users.first()->setMainChat(direct);
    QSharedPointer<Chat> group(new Chat);
    group->setId(groupChat);
    group->setGroup(true);
    group->setStatus(Chat::Active);
    // Only bob is added here, which leaves alice for the request that adds her to the group.
    group->addParticipant(world.users.last());
    for (const QSharedPointer<Chat> &chat : {direct, group}) {
        NetworkManagerProbe::addKnownChat(manager, chat);
        world.chats.append(chat);
    }

    // Used by both the send and the edit request. It is made anew for each input, so changes a
    // reply makes to it do not carry over.
    world.outgoing.reset(new Message(0));
    world.outgoing->setChatId(aliceChat);
    world.outgoing->setFromId(myId);
    world.outgoing->setText("hello");
    world.outgoing->setEncryptedText(QStringLiteral("AAAA"));
}

// The requests whose replies the input may become.
const std::vector<std::function<void(World &)>> &requests()
{
    // Built once, so the entries take the world as an argument instead of capturing it: manager
    // and message differ between inputs. The position in the table is what the first byte selects,
    // so inserting or moving an entry changes what saved inputs do; appending one changes the
    // modulus too.
    static const std::vector<std::function<void(World &)>> table{
        [](World &w) {
            HistoryRequest page;
            page.type = HistoryRequest::Page;
            page.chatId = aliceChat;
            page.relativeTo = 500;
            page.amount = 150;
            page.above = true;
            w.manager->getHistory(page);
        },
        [](World &w) { w.manager->getContactList(); },
        [](World &w) { w.manager->context().messages->sendMessage(w.outgoing, {}); },
        [](World &w) { w.manager->context().messages->editMessage(w.outgoing, "edited", QStringLiteral("AAAA"), {}, {}); },
        [](World &w) { w.manager->setMessagesRead({500, 501}, aliceChat); },
        [](World &w) { w.manager->getMessagesStatus({500, 501}, aliceChat); },
        [](World &w) { w.manager->getDeviceList(); },
        [](World &w) { w.manager->search(QStringLiteral("bo")); },
        [](World &w) { w.manager->addContact(bobId); },
        [](World &w) { w.manager->createGroupChat({aliceId, bobId}, QStringLiteral("group")); },
        [](World &w) { w.manager->addUsersToGroupChat({aliceId}, groupChat); },
        [](World &w) { w.manager->deleteContact(aliceChat); },
        [](World &w) { w.manager->getMessagesEvent(aliceChat, 1); },
        [](World &w) { w.manager->updateLastMessage(aliceChat, 502); },
        [](World &w) { w.manager->getMessagesStats(); },
        [](World &w) { w.manager->clearHistory(aliceChat, 0); },
        [](World &w) { w.manager->syncTime(); },
        [](World &w) { w.manager->removeMessages({500}, true); },
        [](World &w) { w.manager->sendDeleteTimerValue(aliceChat, 60); },
        [](World &w) { w.manager->updateKeys(QString(), QString(), false, false); },
        [](World &w) { w.manager->configureStickers({1, 2}); },
    };
    return table;
}

// Deferred deletions are sent explicitly because processEvents alone does not deliver them without
// a running event loop. Several rounds are made since handling one event can post another.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Runs at the first input only. Test mode is set before the store opens so that standard paths
    // point to test locations, and the chat pointer type is registered so that queued signals can
    // carry it. A failed opening is remembered, and later inputs return at once.
    static const bool ready = [] {
        QStandardPaths::setTestModeEnabled(true);
        fuzzApplication();
        qRegisterMetaType<QSharedPointer<Chat>>("QSharedPointer<Chat>");
        Chat::registerMessageTypes();
        return fixture().open();
    }();
    if (!ready)
        return 0;
    // Without a first byte there is nothing to pick a request with.
    if (size == 0)
        return 0;

    World world;
    setUp(world);
    NetworkManager &manager = *world.manager;
    QByteArray text(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    // One value more than the table has entries stands for no request. With 21 entries the modulus
    // is 22: byte 0 and byte 22 pick the history page, byte 21 picks none.
    const std::size_t pick = data[0] % (requests().size() + 1);
    if (pick < requests().size()) {
        // The request must go out before the reply is built, as the reply takes the id of the last
        // request made.
        requests()[pick](world);
        const QJsonDocument document = QJsonDocument::fromJson(text);
        if (document.isObject()) {
            QJsonObject reply = document.object();
            // Replaces a request_id the input already has, so the reply is matched to the request
            // just made. Text that is not a JSON object is delivered unchanged.
            reply.insert(QStringLiteral("request_id"), qint64(NetworkManagerProbe::lastRequestId(manager)));
            text = QJsonDocument(reply).toJson(QJsonDocument::Compact);
        }
    }
    // The signal is emitted directly, with no network involved. Bytes that are not valid UTF-8
    // become replacement characters on the way.
    if (WebSocket *socket = manager.findChild<WebSocket *>())
        emit socket->textMessageReceived(QString::fromUtf8(text));
    // Lets work the handlers queued run while this input's users and chats still exist.
    settle();

    // Replies still awaited would otherwise be left for the next input, which uses the same
    // manager. They go before the world does.
    NetworkManagerProbe::dropPendingReplies(manager);
    world = World();
    // The account's user, devices and keys are static state, so they outlive the world and are
    // cleared by hand.
    User::clearMyUser();
    User::clearMyDevices();
    User::setMyKeys({});
    // A second pass, for events and deletions posted by the teardown itself.
    settle();
    return 0;
}
