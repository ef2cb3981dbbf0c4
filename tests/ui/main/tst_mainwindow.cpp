/*
 * Drives the main window through its menus, keys, mouse presses, tray entries and start-up wiring,
 * and compares what it then shows, emits or stores with literal values; two further tests exercise
 * the sounds alone. The window tests build their own windows on the stack, so what tests can pass
 * on to one another is process-wide: the settings file, the Tester flag, the sound player and the
 * manager singletons. init() resets the first three, while tests that use a singleton reset it as
 * their last step. The start-up tests fill in just the StartupPeers fields they need, call
 * wireStartup() and then act on one side to see the effect on the other.
 */
#include "tests/testsupport/WidgetTestMain.h"

#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/NoSoundServer.h"
#include "tests/ui/main/ContactFixtures.h"

#include "client/NetworkManager.h"
#include "core/GlobalSettings.h"
#include "core/Locker.h"
#include "client/Tester.h"
#include "ui/platform/DockBadge.h"
#include "ui/platform/DockStandIn.h"
#include "ui/platform/SoundServer.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/widgets/ElidedButton.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Sound.h"
#include "ui/main/StartupWiring.h"
#include "store/SQLiteManager.h"

#include <QDialog>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Turns a menu into a list of labels, so that one comparison checks wording, order and separators
// together. Visibility is not looked at: a hidden action is still listed, which the contact menu
// test relies on.
QStringList texts(const QList<QAction *> &actions)
{
    QStringList result;
    for (QAction *action : actions)
        result << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return result;
}

