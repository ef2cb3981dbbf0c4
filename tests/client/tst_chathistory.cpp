#include "client/Chat.h"
#include "client/HistoryRequest.h"
#include "core/Message.h"
#include "core/User.h"
#include "store/MessageData.h"
#include "store/SQLiteManager.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StoreFixture.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

constexpr uint myId = 7;
constexpr uint peerId = 8;
constexpr uint chatId = 42;

HistoryRequest pageRequest(quint64 relativeTo, uint amount, bool above = true)
{
    HistoryRequest hr;
    hr.type = HistoryRequest::Page;
    hr.relativeTo = relativeTo;
    hr.amount = amount;
    hr.above = above;
    return hr;
}

QString describe(const HistoryRequest &hr)
{
    return QStringLiteral("type %1 rel %2 amount %3 bound %4 incl %5 above %6 newer %7")
        .arg(hr.type)
        .arg(hr.relativeTo)
        .arg(hr.amount)
        .arg(hr.boundedBy)
        .arg(hr.inclusive)
        .arg(hr.above)
        .arg(hr.newerFirst);
}

QList<quint64> serverIds(const QList<QSharedPointer<Message>> &page)
{
    QList<quint64> ids;
    for (const QSharedPointer<Message> &m : page)
        ids << m->getServerId(true);
    return ids;
}

} // namespace

// The chat's history requests against a real store, the server replaced by the test:
// what goes out through loadHistory, and what follows when the test hands a page back.
class TestChatHistory : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void pageServedFromStoreOrGapFilled();
    void newestPageWithoutStartPoint();
    void textsOnTheirWayInTheNewestPage();
    void checkNewHistory_data();
    void checkNewHistory();
    void liveMessagesLeaveNoStretchUnmarked();
    void unstoredLiveMessageBecomesAGap();
    void queueServesNewestFirst();
    void fullDownloadStepsAndEnd();
    void textSearchAboveAndBelowHole();
    void dateSearch();
    void stopSearchTurnsQueuedSearchIntoPage();
    void reconnectEmptiesQueueAndForgetsStatuses();
    void missedMessagesFetchedWhenStoreWritesAgain();
    void failedFetchOfMissedMessagesGoesAgain();
    void fetchOfMissedMessagesGoesOnBesideOtherRequests();
    void lostNewHistoryCheckFetchedWhenStoreWritesAgain_data();
    void lostNewHistoryCheckFetchedWhenStoreWritesAgain();
    void lostFetchBelowStoredMessagesGoesAgain_data();
    void lostFetchBelowStoredMessagesGoesAgain();
    void onlyWhatWasAskedIsAskedAgain();
    void fetchOfMissedMessagesStopsAtItsLowestId();
    void clearedHistoryIsNotFetchedAgain();
    void errorReplyKeepsTheGap();
    void removalsAndNewestId();
    void chatWithoutIdHasNoHistory();

private:
    // Stores messages firstId..lastId of the chat, text "m<id>.", dated id seconds after 2023-11-14.
    void storeRange(quint64 firstId, quint64 lastId, uint fromId = peerId, int status = Message::Delivered);
    // What the chat asked the server for since the last call.
    QList<HistoryRequest> takeRequests();
    // The server's part: stores the ids and finishes the request.
    void answer(const HistoryRequest &hr, quint64 firstId, quint64 lastId, uint fromId = peerId,
                int status = Message::Delivered);
    QList<MsgGap> gaps() { return fixture.store()->getGaps(chatId, 1000000, 0); }
    // Live messages firstId..lastId arrive while the store refuses them.
    void missLiveMessages(quint64 firstId, quint64 lastId);
    // The chat and its spies.
    void makeChat();
    // The chat made anew, as a new run makes it (the store's file reopened).
    void restart();
    // A new connection's log-in as far as the chat goes: its new-history check with the
    // contact list's newest id.
    void logIn(quint64 newest);

    StoreFixture fixture;
    std::unique_ptr<Chat> chat;
    std::unique_ptr<QSignalSpy> requests;
    std::unique_ptr<QSignalSpy> pages;
    int requestsTaken = 0;
};

void TestChatHistory::init()
{
    User::setMyId(myId);
    QVERIFY(fixture.open());
    makeChat();
}

void TestChatHistory::makeChat()
{
    chat = std::make_unique<Chat>();
    chat->setId(chatId);
    requests = std::make_unique<QSignalSpy>(chat.get(), &Chat::loadHistory);
    pages = std::make_unique<QSignalSpy>(chat.get(), &Chat::historyRequestFinished);
    requestsTaken = 0;
}

void TestChatHistory::cleanup()
{
    SQLiteManager::setStorageProbeIntervalForTesting(30 * 1000);
    pages.reset();
    requests.reset();
    chat.reset();
    fixture.reset();
    User::clearMyUser();
}

