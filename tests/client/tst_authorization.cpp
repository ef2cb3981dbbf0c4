#include "client/Chat.h"
#include "client/HistoryRequest.h"
#include "client/NetworkManager.h"
#include "core/DebugLog.h"
#include "core/GlobalSettings.h"
#include "core/Message.h"
#include "core/User.h"
#include "store/SQLiteManager.h"
#include "tests/client/KnownAccountKeys.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/client/StoredHistory.h"
#include "tests/testsupport/HeldUntilSignIn.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageEventLog.h"

#include <QDir>
#include <QSignalSpy>
#include <QJsonArray>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <memory>
#include <mutex>

namespace {

const QByteArray deviceGuid(32, 'h');
const QString otherKey = QStringLiteral("ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");

std::mutex linesMutex;
QStringList allLines;
QtMessageHandler bedHandler = nullptr;

// Every line goes to the test bed's capture, to the debug-log ring and to our own list.
void recordAndRing(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        allLines << message;
    }
    if (bedHandler)
        bedHandler(type, context, message);
    myMessageHandler(type, context, message);
}

bool verifies(const QString &signatureBase64, const QString &publicKeyHex, const QByteArray &bytes)
{
    const QByteArray signature = QByteArray::fromBase64(signatureBase64.toLatin1());
    const QByteArray publicKey = QByteArray::fromHex(publicKeyHex.toLatin1());
    return signature.size() == crypto_sign_BYTES && publicKey.size() == crypto_sign_PUBLICKEYBYTES
        && crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(bytes.constData()),
                                       static_cast<unsigned long long>(bytes.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}

QByteArray privateKeyDer(EVP_PKEY *key)
{
    unsigned char *der = nullptr;
    const int length = key ? i2d_PrivateKey(key, &der) : 0;
    const QByteArray bytes = length > 0 ? QByteArray(reinterpret_cast<const char *>(der), length) : QByteArray();
    OPENSSL_free(der);
    return bytes;
}

} // namespace

class TestAuthorization : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signUpMakesAndUploadsKeys();
    void resumeOpensTheSameDatabase();
    void newSigningKeyNeedsThePassword();
    void malformedHomeKey_data();
    void malformedHomeKey();
    void resumeErrors_data();
    void resumeErrors();
    void pinMissingResendsHeldPin();
    void overlappingSignInKeepsTheDevice();
    void passwordLogInOnItsWaySkipsTheResume();
    void resumeOvertakenBySignInSendsOnce();
    void failedLogInKeepsWhatIsTyped_data();
    void failedLogInKeepsWhatIsTyped();
    void pushedWhileSigningInIsKept();
    void damagedDatabaseAsksBeforeStartingEmpty();

private:
    NetworkManager &manager() { return bed->manager(); }
    void restart();
    // The signed-up account of the key vectors' first login, with debug logging on and every
    // log line kept: the secrets of the sign-up (password, passkey, home and session keys,
    // account and device keys) go to secrets, for noSecretLogged.
    void signUpWithLogging();
    // Fails the test when any of secrets, in hex or Base64, reached a log line or the log ring.
    // The ring holds requests only when one was sent after the database opened.
    void noSecretLogged(bool requestsInRing = true);
    void recordSignals();
    AccountRegistry::Account account(const QString &login);
    // Returns once every reply the server sent before now has been handled.
    void drainReplies();
    void changeAccount(const QString &login, const std::function<void(AccountRegistry::Account &)> &change);

    std::unique_ptr<ProtocolTestBed> bed;
    StoreFixture fixture;
    QStringList seen;
    QJsonObject vector;
    QString login;
    QByteArray password;
    QString signingKey;
    QStringList secrets;
};

void TestAuthorization::initTestCase()
{
    QVERIFY(sodium_init() >= 0);
    // The cases sign the key vector's account up and in: its keys are known.
    KnownAccountKeys::install();
    vector = TestSupport::keyVectors().value("vectors").toArray().first().toObject();
    login = vector.value("login").toString();
    password = vector.value("password").toString().toUtf8();
    signingKey = vector.value("signing_key").toString();
}

