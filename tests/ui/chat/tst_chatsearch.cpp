#include "ChatViewFixture.h"
#include "RecordingChatWindowServices.h"
#include "ui/platform/NativeProxyObject.h"
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "ui/chat/CalendarWidget.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/SearchWidget.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <QSignalSpy>

using namespace ChatViewFixture;


namespace {

constexpr uint me = 5;
constexpr uint anna = 9;

QSharedPointer<Message> msg(quint64 local, quint64 server, const QByteArray &text)
{
    MessageSpec spec;
    spec.localId = local;
    spec.serverId = server;
    spec.fromId = anna;
    spec.date = QDateTime(QDate(2026, 12, 10), QTime(10, int(local % 60)));
    spec.text = text;
    return makeMessage(spec);
}

// The local id of the message holding the page's selection; empty when none.
QString selectedMessage(ChatWindow *w)
{
    return js(w, R"((function() {
        var n = window.getSelection().anchorNode;
        while (n && !(n.classList && n.classList.contains('message'))) n = n.parentNode;
        return n ? n.id : ''; })())")
        .toString();
}

QLineEdit *searchLine(ChatWindow *w)
{
    return searchBarOf(w)->findChild<QLineEdit *>(QStringLiteral("searchEdit"));
}

// Types the text into the bar and presses Return there.
void searchFor(ChatWindow *w, const QString &text)
{
    QLineEdit *line = searchLine(w);
    line->setText(text);
    QTest::keyClick(line, Qt::Key_Return);
}

} // namespace

class TestChatSearch : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void pageSearchWalksMatchesThenAsksTheChat();
    void chatHitShowsItsNeighbourhood();
    void staleViewReloadsBeforeSearching();
    void closing_data();
    void closing();
    void dateSearch();
    void calendarOffersNoDayAfterToday();

private:
    // A window with the page ready, showing messages (newest first) and a chat whose newest
    // server id is newest.
    ChatWindow *open(const QList<QSharedPointer<Message>> &messages, quint64 newest);

    QScopedPointer<RecordingChatWindowServices> services;
    QScopedPointer<ChatWindow> window;
};

void TestChatSearch::init()
{
    services.reset(new RecordingChatWindowServices);
    User::setMyId(me);
    NativeProxyObject::overrideDarkMode(false);
}

void TestChatSearch::cleanup()
{
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    services.reset();
    NativeProxyObject::overrideDarkMode(std::nullopt);
}

ChatWindow *TestChatSearch::open(const QList<QSharedPointer<Message>> &messages, quint64 newest)
{
    const auto chat = makeChat(70, Chat::Active, false, {makeUser(anna, "Anna")});
    chat->setNewestServerId(newest);
    window.reset(new ChatWindow(chat));
    window->show();
    if (!QTest::qWaitFor([this] { return pageReady(window.data()); }, 10000))
        return nullptr;
    window->setHistory(messages, false);
    searchBarOf(window.data())->show();
    services->calls.clear();
    services->historyRequests.clear();
    return window.data();
}

// Enter walks up through the page's matches without asking the chat; past the last one the
// chat searches below the oldest shown message, and presses while it does are ignored.
void TestChatSearch::pageSearchWalksMatchesThenAsksTheChat()
{
    ChatWindow *w = open({msg(3, 103, "an apple here"), msg(2, 102, "nothing"), msg(1, 101, "Apple pie")}, 103);
    QVERIFY(w);
    QSignalSpy searches(searchBarOf(w), &SearchWidget::search);

    searchFor(w, "apple");
    QCOMPARE(searches.size(), 1);
    QCOMPARE(searches.first().at(1).toBool(), true);
    QCOMPARE(selectedMessage(w), QString("3"));
    searchFor(w, "apple");
    QCOMPARE(selectedMessage(w), QString("1"));
    QVERIFY(services->calls.isEmpty());

    searchFor(w, "apple");
    QCOMPARE(services->calls, QStringList{"startSearch(70,apple,101)"});
    QVERIFY(w->isSearchRequestPending());

    services->searching = true;
    searchFor(w, "pear");
    searchFor(w, "apple");
    w->doDateSearch(QDate(2026, 12, 1));
    QCOMPARE(services->calls, QStringList{"startSearch(70,apple,101)"});

    // Emptying the line resets the search and asks nothing.
    services->searching = false;
    w->onSearchFinished(0, {});
    QCOMPARE(searchBarOf(w)->findChild<QLineEdit *>("searchEdit")->property("error").toBool(), true);
    searchLine(w)->clear();
    QTest::keyClicks(searchLine(w), "x");
    QTest::keyClick(searchLine(w), Qt::Key_Backspace);
    QCOMPARE(searchLine(w)->property("error").toBool(), false);
    QCOMPARE(searches.last().at(0).toString(), QString());
    QCOMPARE(services->calls, QStringList{"startSearch(70,apple,101)"});
}

