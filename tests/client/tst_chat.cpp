#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/User.h"
#include "core/Utils.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/ThreadHold.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

QSharedPointer<User> makeUser(uint id, const QString &nickname = QString(), bool trusted = false,
                              const QString &signingKey = QString())
{
    QSharedPointer<User> user(new User, Utils::deleteLaterDeleter);
    user->setId(id);
    user->setNickname(nickname);
    user->setTrusted(trusted);
    user->setSigningKey(signingKey);
    return user;
}

const QString someKey = QString(64, QLatin1Char('a'));

} // namespace

class TestChat : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void names_data();
    void names();
    void chatWithOneself();
    void trust_data();
    void trust();
    void unreadTotal();
    void participantsMoveToFormer();
    void muteSignalsOnlyChanges();
    void sendingNeverWaitsForTheChatsThread();
    void wrapsAloneAndPooledAgree();
};

void TestChat::init()
{
    User::setMyId(7);
    User::setMyNickname(QStringLiteral("me"));
    Chat::clearUnread();
}

void TestChat::cleanup()
{
    User::clearMyUser();
    Chat::clearUnread();
}

void TestChat::names_data()
{
    QTest::addColumn<uint>("id");
    QTest::addColumn<bool>("group");
    QTest::addColumn<QString>("customName");
    QTest::addColumn<QString>("chatName");
    QTest::addColumn<QStringList>("participants");
    QTest::addColumn<QString>("name");

    const QStringList two{QStringLiteral("bob"), QStringLiteral("ann")};
    QTest::newRow("custom name wins") << 3u << true << "mine" << "title" << two << "mine";
    QTest::newRow("chat name over participant") << 3u << false << "" << "title" << two << "title";
    QTest::newRow("participant with the lowest id") << 3u << false << "" << "" << two << "bob";
    QTest::newRow("group id 0") << 0u << true << "" << "" << two << "Group chat 0001";
    QTest::newRow("group id 9999") << 9999u << true << "" << "" << two << "Group chat 0001";
    QTest::newRow("group id 41") << 41u << true << "" << "" << two << "Group chat 0042";
    QTest::newRow("no participants: own name") << 3u << true << "" << "" << QStringList() << "me";
}

void TestChat::names()
{
    QFETCH(uint, id);
    QFETCH(bool, group);
    QFETCH(QString, customName);
    QFETCH(QString, chatName);
    QFETCH(QStringList, participants);
    QFETCH(QString, name);

    Chat chat;
    chat.setId(id);
    chat.setGroup(group);
    chat.setCustomName(customName);
    chat.setChatName(chatName);
    // Inserted with falling ids, so the lowest id is the last one added.
    for (int i = 0; i < participants.size(); ++i)
        chat.addParticipant(makeUser(uint(20 - i * 10), participants.at(participants.size() - 1 - i)));
    QCOMPARE(chat.getName(), name);
}

void TestChat::chatWithOneself()
{
    Chat chat(makeUser(User::getMyId(), QStringLiteral("also me")));
    QVERIFY(chat.getParticipants().isEmpty());
    QCOMPARE(chat.getName(), QStringLiteral("me"));
    QCOMPARE(chat.getUserId(), User::getMyId());
    QVERIFY(chat.trusted());
    QCOMPARE(chat.isActive(), NetworkManager::instance()->isConnected());

    Chat withPeer(makeUser(9, QStringLiteral("peer")));
    QCOMPARE(withPeer.getUserId(), 9u);
    QCOMPARE(withPeer.getName(), QStringLiteral("peer"));
}

void TestChat::trust_data()
{
    QTest::addColumn<QList<bool>>("trusted");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("result");

    QTest::newRow("untrusted without signing key") << QList<bool>{false} << QStringList{QString()} << true;
    QTest::newRow("untrusted with signing key") << QList<bool>{false} << QStringList{someKey} << false;
    QTest::newRow("all trusted") << QList<bool>{true, true} << QStringList{someKey, someKey} << true;
    QTest::newRow("one of two untrusted") << QList<bool>{true, false} << QStringList{someKey, someKey} << false;
}

void TestChat::trust()
{
    QFETCH(QList<bool>, trusted);
    QFETCH(QStringList, keys);
    QFETCH(bool, result);

    Chat chat;
    for (int i = 0; i < trusted.size(); ++i)
        chat.addParticipant(makeUser(uint(10 + i), QString(), trusted.at(i), keys.at(i)));
    QCOMPARE(chat.trusted(), result);
}

