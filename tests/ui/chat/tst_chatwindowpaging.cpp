#include "PeerChatWorld.h"
#include "QuietClientServices.h"
#include "client/Chat.h"
#include "client/HistoryRequest.h"
#include "ui/platform/NativeProxyObject.h"
#include "store/SQLiteManager.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindow.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebFrame>

#include <algorithm>


namespace {

constexpr quint32 chatId = PeerChatWorld::chatId;
constexpr int messageCount = 400;

QVariant js(ChatWindow *window, const QString &script)
{
    return window->findChild<ChatWebWidget *>()->page()->mainFrame()->evaluateJavaScript(script);
}

// The message texts the page shows, top to bottom.
QStringList shownTexts(ChatWindow *window)
{
    return js(window, "Array.prototype.map.call(document.querySelectorAll('.message .text'),"
                      " function(e) { return e.textContent; }).join('\\n')")
        .toString()
        .split('\n', Qt::SkipEmptyParts);
}

QStringList texts(int first, int last)
{
    QStringList out;
    for (int i = first; i <= last; ++i)
        out << QStringLiteral("m%1").arg(i);
    return out;
}

// The store holds m1..mCOUNT, written yesterday, when they go into a history file; then the
// rows that dropped names (a condition on server_msg_id) are deleted. The file, or empty when a
// step failed.
QString exportThenDrop(PeerChatWorld &world, const QTemporaryDir &dir, int count, const QString &dropped)
{
    SQLiteManager *store = world.fixture.store();
    // Yesterday: a text sent now starts a day of its own.
    const qint64 start = QDateTime(QDate::currentDate().addDays(-1), QTime(12, 0)).toMSecsSinceEpoch();
    for (int i = 1; i <= count; ++i)
        delete store->createNewMessage(chatId, "m" + QByteArray::number(i), start + i * 1000, Message::Read,
                                       quint64(i), 0, 0.0f, PeerChatWorld::peerId);
    world.chat->setNewestServerId(quint64(count));
    const QString file = dir.filePath("history.sqlite");
    QSignalSpy exported(store, &SQLiteManager::exportFinished);
    store->exportHistory(file, QStringLiteral("passphrase"));
    if (exported.value(0).value(0).toInt() != count
        || !StoreFixture::run(QStringLiteral("DELETE FROM messages WHERE ") + dropped))
        return QString();
    return file;
}

// The messaging client for real, noting how many messages each history request of a window asks for.
class CountingServices : public QuietClientServices
{
public:
    void requestHistory(const QSharedPointer<Chat> &chat, const HistoryRequest &request) override
    {
        asked << request.amount;
        QuietClientServices::requestHistory(chat, request);
    }

    QList<uint> asked;
};

} // namespace

// A chat window over the messaging client and the stand-in server: the peer's history comes
// page by page as the user scrolls up.
class TestChatWindowPaging : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void scrollingUpLoadsTheWholeHistory();
    void importShowsInPlace_data();
    void importShowsInPlace();
    void missedWhileFullShowInPlace_data();
    void missedWhileFullShowInPlace();
    void importReadsAPageWhateverIsShown_data();
    void importReadsAPageWhateverIsShown();
};

void TestChatWindowPaging::initTestCase()
{
    QVERIFY(!TestSupport::rsaKeyPair().publicPem.isEmpty());
    NativeProxyObject::overrideDarkMode(false);
}

void TestChatWindowPaging::scrollingUpLoadsTheWholeHistory()
{
    PeerChatWorld world;
    QVERIFY(world.open());
    const QSharedPointer<Chat> &chat = world.chat;

    quint64 newest = 0;
    for (int i = 1; i <= messageCount; ++i)
        newest = world.peer.store(world.bed.server(), chatId, "m" + QByteArray::number(i), 0, QStringLiteral("read"));
    // Nothing of it is downloaded yet.
    world.fixture.store()->addGaps(chatId, 1, qint64(newest));
    chat->setNewestServerId(newest);

    QuietClientServices services;
    {
        ChatWindow window(chat);
        window.resize(400, 600);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(js(&window, "typeof appendMessages === 'function'").toBool(), 10000);
        window.reconnect();
        // The newest page first.
        QTRY_VERIFY_WITH_TIMEOUT(!shownTexts(&window).isEmpty(), 20000);
        const QStringList first = shownTexts(&window);
        QCOMPARE(first.last(), QString("m%1").arg(messageCount));
        QCOMPARE(first, texts(messageCount - first.size() + 1, messageCount));

        int shown = first.size();
        for (int pages = 0; shown < messageCount && pages < 10; ++pages) {
            // The page has taken in its own scroll that keeps the view in place.
            QTRY_VERIFY(js(&window, "getScrollTop() > 0 && lastScrollPosition === getScrollTop()").toBool());
            js(&window, "window.scrollTo(0, 0)");
            QTRY_VERIFY_WITH_TIMEOUT(shownTexts(&window).size() > shown, 20000);
            shown = shownTexts(&window).size();
            // Each page lands above, in order, with no gap and nothing twice.
            QCOMPARE(shownTexts(&window), texts(messageCount - shown + 1, messageCount));
        }
        QCOMPARE(shown, messageCount);
        QVERIFY(!window.findChild<QObject *>(QStringLiteral("chatTextEdit"))->property("locked").toBool());
    }
}

