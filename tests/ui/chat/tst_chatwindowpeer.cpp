/*
 * Runs a chat window against a local server and checks both halves of receiving a file: the link
 * appearing in the page, and clicks on it fetching the file, then opening it. Two files are put on
 * the server first, and the texts that come back are pushed as the peer's messages. Each message
 * is then followed through its Message object, its element in the page and the file on disk. The
 * link's element id is "f" plus the message's unique id, so that id is read afresh for each
 * lookup.
 */
#include "PeerChatWorld.h"
#include "QuietClientServices.h"
#include "client/Chat.h"
#include "core/GlobalSettings.h"
#include "core/Message.h"
#include "ui/platform/NativeProxyObject.h"
#include "services/FileTransferer.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindow.h"

#include <QTemporaryDir>
#include <QWebFrame>

namespace {

QVariant js(ChatWindow *window, const QString &script)
{
    // The result is that of the script's last expression, so scripts given here are single
    // expressions, wrapped in a function where they need a variable.
    return window->findChild<ChatWebWidget *>()->page()->mainFrame()->evaluateJavaScript(script);
}

} // namespace

// A chat window over the messaging client and the stand-in server, with another user's
// device at the other end: what that user sends shows up, and clicks fetch it.
class TestChatWindowPeer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void peerSendsAFileAndAnImage();
};

void TestChatWindowPeer::initTestCase()
{
    // A failure here makes Qt Test skip the test function.
    QVERIFY(!TestSupport::rsaKeyPair().publicPem.isEmpty());
    NativeProxyObject::overrideDarkMode(false);
}

void TestChatWindowPeer::peerSendsAFileAndAnImage()
{
    PeerChatWorld world;
    QVERIFY(world.open());
    // File transfers go to the same server that carries the messages, at the port it has once the
    // world is open.
    FileTransferer::setBaseUrl(QStringLiteral("https://127.0.0.1:%1").arg(world.bed.server().port()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    GlobalSettings *settings = GlobalSettings::instance();
    settings->setDownloadPath(dir.path());
    // With autoload off, a file on disk can only be the result of a click.
    settings->setFFilesAutoload(false);
    settings->setFShowImages(true);
    const QSharedPointer<Chat> &chat = world.chat;

    const QByteArray document = TestSupport::randomBytes(70000);
    const QByteArray picture = TestSupport::pngBytes(QSize(600, 400), Qt::darkCyan);
    const QByteArray documentText = world.putFileOnServer(document, QStringLiteral("report.pdf"));
    const QByteArray pictureText = world.putFileOnServer(picture, QStringLiteral("photo.png"));

    QuietClientServices services;
    {
        ChatWindow window(chat);
        QVERIFY(PeerChatWorld::showWindow(window, QSize(500, 600)));
        QList<QSharedPointer<Message>> received;
        // Connected before the pushes, so neither message is missed; the order of arrival gives
        // index 0 to the document and 1 to the picture.
        connect(chat.data(), &Chat::messageReceived, this, [&received](QSharedPointer<Message> m) { received << m; });

        world.peer.push(world.bed.server(), world.connection, PeerChatWorld::chatId, documentText);
        world.peer.push(world.bed.server(), world.connection, PeerChatWorld::chatId, pictureText);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 10000);
        const QSharedPointer<Message> documentMessage = received.at(0);
        const QSharedPointer<Message> pictureMessage = received.at(1);
        QTRY_VERIFY(js(&window, QStringLiteral("document.getElementById('f%1') !== null && "
                                               "document.getElementById('f%2') !== null")
                                    .arg(documentMessage->getUniqueId())
                                    .arg(pictureMessage->getUniqueId()))
                        .toBool());
        // Nothing is fetched before the user asks.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("photo.png"))));

        // The picture: a click fetches it and the page shows its preview in place of the icon.
        PeerChatWorld::clickFileLink(&window, pictureMessage->getUniqueId());
        // A failed check inside the helper returns from the helper alone, so the test has to stop
        // itself here.
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(pictureMessage->isFileTransferFinished(), 20000);
        const QString previewed = QStringLiteral("(function() { var i = document.querySelector('#f%1 img.photo_preview');"
                                                 " return i !== null && i.getAttribute('src').indexOf('data:image/') === 0;"
                                                 " })()");
        // Waited for separately from the transfer: a finished download does not yet mean that the
        // page has swapped in the image.
        QTRY_VERIFY_WITH_TIMEOUT(js(&window, previewed.arg(pictureMessage->getUniqueId())).toBool(), 20000);
        QVERIFY(TestSupport::readFile(dir.filePath(QStringLiteral("photo.png"))) == picture);

        // The file: a click fetches it to the same bytes; the next click opens it.
        PeerChatWorld::clickFileLink(&window, documentMessage->getUniqueId());
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(documentMessage->isFileTransferFinished(), 20000);
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(documentMessage->getFilePath(), path);
        QVERIFY(TestSupport::readFile(path) == document);
        // The finished transfer gave the message a new local id; the page follows.
        QTRY_VERIFY(js(&window, QStringLiteral("document.getElementById('f%1') !== null")
                                    .arg(documentMessage->getUniqueId()))
                        .toBool());
        // This would also hold if the link were absent, so it counts only after the wait above has
        // found the element.
        QVERIFY(js(&window, QStringLiteral("document.querySelector('#f%1 img.photo_preview') === null")
                                .arg(documentMessage->getUniqueId()))
                    .toBool());
        // Emptied so that the comparison below sees the second click alone: exactly one URL,
        // already recorded when the click helper returns.
        services.opened.clear();
        PeerChatWorld::clickFileLink(&window, documentMessage->getUniqueId());
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(services.opened, QList<QUrl>({QUrl::fromLocalFile(path)}));
    }
    settings->setFShowImages(false);
}

// The moc include follows because the Q_OBJECT class is defined in this source file, not in a
// header.
ZELVO_WIDGET_TEST_MAIN(TestChatWindowPeer)
#include "tst_chatwindowpeer.moc"
