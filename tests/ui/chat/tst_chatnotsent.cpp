#include "ChatViewFixture.h"
#include "QuietClientServices.h"
#include "RecordingChatWindowServices.h"
#include "store/SQLiteManager.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "ui/chat/ChatWindow.h"
#include "ui/platform/NativeProxyObject.h"

#include <QtTest>

using namespace ChatViewFixture;

// A text that did not go shows a mark of its own that says so, wherever its row shows: in the
// open window when its send fails, in a page read from the store after a restart, and in a
// window opened again.

namespace {

constexpr uint me = 5;
constexpr uint anna = 9;
constexpr uint chatId = 70;

QDateTime today(int minute)
{
    return QDateTime(QDate(2026, 12, 10), QTime(10, minute));
}

QSharedPointer<Message> own(quint64 localId, quint64 serverId, Message::Status status)
{
    MessageSpec spec;
    spec.localId = localId;
    spec.serverId = serverId;
    spec.fromId = me;
    spec.date = today(int(localId % 60));
    spec.status = status;
    spec.text = "text " + QByteArray::number(localId);
    return makeMessage(spec);
}

// The mark of a shown message: its picture's file name and its tooltip ("-" when it has none).
QString mark(ChatWindow *window, quint64 localId)
{
    return js(window, QStringLiteral("(function () { var m = document.getElementById('s%1');"
                                     " if (!m) return 'none';"
                                     " return m.getAttribute('src').replace('qrc:/html/img/', '') + ' '"
                                     " + (m.hasAttribute('title') ? m.getAttribute('title') : '-'); })()")
                          .arg(localId))
        .toString();
}

} // namespace

class TestChatNotSent : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void marksByStatus_data();
    void marksByStatus();
    void failedSendShowsAtOnce();
    void storedRowShowsNotSent_data();
    void storedRowShowsNotSent();

private:
    ChatWindow *open(const QSharedPointer<Chat> &chat);

    QScopedPointer<RecordingChatWindowServices> services;
    QScopedPointer<ChatWindow> window;
};

void TestChatNotSent::init()
{
    services.reset(new RecordingChatWindowServices);
    User::setMyId(me);
    User::setMyChatId(0);
    NativeProxyObject::overrideDarkMode(false);
}

void TestChatNotSent::cleanup()
{
    window.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    services.reset();
    NativeProxyObject::overrideDarkMode(std::nullopt);
}

// A window whose page has loaded and has its texts.
ChatWindow *TestChatNotSent::open(const QSharedPointer<Chat> &chat)
{
    window.reset(new ChatWindow(chat));
    if (!QTest::qWaitFor([this] { return pageReady(window.data()) && js(window.data(), "notSentTitle").toString() != ""; },
                         10000))
        return nullptr;
    return window.data();
}

// Each status has its mark in a page and when set later; only "not sent" has a tooltip, and
// anything the page does not know is still on its way.
void TestChatNotSent::marksByStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    QTest::newRow("not sent") << int(Message::Error) << "notsent.png Not sent";
    QTest::newRow("new") << 0 << "sending.png -";
    QTest::newRow("file not uploaded") << int(Message::Pending) << "sending.png -";
    QTest::newRow("sending") << int(Message::Sending) << "sending.png -";
    QTest::newRow("sent") << int(Message::Sent) << "sent.png -";
    QTest::newRow("delivered") << int(Message::Delivered) << "delivered.png -";
    QTest::newRow("read") << int(Message::Read) << "read.png -";
    QTest::newRow("unknown") << 7 << "sending.png -";
}

void TestChatNotSent::marksByStatus()
{
    QFETCH(int, status);
    QFETCH(QString, expected);
    ChatWindow *w = open(makeChat(chatId, Chat::Active, false, {makeUser(anna)}));
    QVERIFY(w);
    // Drawn from a page, as a stored row is.
    w->setHistory({own(2, 0, Message::Status(status)), own(1, 0, Message::Sending)}, false);
    QCOMPARE(mark(w, 2), expected);
    // Set on a shown message, and back.
    js(w, QStringLiteral("setMessageStatus(1, %1)").arg(status));
    QCOMPARE(mark(w, 1), expected);
    js(w, "setMessageStatus(1, 3); setMessageStatus(2, 3)");
    QCOMPARE(mark(w, 1), QStringLiteral("sent.png -"));
    QCOMPARE(mark(w, 2), QStringLiteral("sent.png -"));
    // The text the window hands in also reaches marks drawn before it came.
    js(w, "setMessageStatus(1, -1); setNotSentTitle('Не отправлено')");
    QCOMPARE(mark(w, 1), QStringLiteral("notsent.png Не отправлено"));
}

