#include "ChatViewFixture.h"
#include "RecordingChatWindowServices.h"
#include "core/GlobalSettings.h"
#include "tests/testsupport/MessageStoreStub.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/ThreadHold.h"
#include "ui/platform/AFKMonitor.h"
#include "ui/platform/NativeProxyObject.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/CustomTextEdit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QThread>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

using namespace ChatViewFixture;


namespace {

constexpr uint me = 5;
constexpr uint anna = 9;
constexpr uint boris = 10;

QDateTime day(int d, int minute = 0)
{
    return QDateTime(QDate(2026, 12, d), QTime(10, minute));
}

QSharedPointer<Message> msg(quint64 local, quint64 server, uint from, const QDateTime &date,
                            Message::Status status = Message::Delivered, bool system = false)
{
    MessageSpec spec;
    spec.localId = local;
    spec.serverId = server;
    spec.fromId = from;
    spec.date = date;
    spec.status = status;
    spec.system = system;
    if (system)
        spec.text = R"({"type":"messages_lifetime_updated","messages_lifetime":60})";
    return makeMessage(spec);
}

// Newest first, as pages come.
QList<QSharedPointer<Message>> page(quint64 firstServerId, quint64 lastServerId, uint from = anna)
{
    QList<QSharedPointer<Message>> messages;
    for (quint64 id = lastServerId; id >= firstServerId; --id)
        messages << msg(id, id, from, day(10));
    return messages;
}

QString statusImage(ChatWindow *window, quint64 localId)
{
    return js(window, QStringLiteral("document.getElementById('s%1').getAttribute('src')").arg(localId)).toString();
}

QList<quint64> ids(const QVariant &value)
{
    QList<quint64> list = value.value<QList<quint64>>();
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

class TestChatHistoryView : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void dateAndSenderLines();
    void liveMessagesWaitForThePage();
    void readReports_data();
    void readReports();
    void paging();
    void paintRecordsTheScroll();
    void autoDownload_data();
    void autoDownload();
    void statusesOnlyRise();
    void renumberedMessageKeepsItsPlace();
    void ownChatServerIdStartsLifetime();
    void lifetimeReachesTheWorkersThread();
    void removals();
    void historyCleared_data();
    void historyCleared();
    void longTextShowsWholeAndCopiesBack();
    void longTextCopiesWholeFromASelectAll_data();
    void longTextCopiesWholeFromASelectAll();
    void fileNameShowsWithoutFormatCharacters();
    void aPageIsOneScript();
    void storedStretchGoesIntoItsPlace_data();
    void storedStretchGoesIntoItsPlace();
    void storedStretchPageAfterARedraw();

private:
    // A window whose page is ready; its first (empty) page is in unless waiting is asked.
    ChatWindow *open(const QSharedPointer<Chat> &chat, bool waitingForPage = false);

    QScopedPointer<RecordingChatWindowServices> services;
    QScopedPointer<ChatWindow> window;
};

void TestChatHistoryView::init()
{
    services.reset(new RecordingChatWindowServices);
    User::setMyId(me);
    User::setMyChatId(0);
    NativeProxyObject::overrideDarkMode(false);
}

void TestChatHistoryView::cleanup()
{
    window.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    services.reset();
    NativeProxyObject::overrideDarkMode(std::nullopt);
}

ChatWindow *TestChatHistoryView::open(const QSharedPointer<Chat> &chat, bool waitingForPage)
{
    window.reset(new ChatWindow(chat));
    if (!QTest::qWaitFor([this] { return pageReady(window.data()); }, 10000))
        return nullptr;
    if (!waitingForPage)
        window->setHistory({}, false);
    return window.data();
}

// Date lines at day changes; in groups a sender line when the sender changes, after a
// system or own message, and at a new day; prepended pages mend the joint.
void TestChatHistoryView::dateAndSenderLines()
{
    const auto chat = makeChat(60, Chat::Active, true, {makeUser(anna, "Anna"), makeUser(boris, "Boris")});
    ChatWindow *w = open(chat);
    QVERIFY(w);
    w->addMessage(msg(1, 101, anna, day(10, 1)));
    w->addMessage(msg(2, 102, anna, day(10, 2)));
    w->addMessage(msg(3, 103, anna, day(10, 3), Message::Read, true));
    w->addMessage(msg(4, 104, anna, day(10, 4)));
    w->addMessage(msg(5, 105, me, day(10, 5), Message::Sent));
    w->addMessage(msg(6, 106, anna, day(10, 6)));
    w->addMessage(msg(7, 107, boris, day(11, 1)));
    w->addMessage(msg(8, 108, boris, day(11, 2)));
    w->addMessage(msg(8, 108, boris, day(11, 2)));
    QCOMPARE(layout(w), QString("D10-12-2026 NAnna 1 2 3 NAnna 4 5 NAnna 6 D11-12-2026 NBoris 7 8"));

    // Same day and sender at the joint: the old top's lines are not repeated.
    w->setHistory({msg(21, 92, anna, day(10, 0)), msg(20, 91, boris, day(10, 0))}, true);
    const QString bottom = "1 2 3 NAnna 4 5 NAnna 6 D11-12-2026 NBoris 7 8";
    QTRY_COMPARE(layout(w), "D10-12-2026 NBoris 20 NAnna 21 " + bottom);
    // Another day: the joint gets its date and sender again.
    w->setHistory({msg(19, 90, boris, day(9))}, true);
    QTRY_COMPARE(layout(w), "D09-12-2026 NBoris 19 D10-12-2026 NBoris 20 NAnna 21 " + bottom);
    // The bottom is as before the pages: Boris goes on without lines.
    w->addMessage(msg(9, 109, boris, day(11, 3)));
    QVERIFY(layout(w).endsWith("NBoris 7 8 9"));

    // No sender lines in a one-to-one chat.
    ChatWindow *single = open(makeChat(61, Chat::Active, false, {makeUser(anna, "Anna")}));
    QVERIFY(single);
    single->addMessage(msg(1, 101, anna, day(10)));
    single->addMessage(msg(2, 102, me, day(10)));
    single->addMessage(msg(3, 103, anna, day(10)));
    QCOMPARE(layout(single), QString("D10-12-2026 1 2 3"));
}

// Live messages before the first page are drawn after it in arrival order, with their own
// date line; while a search shows an older stretch they are not drawn at all.
void TestChatHistoryView::liveMessagesWaitForThePage()
{
    const auto chat = makeChat(62, Chat::Active, false, {makeUser(anna)});
    ChatWindow *w = open(chat, true);
    QVERIFY(w);
    w->addMessage(msg(4, 104, anna, day(11, 4)));
    w->addMessage(msg(3, 103, anna, day(10, 3)));
    w->addMessage(msg(5, 105, me, day(11, 5), Message::Sending));
    QCOMPARE(layout(w), QString());
    QCOMPARE(w->pendingMessageCount(), 3);

    // The page also holds message 3: drawn once.
    w->setHistory({msg(3, 103, anna, day(10, 3)), msg(2, 102, anna, day(10, 2)), msg(1, 101, anna, day(10, 1))},
                  true);
    QTest::qWait(50);
    QTRY_COMPARE(layout(w), QString("D10-12-2026 1 2 3 D11-12-2026 4 5"));
    QCOMPARE(w->pendingMessageCount(), 0);
    QVERIFY(!inputOf(w)->isLocked());

    w->setSearchMode(true);
    chat->setNewestServerId(200);
    w->addMessage(msg(6, 201, anna, day(11, 6)));
    QCOMPARE(layout(w), QString("D10-12-2026 1 2 3 D11-12-2026 4 5"));
    QCOMPARE(w->pendingMessageCount(), 0);
    QVERIFY(!w->shownLocalIds().contains(6));
}

void TestChatHistoryView::readReports_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("active") << "active";
    QTest::newRow("inactive") << "inactive";
    QTest::newRow("away") << "away";
}