void TestChatHistory::storeRange(quint64 firstId, quint64 lastId, uint fromId, int status)
{
    fixture.store()->beginTransaction();
    for (quint64 id = firstId; id <= lastId; ++id) {
        MessageData data;
        data.chatId = chatId;
        data.text = "m" + QByteArray::number(id) + ".";
        data.date = 1700000000000 + qint64(id) * 1000;
        data.status = status;
        data.serverId = id;
        data.fromId = fromId;
        QVERIFY(fixture.store()->writeMessageData(data));
    }
    fixture.store()->endTransaction();
}

void TestChatHistory::missLiveMessages(quint64 firstId, quint64 lastId)
{
    QVERIFY(StoreFixture::run(QStringLiteral("CREATE TEMP TRIGGER refuse_messages BEFORE INSERT ON messages "
                                             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
    for (quint64 id = firstId; id <= lastId; ++id)
        chat->addSystemMessage("{}", id, peerId);
    QVERIFY(StoreFixture::run(QStringLiteral("DROP TRIGGER refuse_messages")));
}

void TestChatHistory::restart()
{
    pages.reset();
    requests.reset();
    chat.reset();
    QVERIFY(fixture.restart());
    makeChat();
}

void TestChatHistory::logIn(quint64 newest)
{
    chat->reconnect();
    chat->setNewestServerId(newest);
    chat->checkNewHistory();
}

QList<HistoryRequest> TestChatHistory::takeRequests()
{
    QList<HistoryRequest> taken;
    for (; requestsTaken < requests->size(); ++requestsTaken)
        taken << requests->at(requestsTaken).at(0).value<HistoryRequest>();
    return taken;
}

void TestChatHistory::answer(const HistoryRequest &hr, quint64 firstId, quint64 lastId, uint fromId, int status)
{
    QList<quint64> ids;
    if (firstId != 0) {
        storeRange(firstId, lastId, fromId, status);
        for (quint64 id = firstId; id <= lastId; ++id)
            ids << id;
    }
    chat->finishHistoryRequest(ids, hr, firstId, lastId);
}

// A scroll page with no hole comes from the store at once, its start included; holes
// 901-950 and 700-720 in its range become one server request, and the page is served
// once they are filled.
void TestChatHistory::pageServedFromStoreOrGapFilled()
{
    storeRange(960, 1000);
    storeRange(850, 900);
    storeRange(650, 699);
    chat->addHistoryRequest(pageRequest(1000, 150));
    QCOMPARE(takeRequests().size(), 0);
    QCOMPARE(pages->size(), 1);
    QList<quint64> ids = serverIds(pages->at(0).at(0).value<QList<QSharedPointer<Message>>>());
    QCOMPARE(ids.size(), 142);
    QCOMPARE(ids.first(), quint64(1000));
    QCOMPARE(pages->at(0).at(1).toBool(), true);

    fixture.store()->addGaps(chatId, 901, 950);
    fixture.store()->addGaps(chatId, 700, 720);
    chat->addHistoryRequest(pageRequest(1000, 150));
    const QList<HistoryRequest> sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.first()), QStringLiteral("type 2 rel 950 amount 150 bound 700 incl 1 above 1 newer 1"));
    QCOMPARE(sent.first().chatId, chatId);
    QCOMPARE(pages->size(), 1);

    // The first server page covers the upper hole only: the lower one is asked next.
    answer(sent.first(), 901, 950);
    const QList<HistoryRequest> second = takeRequests();
    QCOMPARE(second.size(), 1);
    QCOMPARE(describe(second.first()), QStringLiteral("type 2 rel 720 amount 21 bound 700 incl 1 above 1 newer 1"));
    QCOMPARE(pages->size(), 1);
    answer(second.first(), 700, 720);
    QCOMPARE(takeRequests().size(), 0);
    QCOMPARE(pages->size(), 2);
    ids = serverIds(pages->at(1).at(0).value<QList<QSharedPointer<Message>>>());
    QCOMPARE(ids.size(), 150);
    QCOMPARE(ids.first(), quint64(1000));
    QVERIFY(gaps().isEmpty());
}

void TestChatHistory::newestPageWithoutStartPoint()
{
    storeRange(1, 80);
    chat->setNewestServerId(80);
    HistoryRequest hr = pageRequest(0, 7, false);
    chat->addHistoryRequest(hr);
    QCOMPARE(pages->size(), 1);
    const QList<quint64> ids = serverIds(pages->at(0).at(0).value<QList<QSharedPointer<Message>>>());
    QCOMPARE(ids.size(), 50);
    QCOMPARE(ids.first(), quint64(80));
    QCOMPARE(ids.last(), quint64(31));
}

// The own texts still on their way are in the newest page read from the store, newest of all
// as they were typed last: a window opened again, or after a restart, shows them with their
// clock. No older page holds them.
void TestChatHistory::textsOnTheirWayInTheNewestPage()
{
    storeRange(1, 80);
    chat->setNewestServerId(80);
    QList<quint64> typed;
    for (const QByteArray &text : {QByteArray("first on its way"), QByteArray("second on its way")}) {
        const std::unique_ptr<Message> row(fixture.store()->createNewMessage(chatId, text, 1800000000000,
                                                                              Message::Sending, 0, 0, 0.0f, myId));
        QVERIFY(row);
        typed.prepend(row->getUniqueId());
    }
    chat->addHistoryRequest(pageRequest(0, 50));
    chat->addHistoryRequest(pageRequest(40, 50));
    QCOMPARE(pages->size(), 2);
    const auto newest = pages->at(0).at(0).value<QList<QSharedPointer<Message>>>();
    QCOMPARE(newest.size(), 52);
    QCOMPARE((QList<quint64>{newest.at(0)->getUniqueId(), newest.at(1)->getUniqueId()}), typed);
    QCOMPARE(newest.at(0)->getStatus(), Message::Sending);
    QCOMPARE(newest.at(2)->getServerId(true), quint64(80));
    for (const QSharedPointer<Message> &m : pages->at(1).at(0).value<QList<QSharedPointer<Message>>>())
        QVERIFY(m->getServerId(true) != 0);
}

void TestChatHistory::checkNewHistory_data()
{
    QTest::addColumn<quint64>("newest");
    QTest::addColumn<QString>("request");
    QTest::newRow("far behind") << quint64(200) << "type 1 rel 200 amount 50 bound 90 incl 1 above 1 newer 1";
    QTest::newRow("five behind") << quint64(95) << "type 1 rel 95 amount 5 bound 90 incl 1 above 1 newer 1";
    QTest::newRow("up to date") << quint64(90) << "";
}

void TestChatHistory::checkNewHistory()
{
    QFETCH(quint64, newest);
    QFETCH(QString, request);
    storeRange(81, 90);
    chat->setNewestServerId(newest);
    chat->checkNewHistory();
    const QList<HistoryRequest> sent = takeRequests();
    if (request.isEmpty()) {
        QVERIFY(sent.isEmpty());
        QVERIFY(gaps().isEmpty());
        return;
    }
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.first()), request);
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{91, qint64(newest)}}));
    // Busy: a page asked meanwhile waits.
    chat->addHistoryRequest(pageRequest(90, 5));
    QCOMPARE(pages->size(), 0);
    answer(sent.first(), qMax<quint64>(91, newest - 49), newest);
    QCOMPARE(pages->size(), 1);
}

