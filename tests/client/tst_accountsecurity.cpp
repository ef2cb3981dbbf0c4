/*
 * Tests the account side of the client, from PINs, log-out and password change to session resume
 * and device ids, mostly against a server running in the same process. Before each test, init()
 * builds a new ProtocolTestBed and an empty store, and the manager's signals are written as short
 * texts into seen, so that a test can compare both their content and their order. Server state is
 * read and changed through runInServerThread(), while the requests the client sent are read from
 * the server's log. Some tests call the manager's public methods; others use NetworkManagerProbe
 * to reach its handlers directly, or signInRaw() to sign in without the client's own log-in steps.
 * The account data comes from the first key vector, so a passkey derived by the client can be
 * compared with a known one.
 */
#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/Ed25519.h"
#include "core/User.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/ServerState.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <sodium.h>

#include <memory>

namespace {

// In hex, as the requests carry it, this is "70" 32 times. guidMigration() uses 'o', "6f", for the
// older id, so the two cannot be confused.
const QByteArray deviceGuid(32, 'p');
// 64 hex digits, so 32 bytes. It serves wherever some well-formed key is needed: a session key the
// server never issued, a history key, the passkey of bob.
const QString someKey = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
// A sign-up or password change derives the account key for real (Argon2i, 512 MiB): about 7 s
// of CPU, minutes beside a loaded machine's other derivations.
const int deriveMs = 300000;

} // namespace

// Each test gets its own server, manager and store from init(). Only the key vector, with its
// login and password, is shared by all tests.
class TestAccountSecurity : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pinReplies_data();
    void pinReplies();
    void pinSettingsAgainstServer();
    void logOutClearsEverything();
    void serverLogsDeviceOut();
    void passwordChange();
    void trustGivenInItsSessionOutlivesPasswordChange();
    void undeliveredSecretsReleased();
    void irrelevantRequestReconnectsAtOnceOnlyOnce();
    void unknownSessionKeyAsksForPassword();
    void loginAvailability();
    void authorizeWithDeviceId();
    void guidMigration();

private:
    NetworkManager &manager() { return bed->manager(); }
    // Signs the connection in as alice with a raw "sign_in" (no log-in completion); the reply.
    QJsonObject signInRaw(const QString &passkey, const QString &guid = QString(), const QString &pin = QString());
    // The same from a device the account knows (the first sign-in of a guid makes it known).
    QJsonObject signInKnownDevice(const QString &guid = QString());
    // alice on the server, with the password of the key vectors.
    void createAlice();
    AccountRegistry::Account alice();
    void changeAlice(const std::function<void(AccountRegistry::Account &)> &change);
    void recordPinSignals();

    std::unique_ptr<ProtocolTestBed> bed;
    StoreFixture fixture;
    // Signals in the order they arrived, as texts such as "answer ok Bye", "loginComplete 1" or
    // "settings". Tests clear it just before the step they look at.
    QStringList seen;
    QJsonObject vector;
    QString login;
    QByteArray password;
};

void TestAccountSecurity::initTestCase()
{
    QVERIFY(sodium_init() >= 0);
    // QSignalSpy stores signal arguments as QVariant, so these types must be registered before a
    // spy can keep the chats and contact lists read below.
    qRegisterMetaType<QSharedPointer<Chat>>();
    qRegisterMetaType<QList<QSharedPointer<Chat>>>();
    vector = TestSupport::keyVectors().value("vectors").toArray().first().toObject();
    login = vector.value("login").toString();
    password = vector.value("password").toString().toUtf8();
    QVERIFY2(!login.isEmpty(), "no key vectors: ZELVO_TEST_DATA names the tests' data folder");
}

void TestAccountSecurity::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    // The old store is let go before its folder is deleted, and the new one is made only after
    // that. The session file goes too: a session key left by an earlier test would make the client
    // try to resume on connecting.
    fixture.reset();
    QDir(StoreFixture::databaseDir()).removeRecursively();
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/session");
    fixture.makeStore();
    // The store and the manager must agree on the device id, since signInRaw() sends the same one
    // by default.
    fixture.store()->setGuid(deviceGuid);
    manager().setGuid(deviceGuid);
    seen.clear();
    bed->recordLoginResults(seen);
}