// The chat's hit is shown with the newer messages of its page below it, highlighted, and the
// page above it is asked for.
void TestChatSearch::chatHitShowsItsNeighbourhood()
{
    ChatWindow *w = open({msg(30, 300, "newest")}, 300);
    QVERIFY(w);
    searchFor(w, "kiwi");
    QCOMPARE(services->calls, QStringList{"startSearch(70,kiwi,300)"});

    w->onSearchFinished(120, {msg(22, 122, "later"), msg(21, 121, "after"), msg(20, 120, "a kiwi at last")});
    QVERIFY(w->isSearchMode());
    QTRY_COMPARE_WITH_TIMEOUT(layout(w), QString("D10-12-2026 20 21 22"), 10000);
    QVERIFY(!w->isSearchRequestPending());
    QCOMPARE(selectedMessage(w), QString("20"));
    QCOMPARE(js(w, "searchMode").toBool(), true);
    QCOMPARE(services->historyRequests.size(), 1);
    const HistoryRequest request = services->historyRequests.first();
    QCOMPARE(request.type, int(HistoryRequest::Page));
    QCOMPARE(request.relativeTo, quint64(119));
    QCOMPARE(request.amount, 150u);
    QVERIFY(request.above && request.newerFirst && !request.inclusive);

    // Live messages stay out of the older stretch.
    w->addMessage(msg(31, 301, "new"));
    QCOMPARE(layout(w), QString("D10-12-2026 20 21 22"));
}

// A failed search over an older stretch: the next press only brings the newest messages
// back, the one after it searches.
void TestChatSearch::staleViewReloadsBeforeSearching()
{
    ChatWindow *w = open({msg(2, 102, "old"), msg(1, 101, "older")}, 500);
    QVERIFY(w);
    searchFor(w, "plum");
    QCOMPARE(services->calls, QStringList{"startSearch(70,plum,101)"});
    w->onSearchFinished(0, {});
    QCOMPARE(searchLine(w)->property("error").toBool(), true);

    services->calls.clear();
    searchFor(w, "plum");
    QCOMPARE(services->calls, QStringList{"requestHistory(70)"});
    QCOMPARE(services->historyRequests.last().relativeTo, quint64(0));
    QTRY_VERIFY_WITH_TIMEOUT(pageReady(w), 10000);
    QCOMPARE(layout(w), QString());

    services->calls.clear();
    searchFor(w, "plum");
    QCOMPARE(services->calls, QStringList{"startSearch(70,plum,0)"});
}

void TestChatSearch::closing_data()
{
    QTest::addColumn<quint64>("newest");
    QTest::addColumn<bool>("searching");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("newest shown") << quint64(102) << false << QStringList();
    QTest::newRow("older shown") << quint64(500) << false << QStringList{"requestHistory(70)"};
    QTest::newRow("chat searching") << quint64(102) << true << QStringList{"stopSearch(70)"};
}

// Closing the bar (Escape) leaves search mode; a window not showing the newest messages
// reloads them, a running chat search stops.
void TestChatSearch::closing()
{
    QFETCH(quint64, newest);
    QFETCH(bool, searching);
    QFETCH(QStringList, calls);
    ChatWindow *w = open({msg(2, 102, "b"), msg(1, 101, "a")}, newest);
    QVERIFY(w);
    w->onDateSearchFinished({msg(2, 102, "b"), msg(1, 101, "a")});
    QTRY_COMPARE_WITH_TIMEOUT(layout(w), QString("D10-12-2026 1 2"), 10000);
    QVERIFY(w->isSearchMode());
    services->calls.clear();
    services->searching = searching;

    QTest::keyClick(w, Qt::Key_Escape);
    QVERIFY(!searchBarOf(w)->isVisible());
    QVERIFY(!w->isSearchMode());
    QCOMPARE(js(w, "searchMode").toBool(), false);
    QCOMPARE(services->calls, calls);
    QVERIFY(!w->isSearchRequestPending());
}

// A day is asked of the chat; an empty answer leaves the view as it is.
void TestChatSearch::dateSearch()
{
    ChatWindow *w = open({msg(5, 105, "today")}, 105);
    QVERIFY(w);
    w->doDateSearch(QDate(2026, 12, 1));
    QCOMPARE(services->calls, QStringList{"startSearchToDate(70,2026-12-01)"});
    QVERIFY(w->isSearchRequestPending());

    w->onDateSearchFinished({});
    QVERIFY(!w->isSearchRequestPending());
    QVERIFY(!w->isSearchMode());
    QCOMPARE(layout(w), QString("D10-12-2026 5"));
    QCOMPARE(searchLine(w)->property("error").toBool(), false);

    w->doDateSearch(QDate(2026, 12, 1));
    w->onDateSearchFinished({msg(2, 102, "b"), msg(1, 101, "a")});
    QVERIFY(w->isSearchMode());
    QTRY_COMPARE_WITH_TIMEOUT(layout(w), QString("D10-12-2026 1 2"), 10000);
    QVERIFY(!w->isSearchRequestPending());
}

// The calendar stops at today; an accepted day becomes a date search.
void TestChatSearch::calendarOffersNoDayAfterToday()
{
    SearchWidget bar;
    QSignalSpy days(&bar, &SearchWidget::dateSearch);
    ModalDriver driver;
    driver.answerNextDialog([](QDialog *dialog) {
        auto *calendar = dialog->findChild<QCalendarWidget *>();
        QCOMPARE(calendar->maximumDate(), QDate::currentDate());
        calendar->setSelectedDate(QDate::currentDate().addDays(3));
        ModalDriver::press(dialog, QDialogButtonBox::Ok);
    });
    bar.showCalender();
    QVERIFY(driver.answered());
    QCOMPARE(days.size(), 1);
    QCOMPARE(days.first().first().toDate(), QDate::currentDate());

    driver.answerNextDialog([](QDialog *dialog) { ModalDriver::press(dialog, QDialogButtonBox::Cancel); });
    bar.showCalender();
    QCOMPARE(days.size(), 1);
}

ZELVO_WIDGET_TEST_MAIN(TestChatSearch)
#include "tst_chatsearch.moc"