// Received messages are reported read at once only in the active window of a user who is
// there; otherwise on activation or when the user comes back. Own and read ones never.
void TestChatHistoryView::readReports()
{
    QFETCH(QString, state);
    AFKMonitor *monitor = AFKMonitor::instance();
    qint64 clock = 1000000;
    monitor->setClock([&clock] { return clock; });
    const auto chat = makeChat(63, Chat::Active, false, {makeUser(anna)});
    ChatWindow *w = open(chat);
    QVERIFY(w);
    w->show();
    if (state != "inactive") {
        QApplication::setActiveWindow(w);
        QTRY_VERIFY(w->isActiveWindow());
    }
    if (state == "away") {
        clock += AFKMonitor::awayAfterMs + 1;
        monitor->checkIdle();
        QVERIFY(monitor->isAFK());
    }
    QSignalSpy read(w, &ChatWindow::messagesRead);

    w->setHistory({msg(2, 290, me, day(10)), msg(1, 289, anna, day(10), Message::Read)}, true);
    w->setHistory({msg(3, 291, anna, day(10))}, false);
    w->addMessage(msg(4, 300, anna, day(10)));
    w->addMessage(msg(5, 301, me, day(10), Message::Sent));
    w->addMessage(msg(6, 302, anna, day(10), Message::Read));
    if (state == "active") {
        QCOMPARE(read.size(), 2);
        QCOMPARE(ids(read.at(0).at(0)), QList<quint64>({291}));
        QCOMPARE(ids(read.at(1).at(0)), QList<quint64>({300}));
        QCOMPARE(read.at(1).at(1).toUInt(), 63u);
        return;
    }
    QCOMPARE(read.size(), 0);
    if (state == "inactive")
        QApplication::setActiveWindow(w);
    else
        monitor->resetIdle();
    QTRY_COMPARE(read.size(), 1);
    QCOMPARE(ids(read.at(0).at(0)), QList<quint64>({291, 300}));
    QCOMPARE(w->unreadShownServerIds(), QList<quint64>());
    monitor->setClock([] { return QDateTime::currentMSecsSinceEpoch(); });
}

