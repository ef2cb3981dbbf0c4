/*
 * Checks the user object and the static data of the own account. For a user this covers the order
 * in which a name is chosen, which setters emit signals, going offline when the connection drops,
 * and the key shared between two users. The own account lives in static state that outlasts a
 * single test, so cleanup resets it after each one. A user's custom name comes from its main chat,
 * which it does not keep alive.
 */
#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/User.h"
#include "core/Utils.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QtTest>

class TestUser : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void nameFallbacks_data();
    void nameFallbacks();
    void deadChatFallsBack();
    void signalCounts();
    void goesOfflineOnDisconnect();
    void sharedKey();
    void ownAccount();
};

namespace {
QSharedPointer<User> makeUser(uint id)
{
    QSharedPointer<User> user(new User, Utils::deleteLaterDeleter);
    user->setId(id);
    return user;
}

// Two sample keys of 64 hex digits. Their first bytes are complements, 00 and ff, 11 and ee, which
// makes the start of the combined key easy to predict.
const QString keyA = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
const QString keyB = QStringLiteral("ffeeddccbbaa99887766554433221100f0e1d2c3b4a5968778695a4b3c2d1e0f");
} // namespace

void TestUser::cleanup()
{
    User::clearMyUser();
    User::setMyPublicEddsaKey(QString());
}

void TestUser::nameFallbacks_data()
{
    QTest::addColumn<QString>("customName");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("name");

    // Each row empties one more source, from the chat's custom name down to the id, which is 7 for
    // the user made in the test.
    QTest::newRow("custom name wins") << "Boss" << "nick" << "login" << "Boss";
    QTest::newRow("nickname") << "" << "nick" << "login" << "nick";
    QTest::newRow("login") << "" << "" << "login" << "login";
    QTest::newRow("id") << "" << "" << "" << "User 7";
}

void TestUser::nameFallbacks()
{
    QFETCH(QString, customName);
    QFETCH(QString, nickname);
    QFETCH(QString, login);
    QFETCH(QString, name);

    const QSharedPointer<User> user = makeUser(7);
    QSharedPointer<Chat> chat(new Chat, Utils::deleteLaterDeleter);
    chat->setCustomName(customName);
    user->setMainChat(chat);
    user->setNickname(nickname);
    user->setlogin(login);
    QCOMPARE(user->getName(), name);
    // Unlike getName(), this returns the chat's custom name alone, with no fallback.
    QCOMPARE(user->getCustomName(), customName);
}

void TestUser::deadChatFallsBack()
{
    const QSharedPointer<User> user = makeUser(3);
    user->setNickname(QStringLiteral("nick"));
    QSharedPointer<Chat> chat(new Chat, Utils::deleteLaterDeleter);
    chat->setCustomName(QStringLiteral("Boss"));
    user->setMainChat(chat);
    QCOMPARE(user->getName(), QStringLiteral("Boss"));

    // Drops the only strong reference the test holds. The user must notice that the chat is gone
    // and not go on using its name.
    chat.reset();
    QCOMPARE(user->getName(), QStringLiteral("nick"));
    QCOMPARE(user->getCustomName(), QString());
}

void TestUser::signalCounts()
{
    const QSharedPointer<User> user = makeUser(1);
    QSignalSpy data(user.data(), &User::dataChanged);
    QSignalSpy keys(user.data(), &User::keysChanged);

    // A new user is already offline, so nothing changes and no signal is sent.
    user->setOffline();
    QCOMPARE(data.count(), 0);
    user->setActivity(true);
    user->setActivity(true);
    QCOMPARE(data.count(), 1);
    user->setOffline();
    QCOMPARE(data.count(), 2);
    QVERIFY(!user->getActivity());
    user->setNickname(QStringLiteral("n"));
    user->setNickname(QStringLiteral("n"));
    user->setTrusted(true);
    user->setTrusted(true);
    // Two signals so far, plus one for the nickname and one for the trusted flag; setting the same
    // value again adds none.
    QCOMPARE(data.count(), 4);
    user->setlogin(QStringLiteral("login"));
    user->setAllowAutoloadImageFromUrl(false);
    // The login and the autoload setting change without a signal.
    QCOMPARE(data.count(), 4);

    user->addKey(5, QStringLiteral("pem"));
    user->addKey(5, QStringLiteral("pem"));
    // addKey() signals every time, even when the same key is added again.
    QCOMPARE(keys.count(), 2);
    user->removeKey(5);
    user->removeKey(6);
    user->setKeys({{1, QStringLiteral("a")}, {2, QStringLiteral("b")}});
    // Removing a key, known or unknown, and replacing the whole set send no signal, so the count
    // stays at 2.
    QCOMPARE(keys.count(), 2);
    QCOMPARE(user->getKeys().size(), 2);
}

