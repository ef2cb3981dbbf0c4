// Accounts as new users meet them on a fresh stand-in server, with real clients under an X
// server (xvfb-run) driven by xdotool: the first account signed up is an ordinary user, the
// service account's notifications come in a chat of their own, a second device of an account
// reads and is read, and after a password change both sides' key windows agree. The steps
// build on each other and run in order; after a failed step the rest is skipped. Screenshots
// stay in the build folder (e2e-screens/accounts).
#include "tests/e2e/ClientDesk.h"
#include "tests/e2e/EndToEndSteps.h"
#include "tests/testsupport/ClientProcess.h"
#include "tests/testsupport/DesktopDriver.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "tests/tools/StandInPeer.h"

#include "ChatViewFixture.h"
#include "RecordingChatWindowServices.h"
#include "core/User.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ProtocolActions.h"
#include "tools/testserver/ServiceAccount.h"
#include "tools/testserver/TestServer.h"
#include "ui/dialogs/KeyWidget.h"
#include "ui/dialogs/SettingsDialog.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/main/MainWindow.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFile>
#include <QListWidget>
#include <QMenu>

#include <memory>

namespace {

const QString alice = QStringLiteral("alice_acc");
const QString bob = QStringLiteral("bob_acc");
const QString password = QStringLiteral("correct horse battery");
const QString newPassword = QStringLiteral("battery staple horse");
// Key generation (Argon2i, RSA-4096; about 10 s of CPU a sign-up, two at once here) on a loaded
// machine.
const int signUpMs = 300000;
// Bounds the waits that involve no key generation. Waits that may include it take signUpMs
// instead: the sign-ups in step 1, the second device's login in step 4, and the key upload and
// result in step 5.
const int answerMs = 20000;

// Where each copy's windows go (their frames' top left): apart, so that a click never lands in
// another's window.
const QPoint aliceMain(0, 0);
// A chat window sits 230 pixels right of its main window, Bob's pair starts 700 pixels right of
// Alice's, and the second device's pair 640 pixels down. Step 3 puts the service chat at aliceChat
// + (0, 300), which is (230, 300), between the two rows of Alice's windows. A new window needs a
// spot that keeps these apart.
const QPoint aliceChat(230, 0);
const QPoint bobMain(700, 0);
const QPoint bobChat(930, 0);
const QPoint secondMain(0, 640);
const QPoint secondChat(230, 640);

} // namespace

// Drives the clients through simulated mouse and keyboard input and judges them by two things: the
// requests the server got, looked up per account through desk, and the text copied out of the
// windows. Click positions are computed on twins, the same widgets built inside the test process
// and laid out at the real window's size. Qt Test runs the private slots in declaration order, and
// later steps use the user ids from step 1 and the chat windows from step 2, so a new step must go
// after the ones whose state it needs.
class TestEndToEndAccounts : public EndToEndSteps
{
    Q_OBJECT

private:
    // Names the copy after the running step: the titles begin with a number, so in step 2 the name
    // "alice-received" becomes "2-alice-received". A title without a leading number would put its
    // first word there instead.
    QString history(const QString &window, const QString &name)
    {
        return desk->copiedHistory(window, step.section(QLatin1Char(' '), 0, 0) + QLatin1Char('-') + name);
    }

    // Types text into a chat window and sends it; true once the account's send_message came.
    bool write(quint32 user, const QString &window, const QString &text)
    {
        // The count before typing is the baseline, so earlier messages do not pass for this one.
        // It is kept per account, not per window: in step 4 a send from either of Alice's devices
        // would raise it.
        const int before = desk->requestsOf(user, QStringLiteral("send_message")).size();
        return DesktopDriver::retry(
            [&] {
                // The action may run more than once, so each round first empties the input field.
                // Otherwise a repeat would append the text to what the failed round left there.
                DesktopDriver::click(window, ClientDesk::inputSpot(window));
                DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
                DesktopDriver::type(window, text);
                DesktopDriver::keys(window, {"Return"});
            },
            [&] { return desk->requestsOf(user, QStringLiteral("send_message")).size() > before; }, 4, 5000);
    }