// A live message stored before the new-history check of its connection would hide the ids
// below it from the check, which starts above the highest stored one: they become a gap
// first, and the check fetches from there, not only above the live messages (the stretch
// would wait in its gap for a window that may never ask). After the check, and after a first
// live message, the later ones come in order.
void TestChatHistory::liveMessagesLeaveNoStretchUnmarked()
{
    storeRange(1, 10);
    chat->addSystemMessage("{}", 20, peerId);
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{11, 19}}));
    chat->addSystemMessage("{}", 22, peerId);
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{11, 19}}));

    chat->setNewestServerId(25);
    chat->checkNewHistory();
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{23, 25}, MsgGap{21, 21}, MsgGap{11, 19}}));
    const QList<HistoryRequest> check = takeRequests();
    QCOMPARE(check.size(), 1);
    QCOMPARE(describe(check.first()), QStringLiteral("type 1 rel 25 amount 15 bound 10 incl 1 above 1 newer 1"));
    answer(check.first(), 11, 19);
    QVERIFY(gaps().isEmpty());
    chat->addSystemMessage("{}", 30, peerId);
    QVERIFY(gaps().isEmpty());

    // A new connection: what the server made meanwhile is not known until the check.
    chat->reconnect();
    chat->addSystemMessage("{}", 40, peerId);
    QCOMPARE(gaps().first(), (MsgGap{31, 39}));
}

// A live message the store refuses (a full disk) becomes a gap; when even the gap cannot be
// written, it is written as soon as the store takes writes again, at the latest when the
// window asks for history.
void TestChatHistory::unstoredLiveMessageBecomesAGap()
{
    storeRange(1, 10);
    chat->setNewestServerId(10);
    chat->checkNewHistory();
    QVERIFY(StoreFixture::run(QStringLiteral("CREATE TEMP TRIGGER refuse_messages BEFORE INSERT ON messages "
                                             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
    chat->addSystemMessage("{}", 11, peerId);
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{11, 11}}));

    QVERIFY(StoreFixture::run(QStringLiteral("CREATE TEMP TRIGGER refuse_gaps BEFORE INSERT ON gaps "
                                             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
    chat->addSystemMessage("{}", 12, peerId);
    chat->addSystemMessage("{}", 14, peerId);
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{11, 11}}));
    QCOMPARE(StoreFixture::scalar("SELECT COUNT(*) FROM messages").toInt(), 10);

    // The missed messages are the chat's newest all the same: the window's first page, from
    // the newest end, asks for them.
    QCOMPARE(chat->getNewestServerId(), quint64(14));
    QVERIFY(StoreFixture::run(QStringLiteral("DROP TRIGGER refuse_gaps")));
    QVERIFY(StoreFixture::run(QStringLiteral("DROP TRIGGER refuse_messages")));
    chat->addHistoryRequest(pageRequest(0, 10));
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{11, 14}}));
    const QList<HistoryRequest> sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.last()), QStringLiteral("type 2 rel 14 amount 4 bound 11 incl 1 above 1 newer 1"));
}

