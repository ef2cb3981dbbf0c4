#include "PeerChatWorld.h"
#include "QuietClientServices.h"
#include "client/Chat.h"
#include "ui/platform/NativeProxyObject.h"
#include "store/SQLiteManager.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindow.h"

#include <QWebFrame>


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

} // namespace

// A chat window over the messaging client and the stand-in server: the peer's history comes
// page by page as the user scrolls up.
class TestChatWindowPaging : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void scrollingUpLoadsTheWholeHistory();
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

ZELVO_WIDGET_TEST_MAIN(TestChatWindowPaging)
#include "tst_chatwindowpaging.moc"