void TestAuthorization::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    QDir(StoreFixture::databaseDir()).removeRecursively();
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/session");
    restart();
}

void TestAuthorization::restart()
{
    bed->restartManager();
    fixture.reset();
    fixture.makeStore();
    fixture.store()->setGuid(deviceGuid);
    manager().setGuid(deviceGuid);
    manager().setHardwareDeviceInfo("desk", "a test machine");
    seen.clear();
    recordSignals();
}

void TestAuthorization::cleanup()
{
    qInstallMessageHandler(nullptr);
    bedHandler = nullptr;
    GlobalSettings::instance()->setWriteDebugLogs(false);
    bed.reset();
    fixture.reset();
    User::clearMyUser();
    User::setMyPublicEddsaKey(QString());
    User::setMyPublicKeySign(QString());
}

void TestAuthorization::recordSignals()
{
    bed->recordLoginResults(seen);
    connect(&manager(), &NetworkManager::eddsaGenerationStart, this, [this] { seen << QStringLiteral("derive"); });
}

AccountRegistry::Account TestAuthorization::account(const QString &login)
{
    AccountRegistry::Account copy;
    bed->server().runInServerThread(
        [&] { copy = *bed->server().state().part<AccountRegistry>().findByLogin(login); });
    return copy;
}

void TestAuthorization::changeAccount(const QString &login,
                                      const std::function<void(AccountRegistry::Account &)> &change)
{
    bed->server().runInServerThread([&] { change(*bed->server().state().part<AccountRegistry>().findByLogin(login)); });
}

void TestAuthorization::signUpWithLogging()
{
    GlobalSettings::instance()->setWriteDebugLogs(true);
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        allLines.clear();
    }
    bedHandler = qInstallMessageHandler(recordAndRing);
    QVERIFY(bed->signUp(login, password));

    const AccountRegistry::Account server = account(login);
    secrets = QStringList{QString::fromUtf8(password), vector.value("passkey").toString(), server.homeKey,
                          server.devices.begin()->sessionKey};
    const QByteArray accountSecret = NetworkManagerProbe::accountSecretKey(manager());
    QCOMPARE(accountSecret.size(), 64);
    secrets << QString::fromLatin1(accountSecret.toHex()) << QString::fromLatin1(accountSecret.left(32).toBase64())
            << QString::fromLatin1(accountSecret.toBase64());
    EVP_PKEY *stored = fixture.store()->getKeys();
    const QByteArray rsaDer = privateKeyDer(stored);
    EVP_PKEY_free(stored);
    QVERIFY(!rsaDer.isEmpty());
    secrets << QString::fromLatin1(rsaDer.toBase64().mid(64, 64)) << QString::fromLatin1(rsaDer.toHex().mid(64, 64));
}

void TestAuthorization::noSecretLogged(bool requestsInRing)
{
    QCoreApplication::processEvents();
    const QString ring = QString::fromUtf8(fixture.store()->takeDebugLog());
    QVERIFY(!ring.isEmpty());
    QVERIFY(ring.contains("Sent:") || !requestsInRing);
    QStringList lines;
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines = allLines;
    }
    QVERIFY(lines.size() > 10);
    // A random tag may spell a part of a secret.
    const QString everything = TestSupport::withoutTags(lines.join('\n') + '\n' + ring);
    for (const QString &secret : qAsConst(secrets)) {
        QVERIFY(!secret.isEmpty());
        QVERIFY2(!everything.contains(secret, Qt::CaseInsensitive), qPrintable(secret.left(8)));
        const QString base64 = QString::fromLatin1(QByteArray::fromHex(secret.toLatin1()).toBase64());
        if (base64.size() > 8)
            QVERIFY2(!everything.contains(base64), qPrintable(secret.left(8)));
    }
}

