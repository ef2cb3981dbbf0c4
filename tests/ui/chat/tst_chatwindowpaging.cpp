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
#include <cstdlib>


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

// The page's top or bottom message text; empty while it shows none.
QString endText(ChatWindow *window, bool bottom)
{
    const QStringList shown = shownTexts(window);
    return shown.isEmpty() ? QString() : bottom ? shown.last() : shown.first();
}

// The number of a message text "mN".
int numberOf(const QString &text)
{
    return text.mid(1).toInt();
}

// The texts of the stored numbers from first to last, in order.
QStringList storedBetween(QList<int> stored, int first, int last)
{
    std::sort(stored.begin(), stored.end());
    QStringList out;
    for (const int n : qAsConst(stored)) {
        if (n >= first && n <= last)
            out << QStringLiteral("m%1").arg(n);
    }
    return out;
}

// The message at the top of the view and where its top lies against the view's top, in pixels.
QPair<QString, int> topPlace(ChatWindow *window)
{
    const QStringList parts = js(window, "(function() { var all = document.querySelectorAll('.message');"
                                         " for (var i = 0; i < all.length; ++i) { var top = all[i].getBoundingClientRect();"
                                         " if (top.bottom > 0) return all[i].querySelector('.text').textContent + ' '"
                                         " + Math.round(top.top); } return ''; })()")
                                  .toString()
                                  .split(' ');
    return parts.size() == 2 ? qMakePair(parts.first(), parts.last().toInt()) : qMakePair(QString(), 0);
}

bool samePlace(const QPair<QString, int> &a, const QPair<QString, int> &b)
{
    return a.first == b.first && std::abs(a.second - b.second) <= 1;
}

// The page has taken in its last scroll.
bool scrollSettled(ChatWindow *window)
{
    return js(window, "lastScrollPosition === getScrollTop()").toBool();
}

// Scrolls to the top, and waits for the page above.
void pageUp(ChatWindow *window)
{
    const int shown = shownTexts(window).size();
    QTRY_VERIFY_WITH_TIMEOUT(js(window, "getScrollTop() > 0").toBool() && scrollSettled(window), 20000);
    js(window, "window.scrollTo(0, 0)");
    QTRY_VERIFY_WITH_TIMEOUT(shownTexts(window).size() > shown, 20000);
}

// Scrolls to the end until the text shows at the bottom. A page that comes while the view is
// at the end scrolls it there and asks for the next one itself: what is shown is read once per
// round, or a page landing between two reads would leave the round waiting for one more.
void pageDownTo(ChatWindow *window, const QString &text)
{
    for (int pages = 0; pages < 10; ++pages) {
        const QStringList shown = shownTexts(window);
        if (!shown.isEmpty() && shown.last() == text)
            break;
        QTRY_VERIFY_WITH_TIMEOUT(scrollSettled(window), 20000);
        js(window, "window.scrollTo(0, getScrollHeight())");
        QTRY_VERIFY_WITH_TIMEOUT(shownTexts(window).size() > shown.size(), 20000);
    }
    QCOMPARE(endText(window, true), text);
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
    void storedStretchKeepsThePlace_data();
    void storedStretchKeepsThePlace();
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

    // 600 messages, of which the window shows the newest 500 when the file brings the dropped
    // ones back. Among the shown ones they go into their places, the view keeping the rest;
    // older ones come as the page above the view.
    QTest::newRow("among the shown ones") << 300 << 310 << 90;
    QTest::newRow("older than the shown ones") << 1 << 20 << 1;
}

void TestChatWindowPaging::importReadsAPageWhateverIsShown()
{
    QFETCH(int, firstDropped);
    QFETCH(int, lastDropped);
    QFETCH(int, firstShownAfter);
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
    while (shownTexts(&window).size() < shownBefore && !QTest::currentTestFailed())
        pageUp(&window);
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
}