// While a request runs, later ones wait; the most recently queued is served first, and
// serving stops at the first that goes to the server.
void TestChatHistory::queueServesNewestFirst()
{
    storeRange(1, 100);
    fixture.store()->addGaps(chatId, 101, 110);
    chat->setNewestServerId(110);
    chat->checkNewHistory();
    const QList<HistoryRequest> first = takeRequests();
    QCOMPARE(first.size(), 1);

    chat->addHistoryRequest(pageRequest(50, 3));
    chat->addHistoryRequest(pageRequest(20, 3));
    chat->addHistoryRequest(pageRequest(80, 3));
    QCOMPARE(pages->size(), 0);
    answer(first.first(), 101, 110);
    QCOMPARE(pages->size(), 3);
    QList<quint64> firstIds;
    for (const QList<QVariant> &page : *pages)
        firstIds << serverIds(page.at(0).value<QList<QSharedPointer<Message>>>()).first();
    QCOMPARE(firstIds, QList<quint64>({80, 20, 50}));
}

// Holes 1-500 and 800-900: the lowest is asked from its start upward, oldest first; a full
// page leaves the rest of the hole for the next step; an empty page over the last hole ends
// the download.
void TestChatHistory::fullDownloadStepsAndEnd()
{
    storeRange(501, 799);
    storeRange(901, 1000);
    fixture.store()->addGaps(chatId, 1, 500);
    fixture.store()->addGaps(chatId, 800, 900);
    chat->setNewestServerId(1000);
    QSignalSpy done(chat.get(), &Chat::allHistoryDownloaded);
    QSignalSpy progress(chat.get(), &Chat::progressChanged);

    QVERIFY(chat->downloadAllHistory());
    QList<HistoryRequest> sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.first()), QStringLiteral("type 0 rel 1 amount 300 bound 500 incl 1 above 0 newer 0"));

    answer(sent.first(), 1, 300);
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress.at(0).at(0).toInt(), 300);
    sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.first()), QStringLiteral("type 0 rel 301 amount 300 bound 500 incl 1 above 0 newer 0"));

    answer(sent.first(), 301, 500);
    sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.first()), QStringLiteral("type 0 rel 800 amount 300 bound 900 incl 1 above 0 newer 0"));
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{800, 900}}));

    // The server holds nothing in the last hole: it is marked downloaded up to its bound.
    answer(sent.first(), 0, 0);
    QVERIFY(gaps().isEmpty());
    QCOMPARE(takeRequests().size(), 0);
    QCOMPARE(done.size(), 1);
    QVERIFY(!chat->downloadAllHistory());
}

// Text above the nearest hole is found in the store; text only below it makes the chat
// fetch the hole in pages of at most 150 and search again after each page.
void TestChatHistory::textSearchAboveAndBelowHole()
{
    storeRange(401, 500);
    storeRange(1, 100);
    fixture.store()->addGaps(chatId, 101, 400);
    chat->setNewestServerId(500);
    QSignalSpy found(chat.get(), &Chat::searchFinished);

    chat->startSearch(QStringLiteral("M450."), 501);
    QCOMPARE(takeRequests().size(), 0);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0).at(0).toULongLong(), 450ULL);
    QList<quint64> page = serverIds(found.at(0).at(1).value<QList<QSharedPointer<Message>>>());
    QCOMPARE(page.size(), 51);
    QVERIFY(page.contains(450));

    // "m50." lies below the hole: the stored part above it is not searched past the hole.
    chat->startSearch(QStringLiteral("m50."), 501);
    QCOMPARE(found.size(), 1);
    QVERIFY(chat->isSearching());
    QList<HistoryRequest> sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.first()), QStringLiteral("type 3 rel 401 amount 150 bound 0 incl 0 above 1 newer 1"));
    QCOMPARE(sent.first().searchText, QStringLiteral("m50."));

    answer(sent.first(), 251, 400);
    sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.first()), QStringLiteral("type 3 rel 251 amount 150 bound 0 incl 0 above 1 newer 1"));
    answer(sent.first(), 101, 250);
    QCOMPARE(takeRequests().size(), 0);
    QVERIFY(!chat->isSearching());
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(1).at(0).toULongLong(), 50ULL);
}

void TestChatHistory::dateSearch()
{
    storeRange(1, 100);
    chat->setNewestServerId(100);
    QSignalSpy found(chat.get(), &Chat::dateSearchFinished);
    const QDate newestDay = QDateTime::fromMSecsSinceEpoch(1700000000000 + 100 * 1000).date();

    chat->startSearchToDate(newestDay.addDays(1));
    QCOMPARE(found.size(), 1);
    QVERIFY(found.at(0).at(0).value<QList<QSharedPointer<Message>>>().isEmpty());

    // All messages lie within two minutes: a date before them gives the 100 stored ones.
    chat->startSearchToDate(newestDay.addDays(-1));
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(1).at(0).value<QList<QSharedPointer<Message>>>().size(), 100);

    // A hole between the date and the newest message is fetched first.
    fixture.store()->addGaps(chatId, 101, 120);
    chat->setNewestServerId(120);
    chat->startSearchToDate(newestDay.addDays(-1));
    QCOMPARE(found.size(), 2);
    const QList<HistoryRequest> sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.first()), QStringLiteral("type 4 rel 121 amount 20 bound 0 incl 0 above 1 newer 1"));
    QCOMPARE(sent.first().date.date(), newestDay.addDays(-1));
    answer(sent.first(), 101, 120);
    QCOMPARE(found.size(), 3);
}