void TestAccountSecurity::cleanup()
{
    // The bed, and the manager with it, goes before the store the manager works with. The User
    // fields are static and outlive both, so they are set back one by one.
    bed.reset();
    fixture.reset();
    User::clearMyUser();
    User::setPinSet(false);
    User::setDPinSet(false);
    User::setAllowNewDevices(true);
    User::setMyPublicEddsaKey(QString());
    User::setMyPublicKeySign(QString());
}

// The server gets the vector's passkey, not the password. A request from the client is accepted
// when it derives the same passkey from login and password.
void TestAccountSecurity::createAlice()
{
    bed->server().runInServerThread([this] {
        bed->server().state().part<AccountRegistry>().create(77, login, vector.value("passkey").toString());
    });
    User::setMylogin(login);
}

// Copies the account inside the server's thread, so the test never reads it while the server may
// be changing it. Each call takes a new copy, which lets QTRY_COMPARE wait for a change. The
// account must exist, because the lookup result is dereferenced unchecked.
AccountRegistry::Account TestAccountSecurity::alice()
{
    AccountRegistry::Account copy;
    bed->server().runInServerThread([&] { copy = *bed->server().state().part<AccountRegistry>().findByLogin(login); });
    return copy;
}

void TestAccountSecurity::changeAlice(const std::function<void(AccountRegistry::Account &)> &change)
{
    bed->server().runInServerThread([&] { change(*bed->server().state().part<AccountRegistry>().findByLogin(login)); });
}

// An empty guid means this device's own, and an empty pin leaves the field out of the request
// altogether. Without a reply within 10 seconds the result is an empty object, so the caller's
// comparison of its fields fails.
QJsonObject TestAccountSecurity::signInRaw(const QString &passkey, const QString &guid, const QString &pin)
{
    QJsonObject reply;
    QJsonObject request{{"action", "sign_in"}, {"protocol", 10}, {"login", login}, {"passkey", passkey},
                        {"guid", guid.isEmpty() ? QString::fromLatin1(deviceGuid.toHex()) : guid}};
    if (!pin.isEmpty())
        request.insert("pin", pin);
    bed->sendAndWait(request, [&reply](const QJsonObject &r) { reply = r; });
    if (!QTest::qWaitFor([&reply] { return !reply.isEmpty(); }, 10000))
        qWarning() << "No reply to the sign-in";
    return reply;
}

// Both sign-ins count in the server's log, which matters to tests that count "sign_in" requests.
QJsonObject TestAccountSecurity::signInKnownDevice(const QString &guid)
{
    signInRaw(vector.value("passkey").toString(), guid);
    return signInRaw(vector.value("passkey").toString(), guid);
}

void TestAccountSecurity::recordPinSignals()
{
    connect(&manager(), &NetworkManager::pinSettingsUpdated, this, [this] { seen << "settings"; });
    // With no text, the entry keeps its trailing space: success reads "changed 1 ", a refusal
    // "changed 0 Incorrect password".
    connect(&manager(), &NetworkManager::pinCodeChanged, this,
            [this](bool ok, const QString &text) { seen << QStringLiteral("changed %1 %2").arg(ok).arg(text); });
}

// Each row starts with both PINs set, so the last two columns show what the reply changed. Only a
// success may change them; the error rows expect both still set.
void TestAccountSecurity::pinReplies_data()
{
    QTest::addColumn<bool>("destructive");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QString>("errorType");  // empty: success
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("pinSet");
    QTest::addColumn<bool>("dPinSet");

    const QString same = "changed 0 PIN-code can not be same as destructive PIN-code";
    // The PIN reply reports the settings first, the destructive-PIN reply last.
    QTest::newRow("PIN set") << false << true << "" << QStringList{"settings", "changed 1 "} << true << true;
    // The destructive PIN cannot outlive the PIN: removing the PIN clears both flags, whereas
    // removing the destructive one, further down, leaves the PIN set.
    QTest::newRow("PIN removed, destructive PIN with it")
        << false << false << "" << QStringList{"settings", "changed 1 "} << false << false;
    QTest::newRow("PIN same as destructive") << false << true << "invalid_request.pin.invalid"
                                             << QStringList{"settings", same} << true << true;
    // This type contains both "passkey.invalid" and "pin.invalid", so the row fixes which of the
    // two texts is reported.
    QTest::newRow("both codes: the PIN text wins") << false << true << "passkey.invalid.pin.invalid"
                                                   << QStringList{"settings", same} << true << true;
    QTest::newRow("wrong password") << false << false << "invalid_request.passkey.invalid"
                                    << QStringList{"settings", "changed 0 Incorrect password"} << true << true;
    QTest::newRow("other error") << false << true << "internal_error"
                                 << QStringList{"settings", "changed 0 Unknown error"} << true << true;
    QTest::newRow("destructive set") << true << true << "" << QStringList{"changed 1 ", "settings"} << true << true;
    QTest::newRow("destructive removed, PIN stays")
        << true << false << "" << QStringList{"changed 1 ", "settings"} << true << false;
    QTest::newRow("destructive same as PIN") << true << true << "invalid_request.pin.invalid"
                                             << QStringList{same, "settings"} << true << true;
}