// Near the top a page of 150 older messages, near the end newer ones while there are any;
// one request at a time; an empty upward page stops upward paging until a reconnect.
void TestChatHistoryView::paging()
{
    const auto chat = makeChat(64, Chat::Active, false, {makeUser(anna)});
    chat->setNewestServerId(1200);
    ChatWindow *w = open(chat, true);
    QVERIFY(w);
    w->setHistory(page(1000, 1149), true);
    QList<HistoryRequest> &sent = services->historyRequests;

    w->onScrollPositionChanged(1500, 1600, 20000);
    QCOMPARE(sent.size(), 0);
    w->onScrollPositionChanged(1499, 1600, 20000);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.last().type, int(HistoryRequest::Page));
    QCOMPARE(sent.last().above, true);
    QCOMPARE(sent.last().newerFirst, true);
    QCOMPARE(sent.last().inclusive, false);
    QCOMPARE(sent.last().amount, 150u);
    QCOMPARE(sent.last().relativeTo, quint64(999));
    w->onScrollPositionChanged(1000, 1499, 20000);
    w->onScrollPositionChanged(19900, 19000, 20000);
    QCOMPARE(sent.size(), 1);

    w->setHistory(page(850, 999), true);
    w->onScrollPositionChanged(100, 200, 40000);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.last().relativeTo, quint64(849));
    w->setHistory({}, true);
    w->onScrollPositionChanged(50, 100, 40000);
    QCOMPARE(sent.size(), 2);

    // Downward while the newest shown message is older than the chat's newest.
    w->onScrollPositionChanged(38400, 38000, 40000);
    QCOMPARE(sent.size(), 2);
    w->onScrollPositionChanged(38600, 38400, 40000);
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.last().above, false);
    QCOMPARE(sent.last().relativeTo, quint64(1149));
    QCOMPARE(sent.last().amount, 150u);
    w->setHistory(page(1150, 1200), false);
    w->onScrollPositionChanged(39000, 38600, 40000);
    QCOMPARE(sent.size(), 3);

    QTRY_COMPARE(js(w, "document.querySelectorAll('.message').length").toInt(), 351);
    w->reconnect();
    QCOMPARE(sent.size(), 4);
    w->setHistory({}, false);
    w->onScrollPositionChanged(50, 100, 40000);
    QCOMPARE(sent.size(), 5);
    QCOMPARE(sent.last().relativeTo, quint64(849));
}

// Every paint of the history records where the page stands; a paint at a position other than
// the recorded one is followed by another.
void TestChatHistoryView::paintRecordsTheScroll()
{
    const auto chat = makeChat(64, Chat::Active, false, {makeUser(anna)});
    ChatWindow *w = open(chat, true);
    QVERIFY(w);
    w->setHistory(page(1000, 1099), false);
    w->resize(400, 500);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto *view = w->findChild<ChatWebWidget *>(QStringLiteral("webWindow"));
    QWebFrame *frame = view->page()->mainFrame();
    QTRY_VERIFY(frame->scrollBarMaximum(Qt::Vertical) > 0);

    // Counts the view's paints from here on.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    view->installEventFilter(&counter);
    // The page's own report, out of range: only the paint can bring the true values back.
    w->onScrollPositionChanged(-1, -1, -1);
    view->repaint();
    QCOMPARE(qMakePair(w->recordedScrollMaximum(), w->recordedScrollPosition()),
             qMakePair(qint64(frame->scrollBarMaximum(Qt::Vertical)), qint64(frame->scrollBarValue(Qt::Vertical))));
    QTRY_VERIFY(counter.paints >= 2);
}

