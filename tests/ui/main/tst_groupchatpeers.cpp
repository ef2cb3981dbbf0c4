/*
 * Makes a group chat from end to end: the client signs up as alice on a test server, two
 * hand-driven connections sign up as bob and carol, and then contacts, dialog, group and first
 * message follow, each step needing the one before. Peer speaks the protocol in plain JSON, skips
 * to the event it wants and keeps the keys that open the message. The client's side is checked
 * through its window, the server's through the request log and what the peers receive. Before a
 * peer reads, the log must show that the client's request has arrived.
 */
#include "tests/testsupport/WidgetTestMain.h"
#include "tests/ui/main/ContactFixtures.h"

#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "client/Tester.h"
#include "core/User.h"
#include "store/SQLiteManager.h"
#include "tests/client/KnownAccountKeys.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TlsKit.h"
#include "tests/tools/WsTestClient.h"
#include "ui/main/ContactListWidgetItem.h"
#include "ui/main/CreateChatWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/StartupWiring.h"

#include <QAction>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSet>

#include <memory>

namespace {

const QString passkey = QString(64, QLatin1Char('c'));
const QByteArray deviceGuid(32, 'g');

// Another user through the stand-in server: a raw connection of its own, with the keys
// a scripted peer holds.
struct Peer
{
    WsTestClient socket;
    // Null until signUp() has the user and device ids from the server, which the keys are built
    // for.
    std::unique_ptr<ScriptedPeer> keys;
    quint32 id = 0;

    // The next message with this event (replies and pushes come in order); empty when none came.
    QJsonObject next(const QString &event)
    {
        // Messages with other events are dropped for good, so events must be asked for in the
        // order they arrive. The loop gives up after 20 messages, or earlier when a read brings
        // nothing within its 10 seconds.
        for (int i = 0; i < 20; ++i) {
            const QJsonObject message = socket.readJson(10000);
            if (message.isEmpty() || message.value(QStringLiteral("event")).toString() == event)
                return message;
        }
        return QJsonObject();
    }

    // Connects with the test CA, signs up, then publishes the keys; true only if each step was
    // answered. Request ids 1 and 2 are used here, so the later add_contact takes 3.
    bool signUp(quint16 port, const QString &login)
    {
        WsTestClient::Options options;
        options.caPath = TlsKit::certPath(TlsKit::Item::Ca);
        if (!socket.connectTo(port, options)
            || !socket.sendJson({{"action", "sign_up"}, {"login", login}, {"passkey", passkey}, {"request_id", 1}}))
            return false;
        const QJsonObject signedUp = next(QStringLiteral("signed_up"));
        id = quint32(signedUp.value("user_id").toInt());
        keys = std::make_unique<ScriptedPeer>(id, quint32(signedUp.value("device_id").toInt()));
        QJsonObject update = keys->keysUpdate();
        update.insert("request_id", 2);
        // A missing reply leaves the id at 0, and the check of it comes first so that no keys are
        // sent for a failed sign-up.
        return id != 0 && socket.sendJson(update) && !next(QStringLiteral("keys_updated")).isEmpty();
    }
};

// Null when no row has the name or when the row is not a ContactListWidgetItem; callers that use
// the result directly must know that the row is there.
ContactListWidgetItem *rowNamed(QListWidget *list, const QString &name)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == name)
            return dynamic_cast<ContactListWidgetItem *>(list->item(i));
    }
    return nullptr;
}

bool isActive(QListWidget *list, const QString &name)
{
    // A row can be missing or have no chat yet while the client is still receiving data, so both
    // are tested before the status is read. This lets the function be polled.
    ContactListWidgetItem *row = rowNamed(list, name);
    return row && row->getContactData() && row->getContactData()->getStatus() == Chat::Active && !row->isHidden();
}

} // namespace