void TestAccountSecurity::pinReplies()
{
    QFETCH(bool, destructive);
    QFETCH(bool, enable);
    QFETCH(QString, errorType);
    QFETCH(QStringList, expected);
    QFETCH(bool, pinSet);
    QFETCH(bool, dPinSet);
    // Both flags start as true; from false, a removal would look the same as no change at all.
    User::setPinSet(true);
    User::setDPinSet(true);
    seen.clear();
    recordPinSignals();
    const QJsonObject reply = errorType.isEmpty() ? QJsonObject{{"event", "pin_set"}}
                                                  : QJsonObject{{"event", "error"}, {"type", errorType}};
    // The handlers are called directly with a made-up reply. No server is involved, so the signals
    // are already in seen when the call returns.
    if (destructive)
        NetworkManagerProbe::onDPinSet(manager(), reply, enable);
    else
        NetworkManagerProbe::onPinSet(manager(), reply, enable);
    QCOMPARE(seen, expected);
    QCOMPARE(User::getPinSet(), pinSet);
    QCOMPARE(User::getDPinSet(), dPinSet);
}

// The PIN and destructive PIN set and removed through the stand-in server, the destructive
// PIN taken at a log-in, and none of the PINs or passkeys in the log.
void TestAccountSecurity::pinSettingsAgainstServer()
{
    QVERIFY(bed->connectManager());
    createAlice();
    QCOMPARE(signInRaw(vector.value("passkey").toString()).value("event").toString(), QString("signed_in"));
    seen.clear();
    recordPinSignals();
    QSignalSpy changed(&manager(), &NetworkManager::pinCodeChanged);
    // Runs one call and waits up to 30 seconds for exactly one more pinCodeChanged, then returns
    // its text. Empty therefore means success, and "no answer" a timeout. A second signal for the
    // same call could make the count miss its target.
    const auto step = [&](const std::function<void()> &call) {
        const int before = changed.count();
        call();
        if (!QTest::qWaitFor([&] { return changed.count() == before + 1; }, 30000))
            return QStringLiteral("no answer");
        return changed.last().at(1).toString();
    };
    // The manager releases the password buffer it is given, so each call needs a new heap copy.
    const auto pass = [this] { return ProtocolTestBed::heapCopy(password); };

    QCOMPARE(step([&] { manager().setPinCode(true, pass(), password.size(), "1234"); }), QString());
    const QJsonObject setPin = bed->server().log().requests("set_pin").last();
    QCOMPARE(setPin.value("pin").toString(), QString("1234"));
    // The client worked this passkey out from the plain password, so it must equal the vector's.
    QCOMPARE(setPin.value("passkey").toString(), vector.value("passkey").toString());
    QVERIFY(User::getPinSet());

    // "1234" is the PIN set just above, so the server has to refuse it as the destructive one. The
    // next call has a different code but a wrong password, and neither refusal may set the flag.
    QCOMPARE(step([&] { manager().setdPinCode(true, pass(), password.size(), "1234"); }),
             QString("PIN-code can not be same as destructive PIN-code"));
    QCOMPARE(step([&] { manager().setdPinCode(true, ProtocolTestBed::heapCopy("wrong"), 5, "5678"); }),
             QString("Incorrect password"));
    QVERIFY(!User::getDPinSet());
    QCOMPARE(step([&] { manager().setdPinCode(true, pass(), password.size(), "5678"); }), QString());
    QVERIFY(User::getDPinSet());
    QCOMPARE(bed->server().log().requests("set_destruction_pin").last().value("destruction_pin").toString(),
             QString("5678"));

    // The destructive PIN opens the account, and its history key is gone.
    changeAlice([](AccountRegistry::Account &a) { a.homeKey = someKey; });
    // homeKey was filled in just before, so an empty home_key in the reply comes from using the
    // destructive PIN, not from an account that had no key.
    const QJsonObject opened = signInRaw(vector.value("passkey").toString(), QString(), "5678");
    QCOMPARE(opened.value("event").toString(), QString("signed_in"));
    QCOMPARE(opened.value("home_key").toString(), QString());

    // No PIN is passed when removing one, and the request must not have the field. The destructive
    // PIN goes with it, both in User and on the server.
    QCOMPARE(step([&] { manager().setPinCode(false, pass(), password.size()); }), QString());
    const QJsonObject deletePin = bed->server().log().requests("delete_pin").last();
    QVERIFY(!deletePin.contains("pin"));
    QCOMPARE(deletePin.value("passkey").toString(), vector.value("passkey").toString());
    QVERIFY(!User::getPinSet());
    QVERIFY(!User::getDPinSet());
    QVERIFY(alice().pin.isEmpty());
    QVERIFY(alice().destructionPin.isEmpty());

    const QString log = LogCapture::lines().join('\n');
    QVERIFY(log.contains("\"destruction_pin\": \"<hidden>\""));
    // Quoted, as the JSON and the debug stream write a text: bare, 5678 can be part of any
    // number the log holds (a time in milliseconds, a port).
    QVERIFY(!log.contains("\"5678\""));
    QVERIFY(!log.contains(vector.value("passkey").toString()));
}

