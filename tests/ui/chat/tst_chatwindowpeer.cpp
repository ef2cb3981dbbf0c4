#include "QuietClientServices.h"
#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/GlobalSettings.h"
#include "core/Message.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/platform/NativeProxyObject.h"
#include "services/FileTransferer.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "tools/testserver/FileStore.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindow.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebFrame>

#include <memory>

namespace {

constexpr quint32 myId = 1;
constexpr quint32 peerId = 2;
constexpr quint32 chatId = 10;

// The quiet messaging client, with a desktop that records what it is asked to open.
class PeerTestServices : public QuietClientServices
{
public:
    void openUrl(const QUrl &url) override { opened << url; }
    QList<QUrl> opened;
};

QVariant js(ChatWindow *window, const QString &script)
{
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

private:
    // A file the server holds, encrypted as a client uploads it; the file-message text.
    QByteArray putOnServer(TestServer &server, const QByteArray &plain, const QString &name);
    // Clicks the file link of the shown message with this local id, as the user does.
    void clickFileLink(ChatWindow *window, quint64 localId);
};

void TestChatWindowPeer::initTestCase()
{
    QVERIFY(!TestSupport::rsaKeyPair().publicPem.isEmpty());
    NativeProxyObject::overrideDarkMode(false);
}

QByteArray TestChatWindowPeer::putOnServer(TestServer &server, const QByteArray &plain, const QString &name)
{
    const QString id = Utils::randomString(32);
    const QByteArray key = TestSupport::randomBytes(32);
    const QByteArray iv = TestSupport::randomBytes(16);
    const QByteArray cipher = TestSupport::aes256Cbc(plain, key, iv, true);
    server.runInServerThread([&] { server.state().part<FileStore>().setData(id, cipher); });
    const QJsonObject description{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("size"), QString::number(plain.size())},
        {QStringLiteral("key"), QString::fromLatin1(key.toBase64())},
        {QStringLiteral("iv"), QString::fromLatin1(iv.toBase64())},
    };
    return Message::fileSignature + QJsonDocument(description).toJson(QJsonDocument::Compact);
}

void TestChatWindowPeer::clickFileLink(ChatWindow *window, quint64 localId)
{
    const QVariantList centre = js(window, QStringLiteral("var r = document.getElementById('f%1')"
                                                          ".getBoundingClientRect();"
                                                          "[r.left + r.width / 2, r.top + r.height / 2]")
                                               .arg(localId))
                                    .toList();
    QCOMPARE(centre.size(), 2);
    auto *view = window->findChild<ChatWebWidget *>(QStringLiteral("webWindow"));
    const QPoint point(centre.at(0).toInt(), centre.at(1).toInt());
    // The window finds the message under the mouse pointer.
    QCursor::setPos(view->mapToGlobal(point));
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, point);
}

void TestChatWindowPeer::peerSendsAFileAndAnImage()
{
    ProtocolTestBed bed;
    StoreFixture fixture;
    QVERIFY(fixture.open());
    FileTransferer::setBaseUrl(QStringLiteral("https://127.0.0.1:%1").arg(bed.server().port()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    GlobalSettings *settings = GlobalSettings::instance();
    settings->setDownloadPath(dir.path());
    settings->setFFilesAutoload(false);
    settings->setFShowImages(true);

    ScriptedPeer peer(peerId, 21);
    peer.setRecipientKey(TestSupport::rsaKeyPair().publicPem);
    NetworkManagerProbe::setRsaKey(bed.manager(), TestSupport::rsaPrivateKey());
    QSharedPointer<User> user(new User);
    user->setId(peerId);
    user->setlogin(QStringLiteral("peer"));
    user->setSigningKey(peer.signingKey());
    user->addKey(21, QStringLiteral("-----BEGIN RSA PUBLIC KEY-----"));
    NetworkManagerProbe::addKnownUser(bed.manager(), user);
    QSharedPointer<Chat> chat(new Chat);
    chat->setId(chatId);
    chat->setStatus(Chat::Active);
    chat->addParticipant(user);
    NetworkManagerProbe::addKnownChat(bed.manager(), chat);
    QVERIFY(bed.connectManager());
    const quint64 connection = bed.lastConnectionId();
    User::setMyId(myId);

    const QByteArray document = TestSupport::randomBytes(70000);
    const QByteArray picture = TestSupport::pngBytes(QSize(600, 400), Qt::darkCyan);
    const QByteArray documentText = putOnServer(bed.server(), document, QStringLiteral("report.pdf"));
    const QByteArray pictureText = putOnServer(bed.server(), picture, QStringLiteral("photo.png"));

    PeerTestServices services;
    {
        ChatWindow window(chat);
        window.resize(500, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(js(&window, "typeof appendFileMessage === 'function'").toBool(), 10000);
        // As the main window does once the connection is there.
        window.reconnect();
        window.enableInput();
        QList<QSharedPointer<Message>> received;
        connect(chat.data(), &Chat::messageReceived, this, [&received](QSharedPointer<Message> m) { received << m; });

        peer.push(bed.server(), connection, chatId, documentText);
        peer.push(bed.server(), connection, chatId, pictureText);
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
        clickFileLink(&window, pictureMessage->getUniqueId());
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(pictureMessage->isFileTransferFinished(), 20000);
        const QString previewed = QStringLiteral("(function() { var i = document.querySelector('#f%1 img.photo_preview');"
                                                 " return i !== null && i.getAttribute('src').indexOf('data:image/') === 0;"
                                                 " })()");
        QTRY_VERIFY_WITH_TIMEOUT(js(&window, previewed.arg(pictureMessage->getUniqueId())).toBool(), 20000);
        QVERIFY(TestSupport::readFile(dir.filePath(QStringLiteral("photo.png"))) == picture);

        // The file: a click fetches it to the same bytes; the next click opens it.
        clickFileLink(&window, documentMessage->getUniqueId());
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(documentMessage->isFileTransferFinished(), 20000);
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(documentMessage->getFilePath(), path);
        QVERIFY(TestSupport::readFile(path) == document);
        // The finished transfer gave the message a new local id; the page follows.
        QTRY_VERIFY(js(&window, QStringLiteral("document.getElementById('f%1') !== null")
                                    .arg(documentMessage->getUniqueId()))
                        .toBool());
        QVERIFY(js(&window, QStringLiteral("document.querySelector('#f%1 img.photo_preview') === null")
                                .arg(documentMessage->getUniqueId()))
                    .toBool());
        services.opened.clear();
        clickFileLink(&window, documentMessage->getUniqueId());
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(services.opened, QList<QUrl>({QUrl::fromLocalFile(path)}));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    chat.reset();
    user.reset();
    fixture.reset();
    User::clearMyUser();
    settings->setFShowImages(false);
}

ZELVO_WIDGET_TEST_MAIN(TestChatWindowPeer)
#include "tst_chatwindowpeer.moc"