// A search request still queued becomes a plain page request; the one on its way is stored
// but does not restart the search.
void TestChatHistory::stopSearchTurnsQueuedSearchIntoPage()
{
    storeRange(1, 100);
    storeRange(201, 300);
    fixture.store()->addGaps(chatId, 101, 200);
    chat->setNewestServerId(300);
    QSignalSpy found(chat.get(), &Chat::searchFinished);

    chat->startSearch(QStringLiteral("m5"), 301);
    chat->startSearch(QStringLiteral("m7"), 301);
    QList<HistoryRequest> sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    chat->stopSearch();
    QVERIFY(!chat->isSearching());

    answer(sent.first(), 151, 200);
    QCOMPARE(found.size(), 0);
    // The queued search went out as a plain page above 201, which finds the hole 101-150 left.
    sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.first()), QStringLiteral("type 2 rel 150 amount 50 bound 101 incl 1 above 1 newer 1"));
}

// After a reconnect nothing queued is served, the chat takes new requests at once, and own
// messages in status 3 or 4 have their status asked again.
void TestChatHistory::reconnectEmptiesQueueAndForgetsStatuses()
{
    storeRange(1, 10, myId, Message::Sent);
    fixture.store()->addGaps(chatId, 11, 20);
    chat->setNewestServerId(20);
    QSignalSpy statusAsks(chat.get(), &Chat::msgStatusRequest);
    chat->checkNewHistory();
    QList<HistoryRequest> sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    chat->addHistoryRequest(pageRequest(20, 3));
    answer(sent.first(), 11, 20, myId, Message::Sent);
    QCOMPARE(pages->size(), 1);
    // The statuses of a server page are known.
    QCOMPARE(statusAsks.size(), 0);
    chat->addHistoryRequest(pageRequest(10, 3));
    QCOMPARE(statusAsks.size(), 1);
    QCOMPARE(statusAsks.at(0).at(0).value<QList<quint64>>(), QList<quint64>({10, 9, 8}));
    QCOMPARE(statusAsks.at(0).at(1).toUInt(), chatId);

    // A reconnect while one request runs and another waits.
    fixture.store()->addGaps(chatId, 21, 30);
    chat->setNewestServerId(30);
    chat->checkNewHistory();
    QCOMPARE(takeRequests().size(), 1);
    chat->addHistoryRequest(pageRequest(5, 3));
    chat->reconnect();
    chat->addHistoryRequest(pageRequest(20, 3));
    QCOMPARE(pages->size(), 3);
    QCOMPARE(serverIds(pages->at(2).at(0).value<QList<QSharedPointer<Message>>>()), QList<quint64>({20, 19, 18}));
    QCOMPARE(statusAsks.size(), 2);
    QCOMPARE(statusAsks.at(1).at(0).value<QList<quint64>>(), QList<quint64>({20, 19, 18}));
    QCOMPARE(takeRequests().size(), 0);
}

// Once the store writes again, the chat fetches the live messages it missed; the window
// hears that they are stored, and gets no page it did not ask for. A failed fetch stays to
// be tried at the next write.
void TestChatHistory::missedMessagesFetchedWhenStoreWritesAgain()
{
    storeRange(1, 10);
    chat->setNewestServerId(10);
    chat->checkNewHistory();
    QSignalSpy stored(chat.get(), &Chat::missedMessagesStored);
    chat->fetchMissedMessages();
    QCOMPARE(takeRequests().size(), 0);

    missLiveMessages(11, 13);

    chat->fetchMissedMessages();
    QList<HistoryRequest> sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.first()), QStringLiteral("type 2 rel 13 amount 3 bound 11 incl 1 above 1 newer 1"));
    chat->failHistoryRequest(sent.first());
    QCOMPARE(stored.size(), 0);
    QCOMPARE(pages->size(), 0);

    chat->fetchMissedMessages();
    sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    answer(sent.first(), 11, 13);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(pages->size(), 0);
    QVERIFY(gaps().isEmpty());
    chat->fetchMissedMessages();
    QCOMPARE(takeRequests().size(), 0);
    QCOMPARE(stored.size(), 1);
}