void TestAccountSecurity::logOutClearsEverything()
{
    QVERIFY(bed->connectManager());
    createAlice();
    const QJsonObject signedIn = signInKnownDevice();
    const quint32 deviceId = quint32(signedIn.value("device_id").toInt());
    QVERIFY(deviceId != 0);
    // signInRaw() skips the client's log-in completion, so the session key is stored by hand to
    // give logOut() something to clear.
    fixture.store()->saveSessionPass(QByteArray::fromHex(signedIn.value("session_key").toString().toLatin1()));
    QVERIFY(!fixture.store()->getSessionPass().isEmpty());
    User::setMyId(77);
    NetworkManagerProbe::holdSecrets(manager());
    QSignalSpy loggedout(&manager(), &NetworkManager::loggedout);
    seen.clear();

    manager().logOut("Bye", true);

    // Local first, whatever the server answers.
    QCOMPARE(loggedout.count(), 1);
    QVERIFY(!NetworkManagerProbe::holdsSessionSecrets(manager()));
    QVERIFY(!NetworkManagerProbe::holdsPin(manager()));
    QCOMPARE(User::getMyId(), 0u);
    QCOMPARE(User::getMyLogin(), QString());
    QCOMPARE(fixture.store()->getSessionPass(), QString());
    const QByteArray session =
        TestSupport::readFile(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/session");
    // Read from the file itself, because an empty getSessionPass() alone would not show that the
    // key's bytes are gone from the disk.
    QCOMPARE(session.right(32), QByteArray(32, '\0'));
    QTRY_COMPARE(seen, QStringList{"answer ok Bye"});
    // The server's side of the log-out: this device's session key is dropped there too, so it
    // cannot be used to resume.
    QVERIFY(alice().devices.value(deviceId).sessionKey.isEmpty());
}

void TestAccountSecurity::serverLogsDeviceOut()
{
    QVERIFY(bed->connectManager());
    NetworkManagerProbe::holdSecrets(manager());
    // No sign-in takes place here, so the state is set by hand; otherwise the later check for a
    // device no longer authorized would prove nothing.
    NetworkManagerProbe::setLoginState(manager(), NetworkContext::LoginState::Authorized);
    QSignalSpy logouted(&manager(), &NetworkManager::logouted);
    seen.clear();
    // An event the client did not ask for, sent by the server on its own. It must clear the same
    // secrets as a local log-out.
    bed->server().push(bed->lastConnectionId(), QJsonObject{{"event", "logged_out"}});
    QTRY_COMPARE(logouted.count(), 1);
    QCOMPARE(seen, QStringList{"answer ok Successfully logged out"});
    QVERIFY(!NetworkManagerProbe::authorized(manager()));
    QVERIFY(!NetworkManagerProbe::holdsSessionSecrets(manager()));
    QVERIFY(!NetworkManagerProbe::holdsPin(manager()));
}

// A new password gives a new signing key, uploaded once with everything signed again; the
// server then takes the new password and refuses the old one.
void TestAccountSecurity::passwordChange()
{
    QVERIFY(bed->connectManager());
    manager().signUp(login, ProtocolTestBed::heapCopy(password), size_t(password.size()));
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("loginComplete 1"), deriveMs);
    FrameLog &log = bed->server().log();
    // The upload made by the sign-up. The counts of 2 further down are this one plus the one after
    // the password change.
    QCOMPARE(log.requests("update_keys").size(), 1);
    const QString oldSigningKey = vector.value("signing_key").toString();
    // The signing key depends on login and password alone, so signing up with the vector's pair
    // must give the vector's key.
    QCOMPARE(User::getMyPublicEddsaKey(), oldSigningKey);

    QStringList order;
    connect(&manager(), &NetworkManager::eddsaGenerationStart, this, [&order] { order << "start"; });
    connect(&manager(), &NetworkManager::eddsaGenerationFinished, this, [&order] { order << "finished"; });
    connect(&manager(), &NetworkManager::passwordChanged, this,
            [&order](bool ok) { order << QStringLiteral("changed %1").arg(ok); });

    // A wrong old password: refused, nothing uploaded.
    manager().changePassword(ProtocolTestBed::heapCopy("not it"), 6, ProtocolTestBed::heapCopy("new one"), 7);
    QTRY_VERIFY_WITH_TIMEOUT(order.contains("changed 0"), deriveMs);
    // The key generation signals come in pairs even when the server refuses the password, so a
    // progress display started by the first is ended by the second. The signing key in use must
    // not have changed.
    QCOMPARE(order, (QStringList{"start", "finished", "changed 0"}));
    QCOMPARE(User::getMyPublicEddsaKey(), oldSigningKey);

    order.clear();
    const QByteArray newPassword = "a much better password";
    manager().changePassword(ProtocolTestBed::heapCopy(password), password.size(),
                             ProtocolTestBed::heapCopy(newPassword), newPassword.size());
    QTRY_VERIFY_WITH_TIMEOUT(order.contains("changed 1"), deriveMs);
    QCOMPARE(order, (QStringList{"start", "finished", "changed 1"}));
    const QJsonObject change = log.requests("change_passkey").last();
    QCOMPARE(change.value("old_passkey").toString(), vector.value("passkey").toString());
    // Derived again here from the new password, as a value independent of the request being
    // checked.
    const QString newPasskey = QString::fromLatin1(
        NetworkManager::generatePasshash(login, newPassword.constData(), size_t(newPassword.size())).toHex());
    QCOMPARE(change.value("new_passkey").toString(), newPasskey);

    QTRY_COMPARE(log.requests("update_keys").size(), 2);
    const QJsonObject upload = log.requests("update_keys").last();
    const QString newSigningKey = upload.value("signing_key").toString();
    QCOMPARE(newSigningKey.size(), 64);
    QVERIFY(newSigningKey != oldSigningKey);
    QCOMPARE(User::getMyPublicEddsaKey(), newSigningKey);
    // The history key, the public key and the device name do not depend on the password, so they
    // are left out. The signature over the unchanged public key must be new, and is checked
    // against the new signing key.
    QVERIFY(!upload.contains("home_key"));
    QVERIFY(!upload.contains("public_key"));
    QVERIFY(!upload.contains("device_name"));
    QVERIFY(TestSupport::verifiesEd25519(upload.value("public_key_signature").toString(), newSigningKey, User::getMyPublicKey().toUtf8()));
    QVERIFY(!NetworkManagerProbe::holdsPassword(manager()));
    // Polled, because the request being in the log does not yet mean the account has been updated.
    QTRY_COMPARE(alice().signingKey, newSigningKey);
    // Gives a surplus upload time to arrive. Without the wait, the count could still be 2 just
    // because a third request was on its way.
    QTest::qWait(200);
    QCOMPARE(log.requests("update_keys").size(), 2);

    const QString lines = LogCapture::lines().join('\n');
    QVERIFY(lines.contains("\"new_passkey\": \"<hidden>\""));
    QVERIFY(!lines.contains(newPasskey));

    // The next sign-in: the new password works, the old one does not.
    QCOMPARE(signInRaw(vector.value("passkey").toString()).value("type").toString(),
             QString("invalid_request.passkey.invalid"));
    QCOMPARE(signInRaw(newPasskey).value("event").toString(), QString("signed_in"));
}