void TestChatHistoryView::autoDownload_data()
{
    QTest::addColumn<int>("daysOld");
    QTest::addColumn<bool>("autoload");
    QTest::addColumn<bool>("failedBefore");
    QTest::addColumn<bool>("history");
    QTest::addColumn<bool>("downloaded");
    QTest::newRow("10 days") << 10 << true << false << true << true;
    QTest::newRow("11 days") << 11 << true << false << true << false;
    QTest::newRow("autoload off") << 0 << false << false << true << false;
    QTest::newRow("failed before") << 0 << true << true << true << false;
    QTest::newRow("live") << 0 << true << false << false << false;
}

void TestChatHistoryView::autoDownload()
{
    QFETCH(int, daysOld);
    QFETCH(bool, autoload);
    QFETCH(bool, failedBefore);
    QFETCH(bool, history);
    QFETCH(bool, downloaded);
    GlobalSettings *settings = GlobalSettings::instance();
    const bool wasOn = settings->getFFilesAutoload();
    settings->setFFilesAutoload(autoload);
    ChatWindow *w = open(makeChat(65, Chat::Active, false, {makeUser(anna)}));
    QVERIFY(w);
    const auto file = makeFileMessage(7, 700, anna, QDateTime::currentDateTime().addDays(-daysOld), "report.pdf");
    if (failedBefore)
        file->setFileTranserError(QStringLiteral("Server is unreachable"), false);
    if (history)
        w->setHistory({file}, false);
    else
        w->addMessage(file);
    settings->setFFilesAutoload(wasOn);
    QCOMPARE(services->calls.contains("downloadFile(65,7)"), downloaded);
    QVERIFY(layout(w).endsWith(" 7"));
    QCOMPARE(js(w, "document.getElementById('7').textContent.indexOf('report.pdf') >= 0").toBool(), true);
}

// Statuses only rise; a read message keeps 5; status marks are only for own messages;
// a late server id does not lower a delivery; a send failure overrides everything.
void TestChatHistoryView::statusesOnlyRise()
{
    ChatWindow *w = open(makeChat(66, Chat::Active, false, {makeUser(anna)}));
    QVERIFY(w);
    const auto own = msg(1, 0, me, day(10), Message::Sending);
    const auto early = msg(2, 0, me, day(10), Message::Sending);
    const auto received = msg(3, 502, anna, day(10));
    for (const auto &m : {own, early, received})
        w->addMessage(m);

    w->messageServerIdReceived(1, 500);
    QCOMPARE(own->getStatus(), Message::Sent);
    QVERIFY(w->shownServerIds().contains(500));
    QVERIFY(statusImage(w, 1).endsWith("sent.png"));
    w->messageStatusUpdated({{500, Message::Read}});
    QVERIFY(statusImage(w, 1).endsWith("read.png"));
    w->messageStatusUpdated({{500, Message::Delivered}});
    w->messageServerIdReceived(1, 500);
    QCOMPARE(own->getStatus(), Message::Read);
    QVERIFY(statusImage(w, 1).endsWith("read.png"));

    // Delivered before the send reply.
    early->setStatus(Message::Delivered, true);
    w->messageServerIdReceived(2, 501);
    QCOMPARE(early->getStatus(), Message::Delivered);
    QCOMPARE(early->getServerId(true), quint64(501));

    // A lifetime comes right before the read status of the same report.
    const QString before = statusImage(w, 3);
    w->messagesLifitimeUpdated({{502, 1}});
    w->messageStatusUpdated({{502, Message::Read}, {999, Message::Read}});
    QCOMPARE(received->getStatus(), Message::Read);
    QCOMPARE(statusImage(w, 3), before);
    QTRY_VERIFY_WITH_TIMEOUT(!w->shownLocalIds().contains(3), 5000);
    QVERIFY(!layout(w).contains(" 3"));

    w->onMessageStatusError(1);
    w->onMessageStatusError(99);
    w->messageServerIdReceived(99, 900);
    QCOMPARE(own->getStatus(), Message::Error);
    QVERIFY(!w->shownServerIds().contains(900));
}