    // Waits until the chat window's history shows text; what it shows.
    QString waitForText(const QString &window, const QString &text, const QString &name)
    {
        // The wait's condition stores each copy here, so after a timeout the last text seen is
        // still returned. That is why the wait's own result is dropped: callers check the text
        // again and put it into their failure message.
        QString shown;
        (void)QTest::qWaitFor([&] { return (shown = history(window, name)).contains(text); }, answerMs);
        return shown;
    }

    // The text of the contact's key window, opened from the row of the contact's chat in the
    // main window ("User info" of its context menu) and copied with its copy button.
    QString keyText(ClientProcess &client, const QString &contact)
    {
        // Works in two passes: first the twin is brought into the state the real window will have
        // after typing, to learn where the row and the menu entry will be, then the same actions
        // are played on the real window. An empty result means that some stage failed.
        const QString window = client.mainWindow;
        MainWindow &twin = desk->mainTwin(window, MainWindow::MainPage);
        // Taken while the search line is still empty, the state in which the real window gets the
        // first click.
        const QPoint search = DesktopDriver::spotOf(twin.getSearchLine());
        // The first row of the list, which the typed name leaves alone on top, below the
        // server search button the typing shows.
        twin.getSearchLine()->setText(contact);
        // Lets the handlers of the changed text run before the layout is redone. The search button
        // they show moves the list down, and a row position measured without it would be too high.
        QCoreApplication::processEvents();
        DesktopDriver::layOutTwin(&twin, DesktopDriver::geometryOf(window).size());
        QListWidget *list = twin.getContactList();
        // Half the list's width across and 12 pixels below its top edge, which lands in the first
        // row: a viewport 200 wide gives (100, 12), then mapped to window coordinates. The rows
        // must stay taller than 12 pixels for this to hold.
        const QPoint row = list->viewport()->mapTo(&twin, QPoint(list->viewport()->width() / 2, 12));
        QMenu *menu = twin.getContactMenu();
        // The twin's menu is not popped up here, so it is polished and sized by hand to give its
        // entries their geometry.
        menu->ensurePolished();
        menu->adjustSize();
        // The negative point stands for "not found", since the centre of a laid out entry has no
        // negative x. The entry is matched by its visible text, so renaming it in the menu makes
        // this method return an empty string.
        QPoint entry(-1, -1);
        for (QAction *action : menu->actions()) {
            if (action->text() == QLatin1String("User info"))
                entry = menu->actionGeometry(action).center();
        }
        // Cleared before the early return below, so that the twin, which desk owns and may hand
        // out again, does not keep the filter.
        twin.getSearchLine()->clear();
        if (entry.x() < 0)
            return QString();

        DesktopDriver::click(window, search);
        DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
        DesktopDriver::type(window, contact);
        // Gives the real list time to filter by the typed name, as the row is hit by position and
        // not by content.
        QTest::qWait(500);
        const QString popup = ClientDesk::openPopup(client.pid(), window, row, 3);
        if (popup.isEmpty())
            return QString();
        shot(popup, client.name() + QStringLiteral("-contact-menu"));
        // Taken while the context menu is open, so that the menu itself is not mistaken for the
        // new key window.
        const QStringList before = DesktopDriver::visibleWindows(client.pid());
        // Pointer move and click are separate, with a pause between them, so that the menu can
        // highlight the entry first. The click then goes to wherever the pointer stands.
        DesktopDriver::pointTo(popup, entry);
        QTest::qWait(150);
        DesktopDriver::xdotool({"click", "1"});
        const QString keys = ClientDesk::newWindow(client.pid(), before, answerMs);
        if (keys.isEmpty())
            return QString();
        QTest::qWait(500);
        shot(keys, client.name() + QStringLiteral("-key-window"));
        shotScreen(client.name() + QStringLiteral("-key-window"));
        // A twin of the key window with a key to show, at the real one's size.
        QPoint copy;
        {
            // The own public key is static state of the test process, shared by whatever else uses
            // User, so it is saved here and put back at the end of the block. Only the button's
            // position leaves the block; the twin widget is destroyed with it.
            const QString ownKey = User::getMyPublicEddsaKey();
            User::setMyPublicEddsaKey(QString(64, QLatin1Char('1')));
            KeyWidget twinKeys;
            twinKeys.setData(ChatViewFixture::makeUser(77, contact));
            DesktopDriver::layOutTwin(&twinKeys, DesktopDriver::geometryOf(keys).size());
            // Looked up by object name, so renaming the button in KeyWidget needs the same change
            // here.
            copy = DesktopDriver::spotOf(twinKeys.findChild<QWidget *>(QStringLiteral("copyButton")));
            twinKeys.hide();
            User::setMyPublicEddsaKey(ownKey);
        }
        // The clipboard is shared with the client processes and still holds whatever was copied
        // last. Without clearing it, the second call in step 5 could return the text of the first,
        // and the two key windows would seem to agree without Bob's being read.
        QGuiApplication::clipboard()->clear();
        QString text;
        // Clicks again only while the clipboard stays empty. If it never fills, the empty text
        // goes back and the caller fails the step.
        DesktopDriver::retry([&] { DesktopDriver::click(keys, copy); },
                             [&] { return !(text = QGuiApplication::clipboard()->text()).isEmpty(); }, 3, 3000);
        DesktopDriver::keys(keys, {"Escape"});
        return text;
    }