// A contact added and trusted in one session: the new password's key signs that trust
// again, and the next log-in's list still shows the contact trusted.
void TestAccountSecurity::trustGivenInItsSessionOutlivesPasswordChange()
{
    QVERIFY(bed->connectManager());
    manager().signUp(login, ProtocolTestBed::heapCopy(password), size_t(password.size()));
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("loginComplete 1"), deriveMs);
    const uint me = User::getMyId();
    // bob exists only on the server. The test holds his key so that it can check what the trust
    // signature was made over.
    const TestSupport::SigningAccount bobKey;
    uint bob = 0;
    bed->server().runInServerThread([&] {
        ServerState &state = bed->server().state();
        AccountRegistry::Account &made =
            state.part<AccountRegistry>().create(quint32(state.nextId("user")), "bob", someKey);
        made.signingKey = bobKey.hex();
        bob = made.userId;
    });

    QSignalSpy added(&manager(), &NetworkManager::contactAdded);
    manager().addContact(bob);
    QTRY_VERIFY_WITH_TIMEOUT(!added.isEmpty(), 10000);
    // contactAdded carries the new chat, whose participants are keyed by user id. This is the
    // manager's own User object for bob, so its trusted flag can be watched below.
    const QSharedPointer<User> peer = added.first().first().value<QSharedPointer<Chat>>()->getParticipants().value(bob);
    QVERIFY(peer);
    manager().trustUser(bob);
    QTRY_VERIFY_WITH_TIMEOUT(peer->getTrusted(), 10000);

    QSignalSpy changed(&manager(), &NetworkManager::passwordChanged);
    const QByteArray newPassword = "a much better password";
    manager().changePassword(ProtocolTestBed::heapCopy(password), password.size(),
                             ProtocolTestBed::heapCopy(newPassword), newPassword.size());
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), deriveMs);
    QCOMPARE(changed.first().first().toBool(), true);
    FrameLog &log = bed->server().log();
    QTRY_COMPARE(log.requests("update_keys").size(), 2);
    const QJsonObject upload = log.requests("update_keys").last();
    const QString newSigningKey = upload.value("signing_key").toString();
    // trust_signatures maps a user id, written in decimal, to a base64 signature. A missing entry
    // reads as an empty string, hence the check that follows.
    const QString trust = upload.value("trust_signatures").toObject().value(QString::number(bob)).toString();
    QVERIFY2(!trust.isEmpty(), "the trust in bob was not signed again");
    // The signature must cover bob's public key and verify with the new signing key. One made
    // before the password change would fail here.
    QVERIFY(Ed25519::verifyTrust(QByteArray::fromBase64(trust.toLatin1()), bobKey.publicKey,
                                 QByteArray::fromHex(newSigningKey.toLatin1())));
    QString serverTrust;
    bed->server().runInServerThread(
        [&] { serverTrust = bed->server().state().part<ContactRegistry>().trustSignatures.value(me).value(bob); });
    QCOMPARE(serverTrust, trust);

    // A new process (which knows its device from the start, as the app's does) resumes the
    // session and signs in with the new password: its list shows bob trusted. Without the
    // device the resume is refused, and that account's end drops the sign-in's reply.
    bed->restartManager();
    manager().setGuid(deviceGuid);
    // seen still holds "loginComplete 1" from the sign-up, which would end the wait at once. The
    // recording is set up again because its connections belonged to the manager that was replaced.
    seen.clear();
    bed->recordLoginResults(seen);
    QVERIFY(bed->connectManager());
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("loginComplete 1"), 10000);
    const QString newPasskey = QString::fromLatin1(
        NetworkManager::generatePasshash(login, newPassword.constData(), size_t(newPassword.size())).toHex());
    QCOMPARE(signInRaw(newPasskey).value("event").toString(), QString("signed_in"));
    QSignalSpy listed(&manager(), &NetworkManager::contatListRecived);
    manager().getContactList();
    QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 10000);
    // The list is searched for bob, as other chats may be in it; if he is in none of them, the
    // pointer stays null and the check after the loop fails.
    QSharedPointer<User> listedBob;
    for (const QSharedPointer<Chat> &chat : listed.first().first().value<QList<QSharedPointer<Chat>>>()) {
        if (chat->getParticipants().contains(bob))
            listedBob = chat->getParticipants().value(bob);
    }
    QVERIFY(listedBob);
    QVERIFY(listedBob->getTrusted());
}