// Sign-up: keys made and uploaded, the database made under the new home key, encrypted.
void TestAuthorization::signUpMakesAndUploadsKeys()
{
    signUpWithLogging();
    if (QTest::currentTestFailed())
        return;
    FrameLog &log = bed->server().log();
    QCOMPARE(log.requests("update_keys").size(), 1);
    const QJsonObject upload = log.requests("update_keys").first();
    QCOMPARE(upload.value("home_key").toString().size(), 64);
    QCOMPARE(upload.value("signing_key").toString(), signingKey);
    QCOMPARE(upload.value("reset_client_message_id").toBool(), true);
    QCOMPARE(upload.value("guid").toString(), QString::fromLatin1(deviceGuid.toHex()));
    QCOMPARE(upload.value("device_name").toString(), QString("desk"));
    QCOMPARE(upload.value("device_description").toString(), QString("a test machine"));
    QCOMPARE(upload.value("device_locale").toString(), GlobalSettings::instance()->getLanguage());
    QVERIFY(upload.value("public_key").toString().startsWith("-----BEGIN RSA PUBLIC KEY-----\n"));
    QVERIFY(verifies(upload.value("public_key_signature").toString(), signingKey,
                     upload.value("public_key").toString().toUtf8()));
    QVERIFY(!upload.contains("public_key_signatures"));
    QVERIFY(!upload.contains("trust_signatures"));
    QCOMPARE(account(login).homeKey, upload.value("home_key").toString());
    const QStringList databases = QDir(StoreFixture::databaseDir()).entryList({"*.sqlite"}, QDir::Files);
    QCOMPARE(databases.size(), 1);
    const QByteArray header = TestSupport::readFile(StoreFixture::databaseDir() + '/' + databases.first()).left(16);
    QCOMPARE(header.size(), 16);
    QVERIFY(header != QByteArray("SQLite format 3\0", 16));
    noSecretLogged();
}

// A new process over the same data: resumes from the session file, opens the same database
// with the server's home key, derives nothing and uploads nothing.
void TestAuthorization::resumeOpensTheSameDatabase()
{
    signUpWithLogging();
    if (QTest::currentTestFailed())
        return;
    FrameLog &log = bed->server().log();
    const QString firstSessionKey = account(login).devices.begin()->sessionKey;
    const QStringList databases = QDir(StoreFixture::databaseDir()).entryList({"*.sqlite"}, QDir::Files);

    changeAccount(login, [](AccountRegistry::Account &a) { a.signingKey = a.signingKey.toUpper(); });
    restart();
    QVERIFY(bed->connectManager());
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("loginComplete 1"), 30000);
    const QJsonObject resume = log.requests("authorize").last();
    QCOMPARE(resume.value("session_key").toString(), firstSessionKey);
    QVERIFY(!resume.contains("pin"));
    QVERIFY(!seen.contains("derive"));
    QCOMPARE(log.requests("update_keys").size(), 1);
    QCOMPARE(log.requests("sign_in").size(), 0);
    QCOMPARE(User::getMyPublicEddsaKey(), signingKey);
    QCOMPARE(User::getMyLogin(), login);
    QCOMPARE(QDir(StoreFixture::databaseDir()).entryList({"*.sqlite"}, QDir::Files), databases);
    noSecretLogged(false);
}

// The server holds another signing key and no password is held: log out and ask for it;
// with the password the key is derived again and uploaded with the public key.
void TestAuthorization::newSigningKeyNeedsThePassword()
{
    signUpWithLogging();
    if (QTest::currentTestFailed())
        return;
    FrameLog &log = bed->server().log();

    changeAccount(login, [](AccountRegistry::Account &a) { a.signingKey = otherKey; });
    restart();
    QVERIFY(bed->connectManager());
    const QString askPassword = "answer ok Please authorize with your password to generate signing-key";
    QTRY_COMPARE(seen.count(askPassword), 2);
    QVERIFY(!log.waitForRequest("log_out").isEmpty());
    QVERIFY(!seen.contains("derive"));
    QCOMPARE(fixture.store()->getSessionPass(), QString());

    seen.clear();
    manager().signIn(login, ProtocolTestBed::heapCopy(password), size_t(password.size()));
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("loginComplete 1"), 120000);
    QVERIFY(seen.contains("derive"));
    QCOMPARE(log.requests("update_keys").size(), 2);
    const QJsonObject reupload = log.requests("update_keys").last();
    QCOMPARE(reupload.value("signing_key").toString(), signingKey);
    QVERIFY(!reupload.contains("home_key"));
    QVERIFY(!reupload.contains("reset_client_message_id"));
    QVERIFY(!reupload.contains("device_name"));
    QVERIFY(verifies(reupload.value("public_key_signature").toString(), signingKey,
                     reupload.value("public_key").toString().toUtf8()));
    const AccountRegistry::Account server = account(login);
    QCOMPARE(server.signingKey, signingKey);
    secrets << server.devices.begin()->sessionKey;
    QCOMPARE(fixture.store()->getSessionPass(), server.devices.begin()->sessionKey);
    noSecretLogged();
}

