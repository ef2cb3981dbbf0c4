/*
 * Drives the devices window without a server: devices go in through the static User data and
 * onDevicesUpdated, and requests come out as signals, which Emitted turns into lines of text. A
 * new window with three devices is built before each test row and taken down after it. Menus and
 * dialogs are modal, so their answers are armed in a ModalDriver before the step that opens them.
 * The data functions hold the expected cells, menu entries and signal lines, and the tests compare
 * these whole.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "tests/ui/dialogs/DeviceRows.h"

#include "core/Device.h"
#include "core/Secret.h"
#include "core/User.h"
#include "ui/dialogs/DevicesWindow.h"
#include "ui/dialogs/SecureLineEdit.h"

#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>

namespace {

// The three devices differ in state: 7 is the current one, online and logged in; 12 is locked and
// offline; 30 is unlocked and offline, with an empty name and both times zero.
constexpr quint32 currentId = 7;
constexpr quint32 lockedId = 12;
constexpr quint32 freshId = 30;

// Description and IP are built from the id, as in "OS: Linux 12", so a cell filled from the wrong
// device shows up in the comparison.
QSharedPointer<Device> makeDevice(quint32 id, const QString &name, bool online, bool loggedIn, bool locked,
                                  quint32 lastLogin, quint32 created)
{
    QSharedPointer<Device> device(new Device);
    device->setId(id);
    device->setName(name);
    device->setDescription(QStringLiteral("OS: Linux %1").arg(id));
    device->setIp(QStringLiteral("10.0.0.%1").arg(id));
    device->setOnline(online);
    device->setLoggedIn(loggedIn);
    device->setLocked(locked);
    device->setLastAuthorizeTime(lastLogin);
    device->setCreationTime(created);
    return device;
}

// What the window emitted, one line per signal; secrets are taken over and released.
struct Emitted
{
    QStringList lines;

    // The lambdas hold a pointer to this object and have no context object to end the connections,
    // so it must stay at its address and outlive the window's last signal.
    explicit Emitted(DevicesWindow &window)
    {
        const auto secret = [](char *data, int length) {
            const QString text = data ? QString::fromUtf8(data, length) : QStringLiteral("<none>");
            releaseSecret(data, size_t(length));
            return text;
        };
        QObject::connect(&window, &DevicesWindow::deleteDevice, [=](uint id, char *data, int length) {
            lines << QStringLiteral("delete %1 %2").arg(id).arg(secret(data, length));
        });
        QObject::connect(&window, &DevicesWindow::lockDevice, [=](uint id, char *data, int length) {
            lines << QStringLiteral("lock %1 %2").arg(id).arg(secret(data, length));
        });
        // The flag is written as a number, so switching the lock on with password "pw" gives
        // "lockAll 1 pw".
        QObject::connect(&window, &DevicesWindow::lockAllDevices, [=](bool on, char *data, int length) {
            lines << QStringLiteral("lockAll %1 %2").arg(int(on)).arg(secret(data, length));
        });
        // Unlocking and logging out carry just the id, with no password to take over.
        QObject::connect(&window, &DevicesWindow::unlockDevice,
                         [this](uint id) { lines << QStringLiteral("unlock %1").arg(id); });
        QObject::connect(&window, &DevicesWindow::closeSessionDevice,
                         [this](uint id) { lines << QStringLiteral("logout %1").arg(id); });
        QObject::connect(&window, &DevicesWindow::changeDeviceName, [this](qulonglong id, const QString &name) {
            lines << QStringLiteral("name %1 %2").arg(id).arg(name);
        });
    }
};

} // namespace

class TestDevicesWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void table_data();
    void table();
    void menuStates_data();
    void menuStates();
    void actions_data();
    void actions();
    void preventNewDevices_data();
    void preventNewDevices();
    void errorResetsCheckAndShowsBox();
    void singleUpdatesAndRename();

private:
    QTreeWidgetItem *row(quint32 id) const;
    // Right-clicks the row of the device (0: below the last row) and hands the menu
    // to the handler, which must close it.
    void openMenu(quint32 id, const std::function<void(QMenu *)> &handler);

    std::unique_ptr<DevicesWindow> window;
    // Owned by the window, so it is valid only until cleanup; init looks it up again in each new
    // window.
    QTreeWidget *tree = nullptr;
    std::unique_ptr<Emitted> emitted;
};

// QtTest calls this before every data row, so no row sees menu state or signal lines left by
// another.
void TestDevicesWindow::init()
{
    User::setMyDeviceId(currentId);
    User::setAllowNewDevices(true);
    // The tags in the name must reach the table as plain characters. The times are seconds since
    // 1970: 1700000000 is 14-11-2023 22:13:20 in UTC, as table_data expects.
    User::addMyDevice(makeDevice(currentId, QStringLiteral("<b>MacBook</b>"), true, true, false, 1700000000,
                                 1600000000));
    User::addMyDevice(makeDevice(lockedId, QStringLiteral("old phone"), false, false, true, 1650000000, 1500000000));
    User::addMyDevice(makeDevice(freshId, QString(), false, false, false, 0, 0));

    window = std::make_unique<DevicesWindow>();
    tree = window->findChild<QTreeWidget *>();
    // Attached before the table is filled, so that a signal sent by the filling itself would be
    // recorded and break the tests that expect no lines.
    emitted = std::make_unique<Emitted>(*window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->onDevicesUpdated();
}

void TestDevicesWindow::cleanup()
{
    // The window goes first, because its connections still point into the Emitted object.
    window.reset();
    emitted.reset();
    // User is static, so the devices, the current id and the switch are put back for the next row.
    User::clearMyDevices();
    User::setMyDeviceId(0);
    User::setAllowNewDevices(true);
}

QTreeWidgetItem *TestDevicesWindow::row(quint32 id) const
{
    return deviceRow(tree, id);
}

void TestDevicesWindow::openMenu(quint32 id, const std::function<void(QMenu *)> &handler)
{
    QPoint pos;
    if (id != 0) {
        pos = tree->visualItemRect(row(id)).center();
    } else {
        const QTreeWidgetItem *last = tree->topLevelItem(tree->topLevelItemCount() - 1);
        // A point 20 pixels below the last row; the check makes sure that no row lies there, or
        // the empty-space cases would test a row instead.
        pos = QPoint(10, tree->visualItemRect(last).bottom() + 20);
        QVERIFY(!tree->itemAt(pos));
    }
    ModalDriver driver;
    driver.answerNextMenu(handler);
    // The signal is emitted directly, with no mouse event. The menu runs inside this call, so the
    // handler must have been set before and has been called by the time it returns.
    emit tree->customContextMenuRequested(pos);
    QVERIFY(driver.answered());
}

void TestDevicesWindow::table_data()
{
    // The texts stand in column order, since the test reads the cells from column 0 upwards.
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("lockedRole");

    QTest::newRow("current") << currentId
                             << QStringList{"7 (Current device)", "online", "Yes", "<b>MacBook</b>", "OS: Linux 7",
                                            "10.0.0.7", "14-11-2023 22:13:20", "13-09-2020 12:26:40"}
                             << false;
    QTest::newRow("locked") << lockedId
                            << QStringList{"12 (Locked)", "offline", "No", "old phone", "OS: Linux 12", "10.0.0.12",
                                           "15-04-2022 05:20:00", "14-07-2017 02:40:00"}
                            << true;
    // Zero is treated differently in the two time columns: no last log-in leaves the cell empty,
    // while a creation time of 0 is shown as the start of 1970.
    QTest::newRow("last log-in 0") << freshId
                                   << QStringList{"30", "offline", "No", "", "OS: Linux 30", "10.0.0.30", "",
                                                  "01-01-1970 00:00:00"}
                                   << false;
}

// Every cell as the user reads it, in UTC, and the two roles the menu relies on.
void TestDevicesWindow::table()
{
    QFETCH(quint32, id);
    QFETCH(QStringList, texts);
    QFETCH(bool, lockedRole);

    QCOMPARE(tree->topLevelItemCount(), 3);
    QTreeWidgetItem *item = row(id);
    QVERIFY(item);
    QStringList shown;
    for (int column = 0; column < tree->columnCount(); ++column)
        shown << item->text(column);
    QCOMPARE(shown, texts);
    // The locked state is kept as a user role on the activity column, apart from the visible
    // "(Locked)" text.
    QCOMPARE(item->data(DevicesWindow::ActivityColumn, Qt::UserRole).toBool(), lockedRole);
    // Qt keeps this flag for a whole row, not for a cell, so it cannot by itself limit editing to
    // the name; singleUpdatesAndRename checks that limit.
    QVERIFY(item->flags() & Qt::ItemIsEditable);
}

void TestDevicesWindow::menuStates_data()
{
    QTest::addColumn<quint32>("first"); // right-clicked before; 0: none
    QTest::addColumn<quint32>("id");    // 0: empty space
    QTest::addColumn<QStringList>("enabled");

    const QString prevent = QStringLiteral("Prevent adding new devices to account");
    // On the current device's own row, the delete, log out and lock entries are disabled.
    QTest::newRow("current") << 0u << currentId << QStringList{prevent};
    // Logging out stays enabled although device 12 is not logged in, so the entry does not depend
    // on that state. Lock and unlock exclude each other.
    QTest::newRow("locked") << 0u << lockedId
                            << QStringList{"Delete device", "Log device out", "Unlock device", prevent};
    QTest::newRow("unlocked") << 0u << freshId << QStringList{"Delete device", "Log device out", "Lock device", prevent};
    // A row is clicked first so that its entries get enabled; a click on empty space must then
    // disable them again and not act on the earlier row.
    QTest::newRow("empty space after a locked row") << lockedId << 0u << QStringList{prevent};
    QTest::newRow("empty space after an unlocked row") << freshId << 0u << QStringList{prevent};
}

void TestDevicesWindow::menuStates()
{
    QFETCH(quint32, first);
    QFETCH(quint32, id);
    QFETCH(QStringList, enabled);

    if (first != 0)
        openMenu(first, [](QMenu *menu) { menu->close(); });
    QStringList seen;
    // The entries are read while the menu is open. The list comparison also checks their order.
    openMenu(id, [&seen](QMenu *menu) {
        seen = ModalDriver::enabledActions(menu);
        menu->close();
    });
    QCOMPARE(seen, enabled);
}

void TestDevicesWindow::actions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("sent"); // empty: nothing

    const QString confirm = QStringLiteral("Enter your password to confirm this action");
    // The non-ASCII letter in the password shows that it arrives as UTF-8 with the right byte
    // length.
    QTest::newRow("delete, OK") << "Delete device" << freshId << true << "Delete deivce" << confirm
                                << "delete 30 pässword";
    QTest::newRow("delete, Cancel") << "Delete device" << freshId << false << "Delete deivce" << confirm << "";
    QTest::newRow("lock, OK") << "Lock device" << freshId << true << "Lock deivce" << confirm << "lock 30 pässword";
    QTest::newRow("lock, Cancel") << "Lock device" << freshId << false << "Lock deivce" << confirm << "";
    // Unlocking asks a plain question without a password. It needs device 12, as the entry is
    // enabled only on a locked row. The question is compared in full, including its final line
    // break.
    QTest::newRow("unlock, Yes") << "Unlock device" << lockedId << true << "Zelvo"
                                 << "Do you want to unlock device 12\n" << "unlock 12";
    QTest::newRow("unlock, No") << "Unlock device" << lockedId << false << "Zelvo"
                                << "Do you want to unlock device 12\n" << "";
    QTest::newRow("log out, Yes") << "Log device out" << lockedId << true << "Zelvo"
                                  << "Do you want to Log device out on device 12" << "logout 12";
    QTest::newRow("log out, No") << "Log device out" << lockedId << false << "Zelvo"
                                 << "Do you want to Log device out on device 12" << "";
}

// Each device entry asks first and sends only what was confirmed, for the row
// that was right-clicked.
void TestDevicesWindow::actions()
{
    QFETCH(QString, action);
    QFETCH(quint32, id);
    QFETCH(bool, yes);
    QFETCH(QString, title);
    QFETCH(QString, question);
    QFETCH(QString, sent);

    ModalDriver dialogDriver;
    QString shownTitle;
    QString shownText;
    // Starts as true because only message boxes have a default button to check; the password
    // dialogs leave it untouched and pass.
    bool defaultNo = true;
    openMenu(id, [&](QMenu *menu) {
        dialogDriver.answerNextDialog([&](QDialog *dialog) {
            shownTitle = dialog->windowTitle();
            shownText = ModalDriver::message(dialog);
            // The type of dialog decides the answer: a message box gets Yes or No, any other
            // dialog is taken as the password prompt.
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                defaultNo = box->defaultButton() == box->button(QMessageBox::No);
                ModalDriver::press(dialog, yes ? QDialogButtonBox::Yes : QDialogButtonBox::No);
                return;
            }
            // The password is typed for Cancel as well, so those rows show that an entered
            // password is not sent.
            ModalDriver::type(dialog->findChild<SecureLineEdit *>(), QStringLiteral("pässword"));
            ModalDriver::press(dialog, yes ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        });
        QVERIFY(ModalDriver::trigger(menu, action));
    });
    // Polled, as the dialog need not be finished when the menu has closed.
    QTRY_VERIFY(dialogDriver.answered());
    QCOMPARE(shownTitle, title);
    QCOMPARE(shownText, question);
    QVERIFY(defaultNo);
    // The whole list is compared, so a second signal or one for another device fails too.
    QCOMPARE(emitted->lines, sent.isEmpty() ? QStringList() : QStringList{sent});
}

void TestDevicesWindow::preventNewDevices_data()
{
    QTest::addColumn<bool>("allowed"); // what the server said last
    // Real button values are positive, so -1 cannot be mistaken for one.
    QTest::addColumn<int>("answer");   // -1: no dialog expected, else the button pressed
    QTest::addColumn<QString>("sent");
    QTest::addColumn<bool>("checkedAfter");

    // The entry is the opposite of "allowed": with new devices allowed it starts unchecked, and
    // triggering it asks for the lock, hence the 1.
    QTest::newRow("switch on, OK") << true << int(QDialogButtonBox::Ok) << "lockAll 1 pw" << true;
    // Triggering a checkable action checks it before the dialog appears, so Cancel has to uncheck
    // it again.
    QTest::newRow("switch on, Cancel") << true << int(QDialogButtonBox::Cancel) << "" << false;
    // Lifting the lock needs no password, so the signal carries a null pointer.
    QTest::newRow("switch off, no password") << false << -1 << "lockAll 0 <none>" << false;
}

void TestDevicesWindow::preventNewDevices()
{
    QFETCH(bool, allowed);
    QFETCH(int, answer);
    QFETCH(QString, sent);
    QFETCH(bool, checkedAfter);

    User::setAllowNewDevices(allowed);
    // The window reads the switch from User when told of an update; init had filled it with true.
    window->onDevicesUpdated();
    const QString prevent = QStringLiteral("Prevent adding new devices to account");
    QAction *entry = nullptr;
    // The menu is a lasting child of the window, so the entry can be checked before it opens and
    // again after it has closed.
    for (QAction *action : window->findChild<QMenu *>()->actions())
        if (action->text() == prevent)
            entry = action;
    QVERIFY(entry);
    QCOMPARE(entry->isChecked(), !allowed);

    ModalDriver dialogDriver;
    QString shownTitle;
    openMenu(currentId, [&](QMenu *menu) {
        if (answer >= 0) {
            dialogDriver.answerNextDialog([&](QDialog *dialog) {
                shownTitle = dialog->windowTitle();
                ModalDriver::type(dialog->findChild<SecureLineEdit *>(), QStringLiteral("pw"));
                ModalDriver::press(dialog, QDialogButtonBox::StandardButton(answer));
            });
        }
        QVERIFY(ModalDriver::trigger(menu, prevent));
    });
    if (answer >= 0) {
        QTRY_VERIFY(dialogDriver.answered());
        QCOMPARE(shownTitle, prevent);
    } else {
        // The absence of a dialog cannot be polled for, so a late one gets 50 ms to appear.
        QTest::qWait(50);
        QVERIFY(!dialogDriver.answered());
    }
    QCOMPARE(emitted->lines, sent.isEmpty() ? QStringList() : QStringList{sent});
    QCOMPARE(entry->isChecked(), checkedAfter);
}

// A refused request puts the switch back to what the server holds and says so.
void TestDevicesWindow::errorResetsCheckAndShowsBox()
{
    QAction *entry = window->findChild<QMenu *>()->actions().last();
    // Puts the entry in the state it has while a request is under way. In Qt, setChecked does not
    // emit triggered, unlike a click.
    entry->setChecked(true);

    ModalDriver driver;
    QString title;
    QString text;
    driver.answerNextDialog([&](QDialog *box) {
        title = box->windowTitle();
        text = ModalDriver::message(box);
        ModalDriver::press(box, QDialogButtonBox::Ok);
    });
    // The box runs inside this call, so the driver is armed before it and checked right after.
    window->onErrorDeviceUpdated();
    QVERIFY(driver.answered());
    QCOMPARE(title, QStringLiteral("Something went wrong"));
    QCOMPARE(text, QStringLiteral("Incorrect password. Please try again."));
    // init left new devices allowed, so the state to return to is unchecked.
    QVERIFY(!entry->isChecked());
    QCOMPARE(tree->topLevelItemCount(), 3);
}

// Presence changes touch one row and send nothing; only the name cell opens for
// editing, and the typed name is sent for that row's device.
void TestDevicesWindow::singleUpdatesAndRename()
{
    // Going online also marks the device as logged in: the cell read "No" before.
    window->setDeviceActivity(lockedId, true);
    QCOMPARE(row(lockedId)->text(DevicesWindow::ActivityColumn), QStringLiteral("online"));
    QCOMPARE(row(lockedId)->text(DevicesWindow::LoggedInColumn), QStringLiteral("Yes"));
    window->setDeviceSess(lockedId, false);
    QCOMPARE(row(lockedId)->text(DevicesWindow::LoggedInColumn), QStringLiteral("No"));
    window->setDeviceActivity(lockedId, false);
    QCOMPARE(row(lockedId)->text(DevicesWindow::ActivityColumn), QStringLiteral("offline"));
    // No row has the id 999. Both calls must pass without effect, and row 30 is read to see that
    // it did not take the change.
    window->setDeviceActivity(999, true);
    window->setDeviceSess(999, true);
    QCOMPARE(row(freshId)->text(DevicesWindow::LoggedInColumn), QStringLiteral("No"));
    // Cell texts were changed by code above, and none of that may be taken for a rename by the
    // user.
    QVERIFY(emitted->lines.isEmpty());

    // Returns the open editor, or null when the double click opened none.
    const auto doubleClick = [this](int column) {
        doubleClickCell(tree, row(freshId), column);
        return tree->viewport()->findChild<QLineEdit *>();
    };
    // Asked first, while no editor is open, so one found here could only belong to the info
    // column.
    QVERIFY(!doubleClick(DevicesWindow::InfoColumn));
    QLineEdit *editor = doubleClick(DevicesWindow::NameColumn);
    QVERIFY(editor);
    // Device 30 has an empty name, so there is no old text to select and replace.
    ModalDriver::type(editor, QStringLiteral("work laptop"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits on its next turn.
    QTRY_COMPARE(emitted->lines, QStringList{"name 30 work laptop"});
    QCOMPARE(row(freshId)->text(DevicesWindow::NameColumn), QStringLiteral("work laptop"));

    // Emptying the table must not send anything: the rename stays the single line.
    window->clear();
    QCOMPARE(tree->topLevelItemCount(), 0);
    QCOMPARE(emitted->lines.size(), 1);
}

ZELVO_WIDGET_TEST_MAIN(TestDevicesWindow)
#include "tst_deviceswindow.moc"