    std::unique_ptr<TestServer> server;
    std::unique_ptr<ClientDesk> desk;
    // Installed as the global ChatWindowServices for widgets built in the test process; the real
    // clients are separate processes and do not see it.
    RecordingChatWindowServices twinServices;
    // The test's own connection, for the server's controls.
    StandInPeer control;
    std::unique_ptr<ClientProcess> a;
    std::unique_ptr<ClientProcess> b;
    // Alice's second device, empty until step 4 creates it.
    std::unique_ptr<ClientProcess> second;
    // Zero means "not known yet"; step 1 waits until the server's lookup gives something else.
    quint32 aliceId = 0;
    quint32 bobId = 0;
    // Both ids are filled in by step 2 and used again in step 4, so these two windows must stay
    // open in between.
    QString aliceChatWindow;
    QString bobChatWindow;

private slots:
    void initTestCase()
    {
        const QString devCa = QStringLiteral(ZELVO_DEV_CA_DIR);
        if (!QFile::exists(devCa + QStringLiteral("/service.key")))
            missing = QStringLiteral("built with a deployment's service key: the stand-in server cannot sign as user 1");
        else
            prepareDesktop(QStringLiteral(ZELVO_BUILD_DIR "/e2e-screens/accounts"), devCa);
        // Checked after both branches because prepareDesktop may also have found something
        // missing. Returning here leaves the server, the desk and the clients null.
        if (!missing.isEmpty())
            return;
        QString error;
        // Set before the first twin is built, since twins are created in this process from here
        // on.
        ChatWindowServices::setInstanceForTesting(&twinServices);

        // A fresh server, holding the service key the program is built with.
        ServerOptions options;
        options.certPath = devCa + QStringLiteral("/server.pem");
        options.keyPath = devCa + QStringLiteral("/server.key");
        options.serviceKeyPath = devCa + QStringLiteral("/service.key");
        server = std::make_unique<TestServer>(options);
        // The actions are registered before the server starts, so no client can connect ahead of
        // them.
        registerProtocolActions(*server);
        QVERIFY2(server->start(&error), qPrintable(error));
        desk = std::make_unique<ClientDesk>(*server, driver);
        QVERIFY(control.connectTo(server->port(), devCa + QStringLiteral("/ca.pem")));

        a = std::make_unique<ClientProcess>(QStringLiteral("alice"), QStringLiteral(ZELVO_BINARY));
        b = std::make_unique<ClientProcess>(QStringLiteral("bob"), QStringLiteral(ZELVO_BINARY));
        QVERIFY(a->isValid() && b->isValid());
    }

    void cleanupTestCase()
    {
        // Clients go first, while the server they talk to still exists, then the desk, which was
        // built on the server, then the server. Resetting an empty pointer does nothing, so this
        // also works when initTestCase returned early or step 4 never ran.
        second.reset();
        a.reset();
        b.reset();
        desk.reset();
        server.reset();
        // The global pointer must not outlive twinServices, which dies with this object.
        ChatWindowServices::setInstanceForTesting(nullptr);
    }