// A fetch of the missed messages the server refuses ends as a refused page does: no storage
// probe, no fetch again until the next log-in's new-history check, where it goes behind the
// check's own page, as one the connection took with it does. One fetch at a time.
void TestChatHistory::failedFetchOfMissedMessagesGoesAgain()
{
    SQLiteManager::setStorageProbeIntervalForTesting(10);
    storeRange(1, 10);
    chat->setNewestServerId(10);
    chat->checkNewHistory();
    QSignalSpy stored(chat.get(), &Chat::missedMessagesStored);
    missLiveMessages(11, 13);

    const QString fill = QStringLiteral("type 2 rel 13 amount 3 bound 11 incl 1 above 1 newer 1");
    emit fixture.store()->storageAvailable();
    QTRY_COMPARE(requests->size(), 1);
    QList<HistoryRequest> sent = takeRequests();
    QCOMPARE(describe(sent.first()), fill);
    chat->failHistoryRequest(sent.first());
    QTest::qWait(100);
    QCOMPARE(takeRequests().size(), 0);
    QVERIFY(!fixture.store()->storageFailing());

    chat->reconnect();
    chat->setNewestServerId(15);
    chat->checkNewHistory();
    sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.first()), QStringLiteral("type 1 rel 15 amount 5 bound 10 incl 1 above 1 newer 1"));
    QTest::qWait(100);
    QCOMPARE(takeRequests().size(), 0);
    answer(sent.first(), 14, 15);
    sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.first()), fill);
    chat->fetchMissedMessages();
    emit fixture.store()->storageAvailable();
    QTest::qWait(100);
    QCOMPARE(takeRequests().size(), 0);
    answer(sent.first(), 11, 13);
    QCOMPARE(stored.size(), 1);
    QVERIFY(gaps().isEmpty());
    QTest::qWait(100);
    QCOMPARE(takeRequests().size(), 0);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(pages->size(), 0);
}

// A new-history check sends its page beside a running fetch of missed messages, and a window
// page with a hole of its own starts once that page is in: the fetch still goes on from its
// own page to its end, and the window's page from its own.
void TestChatHistory::fetchOfMissedMessagesGoesOnBesideOtherRequests()
{
    storeRange(1, 5);
    storeRange(11, 20);
    fixture.store()->addGaps(chatId, 6, 10);
    chat->setNewestServerId(20);
    chat->checkNewHistory();
    QSignalSpy stored(chat.get(), &Chat::missedMessagesStored);
    missLiveMessages(21, 23);
    chat->fetchMissedMessages();
    const QList<HistoryRequest> fetch = takeRequests();
    QCOMPARE(describe(fetch.first()), QStringLiteral("type 2 rel 23 amount 3 bound 21 incl 1 above 1 newer 1"));

    chat->setNewestServerId(25);
    chat->checkNewHistory();
    const QList<HistoryRequest> check = takeRequests();
    QCOMPARE(describe(check.first()), QStringLiteral("type 1 rel 25 amount 5 bound 20 incl 1 above 1 newer 1"));
    chat->addHistoryRequest(pageRequest(12, 10));
    answer(check.first(), 24, 25);
    const QList<HistoryRequest> window = takeRequests();
    QCOMPARE(describe(window.first()), QStringLiteral("type 2 rel 10 amount 5 bound 6 incl 1 above 1 newer 1"));

    answer(fetch.first(), 21, 23);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(pages->size(), 0);
    answer(window.first(), 6, 10);
    QCOMPARE(pages->size(), 1);
    QCOMPARE(serverIds(pages->at(0).at(0).value<QList<QSharedPointer<Message>>>()),
             QList<quint64>({12, 11, 10, 9, 8, 7, 6, 5, 4, 3}));
    QCOMPARE(takeRequests().size(), 0);
    QVERIFY(gaps().isEmpty());
}

void TestChatHistory::lostNewHistoryCheckFetchedWhenStoreWritesAgain_data()
{
    QTest::addColumn<bool>("gapRefused");
    QTest::newRow("its gap refused") << true;
    QTest::newRow("its transaction lost") << false;
}

