#include "client/Chat.h"
#include "core/Message.h"
#include "client/Tester.h"
#include "core/User.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/StoreThread.h"
#include "tests/testsupport/ThreadHold.h"

#include <QThread>

#include <QTimer>
#include <QtTest>

// A chat whose sends are recorded instead of encrypted and sent.
class FloodedChat : public Chat
{
    Q_OBJECT
public:
    explicit FloodedChat(uint id)
    {
        setId(id);
        setStatus(Chat::Active);
    }
    QList<QSharedPointer<Message>> sent;

public slots:
    void sendMessage(QSharedPointer<Message> m) { sent << m; }
};

class TestTester : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void disabledDoesNothing();
    void intervalHasAFloor_data();
    void intervalHasAFloor();
    void emptyListOnlyCounts();
    void restartFloodsOnlyTheNewChats();
    void aTickWaitsForItsMessages();

private:
    StoreFixture fixture;
};

void TestTester::init()
{
    QVERIFY(fixture.open());
    User::setMyId(5);
    Tester::init(true);
}

void TestTester::cleanup()
{
    Tester::init(false);
    fixture.reset();
    User::clearMyUser();
}

void TestTester::disabledDoesNothing()
{
    Tester::init(false);
    QVERIFY(!Tester::getEnabled());
    QSharedPointer<FloodedChat> chat(new FloodedChat(1));
    Tester tester;
    tester.start({chat}, 100);
    QVERIFY(!tester.findChild<QTimer *>()->isActive());
    QTest::qWait(250);
    QCOMPARE(tester.getTicks(), 0);
    QCOMPARE(chat->sent.size(), 0);
}

void TestTester::intervalHasAFloor_data()
{
    QTest::addColumn<qlonglong>("asked");
    QTest::addColumn<int>("interval");
    QTest::newRow("below") << 50ll << 100;
    QTest::newRow("zero") << 0ll << 100;
    QTest::newRow("menu entry") << 200ll << 200;
}

void TestTester::intervalHasAFloor()
{
    QFETCH(qlonglong, asked);
    QFETCH(int, interval);
    Tester tester;
    tester.start({}, asked);
    const QTimer *timer = tester.findChild<QTimer *>();
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), interval);
}

void TestTester::emptyListOnlyCounts()
{
    Tester tester;
    tester.start({}, 100);
    QTRY_VERIFY(tester.getTicks() >= 2);
    tester.stop();
    const int ticks = tester.getTicks();
    QTest::qWait(250);
    QCOMPARE(tester.getTicks(), ticks);
    // The second tick slot is callable by name and neither ticks nor sends.
    QVERIFY(QMetaObject::invokeMethod(&tester, "onT1_2"));
    QCOMPARE(tester.getTicks(), ticks);
}

void TestTester::restartFloodsOnlyTheNewChats()
{
    QSharedPointer<FloodedChat> first(new FloodedChat(1));
    QSharedPointer<FloodedChat> second(new FloodedChat(2));
    QSharedPointer<FloodedChat> third(new FloodedChat(3));
    Tester tester;
    tester.start({first}, 100);
    QTRY_VERIFY(first->sent.size() >= 2);
    const QSharedPointer<Message> flood = first->sent.first();
    QCOMPARE(flood->getText().size(), 65535);
    QVERIFY(flood->IsFromMe());
    QVERIFY(flood->getText() != first->sent.at(1)->getText());

    tester.stop();
    // One send a tick; they are queued, so the last tick's arrive after it.
    QTRY_COMPARE(first->sent.size(), tester.getTicks());
    const int firstSent = first->sent.size();
    tester.start({second, third}, 100);
    QCOMPARE(tester.getTicks(), 0);
    QTRY_VERIFY(tester.getTicks() >= 2);
    tester.stop();
    QTRY_COMPARE(second->sent.size(), tester.getTicks());
    QTRY_COMPARE(third->sent.size(), tester.getTicks());
    QCOMPARE(first->sent.size(), firstSent);
}

// A tick's send returns only once the chat's thread has made the message, and hands it back:
// a flood never runs ahead of the worker. A chat that is not active makes nothing, and one whose
// thread has ended is not waited for.
void TestTester::aTickWaitsForItsMessages()
{
    fixture.reset();
    StoreThread storeThread;
    QVERIFY(storeThread.opened);
    QSharedPointer<FloodedChat> chat(new FloodedChat(1));
    chat->moveToThread(&storeThread.thread);

    QSharedPointer<Message> made = chat->sendTextAsyncTest("flood");
    QVERIFY(made);
    QCOMPARE(made->getText(), QByteArray("flood"));
    QCOMPARE(made->getStatus(), Message::Sending);
    QVERIFY(made->IsFromMe());
    made.reset();
    {
        ThreadHold busy(chat.data(), 300);
        Tester tester;
        tester.start({chat}, 100000);
        tester.onT1();
        QVERIFY(busy.heldToTheEnd());
        tester.stop();
    }

    chat->setStatus(Chat::Removed);
    QVERIFY(!chat->sendTextAsyncTest("not now"));
    // The chat and its messages leave the worker's thread before it ends.
    QThread *home = QThread::currentThread();
    storeThread.run([&] {
        chat->sent.clear();
        chat->moveToThread(home);
    });
    storeThread.run([] {});

    QThread ended;
    ended.start();
    QSharedPointer<FloodedChat> orphan(new FloodedChat(2));
    orphan->moveToThread(&ended);
    ended.quit();
    QVERIFY(ended.wait(10000));
    QVERIFY(!orphan->sendTextAsyncTest("late"));
}

QTEST_MAIN(TestTester)
#include "tst_tester.moc"