void TestUser::goesOfflineOnDisconnect()
{
    const QSharedPointer<User> user = makeUser(1);
    user->setActivity(true);
    // The signal is emitted by hand, so no connection is needed; the user reacts because it
    // listens to the network manager itself.
    emit NetworkManager::instance()->disconnected();
    QVERIFY(user->getActivity()); // queued
    // Runs the event loop, which delivers the queued call.
    QTRY_VERIFY_WITH_TIMEOUT(!user->getActivity(), 5000);
}

void TestUser::sharedKey()
{
    User::setMyPublicEddsaKey(keyA);
    const QSharedPointer<User> peer = makeUser(2);
    QCOMPARE(peer->getSharedKey(), QString()); // no signing key yet
    peer->setSigningKey(keyB);
    const QString mine = peer->getSharedKey();
    QCOMPARE(mine.size(), 64);
    QCOMPARE(mine, mine.toLower());
    // The expected values fit a bytewise XOR of both keys: 00 with ff and 11 with ee each give ff.
    // XOR is symmetric, so both sides arrive at the same key.
    QCOMPARE(mine.left(4), QStringLiteral("ffff"));

    // The other side computes it with the roles swapped.
    User::setMyPublicEddsaKey(keyB);
    const QSharedPointer<User> me = makeUser(1);
    me->setSigningKey(keyA);
    QCOMPARE(me->getSharedKey(), mine);

    // A changed signing key is reflected; an equal one keeps the cache.
    me->setSigningKey(keyB);
    // Own key and signing key are now both keyB, and equal bytes cancel out: ff with ff gives 00.
    QCOMPARE(me->getSharedKey(), QString(64, QLatin1Char('0')));
    User::setMyPublicEddsaKey(QString());
    // Changing the own key afterwards leaves the shared key that was already computed as it is.
    QCOMPARE(me->getSharedKey(), QString(64, QLatin1Char('0')));
}

void TestUser::ownAccount()
{
    User::setMylogin(QStringLiteral("login"));
    QCOMPARE(User::getMyName(), QStringLiteral("login"));
    User::setMyNickname(QStringLiteral("nick"));
    QCOMPARE(User::getMyName(), QStringLiteral("nick"));

    User::setMyDeltaTime(-1500);
    QCOMPARE(User::getMyDeltaTime(), qint64(-1500));

    const QString pem = QStringLiteral("-----BEGIN RSA PUBLIC KEY-----\nabc\n-----END RSA PUBLIC KEY-----\n");
    User::setMyPublicKey(pem);
    // The hash is SHA-1 over the whole PEM text, header lines and newlines included, as lowercase
    // hex.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(pem.toUtf8(), QCryptographicHash::Sha1).toHex());
    QCOMPARE(User::getMyPulicKeyHash(), hash);

    // Values that differ from the defaults, so the checks below can tell a cleared field from a
    // kept one.
    User::setMyId(42);
    User::setMyDeviceId(3);
    User::setMyChatId(9);
    User::setPinSet(true);
    User::setMyPublicKeySign(QStringLiteral("sig"));
    User::addMyKey(4, QStringLiteral("k"));
    // Clears only part of the account. Id, device id, time difference, names, public key and the
    // PIN flag go back to their defaults.
    User::clearMyUser();
    QCOMPARE(User::getMyId(), 0u);
    QCOMPARE(User::getMyDeviceId(), 0u);
    QCOMPARE(User::getMyDeltaTime(), qint64(0));
    QCOMPARE(User::getMyName(), QString());
    QCOMPARE(User::getMyPublicKey(), QString());
    QVERIFY(!User::getPinSet());
    // These outlive the call: the hash, although its public key is gone, the chat id, the key
    // signature and the stored keys. Code that switches accounts can't count on clearMyUser() to
    // drop them.
    QCOMPARE(User::getMyPulicKeyHash(), hash);
    QCOMPARE(User::getMyChatId(), 9u);
    QCOMPARE(User::getMyPublicKeySign(), QStringLiteral("sig"));
    QCOMPARE(User::getMyKeys().value(4), QStringLiteral("k"));
}

QTEST_GUILESS_MAIN(TestUser)
#include "tst_user.moc"
