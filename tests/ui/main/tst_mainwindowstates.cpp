/*
 * Drives a real main window through start-up, sign-in, locking and log-out, and checks the page,
 * state flags, tray icon, menu entries, chat windows and sounds that come out. A test names its
 * steps as strings; each step emits a client signal or clicks a control, then runs the event loop
 * so the queued reaction lands before the next step. Requests the window makes in return are
 * written to an ordered list instead of reaching the client. The client object and the user data
 * are shared by the whole run, so the user data is reset before each test and every test builds
 * its own window. Most cases are data rows, a list of steps followed by the expected end state.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "ContactFixtures.h"
#include "RecordingChatWindowServices.h"
#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/GlobalSettings.h"
#include "core/Secret.h"
#include "client/Tester.h"
#include "core/User.h"
#include "ui/chat/ChatWindow.h"
#include "ui/dialogs/SecureLineEdit.h"
#include "ui/dialogs/SettingsDialog.h"
#include "ui/main/LoginWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PinWidget.h"
#include "ui/main/Sound.h"
#include "ui/main/StartupWiring.h"
#include "ui/main/TrayPopupWidget.h"
#include "ui/main/WaitingDialog.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>

namespace {

// QIcon has no equality operator, so both the actual and the expected icon are drawn at 16 by 16
// pixels and the images are compared.
QImage pictureOf(const QIcon &icon)
{
    return icon.pixmap(QSize(16, 16)).toImage();
}

// Searches only the first menu of the menu bar, by exact text. Without a match the result is
// nullptr, so a step or check must use the entry's text as the menu shows it.
QAction *appAction(MainWindow &window, const QString &text)
{
    for (QAction *action : window.getMenuBar()->actions().at(0)->menu()->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// A window wired to the messaging client as at start-up. Its requests go to a log
// instead of the client, which would answer them with signals of its own.
class WiredWindow
{
public:
    // Order matters here: wireStartup makes the connections in both directions, then the ones from
    // the window to the client are cut, and only then do the logging handlers go on. The
    // connections from the client to the window stay, and they carry the signals that step()
    // emits.
    WiredWindow()
    {
        StartupPeers peers;
        peers.network = network;
        wireStartup(&window, peers);
        // With null for signal and slot, this removes every connection whose sender is the window
        // and whose receiver is the client. The opposite direction is a separate set of
        // connections and is not touched.
        QObject::disconnect(&window, nullptr, network, nullptr);
        QObject::connect(&window, &MainWindow::tryConnect, [this] { requests << "tryConnect"; });
        QObject::connect(&window, &MainWindow::tryDisconnect, [this] { requests << "tryDisconnect"; });
        QObject::connect(&window, &MainWindow::clearPin, [this] { requests << "clearPin"; });
        QObject::connect(&window, &MainWindow::logout, [this] { requests << "logout"; });
        // The signal hands over a raw buffer with the PIN. With the client cut off, this handler
        // takes its place and has to release the buffer. Only the name goes into the log, not the
        // PIN.
        QObject::connect(&window, &MainWindow::sendPinCode, [this](char *pin, int length) {
            requests << "sendPinCode";
            releaseSecret(pin, size_t(length));
        });
    }

    // One step: a client signal (queued to the window, as from the worker thread), a
    // PIN typed on the PIN page, or a menu entry.
    void step(const QString &name)
    {
        // Each name maps to one action, and an unknown name fails the test. QFAIL returns from
        // this helper only, so the caller's loop still goes on to its next step while the test is
        // already marked as failed.
        if (name == "connected")
            emit network->connected();
        else if (name == "disconnected")
            emit network->disconnected();
        else if (name == "reconnecting")
            emit network->reconnecting();
        else if (name == "login")
            emit network->loginComplete(true);
        else if (name == "loginFailed")
            emit network->loginComplete(false);
        else if (name == "needPin")
            emit network->needPinCode();
        else if (name == "logouted")
            emit network->logouted();
        else if (name == "loggedout")
            emit network->loggedout();
        else if (name == "regTab")
            window.getLoginWindow()->findChild<QPushButton *>(QStringLiteral("registrationTabButton"))->click();
        else if (name == "lock")
            appAction(window, QStringLiteral("Lock Zelvo"))->trigger();
        else if (name == "logOut")
            appAction(window, QStringLiteral("Log out"))->trigger();
        else if (name == "pinLogout")
            window.getPinWidget()->findChild<QPushButton *>(QStringLiteral("newAccountButton"))->click();
        else if (name == "pin") {
            // The PIN goes in through the page's own field and button, so the page itself produces
            // the request that ends up in the log as sendPinCode.
            ModalDriver::type(window.getPinWidget()->findChild<SecureLineEdit *>(QStringLiteral("pinEdit")),
                              QStringLiteral("1234"));
            window.getPinWidget()->findChild<QPushButton *>(QStringLiteral("loginButton"))->click();
        } else
            QFAIL(qPrintable("unknown step " + name));
        // Client signals are queued to the window, so without this the next step would run against
        // the old state and the final checks would see reactions still pending.
        QCoreApplication::processEvents();
    }

    // One client instance serves the whole run and outlives each window. It is declared before the
    // window so that it is set when the constructor body wires the two together.
    NetworkManager *network = NetworkManager::instance();
    MainWindow window;
    QStringList requests;
};

// Makes an active group chat that has only an id, with no name and no participants. It can
// therefore be looked up by chat id but not through a user.
QSharedPointer<Chat> makeChat(uint id)
{
    QSharedPointer<Chat> chat(new Chat);
    chat->setId(id);
    chat->setStatus(Chat::Active);
    chat->setGroup(true);
    return chat;
}

} // namespace

class TestMainWindowStates : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and before every data row. Settings are read from a file and
    // the user data is static, so a change made by one test, such as the cleared PIN flag or
    // another account id, would otherwise carry over into the next.
    void init()
    {
        QFile::remove(GlobalSettings::getSettingsPath());
        Tester::init(false);
        // Sounds are recorded by path in place of being played, so tests can compare the exact
        // list. The list is emptied right after, since the test object lives through the whole
        // run.
        Sound::setPlayerForTests([this](const QString &path) { played << path; });
        played.clear();
        User::setPinSet(true);
        // Account 7 is the one that signs in by default; the lock test relies on this number for
        // its "same account" row.
        User::setMyId(7);
        User::setMylogin(QStringLiteral("alice"));
        User::setMyNickname(QString());
    }

    // Objects given to deleteLater are destroyed here, so that windows of one test are not still
    // among the top-level widgets when the next one looks through them.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The client is shared by all tests, so it is reset once at the end of the run and not between
    // tests.
    void cleanupTestCase() { NetworkManager::resetForTesting(); }

    void sequences_data();
    void sequences();
    void lockKeepsWindowsForTheSameAccountOnly_data();
    void lockKeepsWindowsForTheSameAccountOnly();
    void lockWithoutPinOnlyWarns();
    void profileName_data();
    void profileName();
    void welcomePlaysOnTheFirstResultOnly();
    void keyGenerationDialog();
    void keyGenerationFinishSeenFirst();
    void accountResultBoxes_data();
    void accountResultBoxes();
    void newContactWhileLocked_data();
    void newContactWhileLocked();
    void logOutShowsTheLoginTab_data();
    void logOutShowsTheLoginTab();

private:
    QStringList played;
};

// Each row lists the steps and then the state expected after the last one: page, flags, requests
// in order, tray icon and the enabled menu entries. Intermediate states are not checked, so a
// state that matters halfway needs a shorter row of its own, as "signed in" is for the rows that
// go on from it.
void TestMainWindowStates::sequences_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("tray");
    QTest::addColumn<QString>("actions"); // My devices, Create group chat, Lock Zelvo: y enabled

    const int C = MainWindow::Connected, L = MainWindow::LoggedIn, K = MainWindow::Locked;
    const int mainPage = MainWindow::MainPage, loginPage = MainWindow::LoginPage, pinPage = MainWindow::PinPage;
    const QString online(":/icons/tray-online.png"), offline(":/icons/tray-offline.png"),
        unread(":/icons/tray-new-message.png");
    using L_ = QStringList;

    // A failed log-in with the connection up still counts as online in the tray, but no account
    // entry of the menu is enabled.
    QTest::newRow("no session: login page") << L_{"connected", "loginFailed"} << loginPage << C << L_{} << online
                                            << "nnn";
    // In the rows that end signed in and connected, the tray shows the new-message icon and not
    // the plain online one.
    QTest::newRow("signed in") << L_{"connected", "loginFailed", "login"} << mainPage << (C | L) << L_{} << unread
                               << "yyy";
    // The PIN page shows the offline icon although the Connected flag is set, so the tray does not
    // simply mirror that flag.
    QTest::newRow("PIN asked at start") << L_{"connected", "needPin"} << pinPage << C << L_{} << offline << "nnn";
    QTest::newRow("PIN asked, then accepted") << L_{"connected", "needPin", "login"} << mainPage << (C | L) << L_{}
                                              << unread << "yyy";
    // Locking adds Locked and keeps LoggedIn. The window first asks for the PIN to be cleared and
    // then for a connection; the list comparison makes that order part of the test.
    QTest::newRow("locked") << L_{"connected", "login", "lock"} << pinPage << (C | L | K)
                            << L_{"clearPin", "tryConnect"} << offline << "nnn";
    QTest::newRow("locked, PIN accepted") << L_{"connected", "login", "lock", "login"} << mainPage << (C | L)
                                          << L_{"clearPin", "tryConnect"} << unread << "yyy";
    // A failed log-in after a lock drops LoggedIn but leaves Locked set, so the window still knows
    // that it holds data of a locked account. The tray stays offline here, unlike in the first
    // row, where nothing was locked.
    QTest::newRow("locked, login failed") << L_{"connected", "login", "lock", "loginFailed"} << loginPage << (C | K)
                                          << L_{"clearPin", "tryConnect"} << offline << "nnn";
    // Losing the connection clears the flags to 0 but leaves the user on the main page. Of the
    // three entries only "My devices" is disabled, hence "nyy".
    QTest::newRow("connection lost: page stays") << L_{"connected", "login", "disconnected"} << mainPage << 0
                                                 << L_{} << offline << "nyy";
    QTest::newRow("reconnecting changes nothing") << L_{"connected", "login", "reconnecting"} << mainPage << (C | L)
                                                  << L_{} << unread << "yyy";
    // LoggedIn goes away without an answer from the client, which is cut off here: the window
    // leaves the session by itself when it sends the request.
    QTest::newRow("log out while connected") << L_{"connected", "login", "logOut"} << loginPage << C << L_{"logout"}
                                             << online << "nnn";
    QTest::newRow("log out while disconnected") << L_{"connected", "login", "disconnected", "logOut"} << loginPage << 0
                                                << L_{"logout"} << offline << "nnn";
    // The client reports the log-out here, and the window still sends its own logout request in
    // response.
    QTest::newRow("logged out by the server") << L_{"connected", "login", "logouted"} << loginPage << C
                                              << L_{"logout"} << online << "nnn";
    // LOGOUT on the PIN page clears LoggedIn but not Locked, just as a failed log-in does. The
    // tray turns online this time, because the user left the PIN page by choice of a menu-like
    // action and not by an answer.
    QTest::newRow("LOGOUT on the PIN page after a lock")
        << L_{"connected", "login", "lock", "pinLogout"} << loginPage << (C | K)
        << L_{"clearPin", "tryConnect", "logout"} << online << "nnn";
    // The connection made only to check the PIN is dropped once, after the log-in.
    QTest::newRow("PIN sent while offline")
        << L_{"needPin", "pin", "connected", "login", "login"} << mainPage << (C | L)
        << L_{"sendPinCode", "tryDisconnect"} << unread << "yyy";
    // The connection was already up before the PIN was sent, so no tryDisconnect follows the
    // log-in, in contrast to the row above.
    QTest::newRow("PIN sent while online") << L_{"connected", "needPin", "pin", "login"} << mainPage << (C | L)
                                           << L_{"sendPinCode"} << unread << "yyy";
}

// Replays one row on a fresh window and compares the end state with the expected columns.
void TestMainWindowStates::sequences()
{
    QFETCH(QStringList, steps);
    QFETCH(int, page);
    QFETCH(int, flags);
    QFETCH(QStringList, requests);
    QFETCH(QString, tray);
    QFETCH(QString, actions);

    WiredWindow wired;
    MainWindow &window = wired.window;
    // The window has to start hidden, or the visibility check at the end would prove nothing about
    // the connection showing it.
    QVERIFY(window.isHidden());
    for (const QString &step : steps)
        wired.step(step);

    QCOMPARE(window.getPages()->currentIndex(), page);
    QCOMPARE(window.getStateFlags(), flags);
    // The whole list is compared, so a missing, repeated, extra or reordered request fails the
    // row.
    QCOMPARE(wired.requests, requests);
    QCOMPARE(pictureOf(window.getTrayIcon()->icon()), pictureOf(QIcon(tray)));
    // Builds one letter per entry in the order of the loop. After a lost connection, for example,
    // "My devices" gives n and the other two give y, which makes "nyy".
    QString enabled;
    for (const char *name : {"My devices", "Create group chat", "Lock Zelvo"})
        enabled += appAction(window, name)->isEnabled() ? QLatin1Char('y') : QLatin1Char('n');
    QCOMPARE(enabled, actions);
    // The first connection shows the window.
    QCOMPARE(window.isVisible(), steps.contains(QStringLiteral("connected")));
}

void TestMainWindowStates::lockKeepsWindowsForTheSameAccountOnly_data()
{
    QTest::addColumn<quint32>("nextAccount");
    QTest::newRow("same account") << quint32(7);
    QTest::newRow("another account") << quint32(8);
}

// Locks a window that has two chat windows and a contact row, logs in again and checks what is
// left. Whether the hidden data is restored or dropped depends on the account id found at that
// next log-in, so up to then it has to be hidden but kept.
void TestMainWindowStates::lockKeepsWindowsForTheSameAccountOnly()
{
    QFETCH(quint32, nextAccount);
    // Declared before the wired window, and so destroyed after it.
    RecordingChatWindowServices services;
    WiredWindow wired;
    MainWindow &window = wired.window;
    wired.step("connected");
    wired.step("login");

    // Chat 40 is a group without participants, while chat 41 is a one-to-one chat with user 12.
    // The second one can also be found through the user, which covers both kinds of lookup.
    window.openUnreadChats({makeChat(40), ContactFixtures::chat({"bob", Chat::Active, false, false, 0, 0, 12, 41})});
    // QPointer turns null when its window is destroyed, so the test can tell a hidden window from
    // a deleted one without touching freed memory.
    QPointer<ChatWindow> normal(window.chatWindow(40));
    QPointer<ChatWindow> minimized(window.chatWindow(41));
    QVERIFY(normal && minimized);
    QCOMPARE(window.chatWindowWithUser(12), minimized.data());
    // One window is left open and the other minimized, so the test can see that unlocking brings
    // each back in its own state.
    normal->showNormal();
    minimized->showMinimized();
    // A row placed straight into the list stands in for the account's contacts; its count shows
    // later whether the list was kept or emptied.
    new QListWidgetItem(QStringLiteral("Bob"), window.getContactList());

    wired.step("lock");
    QVERIFY(normal->isHidden());
    QVERIFY(minimized->isHidden());
    // LOGOUT on the PIN page: the login page, but the locked account's data stays hidden.
    wired.step("pinLogout");
    // The login page is up, yet the row and both windows still exist: at this point it is not
    // known which account will log in next.
    QCOMPARE(window.getPages()->currentIndex(), int(MainWindow::LoginPage));
    QCOMPARE(window.getContactList()->count(), 1);
    QVERIFY(normal && minimized);
    QVERIFY(normal->isHidden());

    // The id has to change before the log-in signal, since the window acts on the account that is
    // current when that signal arrives.
    User::setMyId(nextAccount);
    wired.step("login");
    QCOMPARE(window.getPages()->currentIndex(), int(MainWindow::MainPage));
    QCOMPARE(window.getStateFlags(), MainWindow::Connected | MainWindow::LoggedIn);
    if (nextAccount == 7) {
        QVERIFY(normal->isVisible());
        // The minimized window must come back minimized; showing every window normally would pass
        // the check above but fail this one.
        QVERIFY(minimized->isMinimized());
        QCOMPARE(window.getContactList()->count(), 1);
        QCOMPARE(window.chatWindow(40), normal.data());
        QCOMPARE(window.chatWindow(41), minimized.data());
        QCOMPARE(window.chatWindowWithUser(12), minimized.data());
        // The surviving windows are destroyed here by the test, while the main window and the
        // services still exist.
        delete normal;
        delete minimized;
    } else {
        // Nothing of the locked account reaches the other one.
        QVERIFY(normal->isHidden());
        QVERIFY(minimized->isHidden());
        QCOMPARE(window.getContactList()->count(), 0);
        // The lookups must already give nothing although both windows are still alive, so no code
        // can reach the old account's chats between the log-in and the deletion.
        QVERIFY(!window.chatWindow(40) && !window.chatWindow(41) && !window.chatWindowWithUser(12));
        // The windows are waiting for a deferred deletion. Delivering those events by hand makes
        // it happen now, after which both pointers must be null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!normal && !minimized);
    }
}

// Without a PIN a locked window could not be opened again, so the lock is refused: one warning,
// and the page, flags and requests stay as they were.
void TestMainWindowStates::lockWithoutPinOnlyWarns()
{
    User::setPinSet(false);
    WiredWindow wired;
    wired.step("connected");
    wired.step("login");
    ModalDriver driver;
    QString warning;
    // The answer has to be set up before the lock step. The warning is modal, so step() does not
    // return until something closes the box.
    driver.answerNextDialog([&warning](QDialog *box) {
        warning = box->windowTitle() + ": " + ModalDriver::message(box);
        ModalDriver::press(box, QDialogButtonBox::Ok);
    });
    wired.step("lock");
    QVERIFY(driver.answered());
    // Title and text are joined with a colon, so one comparison covers both.
    QCOMPARE(warning, QStringLiteral("Warning: PIN code is not set"));
    QCOMPARE(wired.window.getPages()->currentIndex(), int(MainWindow::MainPage));
    QCOMPARE(wired.window.getStateFlags(), MainWindow::Connected | MainWindow::LoggedIn);
    // An empty log means that neither clearPin nor tryConnect, the two requests of a real lock,
    // was sent.
    QVERIFY(wired.requests.isEmpty());
}

void TestMainWindowStates::profileName_data()
{
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("shown");
    // The login is "alice" from init(), and it is what shows when there is no nickname.
    QTest::newRow("no nickname") << "" << "alice";
    QTest::newRow("nickname equal to the login") << "alice" << "alice";
    // A nickname that differs from the login is shown with the login in brackets directly behind
    // it, without a space.
    QTest::newRow("own nickname") << "Alice W." << "Alice W.(alice)";
}

void TestMainWindowStates::profileName()
{
    QFETCH(QString, nickname);
    QFETCH(QString, shown);
    User::setMyNickname(nickname);
    WiredWindow wired;
    wired.step("connected");
    wired.step("login");
    QCOMPARE(wired.window.findChild<QPushButton *>(QStringLiteral("profileButton"))->text(), shown);
}

// Three log-in results arrive, a failure and two successes, with a log-out in between. Comparing
// the full list shows that the welcome sound was recorded exactly once for all of them.
void TestMainWindowStates::welcomePlaysOnTheFirstResultOnly()
{
    WiredWindow wired;
    wired.step("connected");
    wired.step("loginFailed");
    wired.step("login");
    wired.step("logOut");
    wired.step("login");
    QCOMPARE(played, QStringList{QStringLiteral(":/sounds/welcome.wav")});
}

// Checks the waiting dialog from the outside: it must appear with the main window disabled, and go
// away with the window enabled again once the finish signal comes.
void TestMainWindowStates::keyGenerationDialog()
{
    WiredWindow wired;
    MainWindow &window = wired.window;
    window.activate();
    bool sawDialog = false;
    QTimer watch;
    // The dialog runs an event loop of its own, during which this function cannot go on. A timer
    // with interval 0 keeps firing inside that loop and notes the moment when the dialog is
    // visible and the main window is disabled.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (qobject_cast<WaitingDialog *>(top) && top->isVisible() && !window.isEnabled())
                sawDialog = true;
        }
    });
    watch.start(0);
    // The signal is queued, so this returns before any dialog opens, and the finish can still be
    // scheduled below.
    emit wired.network->eddsaGenerationStart();
    // The finish runs inside the dialog's own loop and ends it.
    QTimer::singleShot(50, wired.network, [&] { emit wired.network->eddsaGenerationFinished(); });
    QTRY_VERIFY(sawDialog);
    // The order of the two waits matters: the window is enabled at the start too, so this check
    // means something only after the dialog has been seen.
    QTRY_VERIFY(window.isEnabled());
    for (QWidget *top : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<WaitingDialog *>(top) || !top->isVisible());
    QCOMPARE(window.getLoginWindow()->findChild<QLabel *>(QStringLiteral("answerLabel"))->text(),
             QStringLiteral("Signing key has been generated successfully"));
}

// Calls the two handlers directly to force the order in which the finish is handled before the
// start. The start must then return at once, since no later finish would come to close its dialog.
void TestMainWindowStates::keyGenerationFinishSeenFirst()
{
    MainWindow window;
    // Should a dialog open after all, end it, so that a failure does not hang the run.
    bool hung = false;
    // The guard looks for a dialog once, after two seconds. A normal run is over long before that,
    // and then the timer goes away with the window, which is its context object.
    QTimer::singleShot(2000, &window, [&hung] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<WaitingDialog *>(top)) {
                hung = true;
                dialog->close();
            }
        }
    });
    // The early finish is remembered and used up by the next start, which therefore opens nothing.
    window.onFinishedKeyGeneration();
    window.onStartKeyGeneration();
    QVERIFY(!hung);
    QVERIFY(window.isEnabled());
    // The next generation shows its dialog again and ends with its finish.
    QTimer::singleShot(50, &window, [&window] { window.onFinishedKeyGeneration(); });
    // This call blocks in the dialog's loop until the finish arrives after 50 ms. If the early
    // finish had not been used up, the call would return without waiting.
    window.onStartKeyGeneration();
    QVERIFY(!hung);
    QVERIFY(window.isEnabled());
}

void TestMainWindowStates::accountResultBoxes_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("settingsOpen");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // The text carries markup on purpose, so the test can see whether a message from the server is
    // shown literally.
    const QString serverText("<b>PIN</b> refused");
    // The test sends the same server text with a success too, and the box must ignore it and show
    // the fixed message.
    QTest::newRow("PIN changed") << "pin" << true << false << "PIN code" << "PIN code has been updated successfully";
    QTest::newRow("PIN refused, over the settings") << "pin" << false << true << "Failed to update PIN code"
                                                     << serverText;
    QTest::newRow("password changed") << "password" << true << true << "Password" << "Password successfully changed";
    // The password signal carries only a yes or no, so the wording of the refusal comes from the
    // client's own user interface.
    QTest::newRow("password refused") << "password" << false << false << "Failed to change password"
                                      << "Incorrect password. Please try again..";
}

// Emits one account result and inspects the message box it opens: title, text, text format and the
// window it belongs to.
void TestMainWindowStates::accountResultBoxes()
{
    QFETCH(QString, signal);
    QFETCH(bool, ok);
    QFETCH(bool, settingsOpen);
    QFETCH(QString, title);
    QFETCH(QString, text);

    WiredWindow wired;
    MainWindow &window = wired.window;
    SettingsDialog *settings = window.getSettingsDialog();
    window.activate();
    if (settingsOpen)
        settings->show();
    ModalDriver driver;
    QString shownTitle, shownText;
    QWidget *parent = nullptr;
    Qt::TextFormat format = Qt::AutoText;
    // Set up before the signal, because the box is modal. Its properties are copied out here, as
    // the box may be gone once the button has been pressed.
    driver.answerNextDialog([&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        QVERIFY(box);
        shownTitle = box->windowTitle();
        shownText = box->text();
        format = box->textFormat();
        parent = box->parentWidget();
        ModalDriver::press(box, QDialogButtonBox::Ok);
    });
    if (signal == "pin")
        emit wired.network->pinCodeChanged(ok, QStringLiteral("<b>PIN</b> refused"));
    else
        emit wired.network->passwordChanged(ok);
    // The signal is queued, so the box opens only while this wait runs the event loop.
    QTRY_VERIFY(driver.answered());
    QCOMPARE(shownTitle, title);
    QCOMPARE(shownText, text);
    // Plain text format keeps Qt from reading the tags in the server's message as formatting; with
    // automatic detection they would vanish from view.
    QCOMPARE(format, Qt::PlainText);
    // The box belongs to the settings dialog when that is open and to the main window otherwise.
    // The casts give both branches of the conditional the same pointer type.
    QCOMPARE(parent, settingsOpen ? static_cast<QWidget *>(settings) : static_cast<QWidget *>(&window));
    settings->hide();
}

void TestMainWindowStates::newContactWhileLocked_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("shown");
    QTest::newRow("signed in") << QStringList{"connected", "login"} << true;
    QTest::newRow("locked") << QStringList{"connected", "login", "lock"} << false;
    // No lock took place in this row and the Locked flag is not set, yet the PIN page alone must
    // hold the contact back.
    QTest::newRow("PIN asked at start") << QStringList{"connected", "needPin"} << false;
}

void TestMainWindowStates::newContactWhileLocked()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, shown);
    GlobalSettings *settings = GlobalSettings::instance();
    // Every setting that could announce a contact is switched on, so a missing pop-up or window
    // can only come from the locked state.
    settings->setFEnableSounds(true);
    settings->setFUserAddedSound(true);
    settings->setFOpenNewDialogs(true);
    settings->setShowPopupOnMessages(true);
    RecordingChatWindowServices services;
    WiredWindow wired;
    for (const QString &step : steps)
        wired.step(step);
    // Signing in plays the welcome sound, which must not count towards the check below.
    played.clear();

    const QSharedPointer<Chat> request = ContactFixtures::chat({"newcomer", Chat::IncomingRequest});
    emit wired.network->contactAdded(request);
    QCoreApplication::processEvents();

    // The sound and the row stay; no pop-up or window shows the locked account's contact.
    QCOMPARE(played, QStringList{QStringLiteral(":/sounds/user_added.wav")});
    QCOMPARE(wired.window.getContactList()->count(), 1);
    // The pop-up is expected exactly when the row says so: present when signed in, absent in both
    // PIN page rows.
    QCOMPARE(!wired.window.getTrayPopupWidget()->popups().isEmpty(), shown);
    // Both lookups are tried, by chat and by user, since a window could be registered under
    // either.
    if (!shown)
        QVERIFY(!wired.window.chatWindow(request->getId()) && !wired.window.chatWindowWithUser(request->getUserId()));
}

void TestMainWindowStates::logOutShowsTheLoginTab_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("loginTab");
    using L_ = QStringList;
    // An account made on the REGISTRATION tab in this run, then each way out of it.
    const L_ signedUp{"connected", "loginFailed", "regTab", "login"};
    QTest::newRow("Log out") << signedUp + L_{"logOut"} << true;
    QTest::newRow("device removed: the server logs out") << signedUp + L_{"logouted"} << true;
    QTest::newRow("LOGOUT on the PIN page") << signedUp + L_{"lock", "pinLogout"} << true;
    // The session ends without any log-out signal: the connection drops, comes back, and the
    // log-in is then refused.
    QTest::newRow("session refused at the next connection")
        << signedUp + L_{"disconnected", "connected", "loginFailed"} << true;
    QTest::newRow("the client logs out by itself") << signedUp + L_{"loggedout"} << true;
    QTest::newRow("client's log-out at start") << L_{"connected", "loggedout"} << true;
    // Answers on the login page itself leave the tab the user chose.
    QTest::newRow("sign-up refused") << L_{"connected", "loginFailed", "regTab", "loginFailed"} << false;
    QTest::newRow("reconnected on the login page")
        << L_{"connected", "loginFailed", "regTab", "disconnected", "connected", "loginFailed"} << false;
}

void TestMainWindowStates::logOutShowsTheLoginTab()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, loginTab);
    WiredWindow wired;
    LoginWindow *page = wired.window.getLoginWindow();
    // The sign-in and sign-up requests must not reach the client, so they are cut off; the
    // handlers below count them and release the password buffers in its place.
    QObject::disconnect(page, nullptr, wired.network, nullptr);
    int signIns = 0, signUps = 0;
    QObject::connect(page, &LoginWindow::loginButtonClicked, [&](QString, char *pass, size_t length, char *, int) {
        ++signIns;
        releaseSecret(pass, length);
    });
    QObject::connect(page, &LoginWindow::registrateButtonClicked, [&](QString, char *pass, size_t length) {
        ++signUps;
        releaseSecret(pass, length);
    });
    for (const QString &step : steps)
        wired.step(step);

    QCOMPARE(wired.window.getPages()->currentIndex(), int(MainWindow::LoginPage));
    // The checked tab and the visible buttons are compared separately, so a page that marks one
    // tab but shows the controls of the other fails.
    QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("loginTabButton"))->isChecked(), loginTab);
    QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("loginButton"))->isVisible(), loginTab);
    QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("newAccountButton"))->isVisible(), !loginTab);

    // Enter on the page, with a login and a password typed: the visible tab's action.
    page->findChild<QLineEdit *>(QStringLiteral("loginEdit"))->setText(QStringLiteral("alice"));
    ModalDriver::type(page->findChild<SecureLineEdit *>(QStringLiteral("passwordEdit")), QStringLiteral("secret1"));
    // The key goes to the page itself and not to a field or button, so the page has to choose the
    // action from its current tab.
    QTest::keyClick(page, Qt::Key_Return);
    // Waits for the one request of either kind; the next line then tells which it was. On the
    // login tab that is one sign-in and no sign-up.
    QTRY_COMPARE(signIns + signUps, 1);
    QCOMPARE(signIns, loginTab ? 1 : 0);
}

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included at the end, after the class is complete.
ZELVO_WIDGET_TEST_MAIN(TestMainWindowStates)
#include "tst_mainwindowstates.moc"