void TestChatWindowPaging::storedStretchKeepsThePlace_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<bool>("search");
    QTest::addColumn<int>("topAt");
    QTest::addColumn<bool>("pageRead");
    QTest::addColumn<int>("shownFrom");
    QTest::addColumn<int>("shownTo");
    QTest::addColumn<bool>("liveDrawn");

    // The store holds m1..m400 but for the stretch from first to last, which it takes behind
    // the window's back (after a full disk) while the window shows topAt at the top of its view
    // (0: the view stays at its end); a search shows m201 and what lies around it. Then the
    // view shows the stored messages from shownFrom (0: where it began, or above) to shownTo
    // (0: where it ended), and a live message shows at once or waits for paging down.
    QTest::newRow("scrolled up, among the shown, above the top")
        << 300 << 310 << false << 330 << true << 0 << 0 << true;
    QTest::newRow("scrolled up, among the shown, below the top")
        << 300 << 310 << false << 280 << true << 0 << 0 << true;
    QTest::newRow("scrolled up, newer than the shown") << 401 << 420 << false << 300 << false << 0 << 0 << false;
    // More than a page: the view keeps the side the user reads, paging brings the rest.
    QTest::newRow("scrolled up, longer than a page, above the top")
        << 100 << 300 << false << 320 << true << 151 << 0 << true;
    QTest::newRow("scrolled up, longer than a page, below the top")
        << 200 << 390 << false << 150 << true << 0 << 199 << false;
    QTest::newRow("search, among the shown") << 150 << 160 << true << 230 << true << 0 << 0 << false;
    QTest::newRow("search, newer than the shown") << 320 << 330 << true << 230 << false << 0 << 0 << false;
    QTest::newRow("live end, newer than the shown") << 401 << 420 << false << 0 << true << 0 << 420 << true;
    QTest::newRow("live end, among the shown") << 380 << 390 << false << 0 << true << 0 << 0 << true;
}