void TestChat::unreadTotal()
{
    auto first = std::make_unique<Chat>();
    Chat second;
    QSignalSpy updated(first.get(), &Chat::dataUpdated);
    QSignalSpy alert(first.get(), &Chat::clearReadAlert);

    first->setUnreadCound(3);
    second.setUnreadCound(2);
    QCOMPARE(Chat::getGlobalUnreadCount(), 5);
    // A new count replaces the old one instead of adding to it.
    first->setUnreadCound(4);
    QCOMPARE(Chat::getGlobalUnreadCount(), 6);
    first->setUnreadCound(0);
    QCOMPARE(Chat::getGlobalUnreadCount(), 2);
    QCOMPARE(updated.count(), 3);

    // A contact-list reload: the total starts at 0 and every chat's count enters it again,
    // unchanged counts included.
    first->setUnreadCound(3);
    Chat::clearUnread();
    first->setUnreadCound(3);
    QCOMPARE(Chat::getGlobalUnreadCount(), 3);
    second.setUnreadCound(0);
    QCOMPARE(Chat::getGlobalUnreadCount(), 3);
    first->clearUnreadMessages();
    QCOMPARE(Chat::getGlobalUnreadCount(), 0);
    QCOMPARE(first->getUnreadCound(), 0u);
    QCOMPARE(alert.count(), 1);

    // Counts from before a reset never take the total below 0 or away from other chats.
    second.setUnreadCound(2);
    first->setUnreadCound(5);
    Chat::clearUnread();
    second.setUnreadCound(2);
    first->clearUnreadMessages();
    first.reset();
    QCOMPARE(Chat::getGlobalUnreadCount(), 2);
    Chat third;
    third.setUnreadCound(1);
    QCOMPARE(Chat::getGlobalUnreadCount(), 3);
}

void TestChat::participantsMoveToFormer()
{
    Chat chat;
    chat.addParticipant(makeUser(10, QStringLiteral("ann")));
    chat.addParticipant(QSharedPointer<User>());
    QCOMPARE(chat.getParticipants().keys(), QList<uint>{10});

    QVERIFY(!chat.removeParticipant(11));
    QCOMPARE(chat.getParticipants().size(), 1);
    QVERIFY(chat.getFormerParticipants().isEmpty());

    QCOMPARE(chat.removeParticipant(10)->getId(), 10u);
    QVERIFY(chat.getParticipants().isEmpty());
    QCOMPARE(chat.getFormerParticipants().keys(), QList<uint>{10});
    QCOMPARE(chat.getParticipant(10)->getId(), 10u);
    QCOMPARE(chat.getUserName(10), QStringLiteral("ann"));
    QCOMPARE(chat.getUserName(12), QStringLiteral("User12"));
}

void TestChat::muteSignalsOnlyChanges()
{
    Chat chat;
    QSignalSpy updated(&chat, &Chat::dataUpdated);
    chat.setMute(false);
    QCOMPARE(updated.count(), 0);
    chat.setMute(true);
    chat.setMute(true);
    QCOMPARE(updated.count(), 1);
    QVERIFY(chat.isMute());
}

// The window's send never waits for the chat's thread, which may be deep in key work; a
// chat that is not active makes nothing and says so at once.
void TestChat::sendingNeverWaitsForTheChatsThread()
{
    QThread worker;
    worker.start();
    Chat chat;
    chat.moveToThread(&worker);
    chat.setStatus(Chat::Removed);
    QVERIFY(!chat.sendTextAsync("not now"));
    chat.setStatus(Chat::Active);
    {
        ThreadHold busy(&chat);
        QVERIFY(chat.sendTextAsync("hello"));
        QVERIFY(!busy.heldToTheEnd());
    }
    worker.quit();
    QVERIFY(worker.wait(10000));
}

// The key wrapped on this thread alone and with the pool's threads: every device with a
// usable key gets a wrap of the same key, a broken key is left out either way; a group of 20
// users with 2 devices each is wrapped alone, and no batch takes more than the pool has.
void TestChat::wrapsAloneAndPooledAgree()
{
    unsigned char key[Chat::keyLength];
    for (int i = 0; i < Chat::keyLength; ++i)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    QMap<quint32, QByteArray> pems;
    for (quint32 device = 1; device <= 9; ++device)
        pems.insert(device, TestSupport::rsaKeyPair().publicPem);
    pems.insert(5, QByteArrayLiteral("-----BEGIN RSA PUBLIC KEY-----\nbroken\n-----END RSA PUBLIC KEY-----\n"));
    const QList<quint32> usable{1, 2, 3, 4, 6, 7, 8, 9};
    for (const size_t helpers : {size_t(0), size_t(3)}) {
        const QMap<quint32, QString> wraps = Chat::wrapForDevices(key, pems, helpers);
        QCOMPARE(wraps.keys(), usable);
        for (const QString &wrap : wraps)
            QCOMPARE(TestSupport::rsaUnwrap(QByteArray::fromBase64(wrap.toLatin1())),
                     QByteArray(reinterpret_cast<const char *>(key), Chat::keyLength));
    }
    QCOMPARE(Chat::wrapHelpers(40, 7), size_t(0));
    QCOMPARE(Chat::wrapHelpers(100000, 7), size_t(6));
    QCOMPARE(Chat::wrapHelpers(100000, 1), size_t(0));
}

QTEST_GUILESS_MAIN(TestChat)
#include "tst_chat.moc"