// The client makes a group chat with two other users through the dialog, and its first
// message reaches both of them.
class TestGroupChatPeers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ContactFixtures::prepareServerSession();
        KnownAccountKeys::install();
    }

    void groupReachesBothPeers()
    {
        ProtocolTestBed bed;
        StoreFixture fixture;
        fixture.makeStore();
        // Store and manager get the same device guid, and both have it before the window is wired
        // and alice signs up.
        fixture.store()->setGuid(deviceGuid);
        bed.manager().setGuid(deviceGuid);
        // Declared after the bed and the store, so that a check that fails and returns early still
        // destroys the window before them.
        auto window = std::make_unique<MainWindow>();
        wireStartup(window.get(), StartupPeers{&bed.manager()});
        // The key vector's account: its keys are known.
        QVERIFY(bed.signUp(QStringLiteral("alice"), "correct horse"));
        // Known only now, as the server's answer to the sign-up brings it.
        const quint32 alice = User::getMyId();

        Peer bob;
        Peer carol;
        QVERIFY(bob.signUp(bed.server().port(), QStringLiteral("bob")));
        QVERIFY(carol.signUp(bed.server().port(), QStringLiteral("carol")));

        // Alice asks both; each accepts.
        // The peers' blocking reads run no event loop: each waits until the client's request is out.
        const auto sent = [&bed](const char *action, int before) {
            QTRY_VERIFY_WITH_TIMEOUT(bed.server().log().requests(QLatin1String(action)).size() > before, 10000);
        };
        for (Peer *peer : {&bob, &carol}) {
            // Counted before the client asks, or its request could already be included and the
            // wait would never end. It is taken anew for each peer, because the log still holds
            // the earlier round.
            const int before = bed.server().log().requests("add_contact").size();
            bed.manager().addContact(peer->id);
            sent("add_contact", before);
            QCOMPARE(peer->next(QStringLiteral("contact_added")).value("status").toString(),
                     QStringLiteral("incoming_request"));
            // The cast is needed: QJsonValue has no constructor for quint32, and the conversion
            // would be ambiguous.
            QVERIFY(peer->socket.sendJson({{"action", "add_contact"}, {"user_id", qint64(alice)}, {"request_id", 3}}));
            QCOMPARE(peer->next(QStringLiteral("contact_added")).value("status").toString(), QStringLiteral("active"));
        }

        // The menu's dialog: both contacts chosen, a title with stray blanks.
        // The window learns of the log-in through queued signals.
        QTRY_VERIFY_WITH_TIMEOUT(window->getStateFlags() & MainWindow::Connected, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window->getStateFlags() & MainWindow::LoggedIn, 10000);
        QAction *newGroupChat = nullptr;
        // The entry is sought in the first menu of the menu bar by its English text.
        for (QAction *entry : window->getMenuBar()->actions().at(0)->menu()->actions()) {
            if (entry->text() == QLatin1String("Create group chat"))
                newGroupChat = entry;
        }
        QVERIFY(newGroupChat);
        // The dialog opened here does not hold up the caller, so the test works on it directly and
        // needs no ModalDriver answer.
        newGroupChat->trigger();
        CreateChatWindow *dialog = window->getCreateChatWindow();
        QVERIFY(dialog->isVisible());
        QListWidget *candidates = dialog->findChild<QListWidget *>();
        // The acceptances reach the client through its event loop. A click before a contact is
        // active would be ignored, as a pending request cannot be chosen.
        QTRY_VERIFY_WITH_TIMEOUT(isActive(candidates, "bob") && isActive(candidates, "carol"), 10000);
        for (const char *name : {"bob", "carol"})
            emit candidates->clicked(candidates->model()->index(candidates->row(rowNamed(candidates, name)), 0));
        ModalDriver::type(dialog->findChild<QLineEdit *>(QStringLiteral("titleEdit")), QStringLiteral(" Weekend   plans "));
        QVERIFY(ModalDriver::press(dialog, QStringLiteral("Create chat")));
        QVERIFY(!dialog->isVisible());
        // Nothing has created a group before this, so the first logged request is the one awaited.
        sent("create_group_chat", 0);

        // Both are told by the server, with Alice as the one who added them.
        quint64 groupId = 0;
        for (Peer *peer : {&bob, &carol}) {
            // Each peer has already read its two contact_added events from the contact request, so
            // the next one is the group's.
            const QJsonObject created = peer->next(QStringLiteral("contact_added"));
            QVERIFY(created.value("is_group").toBool());
            QCOMPARE(created.value("chat_name").toString(), QStringLiteral("Weekend plans"));
            QCOMPARE(created.value("added_by_id").toInt(), int(alice));
            // Each is told of the others.
            QSet<qint64> others;
            // Collected into a set because the order of the ids is not fixed. For bob the expected
            // set is alice and carol, for carol it is alice and bob: the receiver's own id is not
            // listed.
            for (const QJsonValue &id : created.value("chat_participant_ids").toArray())
                others << qint64(id.toDouble());
            QCOMPARE(others, (QSet<qint64>{alice, &bob == peer ? carol.id : bob.id}));
            QVERIFY(created.value("chat_event_id").toDouble() > 0);
            groupId = quint64(created.value("chat_id").toDouble());
        }

        // The group shows in Alice's list; what she writes there both can read.
        QListWidget *contacts = window->getContactList();
        QTRY_VERIFY_WITH_TIMEOUT(isActive(contacts, "Weekend plans"), 10000);
        const QSharedPointer<Chat> group = rowNamed(contacts, "Weekend plans")->getContactData();
        QCOMPARE(quint64(group->getId()), groupId);
        QVERIFY(group->sendTextAsync("hello both"));
        // The text is sent asynchronously, so a true result above does not yet mean that it has
        // left the client.
        sent("send_message", 0);
        for (Peer *peer : {&bob, &carol}) {
            // Inside this loop the name hides the waiting lambda of the same name.
            const QJsonObject sent = peer->next(QStringLiteral("message_sent"));
            QCOMPARE(quint64(sent.value("chat_id").toDouble()), groupId);
            QCOMPARE(sent.value("from_id").toInt(), int(alice));
            // Each peer decrypts with its own keys from signUp(), so this passes only if the
            // message was encrypted for both of them.
            QCOMPARE(peer->keys->read(sent), QByteArray("hello both"));
        }
        // Destroyed while the manager it was wired to still exists.
        window.reset();
    }
};

ZELVO_WIDGET_TEST_MAIN(TestGroupChatPeers)
#include "tst_groupchatpeers.moc"