void TestAuthorization::malformedHomeKey_data()
{
    QTest::addColumn<QString>("homeKey");
    QTest::newRow("short") << otherKey.left(62);
    QTest::newRow("long") << otherKey + "00";
    QTest::newRow("not hex") << QString(otherKey).replace(10, 2, "xy");
}

void TestAuthorization::malformedHomeKey()
{
    QFETCH(QString, homeKey);
    NetworkManagerProbe::holdPassword(manager(), "secret");
    User::setMylogin("alice");

    NetworkManagerProbe::completeAuthorization(
        manager(), QJsonObject{{"home_key", homeKey}, {"signing_key", otherKey}}, false);

    QCOMPARE(seen, (QStringList{"answer fail The server sent an invalid key.", "loginComplete 0"}));
    QVERIFY(QDir(StoreFixture::databaseDir()).entryList({"*.sqlite"}, QDir::Files).isEmpty());
    QVERIFY(NetworkManagerProbe::homeKey(manager()).isEmpty());
    QVERIFY(!NetworkManagerProbe::holdsAccountKey(manager()));
}

void TestAuthorization::resumeErrors_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("attemptsLeft");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("pinHeld");
    // The login page starts from no account, whose PIN goes with it; the PIN page keeps the one
    // it resumes.
    QTest::addColumn<bool>("accountKept");
    QTest::newRow("old protocol") << "request_no_longer_supported.unsupported_protocol" << 2
                                  << QStringList{"answer fail Zelvo update required", "loginComplete 0"} << false
                                  << false;
    // Here the attempts rule comes before the PIN demand.
    QTest::newRow("wrong PIN") << "malformed_request.pin.missing" << 3
                               << QStringList{"answer fail Incorrect PIN. 3 attempts left", "loginComplete 0",
                                              "needPinCode"}
                               << false << true;
    QTest::newRow("device locked") << "invalid.device_locked" << 0
                                   << QStringList{"answer fail Error. Device is locked.", "loginComplete 0",
                                                  "needPinCode"}
                                   << true << true;
    QTest::newRow("anything else") << "internal_error" << -1
                                   << QStringList{"answer ok Please, enter your password.", "loginComplete 0"}
                                   << false << false;
}

void TestAuthorization::resumeErrors()
{
    QFETCH(QString, type);
    QFETCH(int, attemptsLeft);
    QFETCH(QStringList, expected);
    QFETCH(bool, pinHeld);
    QFETCH(bool, accountKept);
    NetworkManagerProbe::holdPin(manager(), "1234");
    User::setMyId(41);
    User::setMyDeviceId(7);
    User::setMylogin(QStringLiteral("old"));
    User::setMyNickname(QStringLiteral("OldNick"));
    QJsonObject reply{{"event", "error"}, {"type", type}};
    if (attemptsLeft >= 0)
        reply.insert("attempts_left", attemptsLeft);

    NetworkManagerProbe::onAuthorized(manager(), reply);

    QCOMPARE(seen, expected);
    QCOMPARE(NetworkManagerProbe::holdsPin(manager()), pinHeld);
    QCOMPARE(User::getMyName(), accountKept ? QStringLiteral("OldNick") : QString());
    QCOMPARE(User::getMyId(), accountKept ? 41u : 0u);
    QCOMPARE(User::getMyDeviceId(), accountKept ? 7u : 0u);
}

