/*
 * Runs one trust decision through the key window, the network manager and a test server, then
 * lists the contacts again after a restart to see that it lasted. Alice signs up over the
 * connection, while bob and their chat are written straight into the server's state. Comparing
 * keys needs bob's view too, and since User holds the own identity as static state, his key is
 * swapped in for a moment. The steps build on one another: the sign-up reply supplies the ids and
 * the session key that the later steps use.
 */
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/User.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "ui/dialogs/GroupChatVerifyWidget.h"
#include "ui/dialogs/KeyWidget.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

namespace {

using Probe = NetworkManagerProbe;
using Account = TestSupport::SigningAccount;

// Serves both alice's sign-up and the account made for bob.
const QString passkey = QString(64, QLatin1Char('c'));
const QString pem = QStringLiteral("-----BEGIN RSA PUBLIC KEY-----\nALICE\n-----END RSA PUBLIC KEY-----\n");

} // namespace

// A key compared and trusted in the key window reaches the server, and the next
// process shows the contact as verified.
class TestKeyTrustServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void trustedContactStaysVerifiedAfterRestart();

private:
    // The peer of the chat with this id in the next contact list.
    QSharedPointer<User> listedPeer(ProtocolTestBed &bed, uint chatId, uint peerId);
};

void TestKeyTrustServer::initTestCase()
{
    // QSignalSpy stores signal arguments as QVariant, which needs these types registered;
    // listedPeer() unpacks the chat list from there.
    qRegisterMetaType<QList<QSharedPointer<Chat>>>("QList<QSharedPointer<Chat>>");
    qRegisterMetaType<QSharedPointer<User>>();
}

QSharedPointer<User> TestKeyTrustServer::listedPeer(ProtocolTestBed &bed, uint chatId, uint peerId)
{
    // The spy exists before the request, so a quick answer is not missed. A wait beyond 10 seconds
    // or a list without the chat gives null, which the callers check.
    QSignalSpy listed(&bed.manager(), &NetworkManager::contatListRecived);
    bed.manager().getContactList();
    if (!QTest::qWaitFor([&listed] { return listed.count() > 0; }, 10000))
        return {};
    for (const QSharedPointer<Chat> &chat : listed.first().first().value<QList<QSharedPointer<Chat>>>())
        if (chat->getId() == chatId)
            return chat->getParticipants().value(peerId);
    return {};
}

void TestKeyTrustServer::trustedContactStaysVerifiedAfterRestart()
{
    StoreFixture fixture;
    QVERIFY(fixture.open());
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());
    // Kept for the whole test: the ids are needed for the log-in state, and the session key after
    // the restart.
    QJsonObject signedUp;
    bed.sendAndWait({{"action", "sign_up"}, {"login", "alice"}, {"passkey", passkey}},
                    [&](const QJsonObject &reply) { signedUp = reply; });
    QTRY_VERIFY(!signedUp.isEmpty());
    const Account me;
    // What a completed log-in leaves behind.
    const auto becomeAlice = [&] {
        User::setMyId(uint(signedUp.value("user_id").toInt()));
        User::setMyDeviceId(uint(signedUp.value("device_id").toInt()));
        User::setMyPublicEddsaKey(me.hex());
        Probe::setAccountSecretKey(bed.manager(), me.secretKey);
    };
    becomeAlice();
    // The signature covers the exact UTF-8 bytes sent as public_key, the last line break included,
    // so both must come from the same string.
    bed.sendAndWait({{"action", "update_keys"}, {"signing_key", me.hex()}, {"public_key", pem},
                     {"public_key_signature", me.signBase64(pem.toUtf8())}});

    const Account bobKey;
    uint bob = 0;
    uint pair = 0;
    // Server state is changed in the server's own thread. The two ids come back through the
    // captured references and are used right after.
    bed.server().runInServerThread([&] {
        ServerState &state = bed.server().state();
        AccountRegistry::Account &made = state.part<AccountRegistry>().create(quint32(state.nextId("user")), "bob",
                                                                              passkey);
        made.signingKey = bobKey.hex();
        bob = made.userId;
        ContactRegistry::Chat &direct = state.part<ContactRegistry>().create(state, false);
        direct.participants = {User::getMyId(), bob};
        direct.requester = bob;
        direct.accepted = true;
        pair = direct.id;
    });

    const QSharedPointer<User> peer = listedPeer(bed, pair, bob);
    QVERIFY(peer);
    QVERIFY(!peer->getTrusted());

    // The user compares the text bob sent (his side computes the same text) and trusts.
    KeyWidget window;
    // The signal reaches the manager through this connection; trustUser() is called here, not by
    // the window.
    connect(&window, &KeyWidget::trustClicked, &bed.manager(), [&] { bed.manager().trustUser(peer->getId()); });
    window.setData(peer);
    window.show();
    // Bob's side: his own key against alice's.
    QSharedPointer<User> aliceSeenByBob(new User);
    aliceSeenByBob->setlogin("alice");
    aliceSeenByBob->setSigningKey(me.hex());
    // setData() builds the text from the own key of that moment, so bob's key is set for this one
    // call and alice's is put back straight after.
    User::setMyPublicEddsaKey(bobKey.hex());
    KeyWidget bobsWindow;
    bobsWindow.setData(aliceSeenByBob);
    User::setMyPublicEddsaKey(me.hex());
    window.findChild<QLineEdit *>("compareEdit")->setText(bobsWindow.findChild<QLabel *>("keyLabel")->text());
    QCOMPARE(window.findChild<QLabel *>("compareResultLabel")->text(), QStringLiteral("The keys match"));
    ModalDriver driver;
    driver.answerNextDialog([](QDialog *d) { ModalDriver::press(d, QDialogButtonBox::Yes); });
    window.findChild<QPushButton *>("trustButton")->click();
    QVERIFY(driver.answered());
    // The request is confirmed at the server first; the peer object is then polled, as it need not
    // have changed yet.
    const QJsonObject request = bed.server().log().waitForRequest(QStringLiteral("trust_user"), 10000);
    QCOMPARE(request.value("user_id").toInt(), int(bob));
    QTRY_VERIFY_WITH_TIMEOUT(peer->getTrusted(), 10000);

    // A new process: the session resumes and the list carries the trust.
    const QString sessionKey = signedUp.value("session_key").toString();
    // Manager first, then the store, then a new connection. Authorizing with the earlier session
    // key resumes the account without a second sign-up.
    bed.restartManager();
    QVERIFY(fixture.restart());
    QVERIFY(bed.connectManager());
    bed.sendAndWait({{"action", "authorize"}, {"protocol", 10}, {"session_key", sessionKey}, {"guid", ""}});
    becomeAlice();
    // Taken from the new list, because the old peer object already says trusted and would prove
    // nothing.
    const QSharedPointer<User> again = listedPeer(bed, pair, bob);
    QVERIFY(again);
    QVERIFY(again->getTrusted());

    // In a group with bob, he is listed as verified.
    QSharedPointer<Chat> team(new Chat);
    team->setGroup(true);
    team->addParticipant(again);
    GroupChatVerifyWidget picker(team);
    QCOMPARE(picker.findChild<QPushButton *>()->text(), QStringLiteral("bob (Verified)"));

    // The identity is static and would outlive this test.
    User::clearMyUser();
}

ZELVO_WIDGET_TEST_MAIN(TestKeyTrustServer)
#include "tst_keytrustserver.moc"
