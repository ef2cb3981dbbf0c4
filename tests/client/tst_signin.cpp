/*
 * Drives NetworkManager through sign-up and sign-in and checks what it reports, keeps and forgets.
 * Some tests hand a JSON reply straight to the manager through NetworkManagerProbe, while others
 * let it talk to the server in ProtocolTestBed and read that server's request log. Login results
 * arrive as strings in one shared list, which the tests compare in order. Qt Test calls init() and
 * cleanup() around each data row, so the bed, the store and the static User state start fresh for
 * every row.
 */
#include "client/NetworkManager.h"
#include "core/User.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/AddressSpaceLimit.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/AccountRegistry.h"

#include <QJsonArray>
#include <QtTest>

#include <memory>

namespace {

// 32 bytes of 'g' (0x67), so the guid in a sign_in request is expected as 64 hex digits, "67"
// repeated.
const QByteArray deviceGuid(32, 'g');
// 64 hex digits, that is 32 bytes. The malformed key rows are made from this value by changing one
// thing at a time.
const QString validKey = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

QJsonObject errorReply(const QString &type)
{
    return QJsonObject{{"event", "error"}, {"type", type}};
}

} // namespace

// Qt Test finds the tests through the private slots and pairs a test with its rows by the _data
// suffix, so renaming one means renaming both.
class TestSignIn : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signInErrors_data();
    void signInErrors();
    void signUpErrors_data();
    void signUpErrors();
    void malformedSessionKey_data();
    void malformedSessionKey();
    void newDeviceRefused();
    void newDeviceAllowed();
    void argon2OutOfMemory();
    void signUpThenSignInWithPin();
    void startsFromNoAccount_data();
    void startsFromNoAccount();

private:
    // init() replaces the bed, so a reference from here must not be kept beyond the current row.
    NetworkManager &manager() { return bed->manager(); }

    std::unique_ptr<ProtocolTestBed> bed;
    StoreFixture fixture;
    // Holds entries such as "answer fail ..." and "loginComplete 0" in order of arrival. The
    // recorder keeps writing to this same list, so a test clears it to ignore earlier results.
    QStringList seen;
    QJsonObject vector;  // alice's known answers
};

// Runs once. The login check pins the first vector to the expected account, and a failure here
// stops the test functions from running.
void TestSignIn::initTestCase()
{
    vector = TestSupport::keyVectors().value("vectors").toArray().first().toObject();
    QCOMPARE(vector.value("login").toString(), QString("alice"));
}

void TestSignIn::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    fixture.reset();
    // A session file left on disk by an earlier row or run would otherwise still be there when the
    // store is made.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/session");
    fixture.makeStore();
    // Store and manager get the same guid, which the PIN test later looks for in the sign_in
    // request.
    fixture.store()->setGuid(deviceGuid);
    manager().setGuid(deviceGuid);
    seen.clear();
    bed->recordLoginResults(seen);
}

// The bed goes first, while the fixture still has its store. User state is static and outlives
// both, so without the last call the ids of one row would be visible in the next.
void TestSignIn::cleanup()
{
    bed.reset();
    fixture.reset();
    User::clearMyUser();
}