void TestChatWindowPaging::importShowsInPlace_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("firstDropped");
    QTest::addColumn<int>("lastDropped");
    QTest::addColumn<int>("alsoDropped");
    QTest::addColumn<bool>("textOnItsWay");

    // The store holds m1..mCOUNT when the file is exported; the dropped ones are gone when the
    // window opens (its first page is the newest 50) and the file brings them back.
    QTest::newRow("among the shown ones") << 20 << 5 << 9 << 0 << true;
    QTest::newRow("older than the first page") << 80 << 1 << 20 << 0 << false;
    QTest::newRow("older ones and one among the shown") << 80 << 1 << 10 << 70 << false;
    QTest::newRow("older than the whole chat shown") << 30 << 1 << 10 << 0 << false;
}

void TestChatWindowPaging::importShowsInPlace()
{
    QFETCH(int, count);
    QFETCH(int, firstDropped);
    QFETCH(int, lastDropped);
    QFETCH(int, alsoDropped);
    QFETCH(bool, textOnItsWay);

    PeerChatWorld world;
    QVERIFY(world.open());
    SQLiteManager *store = world.fixture.store();
    QTemporaryDir dir;
    const QString file = exportThenDrop(world, dir, count,
                                        QStringLiteral("server_msg_id BETWEEN %1 AND %2 OR server_msg_id = %3")
                                            .arg(firstDropped)
                                            .arg(lastDropped)
                                            .arg(alsoDropped));
    QVERIFY(!file.isEmpty());
    QStringList kept;
    for (int i = 1; i <= count; ++i) {
        if ((i < firstDropped || i > lastDropped) && i != alsoDropped)
            kept << QStringLiteral("m%1").arg(i);
    }

    QuietClientServices services;
    ChatWindow window(world.chat);
    QVERIFY(PeerChatWorld::showWindow(window, QSize(400, 600)));
    QTRY_COMPARE_WITH_TIMEOUT(shownTexts(&window), kept.mid(std::max(0, int(kept.size()) - 50)), 20000);
    QStringList below;
    if (textOnItsWay) {
        // An own text on its way: the store's pages leave it out, the view keeps it at the bottom.
        const QSharedPointer<Message> sending(store->createNewMessage(chatId, "on its way",
                                                                      QDateTime::currentMSecsSinceEpoch(),
                                                                      Message::Sending, 0, 0, 0.0f,
                                                                      PeerChatWorld::myId));
        emit world.chat->messageReceived(sending);
        below << QStringLiteral("on its way");
        QTRY_COMPARE(shownTexts(&window).last(), below.last());
    }

    QSignalSpy imported(store, &SQLiteManager::importFinished);
    store->importHistory(file, QStringLiteral("passphrase"));
    QCOMPARE(imported.value(0).value(1).toInt(), count - int(kept.size()));
    // Each in its place, nothing twice, and the window goes on as before.
    QTRY_COMPARE_WITH_TIMEOUT(shownTexts(&window), texts(1, count) + below, 20000);
    QTRY_VERIFY(!window.isResyncPending());
    QVERIFY(!window.findChild<QObject *>(QStringLiteral("chatTextEdit"))->property("locked").toBool());
    // One date line a day, above the day's first message.
    const QString format = QStringLiteral("dd-MM-yyyy");
    QStringList days{QDate::currentDate().addDays(-1).toString(format)};
    if (textOnItsWay)
        days << QDate::currentDate().toString(format);
    QCOMPARE(js(&window, "Array.prototype.map.call(document.querySelectorAll('.date'),"
                         " function(e) { return e.textContent; }).join(' ')")
                 .toString(),
             days.join(' '));
}

void TestChatWindowPaging::missedWhileFullShowInPlace_data()
{
    QTest::addColumn<bool>("nextHere");
    // The first write that succeeds again: the chat's next message, or one of another chat
    // (the missed ones are then the newest of this chat).
    QTest::newRow("next message here") << true;
    QTest::newRow("a message elsewhere") << false;
}

