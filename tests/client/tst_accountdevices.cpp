#include "client/NetworkManager.h"
#include "core/Device.h"
#include "core/User.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/DeviceRegistry.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// 32 bytes, sent as 64 hex digits in the sign_in request. The manager is given the same guid in
// init(), so both speak for one device.
const QByteArray deviceGuid(32, 'd');
constexpr quint32 otherDevice = 500;

QSharedPointer<Device> deviceNamed(quint32 id, const QString &name)
{
    QSharedPointer<Device> device(new Device);
    device->setId(id);
    device->setName(name);
    return device;
}

} // namespace

class TestAccountDevices : public QObject
{
    Q_OBJECT
private slots:
    // QtTest knows these three by name: the first runs once before the tests, the other two around
    // each test. Under another name they would run as tests themselves.
    void initTestCase();
    void init();
    void cleanup();
    void listKeepsUnlistedAndReplacesRepeats();
    void listError();
    void actionsAgainstServer();
    void loggingOwnDeviceOut();

private:
    NetworkManager &manager() { return bed->manager(); }
    // alice signed in on the manager's connection from a device the account knows, plus
    // a second device; this device's id.
    quint32 signInAlice();
    AccountRegistry::Account alice();
    QString lastAction(const QString &action) const;

    std::unique_ptr<ProtocolTestBed> bed;
    // The first key vector. Its passkey belongs to its login and password, so the server can be
    // given the passkey while the client works from the password.
    QJsonObject vector;
    QString login;
    QByteArray password;
};

void TestAccountDevices::initTestCase()
{
    vector = TestSupport::keyVectors().value("vectors").toArray().first().toObject();
    login = vector.value("login").toString();
    password = vector.value("password").toString().toUtf8();
}

void TestAccountDevices::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    manager().setGuid(deviceGuid);
}

void TestAccountDevices::cleanup()
{
    // The bed goes first: a manager still alive could change the User state that is cleared below.
    bed.reset();
    User::clearMyUser();
    User::clearMyDevices();
    User::setMyKeys({});
    User::setAllowNewDevices(true);
}

AccountRegistry::Account TestAccountDevices::alice()
{
    AccountRegistry::Account copy;
    // Copied in the server's thread, so the test reads a snapshot that the server no longer
    // touches. The account must exist already, as the result of findByLogin() is used directly.
    bed->server().runInServerThread([&] { copy = *bed->server().state().part<AccountRegistry>().findByLogin(login); });
    return copy;
}

quint32 TestAccountDevices::signInAlice()
{
    bed->server().runInServerThread([this] {
        ServerState &state = bed->server().state();
        AccountRegistry::Account &account =
            state.part<AccountRegistry>().create(77, login, vector.value("passkey").toString());
        AccountRegistry::Device &other = account.devices[otherDevice];
        other.id = otherDevice;
        other.guid = "other";
        // A session key marks a device with an open session; loggingOwnDeviceOut() checks that
        // this field is empty after a log-out.
        other.sessionKey = AccountRegistry::newKey();
        // Comes back as the creation time in actionsAgainstServer().
        other.timeCreated = 1000;
        DeviceRegistry::Device &known = state.part<DeviceRegistry>().ensure(otherDevice, 77);
        known.name = "laptop";
        known.description = "User name: bob";
    });
    User::setMylogin(login);
    // As a completed sign-in would: the account's events name its user id.
    User::setMyId(77);
    // Sent as a bare request and not through the manager's own sign-in, so the ids that a sign-in
    // would leave in User are set by hand around it.
    const QJsonObject request{{"action", "sign_in"}, {"protocol", 10}, {"login", login},
                              {"passkey", vector.value("passkey").toString()},
                              {"guid", QString::fromLatin1(deviceGuid.toHex())}};
    // The first sign-in makes the device known, the second names it.
    QJsonObject reply;
    for (int i = 0; i < 2; ++i) {
        // Emptied for each round, so the wait below cannot be satisfied by the reply to the first
        // request.
        reply = QJsonObject();
        bed->sendAndWait(request, [&reply](const QJsonObject &r) { reply = r; });
        if (!QTest::qWaitFor([&reply] { return !reply.isEmpty(); }, 10000))
            return 0;
    }
    // A reply without a device_id gives 0 as well, the same value as no reply at all, so callers
    // can check for 0 alone.
    const quint32 id = quint32(reply.value("device_id").toInt());
    User::setMyDeviceId(id);
    // Gives the second device a key on the client, so that deleting the device has one to remove.
    User::addMyKey(otherDevice, "other key");
    return id;
}