// The last two columns tell which secret survives the reply. A wrong password drops the password
// but keeps the PIN, and a wrong PIN does the reverse, so the user retypes only what was wrong.
void TestSignIn::signInErrors_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("attemptsLeft");  // -1: no member
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("passwordHeld");
    QTest::addColumn<bool>("pinHeld");

    const QStringList wrongPassword{"answer fail Incorrect password."};
    const QStringList unknown{"answer fail Unknown error."};
    QTest::newRow("wrong passkey") << "invalid_request.passkey.invalid" << -1 << wrongPassword << false << true;
    QTest::newRow("malformed passkey") << "malformed_request.passkey.malformed" << -1 << wrongPassword << false
                                       << true;
    // Sign-in has to recognise login.invalid inside a longer type, whereas signUpErrors expects a
    // longer type to count as unknown.
    QTest::newRow("login.invalid inside") << "malformed_request.login.invalid.more" << -1 << wrongPassword
                                          << false << true;
    // The date in the text is unblocked_at, which signInErrors sets to 0, the Unix epoch.
    QTest::newRow("blocked") << "too_many_requests.sign_in_blocked" << -1
                             << QStringList{"answer fail Error. Too many request. Try at 01-01-1970 00:00"}
                             << false << true;
    QTest::newRow("device locked") << "invalid.device_locked" << -1
                                   << QStringList{"answer fail Error. Device is locked."} << false << true;
    // The PIN demand comes before the attempts rule here.
    QTest::newRow("PIN missing") << "malformed_request.pin.missing" << 3
                                 << QStringList{"answer ok Please, entern PIN.", "loginComplete 0", "needPinCode"}
                                 << true << true;
    QTest::newRow("wrong PIN") << "invalid_request.pin.invalid" << 2
                               << QStringList{"answer fail Incorrect PIN. 2 attempts left"} << true << false;
    // Same type as the row above, but with 0 attempts left the reply becomes a general failure:
    // the password is dropped and the PIN stays.
    QTest::newRow("no attempts left") << "invalid_request.pin.invalid" << 0 << unknown << false << true;
    QTest::newRow("old protocol") << "request_no_longer_supported.unsupported_protocol" << -1
                                  << QStringList{"answer fail Zelvo update required"} << false << true;
    QTest::newRow("anything else") << "internal_error" << -1 << unknown << false << true;
}

void TestSignIn::signInErrors()
{
    QFETCH(QString, type);
    QFETCH(int, attemptsLeft);
    QFETCH(QStringList, expected);
    QFETCH(bool, passwordHeld);
    QFETCH(bool, pinHeld);
    // Both secrets are held beforehand, so the final checks show which one the reply removed.
    NetworkManagerProbe::holdPassword(manager(), "secret");
    NetworkManagerProbe::holdPin(manager(), "1234");
    QJsonObject reply = errorReply(type);
    reply.insert("unblocked_at", 0);
    // -1 leaves the member out of the reply, while 0 is a real value and is sent.
    if (attemptsLeft >= 0)
        reply.insert("attempts_left", attemptsLeft);

    NetworkManagerProbe::onSignedIn(manager(), reply);

    QCOMPARE(seen, expected);
    QCOMPARE(NetworkManagerProbe::holdsPassword(manager()), passwordHeld);
    QCOMPARE(NetworkManagerProbe::holdsPin(manager()), pinHeld);
    QVERIFY(!NetworkManagerProbe::authorized(manager()));
}

void TestSignIn::signUpErrors_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expected");
    QTest::newRow("taken login") << "malformed_request.login.invalid" << "answer fail User already exist";
    QTest::newRow("longer code") << "malformed_request.login.invalid.more" << "answer fail Unknown error.";
    QTest::newRow("other") << "internal_error" << "answer fail Unknown error.";
}

// Whatever the error type, a failed sign-up must forget the password.
void TestSignIn::signUpErrors()
{
    QFETCH(QString, type);
    QFETCH(QString, expected);
    NetworkManagerProbe::holdPassword(manager(), "secret");
    NetworkManagerProbe::onSignedUp(manager(), errorReply(type));
    QCOMPARE(seen, QStringList{expected});
    QVERIFY(!NetworkManagerProbe::holdsPassword(manager()));
}

void TestSignIn::malformedSessionKey_data()
{
    QTest::addColumn<QJsonValue>("sessionKey");
    QTest::newRow("missing") << QJsonValue();
    // 62 digits make 31 bytes, one too few; the next row has 66 digits, one byte too many.
    QTest::newRow("short") << QJsonValue(validKey.left(62));
    QTest::newRow("long") << QJsonValue(validKey + "00");
    // The length stays at 64, so only a check of the digits themselves can reject this key. The
    // copy is needed because replace() edits in place.
    QTest::newRow("not hex") << QJsonValue(QString(validKey).replace(0, 2, "zz"));
    QTest::newRow("number") << QJsonValue(12);
}

// A bad key must undo the whole sign-in: no session key is stored, and the device id stays 0
// although the reply offers 3.
void TestSignIn::malformedSessionKey()
{
    QFETCH(QJsonValue, sessionKey);
    NetworkManagerProbe::holdPassword(manager(), "secret");
    QJsonObject reply{{"event", "signed_in"}, {"user_id", 7}, {"device_id", 3}};
    if (!sessionKey.isUndefined())
        reply.insert("session_key", sessionKey);

    NetworkManagerProbe::onSignedIn(manager(), reply);

    QCOMPARE(seen, (QStringList{"answer fail The server sent an invalid key.", "loginComplete 0"}));
    QVERIFY(!NetworkManagerProbe::holdsPassword(manager()));
    QCOMPARE(fixture.store()->getSessionPass(), QString());
    QCOMPARE(User::getMyDeviceId(), 0u);
}