// The stretch a new-history check could not mark (its gap refused, or rolled back with the
// contact list's transaction) is fetched as missed messages once the store writes again.
void TestChatHistory::lostNewHistoryCheckFetchedWhenStoreWritesAgain()
{
    QFETCH(bool, gapRefused);
    storeRange(1, 10);
    chat->setNewestServerId(20);
    QSignalSpy stored(chat.get(), &Chat::missedMessagesStored);
    if (gapRefused) {
        QVERIFY(StoreFixture::run(QStringLiteral("CREATE TEMP TRIGGER refuse_gaps BEFORE INSERT ON gaps "
                                                 "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
        chat->checkNewHistory();
        QVERIFY(StoreFixture::run(QStringLiteral("DROP TRIGGER refuse_gaps")));
    } else {
        fixture.store()->beginTransaction();
        chat->checkNewHistory();
        QVERIFY(StoreFixture::run(QStringLiteral("ROLLBACK")));
        chat->forgetNewHistoryCheck();
        // The check's page could not be stored either.
        const QList<HistoryRequest> check = takeRequests();
        QCOMPARE(check.size(), 1);
        chat->failHistoryRequest(check.first());
    }
    QVERIFY(gaps().isEmpty());
    QTest::qWait(50);
    QCOMPARE(takeRequests().size(), 0);

    emit fixture.store()->storageAvailable();
    QTRY_COMPARE(requests->size(), requestsTaken + 1);
    const QList<HistoryRequest> sent = takeRequests();
    QCOMPARE(describe(sent.first()), QStringLiteral("type 2 rel 20 amount 10 bound 11 incl 1 above 1 newer 1"));
    answer(sent.first(), 11, 20);
    QCOMPARE(stored.size(), 1);
    QVERIFY(gaps().isEmpty());
}

void TestChatHistory::lostFetchBelowStoredMessagesGoesAgain_data()
{
    QTest::addColumn<bool>("liveBeforeCheck");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("restarted");
    QTest::newRow("live before the check, check lost") << true << false << false;
    QTest::newRow("live before the check, check lost, restarted") << true << false << true;
    QTest::newRow("live while the check is on its way, check lost") << false << false << false;
    QTest::newRow("live while the check is on its way, check lost, restarted") << false << false << true;
    QTest::newRow("live while the check is on its way, check refused") << false << true << false;
}

// A new-history check whose page does not come, while messages are stored above its stretch
// (a live message before it, whose jump it reaches down to, or one while it is on its way):
// the next check starts above them, so the stretch is fetched after the next log-in, also in
// a new run, until it is in; the window hears of it as of any missed messages. History never
// loaded (below the lowest stored id) is not part of it, and once it is in nothing goes again.
void TestChatHistory::lostFetchBelowStoredMessagesGoesAgain()
{
    QFETCH(bool, liveBeforeCheck);
    QFETCH(bool, refused);
    QFETCH(bool, restarted);
    storeRange(6, 10);
    fixture.store()->addGaps(chatId, 1, 5);
    chat->setNewestServerId(10);
    chat->checkNewHistory();
    QCOMPARE(takeRequests().size(), 0);

    chat->reconnect();
    if (liveBeforeCheck) {
        chat->addSystemMessage("{}", 13, peerId);
        chat->setNewestServerId(13);
        chat->checkNewHistory();
    } else {
        chat->setNewestServerId(12);
        chat->checkNewHistory();
        chat->addSystemMessage("{}", 13, peerId);
    }
    const QList<HistoryRequest> check = takeRequests();
    QCOMPARE(check.size(), 1);
    QCOMPARE(check.first().type, int(HistoryRequest::NewMessages));
    QCOMPARE(check.first().boundedBy, quint64(10));
    if (refused)
        chat->failHistoryRequest(check.first());
    else
        chat->reconnect();
    if (restarted)
        restart();
    QSignalSpy stored(chat.get(), &Chat::missedMessagesStored);

    logIn(13);
    QTRY_COMPARE(requests->size(), requestsTaken + 1);
    const QList<HistoryRequest> fetch = takeRequests();
    QCOMPARE(describe(fetch.first()), QStringLiteral("type 2 rel 12 amount 2 bound 11 incl 1 above 1 newer 1"));
    answer(fetch.first(), 11, 12);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).at(0).toULongLong(), 11ULL);
    QCOMPARE(stored.at(0).at(1).toULongLong(), 13ULL);
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{1, 5}}));

    restart();
    logIn(13);
    QTest::qWait(50);
    QCOMPARE(takeRequests().size(), 0);
}

// Only a stretch stored messages hide is fetched again: a check whose page came leaves the
// rest of its stretch to the window, a lost check nothing hides is asked again as it was, and
// a chat that held nothing asks none of its history again.
void TestChatHistory::onlyWhatWasAskedIsAskedAgain()
{
    storeRange(1, 10);
    chat->addSystemMessage("{}", 100, peerId);
    chat->setNewestServerId(100);
    chat->checkNewHistory();
    QList<HistoryRequest> sent = takeRequests();
    QCOMPARE(describe(sent.first()), QStringLiteral("type 1 rel 100 amount 50 bound 10 incl 1 above 1 newer 1"));
    answer(sent.first(), 50, 99);
    restart();
    logIn(100);
    QTest::qWait(50);
    QCOMPARE(takeRequests().size(), 0);
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{11, 49}}));

    logIn(120);
    sent = takeRequests();
    QCOMPARE(describe(sent.first()), QStringLiteral("type 1 rel 120 amount 20 bound 100 incl 1 above 1 newer 1"));
    restart();
    logIn(120);
    QTest::qWait(50);
    sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(describe(sent.first()), QStringLiteral("type 1 rel 120 amount 20 bound 100 incl 1 above 1 newer 1"));

    const uint emptyChat = chatId + 1;
    Chat fresh;
    fresh.setId(emptyChat);
    QSignalSpy freshRequests(&fresh, &Chat::loadHistory);
    fresh.addSystemMessage("{}", 30, peerId);
    fresh.setNewestServerId(30);
    fresh.checkNewHistory();
    QCOMPARE(freshRequests.size(), 1);
    fresh.reconnect();
    fresh.checkNewHistory();
    QTest::qWait(50);
    QCOMPARE(freshRequests.size(), 1);
}