void TestChatWindowPaging::missedWhileFullShowInPlace()
{
    QFETCH(bool, nextHere);
    PeerChatWorld world;
    QVERIFY(world.open());
    TestServer &server = world.bed.server();
    // The peer's message: in the server's history and pushed live. Long texts need new pages.
    const auto send = [&](int n) {
        const QByteArray text = "m" + QByteArray::number(n) + ' ' + QByteArray(6000, 'x');
        const quint64 id = world.peer.store(server, chatId, text);
        server.push(world.connection, world.peer.message(chatId, id, text));
        return id;
    };
    // Each message by the number its text starts with.
    const auto shownNumbers = [](ChatWindow *window) {
        QStringList numbers;
        for (const QString &text : shownTexts(window))
            numbers << text.section(QLatin1Char(' '), 0, 0);
        return numbers;
    };

    QuietClientServices services;
    ChatWindow window(world.chat);
    QVERIFY(PeerChatWorld::showWindow(window, QSize(400, 600)));
    for (int n = 1; n <= 3; ++n)
        send(n);
    QTRY_COMPARE_WITH_TIMEOUT(shownNumbers(&window), texts(1, 3), 20000);

    // The database may not grow: a full disk as SQLite meets it.
    QVERIFY(StoreFixture::run(QStringLiteral("PRAGMA max_page_count = %1")
                                  .arg(StoreFixture::scalar(QStringLiteral("PRAGMA page_count")).toLongLong())));
    quint64 last = 0;
    for (int n = 4; n <= 15; ++n)
        last = send(n);
    QTRY_COMPARE_WITH_TIMEOUT(world.chat->getNewestServerId(), last, 20000);
    const int stored = StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM messages")).toInt();
    QVERIFY2(stored < 15, "the disk never filled");

    // Space again: the next message is the first write that succeeds, and the window shows
    // what was missed in its place, without a reconnection.
    QVERIFY(StoreFixture::run(QStringLiteral("PRAGMA max_page_count = 1073741823")));
    if (nextHere)
        send(16);
    else
        delete world.fixture.store()->createNewMessage(chatId + 1, "elsewhere", 0, Message::Read, last + 1);
    const int count = nextHere ? 16 : 15;
    QTRY_COMPARE_WITH_TIMEOUT(shownNumbers(&window), texts(1, count), 20000);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM messages WHERE chat_id = %1").arg(chatId)).toInt(),
             count);
    QTRY_VERIFY(!window.isResyncPending());
    QVERIFY(!window.findChild<QObject *>(QStringLiteral("chatTextEdit"))->property("locked").toBool());
}

void TestChatWindowPaging::importReadsAPageWhateverIsShown_data()
{
    QTest::addColumn<int>("firstDropped");
    QTest::addColumn<int>("lastDropped");
    QTest::addColumn<int>("firstShownAfter");
    QTest::addColumn<int>("firstShownPagedUp");

    // 600 messages, of which the window shows the newest 500 when the file brings the dropped
    // ones back. Among the shown ones, the view is drawn again from the newest page, and paging
    // up brings them in their places; older ones come as the page above the view.
    QTest::newRow("among the shown ones") << 300 << 310 << 451 << 301;
    QTest::newRow("older than the shown ones") << 1 << 20 << 1 << 1;
}

void TestChatWindowPaging::importReadsAPageWhateverIsShown()
{
    QFETCH(int, firstDropped);
    QFETCH(int, lastDropped);
    QFETCH(int, firstShownAfter);
    QFETCH(int, firstShownPagedUp);
    constexpr int count = 600;
    constexpr int shownBefore = 500;
    constexpr int pageSize = 150;

    PeerChatWorld world;
    QVERIFY(world.open());
    QTemporaryDir dir;
    const QString file = exportThenDrop(
        world, dir, count, QStringLiteral("server_msg_id BETWEEN %1 AND %2").arg(firstDropped).arg(lastDropped));
    QVERIFY(!file.isEmpty());

    CountingServices services;
    ChatWindow window(world.chat);
    QVERIFY(PeerChatWorld::showWindow(window, QSize(400, 600)));
    QTRY_VERIFY_WITH_TIMEOUT(!shownTexts(&window).isEmpty(), 20000);
    const auto pageUp = [&window] {
        const int shown = shownTexts(&window).size();
        QTRY_VERIFY(js(&window, "getScrollTop() > 0 && lastScrollPosition === getScrollTop()").toBool());
        js(&window, "window.scrollTo(0, 0)");
        QTRY_VERIFY_WITH_TIMEOUT(shownTexts(&window).size() > shown, 20000);
    };
    while (shownTexts(&window).size() < shownBefore && !QTest::currentTestFailed())
        pageUp();
    const QStringList kept = texts(1, firstDropped - 1) + texts(lastDropped + 1, count);
    QCOMPARE(shownTexts(&window), kept.mid(kept.size() - shownBefore));

    services.asked.clear();
    world.fixture.store()->importHistory(file, QStringLiteral("passphrase"));
    // What the window asks of the store for the import: a page, not all it shows.
    QTRY_VERIFY_WITH_TIMEOUT(!services.asked.isEmpty(), 20000);
    QVERIFY2(services.asked.first() <= uint(pageSize),
             qPrintable(QStringLiteral("asked for %1 messages").arg(services.asked.first())));
    QTRY_COMPARE_WITH_TIMEOUT(shownTexts(&window), texts(firstShownAfter, count), 20000);
    QTRY_VERIFY(!window.isResyncPending());
    QCOMPARE(services.asked.size(), 1);

    if (firstShownPagedUp < firstShownAfter)
        pageUp();
    QCOMPARE(shownTexts(&window), texts(firstShownPagedUp, count));
}

ZELVO_WIDGET_TEST_MAIN(TestChatWindowPaging)
#include "tst_chatwindowpaging.moc"
