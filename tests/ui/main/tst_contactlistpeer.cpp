/*
 * Puts a real MainWindow and a bare WebSocket client on the same test server to follow a contact
 * request from one account to the other's list. The first account signs up through the test bed's
 * manager, which the window is wired to, while the second speaks raw JSON. The row that appears is
 * turned into a string and kept. Then window, manager and store are replaced in that order, the
 * saved session key is used to authorize again, and the new window has to show the same string.
 */
#include "tests/testsupport/WidgetTestMain.h"
#include "tests/ui/main/ContactFixtures.h"

#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "client/Tester.h"
#include "core/User.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TlsKit.h"
#include "tests/tools/WsTestClient.h"
#include "ui/main/ContactListWidgetItem.h"
#include "ui/main/MainWindow.h"
#include "ui/main/StartupWiring.h"

#include <QListWidget>

#include <memory>

namespace {

const QString passkey = QString(64, QLatin1Char('c'));

// What the user sees of each row, top to bottom.
QStringList shown(MainWindow &window)
{
    // Items that are not contact rows, or rows without a chat, are skipped, so the result can be
    // shorter than the list. That is why the test checks both the list's count and this size.
    QStringList result;
    QListWidget *list = window.getContactList();
    for (int i = 0; i < list->count(); ++i) {
        auto *row = dynamic_cast<ContactListWidgetItem *>(list->item(i));
        const QSharedPointer<Chat> chat = row ? row->getContactData() : QSharedPointer<Chat>();
        if (!chat)
            continue;
        result << QStringLiteral("%1 status %2 %3 %4")
                      .arg(row->text())
                      .arg(int(chat->getStatus()))
                      .arg(row->font().bold() ? QStringLiteral("bold") : QStringLiteral("normal"))
                      .arg(ContactListWidgetItem::activityIconPath(*chat));
    }
    return result;
}

} // namespace

// Another user's device asks this client to be a contact through the stand-in server.
class TestContactListPeer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ContactFixtures::prepareServerSession();
    }

    void requestAppearsAndOutlivesARestart()
    {
        ProtocolTestBed bed;
        StoreFixture fixture;
        QVERIFY(fixture.open());
        QVERIFY(bed.connectManager());
        QJsonObject signedUp;
        bed.sendAndWait({{"action", "sign_up"}, {"login", "alice"}, {"passkey", passkey}},
                        [&](const QJsonObject &reply) { signedUp = reply; });
        QTRY_VERIFY(!signedUp.isEmpty());
        const uint alice = uint(signedUp.value("user_id").toInt());
        // The own id and login are static state of User, so they are set before the window that
        // will work with them exists.
        User::setMyId(alice);
        User::setMylogin(QStringLiteral("alice"));

        auto window = std::make_unique<MainWindow>();
        wireStartup(window.get(), StartupPeers{&bed.manager()});

        WsTestClient bob;
        WsTestClient::Options options;
        options.caPath = TlsKit::certPath(TlsKit::Item::Ca);
        QVERIFY2(bob.connectTo(bed.server().port(), options), qPrintable(bob.lastError()));
        QVERIFY(bob.sendJson({{"action", "sign_up"}, {"login", "bob"}, {"passkey", passkey}, {"request_id", 1}}));
        // Reading the reply first makes sure the second account exists before it asks for a
        // contact.
        QCOMPARE(bob.readJson(10000).value("event").toString(), QStringLiteral("signed_up"));
        // QJsonValue has no constructor for uint, so the id is widened to qint64 to avoid an
        // ambiguous conversion.
        QVERIFY(bob.sendJson({{"action", "add_contact"}, {"user_id", qint64(alice)}, {"request_id", 2}}));

        QTRY_COMPARE_WITH_TIMEOUT(window->getContactList()->count(), 1, 10000);
        const QStringList before = shown(*window);
        QCOMPARE(before.size(), 1);
        // The middle of the icon path is left open, so user-online-empty.png and
        // user-offline-empty.png both pass.
        QVERIFY2(before.first().startsWith(QStringLiteral("bob status 5 bold :/icons/user-")), qPrintable(before.first()));
        QVERIFY2(before.first().endsWith(QStringLiteral("-empty.png")), qPrintable(before.first()));

        // A new process: the session resumes and the list comes from the server again.
        window.reset();
        const QString sessionKey = signedUp.value("session_key").toString();
        bed.restartManager();
        QVERIFY(fixture.restart());
        window = std::make_unique<MainWindow>();
        // The peers are built again from bed.manager() after the restart, so the new window is not
        // tied to what the old one used.
        wireStartup(window.get(), StartupPeers{&bed.manager()});
        QVERIFY(bed.connectManager());
        bed.sendAndWait({{"action", "authorize"}, {"protocol", 10}, {"session_key", sessionKey}, {"guid", ""}});
        User::setMyId(alice);
        bed.manager().getContactList();
        // Whole strings are compared, so the icon part left open above must come back unchanged
        // too.
        QTRY_COMPARE_WITH_TIMEOUT(shown(*window), before, 10000);
        // Destroys the window while the client, the bed and the store still exist. At scope exit
        // bob, declared later, would go first.
        window.reset();
    }
};

ZELVO_WIDGET_TEST_MAIN(TestContactListPeer)
#include "tst_contactlistpeer.moc"
