// Two real clients, each with a home of its own, used the way people use them: under an
// X server (xvfb-run), driven with xdotool, watched through the stand-in server's frame
// log and screenshots of their windows. The steps build on each other and run in order;
// after a failed step the rest is skipped. Screenshots stay in the build folder
// (e2e-screens); a failure names its step and the last screenshot taken.
#include "tests/e2e/ClientDesk.h"
#include "tests/e2e/EndToEndSteps.h"
#include "tests/testsupport/ClientProcess.h"
#include "tests/testsupport/DesktopDriver.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "RecordingChatWindowServices.h"
#include "ChatViewFixture.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ProtocolActions.h"
#include "tools/testserver/TestServer.h"
#include "ui/chat/ChatWindow.h"
#include "ui/dialogs/SettingsDialog.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/main/LoginWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PinWidget.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QUrl>
#include <QStackedWidget>

#include <algorithm>
#include <memory>

namespace {

const QString alice = QStringLiteral("alice_e2e");
const QString bob = QStringLiteral("bob_e2e");
const QString password = QStringLiteral("correct horse battery");
const QString pin = QStringLiteral("4821");
// Key generation (RSA-4096) on a loaded two-core machine.
const int signUpMs = 120000;
const int answerMs = 20000;

// Where each copy's windows go: apart, so that a click never lands in another's window.
const QPoint aliceMain(0, 0);
const QPoint aliceChat(230, 0);
const QPoint bobMain(700, 0);
const QPoint bobChat(930, 0);
const QPoint secondMain(0, 600);

// The size of a client's window, for its twin.
QSize sizeOf(const QString &window)
{
    return DesktopDriver::geometryOf(window).size();
}


} // namespace

class TestEndToEnd : public EndToEndSteps
{
    Q_OBJECT

private:
    // --- Steps ---

    // Picks an entry of a menu in the main window's menu bar: a click on the menu's title,
    // then one on the entry in the menu that opened.
    bool pickMenuEntry(ClientProcess &client, const QString &title, const QString &entry)
    {
        return desk->pickMenuEntry(client, title, entry);
    }

    // A new visible window of the process, not among before.
    static QString newWindow(qint64 pid, const QStringList &before, int timeoutMs)
    {
        return ClientDesk::newWindow(pid, before, timeoutMs);
    }

    // On the PIN page: the PIN and the unlock button; true once the request with it came
    // (a new device signs in with it, a known one authorizes).
    bool unlockWithPin(ClientProcess &client, const QString &action = QStringLiteral("authorize"))
    {
        const QString window = client.mainWindow;
        const QPoint pinEdit = desk->mainWindowSpot(window, MainWindow::PinPage, [](MainWindow &twinWindow) {
            return twinWindow.getPinWidget()->findChild<QWidget *>(QStringLiteral("pinEdit"));
        });
        const QPoint unlock = desk->mainWindowSpot(window, MainWindow::PinPage, [](MainWindow &twinWindow) {
            return twinWindow.getPinWidget()->findChild<QWidget *>(QStringLiteral("loginButton"));
        });
        const int sent = desk->requestsOf(0, action).size();
        return DesktopDriver::retry(
            [&] {
                DesktopDriver::click(window, pinEdit);
                DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
                DesktopDriver::type(window, pin);
                DesktopDriver::click(window, unlock);
            },
            [&] {
                return !desk->waitForRequest(0, action, 0, sent, [](const QJsonObject &frame) {
                            return frame.value("pin").toString() == pin;
                        }).isEmpty();
            },
            3, 8000);
    }

    // A twin chat window of a one-to-one chat in the status, at the size of the real one.
    QPoint chatWindowSpot(const QString &window, const QString &peer, Chat::Status status, const QString &buttonText)
    {
        return desk->chatWindowSpot(window, peer, status, buttonText);
    }

    // Selects the whole history of a chat window with the mouse and copies it; the text,
    // read from the clipboard the window filled.
    QString copiedHistory(const QString &window)
    {
        return desk->copiedHistory(window, step.section(QLatin1Char(' '), 0, 0) + QStringLiteral("-selected"));
    }