// Requests that never get an answer: every password buffer is still released, once (the
// sanitizer build reports a leak or a second free).
void TestAccountSecurity::undeliveredSecretsReleased()
{
    // The bed is never connected, so the requests stay unanswered. The login is set because the
    // passkeys are derived from it.
    User::setMylogin(login);
    QSignalSpy finished(&manager(), &NetworkManager::eddsaGenerationFinished);
    manager().changePassword(ProtocolTestBed::heapCopy(password), password.size(),
                             ProtocolTestBed::heapCopy("new one"), 7);
    manager().lockDevice(3, ProtocolTestBed::heapCopy(password), password.size());
    manager().setdPinCode(true, ProtocolTestBed::heapCopy(password), password.size(), "5678");
    manager().lockNewDevices(false, nullptr, 0);
    QCOMPARE(finished.count(), 0);
    // One for each of the four calls above. The last of them passes no password at all, so a null
    // buffer of length 0 has to get through the same release.
    QCOMPARE(NetworkManagerProbe::pendingReplies(manager()), 4);
    // Replaces the manager while the four replies are outstanding, so their buffers have to be
    // released as it goes.
    bed->restartManager();
}

// A server that keeps answering the resume with "irrelevant_request": one new connection at
// once, then the 5-second timer, not a reconnect storm.
void TestAccountSecurity::irrelevantRequestReconnectsAtOnceOnlyOnce()
{
    // Takes over the server's "authorize" action, so that each attempt to resume gets the same
    // refusal.
    bed->server().registerAction("authorize", [](RequestContext &, const QJsonObject &) {
        return TestServer::errorReply("invalid_request.irrelevant_request");
    });
    // A stored session key makes the client send "authorize" as soon as it connects.
    fixture.store()->saveSessionPass(QByteArray::fromHex(someKey.toLatin1()));
    QVERIFY(bed->connectManager());
    const QString refused = "answer fail Authorization error. Session invalid";
    // The first refusal leads to a new connection at once, and the second comes from that
    // connection. After it the timer must be running, with still just two requests and two
    // connections.
    QTRY_VERIFY_WITH_TIMEOUT(seen.count(refused) == 2, 20000);
    QVERIFY(NetworkManagerProbe::reconnectTimer(manager())->isActive());
    QCOMPARE(bed->server().log().requests("authorize").size(), 2);
    QCOMPARE(bed->server().tcpConnectionsAccepted(), 2);
}