    void firstAccountIsAUser()
    {
        BEGIN_STEP("1 the first account of a fresh server");
        // Both sign-ups are started before either is waited for to the end, so the two key
        // generations overlap and the long waits at the end of the step share the time. The
        // contact list request is taken as the sign that a client has got through its sign-up.
        STEP_CHECK(desk->startClient(*a, aliceMain), "Alice's window did not come up");
        STEP_CHECK(desk->signUp(*a, alice, password), "Alice's sign_up did not come");
        // The condition stores the id as it tests it, so aliceId is set for all later steps once
        // the wait succeeds.
        STEP_CHECK(QTest::qWaitFor([&] { return (aliceId = desk->userIdOf(alice)) != 0; }, answerMs),
                   "the server has no account for Alice");
        STEP_CHECK(aliceId != ServiceAccount::userId, "the first account is the service account");
        STEP_CHECK(desk->startClient(*b, bobMain), "Bob's window did not come up");
        STEP_CHECK(desk->signUp(*b, bob, password), "Bob's sign_up did not come");
        STEP_CHECK(QTest::qWaitFor([&] { return (bobId = desk->userIdOf(bob)) != 0; }, answerMs),
                   "the server has no account for Bob");
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("get_contacts"), signUpMs).isEmpty(),
                   "Alice never asked for her contact list");
        STEP_CHECK(!desk->waitForRequest(bobId, QStringLiteral("get_contacts"), signUpMs).isEmpty(),
                   "Bob never asked for his contact list");
        QTest::qWait(300);
        shot(a->mainWindow, "alice-contact-list");
        shotScreen("signed-up");
    }

    void secondFindsTheFirstAndBothWrite()
    {
        BEGIN_STEP("2 the second account finds, adds and writes to the first");
        QString failure;
        // Bob comes first in the call because he is the one who searches and asks. On failure the
        // reason comes back in failure and becomes the step's message.
        STEP_CHECK(desk->requestContact({*b, bobId, bob, bobChat}, {*a, aliceId, alice, aliceChat}, &bobChatWindow,
                                        &aliceChatWindow, &failure),
                   failure);

        const QString hello = QStringLiteral("Hello Alice, Bob found you");
        const QString reply = QStringLiteral("Hi Bob, Alice answers");
        // write() shows only that the request reached the server. Reading the other side's history
        // afterwards shows that the text also arrived in readable form.
        STEP_CHECK(write(bobId, bobChatWindow, hello), "Bob's text was not sent");
        QString shown = waitForText(aliceChatWindow, hello, "alice-received");
        STEP_CHECK(shown.contains(hello), "Alice's window does not show Bob's text; it shows: " + shown);
        STEP_CHECK(write(aliceId, aliceChatWindow, reply), "Alice's reply was not sent");
        shown = waitForText(bobChatWindow, reply, "bob-received");
        STEP_CHECK(shown.contains(reply), "Bob's window does not show Alice's reply; it shows: " + shown);
        shot(aliceChatWindow, "alice-both-texts");
        shot(bobChatWindow, "bob-both-texts");
    }

    void serviceNotification()
    {
        BEGIN_STEP("3 a service notification");
        const QString notice = QStringLiteral("Welcome to Zelvo, this is a service notification");
        // The id is cast because QJsonValue has no constructor for an unsigned 32-bit number, and
        // the conversion would be ambiguous.
        const QJsonObject sent = control.request(
            {{"action", "test_service_notification"}, {"user_id", qint64(aliceId)}, {"text", notice}});
        STEP_CHECK(sent.value("event").toString() == QLatin1String("test_service_notification_sent"),
                   "the server did not send the notification");
        // The client trusts user 1 with the key it is built with.
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("trust_user"), answerMs, 0,
                                         [](const QJsonObject &frame) { return frame.value("user_id").toInt() == 1; })
                        .isEmpty(),
                   "Alice's client did not trust the service account");
        QTest::qWait(1000);
        shot(a->mainWindow, "alice-service-row");
        // Placed 300 pixels below Alice's chat with Bob, whose window is needed again in step 4.
        const QString window = desk->openChatFromList(*a, ServiceAccount::nickname(), aliceChat + QPoint(0, 300));
        STEP_CHECK(!window.isEmpty(), "no service chat window opened");
        QTest::qWait(1000);
        shot(window, "service-chat");
        const QString shown = waitForText(window, notice, "service-history");
        STEP_CHECK(shown.contains(notice), "the service chat does not show the notification; it shows: " + shown);
        // No input panel: what is typed at the bottom of the window goes nowhere.
        const int sends = desk->requestsOf(aliceId, QStringLiteral("send_message")).size();
        DesktopDriver::click(window, ClientDesk::inputSpot(window));
        DesktopDriver::type(window, QStringLiteral("may I answer?"));
        DesktopDriver::keys(window, {"Return"});
        // That nothing was sent cannot be waited for as an event, so the step allows a fixed time
        // for a request to arrive and then compares the counts. A shorter pause would weaken the
        // check.
        QTest::qWait(3000);
        shot(window, "service-chat-after-typing");
        STEP_CHECK(desk->requestsOf(aliceId, QStringLiteral("send_message")).size() == sends,
                   "a message was sent to the service account");
        DesktopDriver::keys(window, {"Escape"});
    }

    void secondDevice()
    {
        BEGIN_STEP("4 a second device reads and is read");
        second = std::make_unique<ClientProcess>(QStringLiteral("alice-second"), QStringLiteral(ZELVO_BINARY));
        // Both of Alice's clients run on one host and would otherwise see the same machine id. The
        // preloaded library and the variable naming this file give the second one an id of its
        // own; all of it must be set before startClient launches the process.
        const QString machineId = second->homePath() + QStringLiteral("/machine-id");
        STEP_CHECK(TestSupport::writeFile(machineId, "0123456789abcdef0123456789abcdef\n"), "no machine id file");
        second->setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZELVO_E2E_MACHINE_ID_SHIM));
        // AddressSanitizer's runtime refuses to start when another library is loaded ahead of it,
        // as a preload does. This option turns that check off; a build without the sanitizer
        // ignores the variable.
        second->setEnvironment(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
        second->setEnvironment(QStringLiteral("ZELVO_E2E_MACHINE_ID"), machineId);
        STEP_CHECK(desk->startClient(*second, secondMain), "the second device's window did not come up");
        // Alice's first device has already asked for its contact list, so only a rise in the count
        // shows that the second one got in. With one earlier request, the wait ends at two.
        const int contactLists = desk->requestsOf(aliceId, QStringLiteral("get_contacts")).size();
        STEP_CHECK(desk->signIn(*second, alice, password), "no sign_in came from the second device");
        STEP_CHECK(QTest::qWaitFor([&] { return desk->requestsOf(aliceId, QStringLiteral("get_contacts")).size() > contactLists; },
                                   signUpMs),
                   "the second device did not log in");
        QTest::qWait(1000);
        shot(second->mainWindow, "second-contact-list");
        shotScreen("second-device");

        // Bob's next message: his client wraps its key for the new device too.
        const QString toBoth = QStringLiteral("Bob writes to both of Alice's devices");
        // Sent only after the second device has logged in, because Bob's client must know of the
        // device when it encrypts.
        STEP_CHECK(write(bobId, bobChatWindow, toBoth), "Bob's text was not sent");
        const QString secondWindow = desk->openChatFromList(*second, bob, secondChat);
        STEP_CHECK(!secondWindow.isEmpty(), "the second device has no chat window with Bob");
        QString shown = waitForText(secondWindow, toBoth, "second-received");
        // The error check covers the whole copied history, so an older message that this device
        // cannot decrypt fails the step too, even if the new text is readable.
        STEP_CHECK(shown.contains(toBoth) && !shown.contains(QStringLiteral("Decryption error")),
                   "the second device does not show Bob's text; it shows: " + shown);

        const QString fromSecond = QStringLiteral("Alice writes from her second device");
        STEP_CHECK(write(aliceId, secondWindow, fromSecond), "the second device's text was not sent");
        shown = waitForText(bobChatWindow, fromSecond, "bob-reads-second");
        STEP_CHECK(shown.contains(fromSecond), "Bob's window does not show the second device's text; it shows: " + shown);
        // The sender's own first device must show the message as well, though it was written
        // elsewhere.
        shown = waitForText(aliceChatWindow, fromSecond, "alice-reads-second");
        STEP_CHECK(shown.contains(fromSecond),
                   "Alice's first device does not show the second device's text; it shows: " + shown);
        // Leaves the first device as Alice's one running client, so the requests that step 5 looks
        // for under her account come from there.
        second->stop();
    }

    void passwordChangeKeepsKeysAgreed()
    {
        BEGIN_STEP("5 after a password change both key windows agree");
        STEP_CHECK(desk->pickMenuEntry(*a, QStringLiteral("Settings"), QStringLiteral("Settings")),
                   "the Settings menu entry could not be picked");
        const QString settings = DesktopDriver::waitForWindow(a->pid(), QStringLiteral("Settings"), answerMs);
        STEP_CHECK(!settings.isEmpty(), "no settings window came up");
        QPoint change;
        {
            SettingsDialog twinDialog;
            DesktopDriver::layOutTwin(&twinDialog, DesktopDriver::geometryOf(settings).size());
            change = DesktopDriver::spotOf(ClientDesk::buttonWithText(&twinDialog, QStringLiteral("Change password")));
            twinDialog.hide();
        }
        // Taken with the settings window open and before the password dialog appears. It serves
        // twice: to tell the new dialog from the other windows, and at the end as the count to
        // fall below. With main, chat and settings open it holds three, and the step goes on once
        // two or fewer remain.
        const QStringList withSettings = DesktopDriver::visibleWindows(a->pid());
        QString dialog;
        // The lookup gets no waiting time of its own, because retry already repeats the condition.
        STEP_CHECK(DesktopDriver::retry([&] { DesktopDriver::click(settings, change); },
                                        [&] { return !(dialog = ClientDesk::newWindow(a->pid(), withSettings, 0)).isEmpty(); },
                                        3, 4000),
                   "no password dialog came up");
        // Counted before the dialog is filled in, so that an upload from before the change does
        // not satisfy the wait below. That wait also wants a signing_key in the frame, as an
        // update_keys without one does not prove a new signing key.
        const int updates = desk->requestsOf(aliceId, QStringLiteral("update_keys")).size();
        // The fields are filled blindly: this relies on the first one having the focus when the
        // dialog opens and on the tab order old password, new password, repetition.
        DesktopDriver::type(dialog, password);
        DesktopDriver::keys(dialog, {"Tab"});
        DesktopDriver::type(dialog, newPassword);
        DesktopDriver::keys(dialog, {"Tab"});
        DesktopDriver::type(dialog, newPassword);
        shot(dialog, "password-dialog");
        shotScreen("password-dialog");
        DesktopDriver::keys(dialog, {"Return"});
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("change_passkey"), answerMs).isEmpty(), "no change_passkey came");
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("update_keys"), signUpMs, updates,
                                         [](const QJsonObject &frame) { return frame.contains("signing_key"); })
                        .isEmpty(),
                   "Alice's new signing key was not uploaded");
        const QString result = DesktopDriver::waitForWindow(a->pid(), QStringLiteral("Password"), signUpMs);
        STEP_CHECK(!result.isEmpty(), "no password change result came up");
        shot(result, "password-result");
        // The result window is dismissed before the settings window under it gets its Escape.
        DesktopDriver::keys(result, {"Return"});
        DesktopDriver::keys(settings, {"Escape"});
        STEP_CHECK(QTest::qWaitFor([&] { return DesktopDriver::visibleWindows(a->pid()).size() <= withSettings.size() - 1; },
                                   5000),
                   "the settings window did not close");

        // Each side opens the other's key window and the full texts must be equal. Bob's client
        // has been running since step 1, so agreement also means that it took over Alice's new key
        // without a restart. The emptiness checks matter, since two empty texts would compare as
        // equal.
        const QString aliceSees = keyText(*a, bob);
        STEP_CHECK(!aliceSees.isEmpty(), "Alice's key window for Bob gave no text");
        const QString bobSees = keyText(*b, alice);
        STEP_CHECK(!bobSees.isEmpty(), "Bob's key window for Alice gave no text");
        STEP_CHECK(aliceSees == bobSees, "the key windows differ: Alice sees " + aliceSees + ", Bob sees " + bobSees);
    }
};

ZELVO_WIDGET_TEST_MAIN(TestEndToEndAccounts)
#include "tst_endtoend_accounts.moc"