QString TestAccountDevices::lastAction(const QString &action) const
{
    const QJsonObject request = bed->server().log().waitForRequest(action, 10000);
    // As text, the request shows whether a value was null, empty or left out.
    return QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
}

void TestAccountDevices::listKeepsUnlistedAndReplacesRepeats()
{
    // The reply below lists device 2 but not device 9, so the first must be replaced and the
    // second must stay.
    User::addMyDevice(deviceNamed(9, "kept"));
    User::addMyDevice(deviceNamed(2, "before"));
    const QSharedPointer<Device> before = User::getMyDevices().value(2);
    QSignalSpy updated(&manager(), &NetworkManager::devicesUpdated);

    NetworkManagerProbe::onDevicesGot(
        manager(), QJsonObject{{"event", "devices_list"},
                               {"devices", QJsonObject{{"2", QJsonObject{{"ip", "10.0.0.2"},
                                                                         {"name", "after"},
                                                                         {"description", "OS: x"},
                                                                         {"online", true},
                                                                         {"logged_in", true},
                                                                         {"locked", true},
                                                                         {"time_created", 1600000000},
                                                                         {"time_last_authorized", 1700000000}}},
                                                       {"3", QJsonObject{{"name", "new"}}},
                                                       {"x", QJsonObject{{"name", "not a device"}}}}}});

    QCOMPARE(updated.count(), 1);
    const QHash<quint32, QSharedPointer<Device>> devices = User::getMyDevices();
    // Device 9 stays, 2 is replaced and 3 is new. The entry "x" has no numeric id and adds
    // nothing, which leaves three.
    QCOMPARE(devices.keys().size(), 3);
    QCOMPARE(devices.value(9)->getName(), QString("kept"));
    const QSharedPointer<Device> after = devices.value(2);
    // The list gets a new object and the old one keeps its name, so whoever still holds the old
    // pointer sees no change.
    QVERIFY(after != before);
    QCOMPARE(before->getName(), QString("before"));
    QCOMPARE(after->getName(), QString("after"));
    QCOMPARE(after->getIp(), QString("10.0.0.2"));
    QCOMPARE(after->getDescription(), QString("OS: x"));
    QVERIFY(after->getOnline() && after->getLoggedIn() && after->getLocked());
    QCOMPARE(after->getCreationTime(), 1600000000u);
    QCOMPARE(after->getLastAuthorizeTime(), 1700000000u);
    const QSharedPointer<Device> fresh = devices.value(3);
    // Fields that the reply leaves out read as 0 or false.
    QCOMPARE(fresh->getLastAuthorizeTime(), 0u);
    QVERIFY(!fresh->getOnline() && !fresh->getLocked());
}

void TestAccountDevices::listError()
{
    User::addMyDevice(deviceNamed(9, "kept"));
    QSignalSpy updated(&manager(), &NetworkManager::devicesUpdated);
    // An error reply must neither announce an update nor touch the devices already held.
    NetworkManagerProbe::onDevicesGot(manager(), QJsonObject{{"event", "error"}, {"type", "internal_error"}});
    QCOMPARE(updated.count(), 0);
    QCOMPARE(User::getMyDevices().keys(), QList<quint32>{9});
}

