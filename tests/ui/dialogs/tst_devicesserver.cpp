/*
 * Runs a refused deletion and a rename from end to end: main window menu, dialogs, signed-in
 * client and a server in the same process. The test seeds the server's account and devices, signs
 * in, fills the User statics and only then builds the main window. User actions go through the
 * widgets, and their effect is read back from the server's request log and state. That state is
 * reached only inside runInServerThread, as the server works in a thread of its own.
 */
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "tests/ui/dialogs/DeviceRows.h"

#include "client/NetworkManager.h"
#include "client/Tester.h"
#include "core/User.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/DeviceRegistry.h"
#include "ui/dialogs/DevicesWindow.h"
#include "ui/dialogs/SecureLineEdit.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Sound.h"

#include <QDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>

namespace {

// The client gets these 32 raw bytes, while the account and the sign-in use their hex form: 'd' is
// 0x64, so that text is "64" repeated 32 times.
const QByteArray deviceGuid(32, 'd');
constexpr quint32 userId = 77;
constexpr quint32 myDevice = 41;
constexpr quint32 otherDevice = 42;

} // namespace

// The devices window as the main window wires it, against the stand-in server.
class TestDevicesServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wrongPasswordAndRename();
};

void TestDevicesServer::initTestCase()
{
    Tester::init(false);
    Sound::setPlayerForTests([](const QString &) {});
}

void TestDevicesServer::wrongPasswordAndRename()
{
    const QJsonObject vector = TestSupport::keyVectors().value("vectors").toArray().first().toObject();
    const QString login = vector.value("login").toString();
    const QString passkey = vector.value("passkey").toString();

    ProtocolTestBed bed;
    bed.manager().setGuid(deviceGuid);
    QVERIFY(bed.connectManager());
    bed.server().runInServerThread([&] {
        ServerState &state = bed.server().state();
        AccountRegistry::Account &account = state.part<AccountRegistry>().create(userId, login, passkey);
        for (const quint32 id : {myDevice, otherDevice}) {
            AccountRegistry::Device &device = account.devices[id];
            device.id = id;
            // Only device 41 carries the client's guid, which is what lets the sign-in reply name
            // 41 and not 42.
            device.guid = id == myDevice ? QString::fromLatin1(deviceGuid.toHex()) : QStringLiteral("other");
            device.timeCreated = 1000;
            state.part<DeviceRegistry>().ensure(id, userId);
        }
        // Asking for device 42 again gives access to its entry; the table must later show this
        // name.
        state.part<DeviceRegistry>().ensure(otherDevice, userId).name = "laptop";
    });
    User::setMylogin(login);
    User::setMyId(userId);
    // An empty object stands for "no reply yet", which the wait below polls for.
    QJsonObject reply;
    bed.sendAndWait({{"action", "sign_in"}, {"protocol", 10}, {"login", login}, {"passkey", passkey},
                     {"guid", QString::fromLatin1(deviceGuid.toHex())}},
                    [&reply](const QJsonObject &r) { reply = r; });
    QTRY_VERIFY_WITH_TIMEOUT(!reply.isEmpty(), 10000);
    QCOMPARE(reply.value("device_id").toInt(), int(myDevice));
    User::setMyDeviceId(myDevice);

    MainWindow window;
    QAction *myDevices = nullptr;
    // The action is looked up by its visible text in the first menu, so this depends on
    // untranslated texts.
    for (QAction *action : window.getMenuBar()->actions().at(0)->menu()->actions())
        if (action->text() == QLatin1String("My devices"))
            myDevices = action;
    QVERIFY(myDevices);
    myDevices->trigger();
    DevicesWindow *devices = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *candidate = qobject_cast<DevicesWindow *>(widget))
            devices = candidate;
    QVERIFY(devices && devices->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(devices));
    auto *tree = devices->findChild<QTreeWidget *>();
    // The test puts no devices into User, so both rows have to come from the server and are waited
    // for.
    QTRY_COMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(deviceRow(tree, otherDevice)->text(DevicesWindow::NameColumn), QStringLiteral("laptop"));

    // A wrong password: the server refuses, the window says so, the device stays.
    ModalDriver menuDriver;
    // One driver for each level: menu, password dialog, error box. Each handler is armed just
    // before the step that opens its dialog, since a modal dialog holds up the code that opened
    // it.
    ModalDriver passwordDriver;
    ModalDriver errorDriver;
    QString error;
    menuDriver.answerNextMenu([&](QMenu *menu) {
        passwordDriver.answerNextDialog([&](QDialog *dialog) {
            ModalDriver::type(dialog->findChild<SecureLineEdit *>(), QStringLiteral("wrong password"));
            errorDriver.answerNextDialog([&error](QDialog *box) {
                error = ModalDriver::message(box);
                ModalDriver::press(box, QDialogButtonBox::Ok);
            });
            ModalDriver::press(dialog, QDialogButtonBox::Ok);
        });
        ModalDriver::trigger(menu, QStringLiteral("Delete device"));
    });
    emit tree->customContextMenuRequested(tree->visualItemRect(deviceRow(tree, otherDevice)).center());
    QVERIFY(menuDriver.answered());
    QVERIFY(passwordDriver.answered());
    // The menu and password dialog are over once the emit returns, but the error box needs the
    // server's answer first.
    QTRY_VERIFY_WITH_TIMEOUT(errorDriver.answered(), 30000);
    QCOMPARE(error, QStringLiteral("Incorrect password. Please try again."));
    const QJsonObject sent = bed.server().log().requests("delete_device").last();
    QCOMPARE(sent.value("device_id").toInt(), int(otherDevice));
    // The request carried a passkey other than the account's, so the refusal is due to the
    // password.
    QVERIFY(sent.value("passkey").toString() != passkey);
    bool kept = false;
    // The result is used right after the call, so this counts on the lambda having run by then.
    bed.server().runInServerThread([&] {
        kept = bed.server().state().part<AccountRegistry>().findByLogin(login)->devices.contains(otherDevice);
    });
    QVERIFY(kept);
    QVERIFY(deviceRow(tree, otherDevice));

    // A new name typed into the table reaches the server.
    doubleClickCell(tree, deviceRow(tree, otherDevice), DevicesWindow::NameColumn);
    QLineEdit *editor = tree->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    // With the old text selected, typing replaces "laptop" instead of adding to it.
    editor->selectAll();
    ModalDriver::type(editor, QStringLiteral("work laptop"));
    QTest::keyClick(editor, Qt::Key_Return);
    QString stored;
    // The lambda is called in place, so each poll fetches the name afresh from the server's
    // thread.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            bed.server().runInServerThread(
                [&] { stored = bed.server().state().part<DeviceRegistry>().find(otherDevice)->name; });
            return stored == QLatin1String("work laptop");
        }(),
        10000);

    // The User data is static and would otherwise outlive this test.
    User::clearMyDevices();
    User::clearMyUser();
}

ZELVO_WIDGET_TEST_MAIN(TestDevicesServer)
#include "tst_devicesserver.moc"