// A fetch of missed messages covers the ids from its lowest one up: a hole that ends right
// below is not its own, and does not make it ask for an empty page again and again.
void TestChatHistory::fetchOfMissedMessagesStopsAtItsLowestId()
{
    storeRange(1, 4);
    chat->setNewestServerId(4);
    chat->checkNewHistory();
    fixture.store()->addGaps(chatId, 5, 10);
    missLiveMessages(11, 11);
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{5, 11}}));
    QSignalSpy stored(chat.get(), &Chat::missedMessagesStored);
    chat->fetchMissedMessages();
    const QList<HistoryRequest> sent = takeRequests();
    QCOMPARE(describe(sent.first()), QStringLiteral("type 2 rel 11 amount 7 bound 11 incl 1 above 1 newer 1"));
    answer(sent.first(), 11, 11);
    QCOMPARE(takeRequests().size(), 0);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{5, 10}}));
}

// History cleared up to the newest message (here, or by the server) is not fetched again by a
// lost check's fetch: only the new-history check's newest messages come back.
void TestChatHistory::clearedHistoryIsNotFetchedAgain()
{
    storeRange(1, 10);
    chat->setNewestServerId(100);
    chat->checkNewHistory();
    QCOMPARE(takeRequests().size(), 1);
    chat->reconnect();
    chat->setHistoryClearedUpTo(100);
    fixture.store()->deleteHistory(chatId, 100);

    logIn(100);
    const QList<HistoryRequest> check = takeRequests();
    QCOMPARE(describe(check.first()), QStringLiteral("type 1 rel 100 amount 50 bound 0 incl 1 above 1 newer 1"));
    answer(check.first(), 51, 100);
    QTest::qWait(50);
    QCOMPARE(takeRequests().size(), 0);
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{1, 50}}));
}

// An error answer marks nothing downloaded: the hole is asked again by the next request,
// the waiting page is served from what the store holds, and a failed download step stops.
void TestChatHistory::errorReplyKeepsTheGap()
{
    storeRange(1, 40);
    storeRange(61, 100);
    fixture.store()->addGaps(chatId, 41, 60);
    chat->setNewestServerId(100);
    chat->addHistoryRequest(pageRequest(100, 80));
    QList<HistoryRequest> sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    chat->failHistoryRequest(sent.first());
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{41, 60}}));
    QCOMPARE(pages->size(), 1);
    chat->addHistoryRequest(pageRequest(100, 80));
    QCOMPARE(takeRequests().size(), 1);

    QSignalSpy done(chat.get(), &Chat::allHistoryDownloaded);
    chat->reconnect();
    QVERIFY(chat->downloadAllHistory());
    sent = takeRequests();
    QCOMPARE(sent.size(), 1);
    chat->failHistoryRequest(sent.first());
    QCOMPARE(takeRequests().size(), 0);
    QCOMPARE(done.size(), 0);
    QCOMPARE(gaps(), QList<MsgGap>({MsgGap{41, 60}}));
}

void TestChatHistory::removalsAndNewestId()
{
    storeRange(1, 10);
    chat->setNewestServerId(10);
    QSignalSpy removed(chat.get(), &Chat::messagesRemoved);
    QSignalSpy askLast(chat.get(), &Chat::updateLastMessage);

    fixture.store()->removeMessageByServerId(10);
    chat->removeMessages({10});
    QCOMPARE(chat->getNewestServerId(), quint64(9));
    QCOMPARE(removed.size(), 1);

    // A hole above the last stored message keeps the newest id.
    fixture.store()->addGaps(chatId, 10, 20);
    chat->setNewestServerId(20);
    fixture.store()->removeMessageByServerId(20);
    chat->removeMessages({20});
    QCOMPARE(chat->getNewestServerId(), quint64(20));

    for (quint64 id = 1; id <= 9; ++id)
        fixture.store()->removeMessageByServerId(id);
    chat->updateLastMessageId();
    QCOMPARE(askLast.size(), 1);
    QCOMPARE(askLast.at(0).at(1).toULongLong(), 20ULL);
}

// A found user's chat, before any request, lives on the GUI thread: its window's page is empty
// at once, with no word to the server and no use of the store from that thread.
void TestChatHistory::chatWithoutIdHasNoHistory()
{
    QThread elsewhere;
    elsewhere.start();
    const QSharedPointer<User> user(new User);
    user->setId(peerId);
    Chat found(user);
    found.moveToThread(&elsewhere);
    QSignalSpy asked(&found, &Chat::loadHistory);
    QSignalSpy answered(&found, &Chat::historyRequestFinished);
    LogCapture::start();
    QMetaObject::invokeMethod(&found, [&found] { found.addHistoryRequest(pageRequest(0, 50)); },
                              Qt::BlockingQueuedConnection);
    LogCapture::stop();
    QMetaObject::invokeMethod(&found, [&found, this] { found.moveToThread(thread()); }, Qt::BlockingQueuedConnection);
    elsewhere.quit();
    elsewhere.wait();

    QCOMPARE(asked.size(), 0);
    QCOMPARE(answered.size(), 1);
    QVERIFY(answered.at(0).at(0).value<QList<QSharedPointer<Message>>>().isEmpty());
    const QStringList lines = LogCapture::lines();
    QVERIFY2(lines.filter(QStringLiteral("wrong thread")).isEmpty(), qPrintable(lines.join('\n')));
}

QTEST_GUILESS_MAIN(TestChatHistory)
#include "tst_chathistory.moc"