// The devices window's operations through the stand-in server: the list, the name, the
// new-devices switch, a refused and an accepted lock, and deletion.
void TestAccountDevices::actionsAgainstServer()
{
    QVERIFY(bed->connectManager());
    const quint32 me = signInAlice();
    QVERIFY(me != 0);
    // The two spies count through the whole test: updated goes up by one with each accepted
    // operation, to 7 at the end, while refused stops at 1.
    QSignalSpy updated(&manager(), &NetworkManager::devicesUpdated);
    QSignalSpy refused(&manager(), &NetworkManager::errorDeviceUpdated);
    // A new buffer for each call, since the manager takes the one it is handed.
    const auto pass = [this] { return ProtocolTestBed::heapCopy(password); };

    manager().getDeviceList();
    QTRY_COMPARE(updated.count(), 1);
    QHash<quint32, QSharedPointer<Device>> devices = User::getMyDevices();
    QCOMPARE(devices.size(), 2);
    QVERIFY(devices.value(me)->getOnline() && devices.value(me)->getLoggedIn());
    QCOMPARE(devices.value(otherDevice)->getName(), QString("laptop"));
    QVERIFY(!devices.value(otherDevice)->getOnline());
    QCOMPARE(devices.value(otherDevice)->getCreationTime(), 1000u);
    // This device was written straight into the registry and has not signed in, so it has no time
    // of a last authorization.
    QCOMPARE(devices.value(otherDevice)->getLastAuthorizeTime(), 0u);

    manager().setDeviceName(otherDevice, QString());
    // An empty name travels as JSON null, not as an empty string.
    QCOMPARE(lastAction("set_device_info").contains("\"name\":null"), true);
    QTRY_COMPARE(updated.count(), 2);
    QCOMPARE(User::getMyDevices().value(otherDevice)->getName(), QString());

    manager().lockNewDevices(true, pass(), password.size());
    QTRY_COMPARE(updated.count(), 3);
    QVERIFY(!User::getAllowNewDevices());
    // The client works out the passkey from the password it was given, and it has to equal the one
    // in the vector.
    QCOMPARE(bed->server().log().requests("disallow_new_devices").last().value("passkey").toString(),
             vector.value("passkey").toString());
    // Allowing new devices again takes no password, so there is no buffer to pass and the request
    // must carry no passkey.
    manager().lockNewDevices(false, nullptr, 0);
    QTRY_COMPARE(updated.count(), 4);
    QVERIFY(User::getAllowNewDevices());
    QVERIFY(!bed->server().log().requests("allow_new_devices").last().contains("passkey"));
    QVERIFY(alice().newDevicesAllowed);

    const QSharedPointer<Device> unlocked = User::getMyDevices().value(otherDevice);
    // Five bytes that lead to another passkey, which the server must refuse.
    manager().lockDevice(otherDevice, ProtocolTestBed::heapCopy("wrong"), 5);
    QTRY_COMPARE(refused.count(), 1);
    // Shared pointers compare by address: a refused lock leaves the very same object in the list,
    // not just an equal one.
    QCOMPARE(User::getMyDevices().value(otherDevice), unlocked);
    QVERIFY(!alice().devices.value(otherDevice).locked);

    manager().lockDevice(otherDevice, pass(), password.size());
    QTRY_COMPARE(updated.count(), 5);
    const QSharedPointer<Device> locked = User::getMyDevices().value(otherDevice);
    // A lock also ends the device's session, so it shows as logged out and offline too.
    QVERIFY(locked->getLocked() && !locked->getLoggedIn() && !locked->getOnline());
    // A changed copy: what the devices window holds does not change under it.
    QVERIFY(!unlocked->getLocked());
    QVERIFY(alice().devices.value(otherDevice).locked);

    // Unlocking takes no password, unlike locking and deleting.
    manager().unlockDevice(otherDevice);
    QTRY_COMPARE(updated.count(), 6);
    QVERIFY(!User::getMyDevices().value(otherDevice)->getLocked());

    manager().deleteDevice(otherDevice, pass(), password.size());
    QTRY_COMPARE(updated.count(), 7);
    QVERIFY(!User::getMyDevices().contains(otherDevice));
    // Deleting a device must also drop its key on the client, the one signInAlice() added.
    QVERIFY(!User::getMyKeys().contains(otherDevice));
    QVERIFY(!alice().devices.contains(otherDevice));
    // Still only the refusal for the wrong password: the accepted operations reported no error.
    QCOMPARE(refused.count(), 1);

    const QString log = LogCapture::lines().join('\n');
    // The passkey went out with requests above, so it would show up here if the client logged
    // those requests in full.
    QVERIFY(!log.contains(vector.value("passkey").toString()));
}

void TestAccountDevices::loggingOwnDeviceOut()
{
    QVERIFY(bed->connectManager());
    const quint32 me = signInAlice();
    // signInAlice() went past the manager's own sign-in, so the manager has to be told that it is
    // authorized before it can log out.
    NetworkManagerProbe::setLoginState(manager(), NetworkContext::LoginState::Authorized);
    QSignalSpy logouted(&manager(), &NetworkManager::logouted);
    QSignalSpy answers(&manager(), &NetworkManager::serverAnswer);

    // Closing the session of the device in use is a log-out of this client, so logouted is
    // expected here.
    manager().closeSessionDevice(me);

    QTRY_COMPARE(logouted.count(), 1);
    QCOMPARE(answers.first().at(0).toString(), QString("Successfully logged out"));
    QVERIFY(!NetworkManagerProbe::authorized(manager()));
    QCOMPARE(User::getMyId(), 0u);
    // Both ends are checked: the client has forgotten its user id, and the server has dropped the
    // session key of this device.
    QVERIFY(alice().devices.value(me).sessionKey.isEmpty());
}

QTEST_GUILESS_MAIN(TestAccountDevices)
#include "tst_accountdevices.moc"