void TestChatWindowPaging::storedStretchKeepsThePlace()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(bool, search);
    QFETCH(int, topAt);
    QFETCH(bool, pageRead);
    QFETCH(int, shownFrom);
    QFETCH(int, shownTo);
    QFETCH(bool, liveDrawn);
    constexpr int count = 400;
    constexpr int liveOne = 421;

    PeerChatWorld world;
    QVERIFY(world.open());
    SQLiteManager *store = world.fixture.store();
    const qint64 start = QDateTime(QDate::currentDate().addDays(-1), QTime(12, 0)).toMSecsSinceEpoch();
    QList<int> stored;
    const auto storeText = [&](int n) {
        stored << n;
        return QSharedPointer<Message>(store->createNewMessage(chatId, "m" + QByteArray::number(n), start + n * 1000,
                                                               Message::Read, quint64(n), 0, 0.0f,
                                                               PeerChatWorld::peerId));
    };
    for (int n = 1; n <= count; ++n) {
        if (n < first || n > last)
            storeText(n);
    }
    world.chat->setNewestServerId(count);

    CountingServices services;
    ChatWindow window(world.chat);
    QVERIFY(PeerChatWorld::showWindow(window, QSize(400, 600)));
    QTRY_VERIFY_WITH_TIMEOUT(!shownTexts(&window).isEmpty(), 20000);
    if (search) {
        // The chat's answer to a search: the hit m201 and the messages after it, newest first;
        // the window asks for the page above it.
        const QList<QSharedPointer<Message>> hit = store->getHistory(chatId, 301, true, 100);
        window.onSearchFinished(hit.last()->getServerId(), hit);
        QTRY_VERIFY_WITH_TIMEOUT(window.isSearchMode() && shownTexts(&window).size() > hit.size(), 20000);
    }
    while (topAt != 0 && numberOf(endText(&window, false)) > topAt - 100 && !QTest::currentTestFailed())
        pageUp(&window);
    if (topAt != 0) {
        QTRY_VERIFY_WITH_TIMEOUT(scrollSettled(&window), 20000);
        QVERIFY(js(&window, QStringLiteral("(function() { var texts = document.querySelectorAll('.message .text');"
                                           " for (var i = 0; i < texts.length; ++i) { if (texts[i].textContent === 'm%1') {"
                                           " window.scrollTo(0, getScrollTop() + texts[i].parentNode.getBoundingClientRect().top + 7);"
                                           " return true; } } return false; })()")
                                .arg(topAt))
                    .toBool());
        QTRY_VERIFY_WITH_TIMEOUT(scrollSettled(&window) && topPlace(&window).first == QStringLiteral("m%1").arg(topAt),
                                 20000);
    }
    if (QTest::currentTestFailed())
        return;
    const QPair<QString, int> place = topPlace(&window);
    const QStringList before = shownTexts(&window);
    QCOMPARE(window.isSearchMode(), search);
    // The stretch lies where the row says: among the shown ones or newer than all.
    QVERIFY(numberOf(before.first()) < first);
    QCOMPARE(numberOf(before.last()) < first, last > count || !pageRead);

    // Stored now, as a refetch stores what a full disk kept out.
    services.asked.clear();
    for (int n = first; n <= last; ++n)
        storeText(n);
    world.chat->setNewestServerId(quint64(std::max(last, count)));
    emit world.chat->missedMessagesStored(quint64(first), quint64(last));
    QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);

    if (pageRead) {
        // One page, however much the view shows.
        QTRY_COMPARE_WITH_TIMEOUT(services.asked.size(), 1, 20000);
        QVERIFY(services.asked.first() <= 150u);
        const QString bottom = QStringLiteral("m%1").arg(shownTo != 0 ? shownTo : numberOf(before.last()));
        QTRY_VERIFY_WITH_TIMEOUT(endText(&window, true) == bottom
                                     && (shownTo != 0 || shownTexts(&window).contains(QStringLiteral("m%1").arg(last))),
                                 20000);
        // In their places, with no hole and nothing twice.
        const QStringList shown = shownTexts(&window);
        QCOMPARE(shown, storedBetween(stored, numberOf(shown.first()), numberOf(shown.last())));
        if (shownFrom != 0)
            QCOMPARE(shown.first(), QStringLiteral("m%1").arg(shownFrom));
        else
            QVERIFY(numberOf(shown.first()) <= numberOf(before.first()));
    } else {
        // Nothing on screen changes, and nothing is read yet.
        QCOMPARE(shownTexts(&window), before);
        QVERIFY(services.asked.isEmpty());
    }
    // The message at the top of the view stays where it stood; a view at the end stays there.
    if (topAt != 0)
        QTRY_VERIFY2_WITH_TIMEOUT(samePlace(topPlace(&window), place),
                                  qPrintable(QStringLiteral("%1 %2").arg(topPlace(&window).first).arg(topPlace(&window).second)),
                                  20000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(js(&window, "getScrollTop() + getClientHeight() >= getScrollHeight()").toBool(), 20000);
    QCOMPARE(window.isSearchMode(), search);

    // A live message shows at once only where the view reaches the newest ones; paging down
    // and up brings the rest, the stretch with it.
    const QSharedPointer<Message> live = storeText(liveOne);
    world.chat->setNewestServerId(liveOne);
    emit world.chat->messageReceived(live);
    QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
    QTRY_COMPARE(shownTexts(&window).contains(QStringLiteral("m%1").arg(liveOne)), liveDrawn);
    pageDownTo(&window, QStringLiteral("m%1").arg(liveOne));
    while (numberOf(endText(&window, false)) > first && !QTest::currentTestFailed())
        pageUp(&window);
    if (QTest::currentTestFailed())
        return;
    const QStringList shown = shownTexts(&window);
    QCOMPARE(shown, storedBetween(stored, numberOf(shown.first()), liveOne));
    QVERIFY(numberOf(shown.first()) <= first);
    QCOMPARE(window.isSearchMode(), search);
}

ZELVO_WIDGET_TEST_MAIN(TestChatWindowPaging)
#include "tst_chatwindowpaging.moc"