// An own text that goes again under a new local id (its number was another device's): the
// bubble keeps its place under the new id, and the server id that comes for it marks it there.
void TestChatHistoryView::renumberedMessageKeepsItsPlace()
{
    ChatWindow *w = open(makeChat(68, Chat::Active, false, {makeUser(anna)}));
    QVERIFY(w);
    const auto first = msg(10, 0, me, day(10), Message::Sending);
    const auto received = msg(20, 503, anna, day(10));
    const auto later = msg(30, 0, me, day(10), Message::Sending);
    for (const auto &m : {first, received, later})
        w->addMessage(m);
    const QString before = layout(w);
    QVERIFY(before.contains(" 10 ") && before.endsWith(" 30"));

    MessageStoreStub store;
    Message::setStoreForTesting(&store);
    QVERIFY(first->renewLocalId());
    Message::setStoreForTesting(nullptr);
    QCOMPARE(first->getUniqueId(), quint64(11));
    QTRY_VERIFY(w->shownLocalIds().contains(11));
    QVERIFY(!w->shownLocalIds().contains(10));
    QCOMPARE(layout(w), QString(before).replace(" 10 ", " 11 "));
    w->messageServerIdReceived(11, 504);
    QCOMPARE(first->getStatus(), Message::Sent);
    QVERIFY(statusImage(w, 11).endsWith("sent.png"));
    QCOMPARE(layout(w), QString(before).replace(" 10 ", " 11 "));
}

// In the chat with oneself the server id makes a message read and starts its lifetime.
void TestChatHistoryView::ownChatServerIdStartsLifetime()
{
    User::setMyChatId(67);
    ChatWindow *w = open(makeChat(67, Chat::Active, false, {makeUser(me)}));
    QVERIFY(w);
    const auto note = msg(1, 0, me, day(10), Message::Sending);
    note->setDeathTime(1);
    w->addMessage(note);
    w->messageServerIdReceived(1, 600);
    QCOMPARE(note->getStatus(), Message::Read);
    QVERIFY(statusImage(w, 1).endsWith("read.png"));
    QTRY_VERIFY_WITH_TIMEOUT(!layout(w).contains("1"), 5000);
    QCOMPARE(w->shownLocalIds(), QList<quint64>());
}

// A message of the worker's thread: the window hands it its lifetime without waiting for that
// thread, and the read status of the same report still starts the countdown there.
void TestChatHistoryView::lifetimeReachesTheWorkersThread()
{
    ChatWindow *w = open(makeChat(69, Chat::Active, false, {makeUser(anna)}));
    QVERIFY(w);
    const auto m = msg(1, 700, anna, day(10));
    w->addMessage(m);
    QThread worker;
    worker.start();
    m->moveToThread(&worker);
    {
        ThreadHold busy(m.data());
        w->messagesLifitimeUpdated({{700, 1}});
        w->messageStatusUpdated({{700, Message::Read}});
        QVERIFY(!busy.heldToTheEnd());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!w->shownLocalIds().contains(1), 5000);
    // Home again before the thread ends, so that its timers go on their own thread.
    QThread *home = QThread::currentThread();
    QMetaObject::invokeMethod(m.data(), [&m, home] { m->moveToThread(home); }, Qt::BlockingQueuedConnection);
    worker.quit();
    QVERIFY(worker.wait(10000));
}

// Removing the edited message leaves editing; the bottom state follows the newest message
// left; the unread count clears when nothing unread is left and no page is awaited.
void TestChatHistoryView::removals()
{
    const auto chat = makeChat(68, Chat::Active, true, {makeUser(anna), makeUser(boris)});
    ChatWindow *w = open(chat);
    QVERIFY(w);
    const auto edited = msg(2, 702, me, day(10, 2), Message::Read);
    w->setHistory({msg(3, 703, boris, day(11)), edited, msg(1, 701, anna, day(10, 1))}, true);
    QTRY_COMPARE(layout(w), QString("D10-12-2026 Nuser9 1 2 D11-12-2026 Nuser10 3"));
    chat->setUnreadCound(2);
    CustomTextEdit *input = inputOf(w);
    input->setEditingMessage(edited);
    input->setPlainText("draft");

    w->onMessagesRemoved({702});
    QVERIFY(!input->isEditing());
    QCOMPARE(input->toPlainText(), QString());
    QCOMPARE(layout(w), QString("D10-12-2026 Nuser9 1 D11-12-2026 Nuser10 3"));
    QCOMPARE(chat->getUnreadCound(), 2u);

    w->onMessagesRemoved({703, 4444});
    QCOMPARE(w->lastShownDate(), day(10, 1));
    QCOMPARE(w->lastShownSenderId(), qint64(anna));
    QCOMPARE(w->unreadShownServerIds(), QList<quint64>({701}));

    w->onDisconnected();
    w->onMessagesRemoved({701});
    QCOMPARE(w->lastShownDate(), QDateTime::fromMSecsSinceEpoch(0));
    QCOMPARE(w->lastShownSenderId(), qint64(-1));
    QCOMPARE(chat->getUnreadCound(), 2u);
    w->setHistory({}, false);
    w->onMessagesRemoved({});
    QCOMPARE(chat->getUnreadCound(), 0u);
}