void TestAccountSecurity::unknownSessionKeyAsksForPassword()
{
    // The server has no account here, so no session matches this key. Unlike "irrelevant_request",
    // that answer must lead straight to the password prompt, with one "authorize" sent and no new
    // connection.
    fixture.store()->saveSessionPass(QByteArray::fromHex(someKey.toLatin1()));
    QVERIFY(bed->connectManager());
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("loginComplete 0"), 20000);
    QCOMPARE(seen, (QStringList{"answer ok Connected to server", "answer ok Please, enter your password.",
                                "loginComplete 0"}));
    QCOMPARE(bed->server().log().requests("authorize").size(), 1);
}

void TestAccountSecurity::loginAvailability()
{
    QVERIFY(bed->connectManager());
    createAlice();
    QList<bool> answers;
    connect(&manager(), &NetworkManager::loginAvailable, this, [&answers](bool available) { answers << available; });
    // Nothing names the handler: the reply reaches the dispatcher, which hands it on here.
    NetworkManagerProbe::onEvent(manager(), "login_availability_checked", [this](const QJsonObject &reply) {
        NetworkManagerProbe::onloginAvailabilityChecked(manager(), reply);
    });
    // alice exists, so her login is taken: false. In this test nobody is called bob, so the second
    // answer is true.
    manager().checkloginAvailability(login);
    QTRY_COMPARE(answers, QList<bool>{false});
    manager().checkloginAvailability("bob");
    QTRY_COMPARE(answers, (QList<bool>{false, true}));
    QCOMPARE(bed->server().log().requests("check_login_availability").last().value("login").toString(),
             QString("bob"));
    // An error reply counts as not available, so a failed check can never offer a login that may
    // be taken.
    NetworkManagerProbe::onloginAvailabilityChecked(manager(), QJsonObject{{"event", "error"}});
    QCOMPARE(answers, (QList<bool>{false, true, false}));
}