void TestAuthorization::pinMissingResendsHeldPin()
{
    NetworkManagerProbe::onAuthorized(manager(), QJsonObject{{"event", "error"}, {"type", "malformed_request.pin.missing"}});
    QCOMPARE(seen, (QStringList{"answer ok Please, entern PIN.", "loginComplete 0", "needPinCode"}));

    QVERIFY(bed->connectManager());
    fixture.store()->saveSessionPass(QByteArray::fromHex(otherKey.toLatin1()));
    NetworkManagerProbe::holdPin(manager(), "1234");
    seen.clear();
    NetworkManagerProbe::onAuthorized(manager(), QJsonObject{{"event", "error"}, {"type", "malformed_request.pin.missing"}});
    // Taken before waiting: the server's answer to the re-sent request lands in seen too.
    const QStringList afterError = seen;
    QVERIFY(NetworkManagerProbe::holdsPin(manager()));
    const QJsonObject again = bed->server().log().waitForRequest("authorize");
    QCOMPARE(again.value("pin").toString(), QString("1234"));
    QCOMPARE(again.value("session_key").toString(), otherKey);
    QCOMPARE(afterError.mid(1), (QStringList{"loginComplete 0", "needPinCode"}));
}

void TestAuthorization::drainReplies()
{
    // One connection keeps the order: once this reply is handled, so is every earlier one.
    bool echoed = false;
    bed->sendAndWait(QJsonObject{{"action", "echo"}, {"payload", 1}}, [&echoed](const QJsonObject &) { echoed = true; });
    QTRY_VERIFY(echoed);
}

// The login page signs in while the stored session resumes, and the server answers the
// sign-in first: its new session key makes the resume's unknown. The refused resume was
// superseded by the sign-in and changes nothing: the device keeps its id and key.
void TestAuthorization::overlappingSignInKeepsTheDevice()
{
    QVERIFY(bed->signUp(login, password));
    const AccountRegistry::Account before = account(login);
    QCOMPARE(before.devices.size(), 1);
    const quint32 deviceId = before.devices.begin()->id;
    HeldUntilSignIn overlap(bed->server(), {"authorize"}, HeldUntilSignIn::Answer::AfterSignIn);
    overlap.arm();
    restart();
    QVERIFY(bed->connectManager());
    QVERIFY(!bed->server().log().waitForRequest("authorize").isEmpty());

    manager().signIn(login, ProtocolTestBed::heapCopy(password), size_t(password.size()));
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("loginComplete 1"), 60000);
    QTRY_VERIFY(overlap.answered());
    drainReplies();

    QCOMPARE(seen.count("loginComplete 1"), 1);
    QVERIFY2(!seen.contains("loginComplete 0"), qPrintable(seen.join('|')));
    QCOMPARE(User::getMyDeviceId(), deviceId);
    QCOMPARE(User::getMyId(), before.userId);
    QCOMPARE(User::getMyLogin(), login);
    QVERIFY(!User::getMyPublicKey().isEmpty());
    QVERIFY(NetworkManagerProbe::authorized(manager()));
    // The sign-in's session key is the one kept for the next start.
    QCOMPARE(fixture.store()->getSessionPass(), account(login).devices.value(deviceId).sessionKey);
    QVERIFY(LogCapture::lines().join('\n').contains("Reply to authorize ignored"));
}

// The login page's sign-in went out on a connection before the connection was reported up:
// no resume is started over it, and the own account the sign-in set up stays.
void TestAuthorization::passwordLogInOnItsWaySkipsTheResume()
{
    QVERIFY(bed->connectManager());
    fixture.store()->saveSessionPass(QByteArray::fromHex(otherKey.toLatin1()));
    manager().signIn(QStringLiteral("nobody"), ProtocolTestBed::heapCopy("a password"), 10);
    seen.clear();
    NetworkManagerProbe::onConnected(manager());
    QCOMPARE(User::getMyLogin(), QStringLiteral("nobody"));
    drainReplies();
    QCOMPARE(bed->server().log().requests("authorize").size(), 0);
    QVERIFY(seen.contains("answer fail Incorrect password."));
    QVERIFY(!seen.contains("loginComplete 0"));
}