void TestChatHistoryView::historyCleared_data()
{
    QTest::addColumn<quint64>("upTo");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QList<quint64>>("kept");
    QTest::newRow("below the oldest") << quint64(5) << "D10-12-2026 1 2 D11-12-2026 3 4"
                                      << QList<quint64>({10, 20, 30, 40});
    QTest::newRow("exactly a shown id") << quint64(20) << "D11-12-2026 3 4" << QList<quint64>({30, 40});
    QTest::newRow("between days") << quint64(25) << "D11-12-2026 3 4" << QList<quint64>({30, 40});
    QTest::newRow("between, same day") << quint64(15) << "2 D11-12-2026 3 4" << QList<quint64>({20, 30, 40});
    QTest::newRow("the newest") << quint64(40) << "" << QList<quint64>();
}

// The store dropped everything up to the id: the view shows what it kept, and the cleared
// messages are forgotten (never reported read later).
void TestChatHistoryView::historyCleared()
{
    QFETCH(quint64, upTo);
    QFETCH(QString, shown);
    QFETCH(QList<quint64>, kept);
    ChatWindow *w = open(makeChat(69, Chat::Active, false, {makeUser(anna)}));
    QVERIFY(w);
    w->setHistory({msg(4, 40, anna, day(11, 2)), msg(3, 30, anna, day(11, 1)), msg(2, 20, anna, day(10, 2)),
                   msg(1, 10, anna, day(10, 1))},
                  true);
    QTRY_COMPARE(layout(w), QString("D10-12-2026 1 2 D11-12-2026 3 4"));
    QCOMPARE(w->unreadShownServerIds(), QList<quint64>({10, 20, 30, 40}));

    w->onHistoryClearedUpTo(upTo);
    QTRY_VERIFY(pageReady(w));
    QTRY_COMPARE(layout(w), shown);
    QCOMPARE(w->shownServerIds(), kept);
    QList<quint64> keptLocal;
    for (quint64 id : kept)
        keptLocal << id / 10;
    QCOMPARE(w->shownLocalIds(), keptLocal);
    QCOMPARE(w->unreadShownServerIds(), kept);
}

// A long text without a break opportunity held the window for seconds to minutes while the
// page laid it out in one piece; it now shows whole without holding the window for long, and a
// selection of it copies back as it came.
void TestChatHistoryView::longTextShowsWholeAndCopiesBack()
{
    ChatWindow *w = open(makeChat(67, Chat::Active, false, {makeUser(anna)}));
    QVERIFY(w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const auto message = [](quint64 id, const QString &text) {
        MessageSpec spec;
        spec.localId = id;
        spec.serverId = id * 100;
        spec.fromId = anna;
        spec.date = day(10);
        spec.text = text.toUtf8();
        return makeMessage(spec);
    };
    const auto pageHolds = [w](quint64 id, const QString &text) {
        return js(w, TestSupport::shownTextScript(QStringLiteral("document.getElementById('%1').lastChild").arg(id)))
                   .toString() == text;
    };

    const QString plain = TestSupport::repeatedTo(QStringLiteral("abcdefghij"), 256 * 1024) + "\nand then the end";
    const QSharedPointer<Message> first = message(7, plain);
    const qint64 held = TestSupport::longestEventLoopHold([&] { w->addMessage(first); },
                                                          [&] { return pageHolds(7, plain); });
    QVERIFY2(held >= 0, "the text never went in whole");
    QVERIFY2(held < 3000, qPrintable(QStringLiteral("the window was held for %1 ms").arg(held)));

    // Slices meet between clusters: marks and emoji copy back as they came.
    const QString mixed = TestSupport::repeatedTo(QString::fromUtf8("naïve e\u0301 \U0001F44D\U0001F3FD \U0001F1E9\U0001F1EA "),
                                                  40000);
    w->addMessage(message(8, mixed));
    QTRY_VERIFY_WITH_TIMEOUT(pageHolds(8, mixed), 30000);
    for (const auto &[id, text] : {std::pair<int, QString>{7, plain}, {8, mixed}}) {
        js(w, QStringLiteral("selectMessage(%1)").arg(id));
        w->copyToClipboard();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
    }
}

void TestChatHistoryView::longTextCopiesWholeFromASelectAll_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("words") << TestSupport::textOfShape(QStringLiteral("spaces"), 256 * 1024);
    QTest::newRow("links") << TestSupport::textOfShape(QStringLiteral("links"), 64 * 1024);
    QTest::newRow("emoji") << TestSupport::textOfShape(QStringLiteral("emoji_sequences"), 64 * 1024);
}