// A device_id of 0 without new_devices_allowed must end in a log_out request, which is why this
// test connects to the server first.
void TestSignIn::newDeviceRefused()
{
    QVERIFY(bed->connectManager());
    NetworkManagerProbe::holdPassword(manager(), "secret");
    seen.clear();

    NetworkManagerProbe::onSignedIn(manager(), QJsonObject{{"event", "signed_in"}, {"user_id", 7}, {"device_id", 0}});

    // Dropped with the account, so nothing can derive a key from it later.
    QVERIFY(!NetworkManagerProbe::holdsPassword(manager()));
    QVERIFY(!bed->server().log().waitForRequest("log_out").isEmpty());
    // The message may come only after events are processed, hence the retry. The whole list is
    // compared, so a "loginComplete 0" entry would fail the test.
    QTRY_COMPARE(seen, QStringList{"answer fail New device is not allowed."});
    QCOMPARE(fixture.store()->getSessionPass(), QString());
}

// With the flag set, the same device_id of 0 leaves the manager waiting on device information, and
// the session key is not stored at that stage.
void TestSignIn::newDeviceAllowed()
{
    QVERIFY(bed->connectManager());
    seen.clear();

    NetworkManagerProbe::onSignedIn(manager(), QJsonObject{{"event", "signed_in"},
                                                           {"user_id", 7},
                                                           {"device_id", 0},
                                                           {"session_key", validKey},
                                                           {"new_devices_allowed", true}});

    QVERIFY(NetworkManagerProbe::deviceInfoPending(manager()));
    QCOMPARE(fixture.store()->getSessionPass(), QString());
    QVERIFY(!seen.contains("answer fail New device is not allowed."));
}

void TestSignIn::argon2OutOfMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("The sanitizer reserves more address space than any limit would leave");
#endif
    QVERIFY(bed->connectManager());
    seen.clear();
    {
        // The inner block ends the limit's lifetime before the checks below, which allocate memory
        // themselves.
        AddressSpaceLimit limit(32 * 1024 * 1024);
        if (!limit.isActive())
            QSKIP("Cannot lower the address-space limit here");
        manager().signIn("alice", ProtocolTestBed::heapCopy("correct horse"), 13);
    }
    // Compared without waiting, so the failure has to be reported before signIn() returns.
    QCOMPARE(seen, (QStringList{
                       "answer fail Not enough memory to protect the password. Close other programs and try again.",
                       "loginComplete 0"}));
    QVERIFY(!NetworkManagerProbe::holdsPassword(manager()));
    // Runs the event loop for 100 ms so that a request sent by mistake could reach the log;
    // without it the empty check would prove little.
    QTest::qWait(100);
    QVERIFY(bed->server().log().requests("sign_in").isEmpty());
}