void TestAccountSecurity::authorizeWithDeviceId()
{
    QVERIFY(bed->connectManager());
    createAlice();
    const QJsonObject signedIn = signInKnownDevice();
    const qulonglong deviceId = qulonglong(signedIn.value("device_id").toInt());
    const QString sessionKey = signedIn.value("session_key").toString();
    seen.clear();

    // The session key is genuine but belongs to another device id, so the resume must be refused
    // and the password asked for. The null PIN with length 0 means none is given.
    manager().authorize(deviceId + 1, sessionKey, nullptr, 0);
    QTRY_VERIFY(seen.contains("loginComplete 0"));
    QCOMPARE(seen, (QStringList{"answer ok Please, enter your password.", "loginComplete 0"}));
    QCOMPARE(bed->server().log().requests("authorize").last().value("device_id").toVariant().toULongLong(),
             deviceId + 1);

    // The right device: the log-in goes on (and, with no home key and no password, asks for it).
    seen.clear();
    // The PIN is passed as a pointer with its length, 4 for "1234", and must show up in the
    // request as text.
    manager().authorize(deviceId, sessionKey, "1234", 4);
    QTRY_VERIFY(seen.contains("answer ok Please authorize with your password to generate signing-key"));
    QCOMPARE(bed->server().log().requests("authorize").last().value("pin").toString(), QString("1234"));
}

void TestAccountSecurity::guidMigration()
{
    QVERIFY(bed->connectManager());
    createAlice();
    const QString oldGuid = QString::fromLatin1(QByteArray(32, 'o').toHex());
    // The server now knows this device under the old id. The number it was given must stay the
    // same through the migration.
    const quint32 deviceId = quint32(signInKnownDevice(oldGuid).value("device_id").toInt());
    QVERIFY(deviceId != 0);
    // The manager now has two ids: the current one from init() and this older one. Its next
    // sign-in has to name both.
    manager().setOldGuid(QByteArray(32, 'o'));
    NetworkManagerProbe::holdPassword(manager(), password);

    NetworkManagerProbe::onLoggedOutNeedSignedUp(manager());
    // Released before the reply: the log-in then stops at the missing password.
    manager().clearPass();
    QVERIFY(!NetworkManagerProbe::holdsPassword(manager()));

    // Two sign-ins come from signInKnownDevice(), and the third is the one sent by
    // onLoggedOutNeedSignedUp().
    QTRY_COMPARE(bed->server().log().requests("sign_in").size(), 3);
    const QJsonObject request = bed->server().log().requests("sign_in").last();
    QCOMPARE(request.value("guid").toString(), oldGuid);
    QCOMPARE(request.value("new_guid").toString(), QString::fromLatin1(deviceGuid.toHex()));
    // The passkey was derived while the password was still held, so releasing it before the reply
    // does not affect the request.
    QCOMPARE(request.value("passkey").toString(), vector.value("passkey").toString());
    QVERIFY(request.value("app").toString().startsWith("Zelvo PC MACOS "));
    QVERIFY(!request.contains("platform"));
    QVERIFY(!request.contains("require_pin"));
    QTRY_VERIFY(seen.contains("answer ok Please authorize with your password to generate signing-key"));
    // Looked up by the device number from before: the server has given the same entry the new id
    // instead of adding a second device.
    QCOMPARE(alice().devices.value(deviceId).guid, QString::fromLatin1(deviceGuid.toHex()));
}

QTEST_GUILESS_MAIN(TestAccountSecurity)
#include "tst_accountsecurity.moc"
