/*
 * Takes one PIN from the settings dialog to a test server and back. An account is created on the
 * server, the dialog is connected to the test bed's client manager, and a driver fills in the
 * modal set-up. The test waits for the reply to reach the user flag and the check box, then signs
 * in with raw requests, without and with the PIN. The login and PIN flag are set through static
 * User calls, so they are reset at the end.
 */
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "client/NetworkManager.h"
#include "core/User.h"
#include "tools/testserver/AccountRegistry.h"
#include "ui/dialogs/SecureLineEdit.h"
#include "ui/dialogs/SettingsDialog.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLineEdit>

#include <sodium.h>

#include <memory>

// The PIN chosen in the settings dialog reaches the server through the
// messaging client, and the account's next sign-in must carry it.
class TestPinSetupServer : public QObject
{
    Q_OBJECT

private slots:
    void pinFromDialogGuardsNextSignIn();

private:
    QJsonObject signIn(ProtocolTestBed &bed, const QString &login, const QString &passkey, const QString &pin);
};

// Returns the server's reply, or an empty object if ten seconds pass without one; the caller's
// comparison then fails on a missing field.
QJsonObject TestPinSetupServer::signIn(ProtocolTestBed &bed, const QString &login, const QString &passkey,
                                       const QString &pin)
{
    QJsonObject reply;
    QJsonObject request{
        {"action", "sign_in"}, {"protocol", 10}, {"login", login}, {"passkey", passkey}, {"guid", QString(64, 'a')}};
    // The key is left out rather than sent empty, so that the request really lacks a PIN.
    if (!pin.isEmpty())
        request.insert("pin", pin);
    bed.sendAndWait(request, [&reply](const QJsonObject &r) { reply = r; });
    if (!QTest::qWaitFor([&reply] { return !reply.isEmpty(); }, 10000))
        qWarning() << "No reply to the sign-in";
    return reply;
}

void TestPinSetupServer::pinFromDialogGuardsNextSignIn()
{
    QVERIFY(sodium_init() >= 0);
    const QJsonObject vector = TestSupport::keyVectors().value("vectors").toArray().first().toObject();
    const QString login = vector.value("login").toString();
    const QString passkey = vector.value("passkey").toString();
    const QString password = vector.value("password").toString();

    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());
    // The registry is part of the server's state, so it is changed from the server's thread, and
    // before the first sign-in needs the account.
    bed.server().runInServerThread([&] { bed.server().state().part<AccountRegistry>().create(77, login, passkey); });
    User::setMylogin(login);
    // Baseline: the same request that is refused further down passes while no PIN is set.
    QCOMPARE(signIn(bed, login, passkey, QString()).value("event").toString(), QString("signed_in"));

    SettingsDialog dialog;
    connect(&dialog, &SettingsDialog::pinCodeSeted, &bed.manager(),
            QOverload<bool, char *, int, QString>::of(&NetworkManager::setPinCode));
    // Queued as in the program, where the manager lives on the worker thread: the
    // reply handler updates the flags after emitting.
    connect(&bed.manager(), &NetworkManager::pinSettingsUpdated, &dialog, &SettingsDialog::revertPinSettings,
            Qt::QueuedConnection);
    dialog.setlogined(true);
    dialog.revertPinSettings();

    ModalDriver driver;
    // Armed before the click, since answered() is checked as soon as the click returns.
    driver.answerNextDialog([&](QDialog *d) {
        ModalDriver::type(d->findChild<QLineEdit *>(QStringLiteral("pinEdit")), QStringLiteral("2468"));
        ModalDriver::type(d->findChild<QLineEdit *>(QStringLiteral("confirmEdit")), QStringLiteral("2468"));
        ModalDriver::type(d->findChild<SecureLineEdit *>(), password);
        ModalDriver::press(d, QDialogButtonBox::Ok);
    });
    QCheckBox *pinBox = nullptr;
    for (QCheckBox *box : dialog.findChildren<QCheckBox *>())
        if (box->text() == QLatin1String("Enable PIN code"))
            pinBox = box;
    QVERIFY(pinBox);
    pinBox->click();
    QVERIFY(driver.answered());
    // The flag waits for the server's reply and the box for a queued call after it, so both are
    // polled.
    QTRY_VERIFY_WITH_TIMEOUT(User::getPinSet(), 30000);
    QTRY_VERIFY(pinBox->isChecked());

    QCOMPARE(signIn(bed, login, passkey, QString()).value("type").toString(), QString("malformed_request.pin.missing"));
    QCOMPARE(signIn(bed, login, passkey, QStringLiteral("2468")).value("event").toString(), QString("signed_in"));
    User::setPinSet(false);
    User::clearMyUser();
}

ZELVO_WIDGET_TEST_MAIN(TestPinSetupServer)
#include "tst_pinsetupserver.moc"