// Matches the exact label and returns the first hit, or nullptr when no entry has that text.
// Callers trigger the result unchecked, so a label renamed in the tray menu must be renamed in
// them too.
QAction *trayAction(MainWindow &window, const QString &text)
{
    for (QAction *action : window.getTrayIcon()->contextMenu()->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Shows the window with the keyboard focus in the search line and the given rows,
// those marked 'h' hidden.
void prepareRows(MainWindow &window, const QString &rows)
{
    // The window has to be shown and active first, because a widget in a hidden or inactive window
    // does not get the keyboard focus.
    window.activate();
    QApplication::setActiveWindow(&window);
    window.getSearchLine()->setFocus();
    // Focus can arrive late, so this polls while events are processed. On failure the macro
    // returns from this helper only: the calling test goes on, with no rows added.
    QTRY_VERIFY(window.getSearchLine()->hasFocus());
    QListWidget *list = window.getContactList();
    for (int i = 0; i < rows.size(); ++i) {
        // Passing the list as parent appends the item and gives the list ownership. That has to
        // come before setHidden(), which acts through the list. For "vhhv" rows 0 and 3 stay
        // visible and rows 1 and 2 are hidden.
        auto *item = new QListWidgetItem(QStringLiteral("row %1").arg(i), list);
        item->setHidden(rows.at(i) == QLatin1Char('h'));
    }
}

} // namespace

// Qt Test runs the private slots as tests, apart from init(), which it calls before each test and
// each data row, and the _data slots, which supply the rows for the slot whose name they extend.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A geometry saved by an earlier test would otherwise be restored on the next first
        // activation, and the tests that expect the default size of 210 x 600 would see the stored
        // one.
        QFile::remove(GlobalSettings::getSettingsPath());
        // Clears the flag that the debug row of the contact menu test sets; a window built with it
        // still on would get the two flood entries and a Tester child.
        Tester::init(false);
        // No audio device: a sound torn down while PulseAudio is unreachable can hang.
        Sound::setPlayerForTests([](const QString &) {});
    }

    void construction()
    {
        // The capture spans the constructor alone, so messages from later steps cannot fail the
        // check.
        LogCapture::start();
        MainWindow window;
        LogCapture::stop();
        // Every connection the constructor makes found its sender and receiver.
        // (The offscreen platform's tray lacks a signal Qt's own tray code asks for.)
        QStringList failed = LogCapture::linesStartingWith(QStringLiteral("QObject::connect"));
        // filter() keeps the lines that match, so the negative lookahead is what excludes: a line
        // matches only if the given text appears nowhere in it.
        failed = failed.filter(QRegularExpression(QStringLiteral("^(?!.*QPlatformNativeInterface)")));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
        QVERIFY(window.isHidden());
        QCOMPARE(window.getPages()->currentIndex(), int(MainWindow::MainPage));
        QCOMPARE(window.getPages()->count(), 3);
        QCOMPARE(window.getStateFlags(), 0);
        QVERIFY(window.getSearchButton()->isHidden());

        const QList<QAction *> menus = window.getMenuBar()->actions();
        QCOMPARE(texts(menus), (QStringList{"Zelvo", "Settings"}));
        const QList<QAction *> app = menus.at(0)->menu()->actions();
        QCOMPARE(texts(app), (QStringList{"My devices", "Create group chat", "Sync chat history",
                                          "Delete all local history", "Import history", "Export history",
                                          "Lock Zelvo", "Log out", "About Zelvo", "-", "Send bug report"}));
        // On macOS, Qt uses the role to move an entry into the application menu. The role can be
        // read on every platform, so the placement is checked without a Mac. Index 8 is the About
        // entry and index 0 the devices entry of the list above.
        QCOMPARE(app.at(8)->menuRole(), QAction::AboutRole);
        QCOMPARE(app.at(0)->menuRole(), QAction::ApplicationSpecificRole);
        const QList<QAction *> settings = menus.at(1)->menu()->actions();
        QCOMPARE(texts(settings), (QStringList{"Settings", "Proxy"}));
        QCOMPARE(settings.at(0)->menuRole(), QAction::PreferencesRole);

        QCOMPARE(texts(window.getTrayIcon()->contextMenu()->actions()),
                 (QStringList{"Minimize", "Restore", "Quit"}));
        QCOMPARE(window.getTrayIcon()->toolTip(), QStringLiteral("Zelvo"));
    }

    void contactMenuAndTheFloodEntries_data()
    {
        QTest::addColumn<bool>("debug");
        QTest::addColumn<QStringList>("entries");
        const QStringList plain{"Create group chat", "User info", "Open dialog", "Delete", "Rename", "Mute",
                                "Delete history"};
        QTest::newRow("plain") << false << plain;
        // The expected list is the plain one with two entries appended, so the flood entries must
        // come last and leave the positions of the others unchanged.
        QTest::newRow("-d") << true << (plain + QStringList{"Start flood", "Stop flood"});
    }

    void contactMenuAndTheFloodEntries()
    {
        QFETCH(bool, debug);
        QFETCH(QStringList, entries);
        // Has to come before the window is built, as the menu is read straight after construction.
        Tester::init(debug);
        MainWindow window;
        const QList<QAction *> actions = window.getContactMenu()->actions();
        QCOMPARE(texts(actions), entries);
        // Index 2 is "Open dialog": it is part of the menu, and so of the expected texts, but
        // starts out hidden.
        QVERIFY(!actions.at(2)->isVisible());
        QCOMPARE(window.findChildren<Tester *>().size(), debug ? 1 : 0);
    }

    void firstActivationRestoresTheSavedGeometry()
    {
        {
            // The inner scope destroys this window before the next is built, so the size travels
            // through saved settings and not through a live window.
            MainWindow first;
            first.activate();
            first.resize(320, 480);
            first.saveSettings();
        }
        MainWindow window;
        // Construction alone gives the default size; the stored 320 x 480 is applied by activate()
        // below.
        QCOMPARE(window.size(), QSize(210, 600));
        window.activate();
        QCOMPARE(window.size(), QSize(320, 480));
        // Only the first activation restores.
        window.resize(250, 500);
        // Hiding and activating again must leave 250 x 500 alone and not go back to the stored 320
        // x 480.
        window.hide();
        window.activate();
        QCOMPARE(window.size(), QSize(250, 500));
    }

    void firstActivationWithoutGeometry_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("none") << QByteArray();
        QTest::newRow("unreadable") << QByteArray("not a geometry");
    }

    void firstActivationWithoutGeometry()
    {
        QFETCH(QByteArray, stored);
        // An empty array writes no key at all, so the two rows cover a missing entry and one whose
        // bytes are not a valid geometry.
        if (!stored.isEmpty()) {
            QSettings file(GlobalSettings::getSettingsPath(), QSettings::IniFormat);
            file.setValue(QStringLiteral("mainWindowGeometry"), stored);
        }
        MainWindow window;
        // This size differs from the default, so ending at 210 x 600 shows that activation sets
        // the default itself and does not just leave the window as it was.
        window.resize(400, 400);
        window.activate();
        QVERIFY(window.isVisible());
        QCOMPARE(window.size(), QSize(210, 600));
    }

    void upAndDownSkipHiddenRows_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("current");
        // From row 0, Down passes the hidden rows 1 and 2 and lands on row 3.
        QTest::newRow("down over hidden") << "vhhv" << 0 << int(Qt::Key_Down) << 3;
        // Nothing visible lies below row 1, so the current row stays there and does not move to
        // the hidden row 2.
        QTest::newRow("down on the last visible") << "vvhh" << 1 << int(Qt::Key_Down) << 1;
        QTest::newRow("up over hidden") << "vhhv" << 3 << int(Qt::Key_Up) << 0;
        // Without a current row, Up goes to the last visible row: in "vvh" row 2 is hidden, which
        // leaves row 1.
        QTest::newRow("up with no current row") << "vvh" << -1 << int(Qt::Key_Up) << 1;
        // No row above row 2 is visible, and Up then ends on row 0 although that row is hidden.
        // Down differs: it stays where it is.
        QTest::newRow("up stops at row 0") << "hhv" << 2 << int(Qt::Key_Up) << 0;
    }

    void upAndDownSkipHiddenRows()
    {
        QFETCH(QString, rows);
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, current);
        MainWindow window;
        prepareRows(window, rows);
        // A start of -1 leaves the list without a current row.
        window.getContactList()->setCurrentRow(start);
        // The key goes directly to the window, not to the focused search line, so it is the
        // window's own key handling that moves the row.
        QTest::keyClick(&window, Qt::Key(key));
        QCOMPARE(window.getContactList()->currentRow(), current);
    }

    void returnInTheSearchLine_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("searches");
        // Return clicks the search button when the list offers no visible contact; an empty list
        // counts the same as one with all rows hidden. A single visible row is enough to suppress
        // the click.
        QTest::newRow("every row hidden") << "hhh" << 1;
        QTest::newRow("no rows") << "" << 1;
        QTest::newRow("one visible row") << "hvh" << 0;
    }

    void returnInTheSearchLine()
    {
        QFETCH(QString, rows);
        QFETCH(int, searches);
        MainWindow window;
        prepareRows(window, rows);
        // The button starts hidden. Showing it makes sure that the zero clicks expected with a
        // visible row are not owed to the button's own state.
        window.getSearchButton()->show();
        QSignalSpy clicked(window.getSearchButton(), &QPushButton::clicked);
        QTest::keyClick(&window, Qt::Key_Return);
        QCOMPARE(clicked.count(), searches);
    }

    void profileMenuAndDevices()
    {
        MainWindow window;
        // Inside this test the names connect and disconnect mean these spies and hide the QObject
        // functions, so a connection added here would need the QObject:: prefix.
        QSignalSpy connect(&window, &MainWindow::tryConnect);
        QSignalSpy disconnect(&window, &MainWindow::tryDisconnect);
        QSignalSpy deviceList(&window, &MainWindow::getDeviceList);
        // The button is looked up by its object name, so that name has to stay as it is in the
        // window.
        const QList<QAction *> profile = window.findChild<QPushButton *>(QStringLiteral("profileButton"))->menu()->actions();
        QCOMPARE(texts(profile), (QStringList{"Online", "Offline"}));
        profile.at(0)->trigger();
        profile.at(1)->trigger();
        // Both entries were triggered before counting, so a count of one each also shows that
        // neither entry emits the other's signal.
        QCOMPARE(connect.count(), 1);
        QCOMPARE(disconnect.count(), 1);

        window.activate();
        window.move(100, 50);
        QAction *devices = window.getMenuBar()->actions().at(0)->menu()->actions().at(0);
        devices->trigger();
        devices->trigger();
        // The second trigger, with the devices window already open, must not ask for the list
        // again.
        QCOMPARE(deviceList.count(), 1);
        QWidget *devicesWindow = nullptr;
        // The devices window is a separate top-level widget, so it is searched for among those of
        // the application, by class name. Hidden ones are passed over.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->inherits("DevicesWindow") && top->isVisible())
                devicesWindow = top;
        }
        QVERIFY(devicesWindow);
        // Wider than the screen, centred on the main window it would start left of it.
        const QRect area = window.screen()->availableGeometry();
        // Confirms that the set-up really provokes the case. With the default width of 210 at x =
        // 100, centring a width of 1200 gives 100 + (210 - 1200) / 2 = -395, left of a screen that
        // starts at 0.
        QVERIFY(window.x() + (window.width() - 1200) / 2 < area.left());
        const QRect frame = devicesWindow->frameGeometry();
        QVERIFY(frame.left() >= area.left() && frame.top() >= area.top() && frame.bottom() <= area.bottom());
        // No wider than the screen, or at least as wide as its columns need, from the screen's left edge.
        QVERIFY(frame.right() <= area.right()
                || (frame.left() == area.left() && devicesWindow->width() == devicesWindow->minimumWidth()));
    }

    void pressesKeepOrResetTheSelection_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("mode");
        // Rows 0 and 1 are selected before the press. A right press on row 1 hits the selection
        // and keeps multiple mode; one on row 2 lies outside it and falls back to single mode.
        QTest::newRow("right on a selected row") << int(Qt::RightButton) << 0 << 1 << int(QAbstractItemView::MultiSelection);
        QTest::newRow("right on another row") << int(Qt::RightButton) << 0 << 2 << int(QAbstractItemView::SingleSelection);
        QTest::newRow("left with Control") << int(Qt::LeftButton) << int(Qt::ControlModifier) << 2 << int(QAbstractItemView::MultiSelection);
        // Even on a selected row, a left press without Control returns to single mode.
        QTest::newRow("plain left") << int(Qt::LeftButton) << 0 << 1 << int(QAbstractItemView::SingleSelection);
    }

    void pressesKeepOrResetTheSelection()
    {
        QFETCH(int, button);
        QFETCH(int, modifiers);
        QFETCH(int, row);
        QFETCH(int, mode);
        MainWindow window;
        prepareRows(window, QStringLiteral("vvv"));
        QListWidget *list = window.getContactList();
        // Control switches to multiple selection for the following clicks.
        QTest::keyClick(&window, Qt::Key_Control);
        QCOMPARE(list->selectionMode(), QAbstractItemView::MultiSelection);
        list->item(0)->setSelected(true);
        list->item(1)->setSelected(true);
        // visualItemRect() is in viewport coordinates, which is why the press below is sent to the
        // viewport and not to the list.
        const QPoint at = list->visualItemRect(list->item(row)).center();
        // A press without a release is enough, as the mode is already decided when the button goes
        // down.
        QTest::mousePress(list->viewport(), Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers), at);
        QCOMPARE(int(list->selectionMode()), mode);
    }

    void escapeClearsTheSearch()
    {
        MainWindow window;
        window.getSearchLine()->setText(QStringLiteral("ali"));
        // The window is not shown here. The key is delivered straight to it, so neither focus nor
        // activation is needed.
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(window.getSearchLine()->text().isEmpty());
    }

    void closeOnlyHides()
    {
        MainWindow window;
        QSignalSpy closed(&window, &TrayWidget::closed);
        window.activate();
        QVERIFY(window.isVisible());
        // close() returns false because the window refuses the close event; it hides instead, and
        // closed is not emitted.
        QVERIFY(!window.close());
        QVERIFY(window.isHidden());
        QCOMPARE(closed.count(), 0);
        window.activate();
        QVERIFY(window.isVisible());
        // The tray's "Minimize" hides the window completely, and "Restore" brings it back.
        trayAction(window, QStringLiteral("Minimize"))->trigger();
        QVERIFY(window.isHidden());
        trayAction(window, QStringLiteral("Restore"))->trigger();
        QVERIFY(window.isVisible());
    }

    void trayDoubleClickToggles()
    {
        MainWindow window;
        // A single click on the tray icon leaves the hidden window hidden; only the double clicks
        // that follow toggle it.
        window.trayIconActivated(QSystemTrayIcon::Trigger);
        QVERIFY(window.isHidden());
        window.trayIconActivated(QSystemTrayIcon::DoubleClick);
        QVERIFY(window.isVisible());
        window.trayIconActivated(QSystemTrayIcon::DoubleClick);
        QVERIFY(window.isHidden());
    }

    void quitWhileHiddenEmitsClosedOnce()
    {
        MainWindow window;
        QSignalSpy closed(&window, &TrayWidget::closed);
        QAction *quit = trayAction(window, QStringLiteral("Quit"));
        // The window has not been shown yet, so this covers quitting from the tray alone.
        quit->trigger();
        QCOMPARE(closed.count(), 1);
        // A repeated quit must stay silent, so that listeners to closed act once.
        quit->trigger();
        QCOMPARE(closed.count(), 1);
        // Quitting saved the window state.
        QVERIFY(QSettings(GlobalSettings::getSettingsPath(), QSettings::IniFormat)
                    .contains(QStringLiteral("mainWindowGeometry")));

        // After quitting, none of the three ways of showing the window may bring it back:
        // activation, the tray's "Restore" or a double click.
        window.activate();
        trayAction(window, QStringLiteral("Restore"))->trigger();
        window.trayIconActivated(QSystemTrayIcon::DoubleClick);
        QVERIFY(window.isHidden());
    }

    void badgeShowsInTheTrayToolTip()
    {
        MainWindow window;
        DockBadge::setBadgeLabelText(QStringLiteral("3"));
        QCOMPARE(DockBadge::badgeLabelText(), QStringLiteral("3"));
        QCOMPARE(window.getTrayIcon()->toolTip(), QStringLiteral("Zelvo (3)"));
        // An empty label removes the parentheses from the tool tip. It also clears the badge text,
        // which is static and would outlast this window.
        DockBadge::setBadgeLabelText(QString());
        QCOMPARE(window.getTrayIcon()->toolTip(), QStringLiteral("Zelvo"));
    }

    void soundPlaysOnlyWhatWasLoaded()
    {
        QStringList played;
        // The player is shared by the whole process and holds a reference to a local list. init()
        // replaces it before the next test runs.
        Sound::setPlayerForTests([&played](const QString &path) { played << path; });
        Sound sound;
        // Nothing is loaded yet, so the player must not be called at all.
        sound.play();
        QVERIFY(played.isEmpty());
        // A resource path and an ordinary file path both have to reach the player unchanged.
        sound.loadFile(QStringLiteral(":/sounds/welcome.wav"));
        sound.play();
        sound.loadFile(QStringLiteral("/custom/ring.wav"));
        sound.play();
        QCOMPARE(played, (QStringList{":/sounds/welcome.wav", "/custom/ring.wav"}));
    }

    // Without a sound server the sounds stay silent and the log gets one line of it, not
    // one of Qt's PulseAudio complaints per sound.
    void soundsWithoutSoundServerLogOneLine()
    {
        NoSoundServer none;
        SoundServer::setForTests({});
        // Takes out the silent player that init() installed; with it in place, play() would end in
        // that empty function.
        Sound::setPlayerForTests({});
        LogCapture::start();
        {
            Sound welcome;
            Sound ring;
            welcome.loadFile(QStringLiteral(":/sounds/welcome.wav"));
            ring.loadFile(QStringLiteral(":/sounds/message_received.wav"));
            // Two sounds played three times each make six attempts, for which one log line is
            // expected.
            for (int i = 0; i < 3; ++i) {
                welcome.play();
                ring.play();
            }
        }
        // The sounds are destroyed by now, but objects released through deleteLater() still wait
        // for the event loop. Deleting them here keeps whatever they log inside the capture.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList lines = LogCapture::lines();
        LogCapture::stop();
        SoundServer::setForTests({});
        QVERIFY2(lines.filter(QStringLiteral("PulseAudio")).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines.filter(QStringLiteral("sound server")).size(), 1);
    }

    void startupWiringActivatesAndReleases()
    {
        // Declared first and so destroyed last, after the lockers that use a file inside it.
        QTemporaryDir dir;
        const QString lockPath = dir.filePath(QStringLiteral("messanger.lock"));
        Locker guard(lockPath);
        QVERIFY(guard.tryLock(0));
        MainWindow window;
        StartupPeers peers;
        peers.locker = &guard;
        wireStartup(&window, peers);

        // A second start activates the hidden window.
        guard.acceptConnection();
        QTRY_VERIFY(window.isVisible());

        // The restart frees the guard before the new copy starts.
        Locker newCopy(lockPath);
        // Both lockers use the same path, so this fails for as long as the guard holds the lock.
        QVERIFY(!newCopy.tryLock(0));
        emit window.releaseSingleInstance();
        // No events are processed and no waiting is allowed between the signal and this attempt,
        // so the guard must have let go by the time the emit returns.
        QVERIFY(newCopy.tryLock(0));
    }

    // Started without a server: a few seconds in, the dock's stand-in shows the window with the
    // login page, where the connection's state is told. Once the window was shown (the first
    // connection, the tray), it does nothing: a window the user hid stays hidden.
    void offlineStartShowsTheWindow()
    {
        MainWindow window;
        DockStandIn standIn(&window, 50);
        StartupPeers peers;
        peers.dockStandIn = &standIn;
        wireStartup(&window, peers);
        standIn.start();
        // start() must not show the window at once; that happens later, while QTRY_VERIFY
        // processes events.
        QVERIFY(window.isHidden());
        QTRY_VERIFY(window.isVisible());
        QCOMPARE(window.getPages()->currentIndex(), int(MainWindow::LoginPage));

        MainWindow connectedFirst;
        DockStandIn second(&connectedFirst, 50);
        peers.dockStandIn = &second;
        wireStartup(&connectedFirst, peers);
        // Created before start(), so that no click can be missed.
        QSignalSpy clicked(&second, &DockStandIn::clicked);
        second.start();
        // The first connection shows the window by itself, and hide() then plays the user's part.
        connectedFirst.onConnected();
        QVERIFY(connectedFirst.isVisible());
        connectedFirst.hide();
        QTest::qWait(200);
        QCOMPARE(clicked.count(), 0);
        QVERIFY(connectedFirst.isHidden());
        // The window stays on the main page, unlike the first one, which was sent to the login
        // page.
        QCOMPARE(connectedFirst.getPages()->currentIndex(), int(MainWindow::MainPage));

        // Asked for after the first connection (a late stand-in), it changes nothing.
        connectedFirst.showWithoutConnection();
        QVERIFY(connectedFirst.isHidden());
    }

    // What the server pushes reaches the window through the start-up wiring: the own new
    // nickname shows on the profile button, a contact coming online moves up the list.
    void startupWiringFollowsPushedChanges()
    {
        using namespace ContactFixtures;
        MainWindow window;
        StartupPeers peers;
        peers.network = NetworkManager::instance();
        wireStartup(&window, peers);
        // The two chats differ only in name and last number, and the one with 20 sorts above the
        // one with 10.
        const QSharedPointer<Chat> ann = chat({QStringLiteral("ann"), Chat::Active, false, false, 0, 20});
        const QSharedPointer<Chat> ben = chat({QStringLiteral("ben"), Chat::Active, false, false, 0, 10});
        window.addContactToList(ann);
        window.addContactToList(ben);
        window.sortList();
        QListWidget *list = window.getContactList();
        const auto order = [list] {
            QStringList names;
            for (int i = 0; i < list->count(); ++i)
                names << list->item(i)->data(Qt::UserRole).toString();
            return names;
        };
        QCOMPARE(order(), (QStringList{"ann", "ben"}));
        // Set before the signal, which carries no arguments: whoever handles it has to read the
        // new state from the chat's participant.
        ben->getParticipants().first()->setActivity(true);
        emit peers.network->activityChanged();
        // Being online outranks the number, so ben with 10 moves above ann with 20.
        QTRY_COMPARE(order(), (QStringList{"ben", "ann"}));

        User::setMylogin(QStringLiteral("me"));
        User::setMyNickname(QStringLiteral("Mia"));
        emit peers.network->nicknameUpdated();
        auto *profile = window.findChild<QPushButton *>(QStringLiteral("profileButton"));
        // The button shows the nickname followed by the login in parentheses, so both have to be
        // set before the signal.
        QTRY_COMPARE(profile->text(), QStringLiteral("Mia(me)"));
        // The own user is static data and would otherwise still be set in later tests.
        User::clearMyUser();
        NetworkManager::resetForTesting();
    }

    // A full disk is told as the store's other errors are: a warning box with its text.
    void startupWiringTellsOfAFullDisk()
    {
        MainWindow window;
        StartupPeers peers;
        peers.store = SQLiteManager::instance();
        wireStartup(&window, peers);
        ModalDriver driver;
        QString shown;
        // The answer is registered before the signal is emitted, because a modal box can hold up
        // the emitting call until it is closed.
        driver.answerNextDialog([&shown](QDialog *box) {
            // Title and text are joined with a bar, so one comparison checks both.
            shown = box->windowTitle() + QLatin1Char('|') + ModalDriver::message(box);
            ModalDriver::press(box, QDialogButtonBox::Ok);
        });
        emit SQLiteManager::instance()->storageFull(QStringLiteral("The disk is full"));
        QTRY_VERIFY(driver.answered());
        QCOMPARE(shown, QStringLiteral("Error|The disk is full"));
        SQLiteManager::resetForTesting();
    }

    void startupWiringQuitReachesTheNetworkManager()
    {
        MainWindow window;
        StartupPeers peers;
        peers.network = NetworkManager::instance();
        wireStartup(&window, peers);
        QSignalSpy networkClosed(peers.network, &NetworkManager::closed);
        window.realClose();
        QTRY_COMPARE(networkClosed.count(), 1);
        // The first check ends as soon as the count is one. This extra wait gives a second
        // emission time to show up.
        QTest::qWait(50);
        QCOMPARE(networkClosed.count(), 1);
        NetworkManager::resetForTesting();
    }
};

// The test class is declared in a source file, so the moc output included below is needed for its
// slots to be found.
ZELVO_WIDGET_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