// A text put in over many turns, each in a piece of its own, copies back from the whole page's
// selection once, in order, with nothing added where the pieces meet.
void TestChatHistoryView::longTextCopiesWholeFromASelectAll()
{
    QFETCH(QString, text);
    ChatWindow *w = open(makeChat(70, Chat::Active, false, {makeUser(anna)}));
    QVERIFY(w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    MessageSpec spec;
    spec.localId = 7;
    spec.serverId = 700;
    spec.fromId = anna;
    spec.date = day(10);
    spec.text = text.toUtf8();
    w->addMessage(makeMessage(spec));
    QTRY_VERIFY_WITH_TIMEOUT(js(w, QStringLiteral("pendingTexts.length")).toInt() == 0, 60000);
    QVERIFY(js(w, QStringLiteral("document.getElementById('7').lastChild.childElementCount")).toInt() > 3);

    auto *view = w->findChild<ChatWebWidget *>();
    view->triggerPageAction(QWebPage::SelectAll);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY2(copied.endsWith(text), qPrintable(copied.left(200)));
    // Before it only the date line and the sender's name.
    QVERIFY2(copied.size() - text.size() < 60, qPrintable(copied.left(copied.size() - text.size())));
}

// Bidi overrides, isolates and marks would show a peer's "invoice\u202Efdp.exe" as
// "invoiceexe.pdf".
void TestChatHistoryView::fileNameShowsWithoutFormatCharacters()
{
    ChatWindow *w = open(makeChat(68, Chat::Active, false, {makeUser(anna)}));
    QVERIFY(w);
    w->addMessage(makeFileMessage(7, 700, anna, day(10), QString::fromUtf8("invoice\u202Efdp\u2066.exe\u200F")));
    QCOMPARE(js(w, "document.querySelector('#f7 .file span').textContent").toString(), QStringLiteral("invoicefdp.exe"));
}

// A page of history reaches the page in one script, not in one per message: a script's own cost
// was half of the window's part of scrolling through a long history. Each call still fails
// alone, and long texts, which go through the page's staging attribute, keep their own.
void TestChatHistoryView::aPageIsOneScript()
{
    ChatWindow *w = open(makeChat(69, Chat::Active, false, {makeUser(anna)}));
    QVERIFY(w);
    // A script's promise jobs run when it ends: a count of the scripts the text calls came in.
    js(w, "var scriptsSeen = 0, inScript = false, realAppendText = appendTextMessage;"
          "appendTextMessage = function () {"
          "    if (!inScript) { inScript = true; Promise.resolve().then(function () { inScript = false; ++scriptsSeen; }); }"
          "    return realAppendText.apply(this, arguments); };"
          "var realDateLine = appendDateLine, dateLines = 0;"
          "appendDateLine = function () { if (dateLines++ === 0) throw new Error('a page call that fails'); return realDateLine.apply(this, arguments); };");
    w->setHistory(page(101, 150), true);
    QCOMPARE(js(w, "scriptsSeen").toInt(), 1);
    QTRY_COMPARE(w->shownLocalIds().size(), 50);
    QTRY_COMPARE(js(w, "document.querySelectorAll('.message').length").toInt(), 50);

    const auto message = [](quint64 id, const QString &text) {
        MessageSpec spec;
        spec.localId = id;
        spec.serverId = id;
        spec.fromId = anna;
        spec.date = day(10);
        spec.text = text.toUtf8();
        return makeMessage(spec);
    };
    const QString first = TestSupport::repeatedTo(QStringLiteral("first "), 20000);
    const QString second = TestSupport::repeatedTo(QStringLiteral("second "), 20000);
    w->setHistory({message(100, second), message(99, first)}, true);
    const auto shown = [w](quint64 id) {
        return js(w, TestSupport::shownTextScript(QStringLiteral("document.getElementById('%1').lastChild").arg(id)))
            .toString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(shown(99), first, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(shown(100), second, 20000);
}

void TestChatHistoryView::storedStretchGoesIntoItsPlace_data()
{
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<int>("lowest");
    QTest::addColumn<int>("highest");
    QTest::addColumn<int>("pageTop");

    // Messages 1 to 12 of a group chat over three days; the view at its end shows some of them
    // when the store takes the stretch from lowest to highest.
    QTest::newRow("runs among the shown") << QList<int>{1, 2, 5, 6, 7, 9, 10, 11, 12} << 3 << 8 << 8;
    QTest::newRow("older ones and among") << QList<int>{3, 6, 7, 8, 9, 10, 11, 12} << 1 << 5 << 5;
    QTest::newRow("a day's first ones") << QList<int>{1, 2, 3, 4, 5, 8, 9, 10, 11, 12} << 6 << 7 << 7;
    QTest::newRow("newer than the shown") << QList<int>{1, 2, 3, 4, 5, 6, 7, 8} << 9 << 12 << 12;
}

// Messages stored among the shown ones go into their places with the date and sender lines a
// view drawn from scratch has, at both ends of each run; the next live message follows them.
void TestChatHistoryView::storedStretchGoesIntoItsPlace()
{
    QFETCH(QList<int>, shown);
    QFETCH(int, lowest);
    QFETCH(int, highest);
    QFETCH(int, pageTop);
    const auto message = [](int n) {
        struct Row {
            uint from;
            QDateTime date;
        };
        const QList<Row> rows = {{anna, day(10, 1)},  {anna, day(10, 2)},  {boris, day(10, 3)}, {me, day(10, 4)},
                                 {anna, day(10, 5)},  {anna, day(11, 1)},  {anna, day(11, 2)},  {anna, day(11, 3)},
                                 {boris, day(11, 4)}, {boris, day(11, 5)}, {me, day(11, 6)},    {anna, day(12, 1)},
                                 {boris, day(12, 2)}};
        const Row row = rows.at(n - 1);
        return msg(quint64(n), quint64(n), row.from, row.date, row.from == me ? Message::Sent : Message::Delivered,
                   n == 7);
    };
    // Newest first, as pages come.
    const auto messages = [&](const QList<int> &numbers) {
        QList<QSharedPointer<Message>> out;
        for (auto it = numbers.crbegin(); it != numbers.crend(); ++it)
            out << message(*it);
        return out;
    };
    const auto upTo = [](int last) {
        QList<int> numbers;
        for (int n = 1; n <= last; ++n)
            numbers << n;
        return numbers;
    };
    const QList<QSharedPointer<User>> users{makeUser(anna, "Anna"), makeUser(boris, "Boris")};
    ChatWindow reference(makeChat(70, Chat::Active, true, users));
    QTRY_VERIFY(pageReady(&reference));
    reference.setHistory(messages(upTo(13)), false);

    const auto chat = makeChat(70, Chat::Active, true, users);
    chat->setNewestServerId(12);
    ChatWindow *w = open(chat, true);
    QVERIFY(w);
    w->setHistory(messages(shown), false);
    services->historyRequests.clear();

    emit chat->missedMessagesStored(quint64(lowest), quint64(highest));
    QTRY_COMPARE(services->historyRequests.size(), 1);
    const HistoryRequest asked = services->historyRequests.first();
    QVERIFY(asked.above);
    QCOMPARE(asked.relativeTo, quint64(pageTop));
    QCOMPARE(asked.amount, 150u);
    w->setHistory(messages(upTo(pageTop)), true);
    w->addMessage(message(13));
    QTRY_COMPARE(layout(w), layout(&reference));
    QCOMPARE(w->shownLocalIds().size(), 13);
}

// The page asked for a stored stretch comes after the view was read anew (a date search's
// answer): that view holds the stretch already, and the page changes nothing.
void TestChatHistoryView::storedStretchPageAfterARedraw()
{
    const auto chat = makeChat(71, Chat::Active, false, {makeUser(anna)});
    chat->setNewestServerId(200);
    ChatWindow *w = open(chat, true);
    QVERIFY(w);
    w->setHistory(page(101, 110) + page(1, 90), true);
    emit chat->missedMessagesStored(91, 100);
    QTRY_COMPARE(services->historyRequests.size(), 1);

    w->onDateSearchFinished(page(20, 40));
    QTRY_COMPARE(w->shownLocalIds().size(), 21);
    w->setHistory(page(1, 110), true);
    QTest::qWait(50);
    QTRY_COMPARE(w->shownLocalIds().size(), 21);
    QCOMPARE(layout(w).split(' ').mid(1), QString("20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39 40").split(' '));
    QVERIFY(w->isSearchMode());
}

ZELVO_WIDGET_TEST_MAIN(TestChatHistoryView)
#include "tst_chathistoryview.moc"