// The stored session resumes and asks for the contact list; the login page's sign-in goes
// before the list comes back. The list's follow-ups find this device's identity unsettled:
// the message left at Sending waits instead of ending in an error, and goes once the sign-in
// completes, once.
void TestAuthorization::resumeOvertakenBySignInSendsOnce()
{
    QVERIFY(bed->signUp(login, password));
    const quint32 userId = account(login).userId;
    const quint32 ownChat = bed->createServerChat({userId});
    // Written before the process ended, never answered.
    Message *row = fixture.store()->createNewMessage(ownChat, "typed before the restart", 1700000000000,
                                                     Message::Sending, 0, 0, 0.0f, userId);
    QVERIFY(row);
    const quint64 localId = row->getUniqueId();
    delete row;

    restart();
    bool typed = false;
    connect(&manager(), &NetworkManager::loginComplete, this, [this, &typed](bool ok) {
        if (!ok || typed)
            return;
        typed = true;
        QMetaObject::invokeMethod(
            &manager(), [this] { manager().signIn(login, ProtocolTestBed::heapCopy(password), size_t(password.size())); },
            Qt::QueuedConnection);
    });
    QVERIFY(bed->connectManager());
    QTRY_COMPARE_WITH_TIMEOUT(seen.count("loginComplete 1"), 2, 60000);
    const QString sent = QStringLiteral("SELECT server_msg_id FROM messages WHERE id = %1").arg(localId);
    QTRY_VERIFY_WITH_TIMEOUT(StoreFixture::scalar(sent).toLongLong() > 0, 10000);
    drainReplies();

    int sends = 0;
    for (const QJsonObject &request : bed->server().log().requests("send_message"))
        sends += request.value("client_message_id").toInt() == int(localId);
    QCOMPARE(sends, 1);
    QVERIFY(!LogCapture::lines().join('\n').contains("nothing encrypted"));
}

void TestAuthorization::failedLogInKeepsWhatIsTyped_data()
{
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<bool>("sessionRefused");
    QTest::newRow("PIN asked") << QByteArray() << false;
    QTest::newRow("wrong PIN") << QByteArray("0000") << false;
    QTest::newRow("session refused") << QByteArray() << true;
}

// A log-in on the signed-in connection that fails (the server asks for the PIN, refuses the
// PIN or the session) leaves the connection not signed in: the chat window's box stays locked,
// and a text written meanwhile stays at Sending. A later successful log-in sends it, once. A
// refused session ends the account (its database closes): the text was written while the
// log-in was on its way, and waits in the account's database for its next log-in.
void TestAuthorization::failedLogInKeepsWhatIsTyped()
{
    QFETCH(QByteArray, pin);
    QFETCH(bool, sessionRefused);
    QVERIFY(bed->signUp(login, password));
    QVERIFY(manager().isSignedIn());
    // The sign-up's contact list is in: it would mark a chat it does not list removed.
    drainReplies();
    const quint32 userId = account(login).userId;
    const quint32 ownChat = bed->createServerChat({userId});
    const QSharedPointer<Chat> chat(new Chat);
    chat->setId(ownChat);
    chat->setStatus(Chat::Active);
    NetworkManagerProbe::addKnownChat(manager(), chat);

    if (sessionRefused)
        fixture.store()->saveSessionPass(QByteArray::fromHex(otherKey.toLatin1()));
    else
        changeAccount(login, [](AccountRegistry::Account &a) { a.pin = QStringLiteral("1234"); });
    QSignalSpy drawn(chat.data(), &Chat::messageReceived);
    const auto typeText = [&] {
        QVERIFY(chat->sendTextAsync("typed while not signed in"));
        QCOMPARE(drawn.size(), 1);
    };
    seen.clear();
    manager().sendPinCode(ProtocolTestBed::heapCopy(pin), pin.size());
    if (sessionRefused)
        typeText();
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("loginComplete 0"), 10000);
    QVERIFY(!manager().isSignedIn());
    if (!sessionRefused)
        typeText();
    QCOMPARE(drawn.size(), 1);
    const QSharedPointer<Message> typed = drawn.first().first().value<QSharedPointer<Message>>();
    drainReplies();
    QCOMPARE(bed->server().log().requests("send_message").size(), 0);
    QCOMPARE(int(typed->getStatus()), int(Message::Sending));

    if (sessionRefused)
        manager().signIn(login, ProtocolTestBed::heapCopy(password), size_t(password.size()));
    else
        manager().sendPinCode(ProtocolTestBed::heapCopy("1234"), 4);
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("loginComplete 1"), 60000);
    QVERIFY(manager().isSignedIn());
    const QString sent = QStringLiteral("SELECT server_msg_id FROM messages WHERE id = %1").arg(typed->getUniqueId());
    QTRY_VERIFY_WITH_TIMEOUT(StoreFixture::scalar(sent).toLongLong() > 0, 10000);
    drainReplies();
    QCOMPARE(bed->server().log().requests("send_message").size(), 1);
    QList<quint64> held;
    bed->server().runInServerThread([&] { held = bed->server().state().part<HistoryStore>().messageIds(ownChat); });
    QCOMPARE(held.size(), 1);
}