// Walks one account through three sign_in requests: without a PIN, with the wrong 9999 and with
// the right 1234. The password is held until the last one succeeds, so sendPinCode() can repeat
// the sign-in without asking for it again.
void TestSignIn::signUpThenSignInWithPin()
{
    const QString login = vector.value("login").toString();
    const QByteArray password = vector.value("password").toString().toUtf8();
    // Must exist before signUp(), since a spy counts only the signals emitted after its creation.
    QSignalSpy derivation(&manager(), &NetworkManager::eddsaGenerationFinished);
    QVERIFY(bed->signUp(login, password));
    QCOMPARE(bed->server().log().requests("sign_up").size(), 1);
    const QJsonObject signUp = bed->server().log().requests("sign_up").first();
    QCOMPARE(signUp.value("passkey").toString(), vector.value("passkey").toString());
    QCOMPARE(signUp.value("login").toString(), login);
    QCOMPARE(signUp.value("protocol").toInt(), 10);
    QCOMPARE(signUp.value("platform").toString(), QString("macos"));
    QCOMPARE(derivation.count(), 1);
    QVERIFY(!NetworkManagerProbe::holdsPassword(manager()));
    QCOMPARE(User::getMyPublicEddsaKey(), vector.value("signing_key").toString());

    quint32 userId = 0;
    QString sessionKey;
    // The account is read and changed in the server's own thread. The captured locals are used
    // right afterwards, so the call must not return before the lambda has run.
    bed->server().runInServerThread([&] {
        AccountRegistry::Account *account = bed->server().state().part<AccountRegistry>().findByLogin(login);
        userId = account->userId;
        sessionKey = account->devices.begin()->sessionKey;
        // Set only after sign-up, so the next sign-in, which sends no PIN, is refused with a
        // demand for one.
        account->pin = "1234";
    });
    QCOMPARE(User::getMyId(), userId);
    QCOMPARE(fixture.store()->getSessionPass(), sessionKey);

    // No PIN sent: the server asks for one and the password waits for it.
    seen.clear();
    manager().signIn(login, ProtocolTestBed::heapCopy(password), size_t(password.size()));
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("needPinCode"), 30000);
    QVERIFY(NetworkManagerProbe::holdsPassword(manager()));
    const QJsonObject firstSignIn = bed->server().log().requests("sign_in").last();
    QVERIFY(!firstSignIn.contains("pin"));
    QCOMPARE(firstSignIn.value("require_pin").toBool(), true);
    QCOMPARE(firstSignIn.value("guid").toString(), QString::fromLatin1(deviceGuid.toHex()));
    QCOMPARE(firstSignIn.value("passkey").toString(), vector.value("passkey").toString());

    seen.clear();
    // Here -1 stands in place of a length and the log must still show exactly 9999; the later call
    // passes the length 4.
    manager().sendPinCode(ProtocolTestBed::heapCopy("9999", true), -1);
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("answer fail Incorrect PIN. 2 attempts left"), 30000);
    QVERIFY(!NetworkManagerProbe::holdsPin(manager()));
    QVERIFY(NetworkManagerProbe::holdsPassword(manager()));
    QCOMPARE(bed->server().log().requests("sign_in").last().value("pin").toString(), QString("9999"));

    manager().sendPinCode(ProtocolTestBed::heapCopy("1234"), 4);
    // The password being dropped marks the end of the successful sign-in, so the request count and
    // the authorized state are read after it.
    QTRY_VERIFY_WITH_TIMEOUT(!NetworkManagerProbe::holdsPassword(manager()), 30000);
    QCOMPARE(bed->server().log().requests("sign_in").size(), 3);
    QCOMPARE(bed->server().log().requests("sign_in").last().value("pin").toString(), QString("1234"));
    QVERIFY(NetworkManagerProbe::authorized(manager()));
    QVERIFY(NetworkManagerProbe::holdsPin(manager()));
    QCOMPARE(User::getMyId(), userId);
}

void TestSignIn::startsFromNoAccount_data()
{
    QTest::addColumn<bool>("signUp");
    QTest::newRow("sign-up") << true;
    QTest::newRow("sign-in") << false;
}

// A client whose earlier account is still in memory (logged out, or its session refused):
// nothing of it carries into the next account.
void TestSignIn::startsFromNoAccount()
{
    QFETCH(bool, signUp);
    // Each field gets a value that differs from its cleared state, so one that is not reset shows
    // up below.
    User::setMyId(41);
    User::setMyDeviceId(7);
    User::setMylogin(QStringLiteral("old"));
    User::setMyNickname(QStringLiteral("OldNick"));
    User::setPinSet(true);
    // Only one of the two calls receives this buffer; 6 is the length of "secret" without a
    // terminator.
    char *pass = ProtocolTestBed::heapCopy("secret");
    if (signUp)
        manager().signUp(QStringLiteral("newbie"), pass, 6);
    else
        manager().signIn(QStringLiteral("newbie"), pass, 6);
    // Checked with no wait, so the old account must be cleared inside the call, before any server
    // reply. The name has to be the new login although both an old login and an old nickname were
    // set.
    QCOMPARE(User::getMyName(), QStringLiteral("newbie"));
    QCOMPARE(User::getMyId(), 0u);
    QCOMPARE(User::getMyDeviceId(), 0u);
    QVERIFY(!User::getPinSet());
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSignIn)
#include "tst_signin.moc"