// The send fails while the window is open: the bubble turns not sent at once, also one the
// window did not show (a row left on its way before a restart, taken up at the log-in after the
// window had read its page); a row sent again after all turns sent.
void TestChatNotSent::failedSendShowsAtOnce()
{
    const QSharedPointer<Chat> chat = makeChat(chatId, Chat::Active, false, {makeUser(anna)});
    ChatWindow *w = open(chat);
    QVERIFY(w);
    w->setHistory({}, false);
    const QSharedPointer<Message> typed = own(1, 0, Message::Sending);
    emit chat->messageReceived(typed);
    QTRY_COMPARE(mark(w, 1), QStringLiteral("sending.png -"));

    chat->setMessageErrorStatus(typed);
    QTRY_COMPARE(mark(w, 1), QStringLiteral("notsent.png Not sent"));
    QCOMPARE(typed->getStatus(), Message::Error);

    const QSharedPointer<Message> takenUp = own(2, 0, Message::Sending);
    chat->setMessageErrorStatus(takenUp);
    QTRY_COMPARE(mark(w, 2), QStringLiteral("notsent.png Not sent"));
    QCOMPARE(layout(w).split(' ').mid(1), QStringList({"1", "2"}));
    // Told once more, it is not drawn twice.
    chat->setMessageErrorStatus(takenUp);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(layout(w).split(' ').mid(1), QStringList({"1", "2"}));

    emit chat->messageServerIdReceived(2, 600);
    QTRY_COMPARE(mark(w, 2), QStringLiteral("sent.png -"));
}

// A row stored not sent is in the page a window reads from the store after a restart, with
// its mark: after other messages, as the chat's first, and above its chat's newest message
// once that was deleted.
void TestChatNotSent::storedRowShowsNotSent_data()
{
    QTest::addColumn<QList<quint64>>("before");
    QTest::addColumn<QList<quint64>>("deleted");
    QTest::newRow("after other messages") << QList<quint64>{100, 101} << QList<quint64>{};
    QTest::newRow("the chat's first") << QList<quint64>{} << QList<quint64>{};
    QTest::newRow("its neighbour deleted") << QList<quint64>{100, 101} << QList<quint64>{101};
    QTest::newRow("every other deleted") << QList<quint64>{100} << QList<quint64>{100};
}

void TestChatNotSent::storedRowShowsNotSent()
{
    QFETCH(QList<quint64>, before);
    QFETCH(QList<quint64>, deleted);
    services.reset();
    QuietClientServices client;
    StoreFixture fixture;
    QVERIFY(fixture.open());
    const QSharedPointer<Chat> chat = makeChat(chatId, Chat::Active, false, {makeUser(anna)});
    const qint64 start = today(0).toMSecsSinceEpoch();
    for (const quint64 serverId : qAsConst(before))
        delete fixture.store()->createNewMessage(chatId, "from anna", start + qint64(serverId), Message::Read,
                                                 serverId, 0, 0.0f, anna);
    // As the send road leaves it: typed, then refused.
    QScopedPointer<Message> failed(fixture.store()->createNewMessage(chatId, "did not go", start + 1000,
                                                                     Message::Sending, 0, 0, 0.0f, me, QString(),
                                                                     false, false, true));
    QVERIFY(failed);
    const quint64 localId = failed->getUniqueId();
    fixture.store()->updateMessageStatusByLocalId(localId, Message::Error);
    for (const quint64 serverId : qAsConst(deleted))
        fixture.store()->removeMessageByServerId(serverId);
    QVERIFY(fixture.restart());

    for (int opened = 1; opened <= 2; ++opened) {
        ChatWindow *w = open(chat);
        QVERIFY(w);
        w->reconnect();
        QTRY_VERIFY2_WITH_TIMEOUT(layout(w).endsWith(" " + QString::number(localId)), qPrintable(layout(w)), 10000);
        QCOMPARE(mark(w, localId), QStringLiteral("notsent.png Not sent"));
        QCOMPARE(layout(w).count(' '), before.size() - deleted.size() + 1);
        window.reset();
    }
    fixture.reset();
}

ZELVO_WIDGET_TEST_MAIN(TestChatNotSent)

#include "tst_chatnotsent.moc"
