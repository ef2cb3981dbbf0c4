#include "QuietClientServices.h"
#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/User.h"
#include "ui/platform/NativeProxyObject.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindow.h"

#include <QWebFrame>

#include <memory>

namespace {

constexpr quint32 myId = 1;
constexpr quint32 peerId = 2;
constexpr quint32 chatId = 10;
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
    ProtocolTestBed bed;
    StoreFixture fixture;
    QVERIFY(fixture.open());
    ScriptedPeer peer(peerId, 21);
    peer.setRecipientKey(TestSupport::rsaKeyPair().publicPem);
    NetworkManagerProbe::setRsaKey(bed.manager(), TestSupport::rsaPrivateKey());
    QSharedPointer<User> user(new User);
    user->setId(peerId);
    user->setlogin(QStringLiteral("peer"));
    user->setSigningKey(peer.signingKey());
    user->addKey(21, QStringLiteral("-----BEGIN RSA PUBLIC KEY-----"));
    QSharedPointer<Chat> chat(new Chat);
    chat->setId(chatId);
    chat->setStatus(Chat::Active);
    chat->addParticipant(user);
    NetworkManagerProbe::addKnownChat(bed.manager(), chat);
    QVERIFY(bed.connectManager());
    User::setMyId(myId);

    quint64 newest = 0;
    for (int i = 1; i <= messageCount; ++i)
        newest = peer.store(bed.server(), chatId, "m" + QByteArray::number(i), 0, QStringLiteral("read"));
    // Nothing of it is downloaded yet.
    fixture.store()->addGaps(chatId, 1, qint64(newest));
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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    chat.reset();
    fixture.reset();
    User::clearMyUser();
}

ZELVO_WIDGET_TEST_MAIN(TestChatWindowPaging)
#include "tst_chatwindowpaging.moc"