    // Files and stickers go to the stand-in server's port in place of 443.
    void reachFilesAtTheServer(ClientProcess &client, const QString &preload)
    {
        client.setEnvironment(QStringLiteral("LD_PRELOAD"), preload);
        client.setEnvironment(QStringLiteral("ZELVO_E2E_HTTPS_PORT"), QString::number(server->port()));
        // A sanitizer's runtime must come first otherwise; the shims need none.
        client.setEnvironment(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    }

    std::unique_ptr<ClientDesk> desk;
    QPoint inputSpot(const QString &window)
    {
        return ClientDesk::inputSpot(window);
    }

    std::unique_ptr<TestServer> server;
    // Alice's chat with Bob as copied from its window.
    QString aliceHistory;
    RecordingChatWindowServices twinServices;
    std::unique_ptr<ClientProcess> a;
    std::unique_ptr<ClientProcess> b;
    quint32 aliceId = 0;
    quint32 bobId = 0;
    QString aliceChatWindow;
    QString bobDownloads;
    QString bobChatWindow;
    bool pinSet = false;

private slots:
    void initTestCase()
    {
        const QString devCa = QStringLiteral(ZELVO_DEV_CA_DIR);
        prepareDesktop(QStringLiteral(ZELVO_BUILD_DIR "/e2e-screens/endtoend"), devCa);
        if (!missing.isEmpty())
            return;
        QString error;
        ChatWindowServices::setInstanceForTesting(&twinServices);

        ServerOptions options;
        options.certPath = devCa + QStringLiteral("/server.pem");
        options.keyPath = devCa + QStringLiteral("/server.key");
        server = std::make_unique<TestServer>(options);
        registerProtocolActions(*server);
        QVERIFY2(server->start(&error), qPrintable(error));
        desk = std::make_unique<ClientDesk>(*server, driver);

        a = std::make_unique<ClientProcess>(QStringLiteral("alice"), QStringLiteral(ZELVO_BINARY));
        b = std::make_unique<ClientProcess>(QStringLiteral("bob"), QStringLiteral(ZELVO_BINARY));
        QVERIFY(a->isValid() && b->isValid());
        for (ClientProcess *client : {a.get(), b.get()})
            reachFilesAtTheServer(*client, QStringLiteral(ZELVO_E2E_PORT_SHIM));
        // Bob takes files in without asking, into a folder of his home.
        bobDownloads = b->homePath() + QStringLiteral("/downloads");
        QVERIFY(QDir().mkpath(bobDownloads));
        QSettings bobSettings(b->dataPath() + QStringLiteral("/settings.ini"), QSettings::IniFormat);
        bobSettings.setValue(QStringLiteral("fFilesAutoload"), true);
        bobSettings.setValue(QStringLiteral("downloadPath"), bobDownloads);
        bobSettings.sync();
        QCOMPARE(bobSettings.status(), QSettings::NoError);
    }

    void cleanupTestCase()
    {
        a.reset();
        b.reset();
        desk.reset();
        server.reset();
        ChatWindowServices::setInstanceForTesting(nullptr);
    }

    void signUpBoth()
    {
        BEGIN_STEP("1 sign-up");
        STEP_CHECK(desk->startClient(*a, aliceMain), "Alice's window did not come up");
        STEP_CHECK(desk->startClient(*b, bobMain), "Bob's window did not come up");
        STEP_CHECK(desk->signUp(*a, alice, password), "Alice's sign_up did not come");
        STEP_CHECK(desk->signUp(*b, bob, password), "Bob's sign_up did not come");
        // Keys are made and uploaded, then each asks for its contact list.
        STEP_CHECK(QTest::qWaitFor([&] { return (aliceId = desk->userIdOf(alice)) != 0 && (bobId = desk->userIdOf(bob)) != 0; },
                                   answerMs),
                   "the server has no accounts for them");
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("get_contacts"), signUpMs).isEmpty(),
                   "Alice never asked for her contact list");
        STEP_CHECK(!desk->waitForRequest(bobId, QStringLiteral("get_contacts"), signUpMs).isEmpty(),
                   "Bob never asked for his contact list");
        QTest::qWait(300);
        shot(a->mainWindow, "alice-contact-list");
        shot(b->mainWindow, "bob-contact-list");
    }

    void findAndAddContact()
    {
        BEGIN_STEP("2 contact search and request");
        QString failure;
        STEP_CHECK(desk->requestContact({*a, aliceId, alice, aliceChat}, {*b, bobId, bob, bobChat}, &aliceChatWindow,
                                        &bobChatWindow, &failure),
                   failure);
    }

    void textAndReadMarks()
    {
        BEGIN_STEP("3 text, reply and read marks");
        const QString hello = QStringLiteral("Hello Bob, this is Alice");
        const QString reply = QStringLiteral("Hi Alice, Bob here");
        // The input box unlocks once the peer's keys are in: type until the message goes.
        STEP_CHECK(DesktopDriver::retry(
                       [&] {
                           DesktopDriver::click(aliceChatWindow, inputSpot(aliceChatWindow));
                           DesktopDriver::keys(aliceChatWindow, {"ctrl+a", "BackSpace"});
                           DesktopDriver::type(aliceChatWindow, hello);
                           DesktopDriver::keys(aliceChatWindow, {"Return"});
                       },
                       [&] { return !desk->requestsOf(aliceId, QStringLiteral("send_message")).isEmpty(); }, 4, 5000),
                   "Alice's text was not sent");
        // Bob's open window takes it in and, active, reports it read.
        STEP_CHECK(!desk->waitForRequest(bobId, QStringLiteral("set_messages_delivered"), answerMs).isEmpty(),
                   "Bob did not report the text delivered");
        // Alice's window before Bob has read it: the read mark must change it.
        QTest::qWait(700);
        const QImage beforeRead = DesktopDriver::grab(aliceChatWindow);
        DesktopDriver::focus(bobChatWindow);
        STEP_CHECK(!desk->waitForRequest(bobId, QStringLiteral("set_messages_read"), answerMs).isEmpty(),
                   "Bob did not report Alice's text read");
        STEP_CHECK(DesktopDriver::waitForChange(aliceChatWindow, beforeRead, answerMs),
                   "the read mark did not show in Alice's window");
        shot(aliceChatWindow, "alice-read-mark");
        shot(bobChatWindow, "bob-received");
        const QString bobSees = copiedHistory(bobChatWindow);
        STEP_CHECK(bobSees.contains(hello), qPrintable("Bob's window does not show the text; it shows: " + bobSees));

        STEP_CHECK(DesktopDriver::retry(
                       [&] {
                           DesktopDriver::click(bobChatWindow, inputSpot(bobChatWindow));
                           DesktopDriver::keys(bobChatWindow, {"ctrl+a", "BackSpace"});
                           DesktopDriver::type(bobChatWindow, reply);
                           DesktopDriver::keys(bobChatWindow, {"Return"});
                       },
                       [&] { return !desk->requestsOf(bobId, QStringLiteral("send_message")).isEmpty(); }, 4, 5000),
                   "Bob's reply was not sent");
        DesktopDriver::focus(aliceChatWindow);
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("set_messages_read"), answerMs).isEmpty(),
                   "Alice did not report Bob's reply read");
        QTest::qWait(800);
        shot(aliceChatWindow, "alice-both-texts");
        const QString aliceSees = copiedHistory(aliceChatWindow);
        STEP_CHECK(aliceSees.contains(hello) && aliceSees.contains(reply),
                   qPrintable("Alice's window does not show both texts; it shows: " + aliceSees));
        aliceHistory = aliceSees;
    }

    void fileAndSticker()
    {
        BEGIN_STEP("4 file and sticker");
        // A file reaches a chat by a paste of a uri-list; a sticker's code rides on one too.
        QByteArray bytes;
        for (int i = 0; i < 300000; ++i)
            bytes.append(char((i * 7919 + i / 251) & 0xff));
        const QString name = QStringLiteral("report-e2e.bin");
        const QString source = a->homePath() + QLatin1Char('/') + name;
        STEP_CHECK(TestSupport::writeFile(source, bytes), "no file to send");
        int clicks = 0;
        const auto paste = [&](const QByteArray &uriList, const QString &action, int before) {
            return DesktopDriver::retry(
                [&] {
                    auto *data = new QMimeData;
                    data->setData(QStringLiteral("text/uri-list"), uriList);
                    QGuiApplication::clipboard()->setMimeData(data);
                    QTest::qWait(200);
                    // In the history, not the input box: the box would take the text only.
                    DesktopDriver::focus(aliceChatWindow);
                    // Another spot each time: a mouse move to where it is waits forever.
                    DesktopDriver::click(aliceChatWindow, QPoint(3 + clicks++ % 4, 64));
                    DesktopDriver::keys(aliceChatWindow, {"ctrl+v"});
                },
                [&] { return desk->requestsOf(aliceId, action).size() > before; }, 3, 8000);
        };
        const int textsBefore = desk->requestsOf(aliceId, QStringLiteral("send_message")).size();
        // The file's message goes once its upload is done.
        STEP_CHECK(paste(QUrl::fromLocalFile(source).toEncoded() + "\r\n", QStringLiteral("send_message"), textsBefore),
                   "the pasted file was not sent");
        shot(aliceChatWindow, "alice-file-sent");
        // Bob's client takes files in by itself into the folder of its settings.
        const QString received = bobDownloads + QLatin1Char('/') + name;
        STEP_CHECK(QTest::qWaitFor([&] {
                       QFile file(received);
                       return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
                   }, answerMs),
                   "Bob's copy of the file is missing or differs: " + received);
        shot(bobChatWindow, "bob-file-received");

        const int withFile = desk->requestsOf(aliceId, QStringLiteral("send_message")).size();
        const QByteArray sticker = QUrl::fromLocalFile(source).toEncoded() + "?stickertext=3-7\r\n";
        const int delivered = desk->requestsOf(bobId, QStringLiteral("set_messages_delivered")).size();
        STEP_CHECK(paste(sticker, QStringLiteral("send_message"), withFile), "the sticker was not sent");
        STEP_CHECK(!desk->waitForRequest(bobId, QStringLiteral("set_messages_delivered"), answerMs, delivered).isEmpty(),
                   "Bob did not take the sticker in");
        QTest::qWait(800);
        shot(aliceChatWindow, "alice-sticker-sent");
        shot(bobChatWindow, "bob-sticker-received");
        // What the restart must show again.
        aliceHistory = copiedHistory(aliceChatWindow);
        STEP_CHECK(aliceHistory.contains(name) && aliceHistory.contains(QStringLiteral("3-7")),
                   "Alice's window does not show the file and the sticker; it shows: " + aliceHistory);
    }

    void pinLockAndUnlock()
    {
        BEGIN_STEP("5 PIN, lock and unlock");
        ClientProcess &client = *a;
        const QStringList before = DesktopDriver::visibleWindows(client.pid());
        STEP_CHECK(pickMenuEntry(client, QStringLiteral("Settings"), QStringLiteral("Settings")),
                   "the Settings menu entry could not be picked");
        const QString settings = DesktopDriver::waitForWindow(client.pid(), QStringLiteral("Settings"), answerMs);
        STEP_CHECK(!settings.isEmpty(), "no settings window came up");
        shot(settings, "settings");
        QPoint pinBox;
        {
            SettingsDialog twinDialog;
            DesktopDriver::layOutTwin(&twinDialog, sizeOf(settings));
            pinBox = DesktopDriver::spotOf(ClientDesk::buttonWithText(&twinDialog, QStringLiteral("Enable PIN code")));
            twinDialog.hide();
        }
        STEP_CHECK(pinBox.x() >= 0, "the settings window has no PIN box");
        const QStringList withSettings = DesktopDriver::visibleWindows(client.pid());
        QString pinDialog;
        STEP_CHECK(DesktopDriver::retry([&] { DesktopDriver::click(settings, pinBox); },
                                        [&] { return !(pinDialog = newWindow(client.pid(), withSettings, 0)).isEmpty(); },
                                        3, 4000),
                   "no PIN set-up dialog came up");
        // The PIN, its confirmation and the account password, one field after the other.
        DesktopDriver::type(pinDialog, pin);
        DesktopDriver::keys(pinDialog, {"Tab"});
        DesktopDriver::type(pinDialog, pin);
        DesktopDriver::keys(pinDialog, {"Tab"});
        DesktopDriver::type(pinDialog, password);
        shot(pinDialog, "pin-setup");
        DesktopDriver::keys(pinDialog, {"Return"});
        const QJsonObject setPin = desk->waitForRequest(aliceId, QStringLiteral("set_pin"), answerMs);
        STEP_CHECK(!setPin.isEmpty(), "no set_pin came");
        STEP_CHECK(setPin.value("pin").toString() == pin, "set_pin carries another PIN");
        pinSet = true;
        const QString result = DesktopDriver::waitForWindow(client.pid(), QStringLiteral("PIN code"), answerMs);
        STEP_CHECK(!result.isEmpty(), "no PIN result came up");
        shot(result, "pin-result");
        DesktopDriver::keys(result, {"Return"});
        STEP_CHECK(QTest::qWaitFor([&] { return DesktopDriver::windowNamed(client.pid(), QStringLiteral("PIN code")).isEmpty(); },
                                   5000),
                   "the PIN result did not close");
        DesktopDriver::keys(settings, {"Escape"});
        STEP_CHECK(QTest::qWaitFor([&] { return DesktopDriver::windowNamed(client.pid(), QStringLiteral("Settings")).isEmpty(); },
                                   5000),
                   "the settings window did not close");
        Q_UNUSED(before);

        // Locked, the window shows the PIN page; the PIN opens it again.
        const QImage unlocked = DesktopDriver::grab(client.mainWindow);
        STEP_CHECK(pickMenuEntry(client, QStringLiteral("Zelvo"), QStringLiteral("Lock Zelvo")),
                   "the Lock Zelvo menu entry could not be picked");
        STEP_CHECK(DesktopDriver::waitForChange(client.mainWindow, unlocked, 5000), "the window did not change on locking");
        QTest::qWait(500);
        shot(client.mainWindow, "locked");
        STEP_CHECK(DesktopDriver::windowNamed(client.pid(), bob).isEmpty(), "the chat window stayed open while locked");
        const int contactsBefore = desk->requestsOf(aliceId, QStringLiteral("get_contacts")).size();
        STEP_CHECK(unlockWithPin(client), "no authorize with the PIN came");
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("get_contacts"), answerMs, contactsBefore).isEmpty(),
                   "the client did not log in again after the PIN");
        QTest::qWait(500);
        shot(client.mainWindow, "unlocked");
        // The chat window hidden by the lock comes back.
        aliceChatWindow = DesktopDriver::waitForWindow(client.pid(), bob, answerMs);
        STEP_CHECK(!aliceChatWindow.isEmpty(), "the chat window did not come back after unlocking");
    }

    void secondDevice()
    {
        BEGIN_STEP("6 second device");
        // Another device of Alice's: a third copy that reads another machine id.
        ClientProcess second(QStringLiteral("alice-second"), QStringLiteral(ZELVO_BINARY));
        const QString machineId = second.homePath() + QStringLiteral("/machine-id");
        STEP_CHECK(TestSupport::writeFile(machineId, "0123456789abcdef0123456789abcdef\n"), "no machine id file");
        reachFilesAtTheServer(second, QStringLiteral(ZELVO_E2E_MACHINE_ID_SHIM ":" ZELVO_E2E_PORT_SHIM));
        second.setEnvironment(QStringLiteral("ZELVO_E2E_MACHINE_ID"), machineId);
        STEP_CHECK(desk->startClient(second, secondMain), "the second device's window did not come up");
        const QString window = second.mainWindow;
        const auto spot = [&](const char *name) {
            return desk->mainWindowSpot(window, MainWindow::LoginPage, [name](MainWindow &twinWindow) {
                return twinWindow.getLoginWindow()->findChild<QWidget *>(QLatin1String(name));
            });
        };
        const QPoint tab = spot("loginTabButton");
        const QPoint loginEdit = spot("loginEdit");
        const QPoint passwordEdit = spot("passwordEdit");
        shot(window, "second-login-page");
        const int signIns = desk->requestsOf(0, QStringLiteral("sign_in")).size();
        const int contactLists = desk->requestsOf(aliceId, QStringLiteral("get_contacts")).size();
        STEP_CHECK(DesktopDriver::retry(
                       [&] {
                           DesktopDriver::click(window, tab);
                           DesktopDriver::click(window, loginEdit);
                           DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
                           DesktopDriver::type(window, alice);
                           DesktopDriver::click(window, passwordEdit);
                           DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
                           DesktopDriver::type(window, password);
                           DesktopDriver::keys(window, {"Return"});
                       },
                       [&] { return desk->requestsOf(0, QStringLiteral("sign_in")).size() > signIns; }, 4, 8000),
                   "no sign_in came from the second device");
        // The account's PIN is asked on a new device too.
        if (pinSet) {
            QTest::qWait(1500);
            shot(window, "second-pin-page");
            STEP_CHECK(unlockWithPin(second, QStringLiteral("sign_in")), "no sign_in with the PIN came from the second device");
        }
        int devices = 0;
        STEP_CHECK(QTest::qWaitFor([&] {
                       server->runInServerThread([&] {
                           if (const AccountRegistry::Account *account =
                                   server->state().part<AccountRegistry>().findByUserId(aliceId))
                               devices = account->devices.size();
                       });
                       return devices == 2;
                   }, signUpMs),
                   "the server has no second device of Alice's");
        STEP_CHECK(QTest::qWaitFor([&] { return desk->requestsOf(aliceId, QStringLiteral("get_contacts")).size() > contactLists; },
                                   signUpMs),
                   "the second device did not log in");
        shot(window, "second-contact-list");

        // Alice's first copy lists it in her devices window.
        const int listed = desk->requestsOf(aliceId, QStringLiteral("get_devices_list")).size();
        const QStringList before = DesktopDriver::visibleWindows(a->pid());
        STEP_CHECK(pickMenuEntry(*a, QStringLiteral("Zelvo"), QStringLiteral("My devices")),
                   "the My devices menu entry could not be picked");
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("get_devices_list"), answerMs, listed).isEmpty(),
                   "no get_devices_list came");
        const QString devicesWindow = newWindow(a->pid(), before, answerMs);
        STEP_CHECK(!devicesWindow.isEmpty(), "no devices window came up");
        QTest::qWait(1000);
        shot(devicesWindow, "devices-window");
        DesktopDriver::keys(devicesWindow, {"Escape"});
        second.stop();
    }

    void quitAndRestart()
    {
        BEGIN_STEP("7 quit from the tray and restart");
        QString error;
        STEP_CHECK(driver.quitFromTray(b->process(), 20000, &error), "Bob: " + error);
        STEP_CHECK(b->waitForCleanExit(5000), "Bob's client did not end with status 0");
        STEP_CHECK(driver.quitFromTray(a->process(), 20000, &error), "Alice: " + error);
        STEP_CHECK(a->waitForCleanExit(5000), "Alice's client did not end with status 0");

        // The server ids of the two messages, from the read and delivery reports.
        QList<qint64> stored;
        for (const QString &action : {QStringLiteral("set_messages_delivered"), QStringLiteral("set_messages_read")}) {
            for (const QJsonObject &entry : desk->requestsOf(0, action)) {
                for (const QJsonValue &id : entry.value("frame").toObject().value("ids").toArray())
                    stored << qint64(id.toDouble());
            }
        }
        STEP_CHECK(!stored.isEmpty(), "no server ids of the messages were reported");
        const qint64 oldest = *std::min_element(stored.begin(), stored.end());
        const qint64 newest = *std::max_element(stored.begin(), stored.end());

        const int historyBefore = desk->requestsOf(aliceId, QStringLiteral("get_history")).size();
        const int contactsBefore = desk->requestsOf(aliceId, QStringLiteral("get_contacts")).size();
        STEP_CHECK(desk->startClient(*a, aliceMain), "Alice's window did not come up again");
        // The session resumes; the PIN is asked first.
        shot(a->mainWindow, "restarted");
        if (pinSet)
            STEP_CHECK(unlockWithPin(*a), "no authorize with the PIN came after the restart");
        STEP_CHECK(!desk->waitForRequest(aliceId, QStringLiteral("get_contacts"), answerMs, contactsBefore).isEmpty(),
                   "the restarted client did not log in");
        // The chat window comes back by itself, or from the contact list.
        aliceChatWindow = DesktopDriver::waitForWindow(a->pid(), bob, 5000);
        if (aliceChatWindow.isEmpty()) {
            DesktopDriver::keys(a->mainWindow, {"Return"});
            aliceChatWindow = DesktopDriver::waitForWindow(a->pid(), bob, answerMs);
        }
        STEP_CHECK(!aliceChatWindow.isEmpty(), "no chat window with Bob after the restart");
        DesktopDriver::move(aliceChatWindow, aliceChat);
        QTest::qWait(1500);
        shot(aliceChatWindow, "history-after-restart");
        const QString shown = copiedHistory(aliceChatWindow);
        STEP_CHECK(shown == aliceHistory,
                   "the history differs after the restart: before\n" + aliceHistory + "\nafter\n" + shown);

        // Whatever it asked the server, it was never for the messages it holds.
        const QList<QJsonObject> asked = desk->requestsOf(aliceId, QStringLiteral("get_history"));
        for (int i = historyBefore; i < asked.size(); ++i) {
            const QJsonObject frame = asked.at(i).value("frame").toObject();
            const qint64 relativeTo = qint64(frame.value("relative_to").toDouble());
            const bool below = frame.value("position").toString() == QLatin1String("below");
            const bool storedAsked = relativeTo == 0 || (below ? relativeTo < newest : relativeTo > oldest)
                                     || (frame.value("inclusive").toBool() && relativeTo >= oldest && relativeTo <= newest);
            STEP_CHECK(!storedAsked, "get_history for stored messages: "
                                         + QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
        }
        STEP_CHECK(driver.quitFromTray(a->process(), 20000, &error), "Alice again: " + error);
        STEP_CHECK(a->waitForCleanExit(5000), "Alice's restarted client did not end with status 0");
    }

};

ZELVO_WIDGET_TEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