// The stored session has resumed when the login page's sign-in goes: until it completes the
// device's key is let go, and nothing the chat brings meanwhile can be read then: a message a
// contact sends, and the answers to the resume's fetches of a missed message and of an edit.
// Nothing is lost: the messages' ids stay gaps that the window's first page fills, and the
// sign-in's contact list asks for the edit again.
void TestAuthorization::pushedWhileSigningInIsKept()
{
    QVERIFY(bed->signUp(login, password));
    const quint32 userId = account(login).userId;
    ScriptedPeer peer(userId + 1, 21);
    quint32 peerId = 0;
    bed->server().runInServerThread([&] {
        ServerState &state = bed->server().state();
        peerId = quint32(state.nextId("user"));
        state.part<AccountRegistry>().create(peerId, "peer", "peer passkey").signingKey = peer.signingKey();
    });
    QCOMPARE(peerId, peer.userId());
    const quint32 chatId = bed->createServerChat({peerId, userId});
    QVERIFY(chatId != 0);
    QVERIFY(!User::getMyPublicKey().isEmpty());
    peer.setRecipientKey(User::getMyPublicKey().toUtf8());

    // Before the restart: a message held here; then, on the server, an edit of it and a
    // message this device has not seen.
    const quint64 first = peer.store(bed->server(), chatId, "first");
    delete fixture.store()->createNewMessage(chatId, "first", 1700000000000, Message::Sent, first, 0, 0.0f, peerId);
    const QByteArray edited = "first, edited while away";
    quint64 editId = 0;
    bed->server().runInServerThread([&] {
        ServerState &state = bed->server().state();
        editId = state.part<MessageEventLog>().edit(state, chatId, first,
                                                    peer.message(chatId, first, edited).value("text").toString(),
                                                    {{0, QString::fromLatin1(peer.wrap().toBase64())}});
    });
    QVERIFY(editId != 0);
    const QByteArray missed = "sent while this device was away";
    const quint64 missedId = peer.store(bed->server(), chatId, missed);
    restart();
    HeldUntilSignIn fetches(bed->server(), {"get_history", "get_message_events"}, HeldUntilSignIn::Answer::BeforeSignIn);
    fetches.arm();
    // The main window holds the listed chats; the manager only knows them weakly.
    QList<QSharedPointer<Chat>> held;
    connect(&manager(), &NetworkManager::contatListRecived, this,
            [&held](const QList<QSharedPointer<Chat>> &chats) { held = chats; });
    QVERIFY(bed->connectManager());
    QTRY_COMPARE_WITH_TIMEOUT(seen.count("loginComplete 1"), 1, 60000);
    QTRY_VERIFY(NetworkManagerProbe::chat(manager(), chatId));
    // The resume's fetches wait for the sign-in, and are answered with it on its way.
    QTRY_COMPARE_WITH_TIMEOUT(fetches.held(), 2, 10000);

    // The next message comes as the sign-in completes, before its contact list: stored live,
    // it would hide the earlier ones from the log-in's check for new messages.
    const QByteArray later = "sent as the sign-in completed";
    quint64 laterId = 0;
    connect(&manager(), &NetworkManager::loginComplete, this, [&](bool ok) {
        if (!ok || laterId != 0)
            return;
        laterId = peer.store(bed->server(), chatId, later);
        NetworkManagerProbe::dispatch(manager(), peer.message(chatId, laterId, later));
    });
    manager().signIn(login, ProtocolTestBed::heapCopy(password), size_t(password.size()));
    const QByteArray text = "sent while the sign-in was on its way";
    const quint64 id = peer.store(bed->server(), chatId, text);
    NetworkManagerProbe::dispatch(manager(), peer.message(chatId, id, text));
    QTRY_COMPARE_WITH_TIMEOUT(seen.count("loginComplete 1"), 2, 60000);
    drainReplies();
    QVERIFY(fetches.answered());
    QCOMPARE(StoredHistory::of(chatId).value(laterId), later);
    QTRY_COMPARE_WITH_TIMEOUT(StoredHistory::of(chatId).value(first), edited, 10000);

    // The window's first page, from the chat's newest message.
    const QSharedPointer<Chat> chat = NetworkManagerProbe::chat(manager(), chatId);
    QVERIFY(chat);
    HistoryRequest page;
    page.type = HistoryRequest::Page;
    page.relativeTo = chat->getNewestServerId();
    page.amount = 150;
    page.above = true;
    page.newerFirst = true;
    chat->addHistoryRequest(page);
    QTRY_COMPARE_WITH_TIMEOUT(StoredHistory::of(chatId).value(id), text, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(StoredHistory::of(chatId).value(missedId), missed, 10000);
}

QTEST_GUILESS_MAIN(TestAuthorization)

// A damaged database stops the sign-in untouched; going on sets it aside and completes the
// sign-in with an empty one, the password still held for the account key.
void TestAuthorization::damagedDatabaseAsksBeforeStartingEmpty()
{
    QVERIFY(bed->signUp(login, password));
    const QString dir = StoreFixture::databaseDir() + '/';
    const QStringList databases = QDir(dir).entryList({"*.sqlite"}, QDir::Files);
    QCOMPARE(databases.size(), 1);
    const QString path = dir + databases.first();
    restart();
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/session");
    const QByteArray damaged = TestSupport::readFile(path).left(3 * 1024 + 10);
    QVERIFY(TestSupport::writeFile(path, damaged));

    const QString text = QStringLiteral("The local database of this account is damaged and cannot be read.");
    QSignalSpy damagedSpy(&manager(), &NetworkManager::databaseDamaged);
    QVERIFY(bed->connectManager());
    manager().signIn(login, ProtocolTestBed::heapCopy(password), size_t(password.size()));
    QTRY_COMPARE_WITH_TIMEOUT(damagedSpy.size(), 1, 60000);
    QCOMPARE(damagedSpy.first().first().toString(), text);
    QVERIFY(seen.contains("answer fail " + text));
    QVERIFY(!seen.contains("loginComplete 1"));
    QCOMPARE(TestSupport::readFile(path), damaged);

    manager().startWithEmptyDatabase();
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("loginComplete 1"), 60000);
    const QStringList aside = QDir(dir).entryList({"*(damaged - *).sqlite"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(TestSupport::readFile(dir + aside.first()), damaged);
    QCOMPARE(User::getMyPublicEddsaKey(), signingKey);
    // A new device key for the new database.
    QCOMPARE(bed->server().log().requests("update_keys").size(), 2);
    EVP_PKEY *stored = fixture.store()->getKeys();
    QVERIFY(stored);
    EVP_PKEY_free(stored);
}

#include "tst_authorization.moc"
