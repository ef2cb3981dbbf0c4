#include "PeerChatWorld.h"
#include "QuietClientServices.h"
#include "client/Chat.h"
#include "core/DebugLog.h"
#include "core/GlobalSettings.h"
#include "core/Message.h"
#include "services/FileTransferer.h"
#include "tests/testsupport/LogSecrets.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "tools/testserver/LogReports.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/platform/NativeProxyObject.h"

#include <QMimeData>
#include <QTemporaryDir>
#include <QWebFrame>

namespace {

QVariant js(ChatWindow *window, const QString &script)
{
    return window->findChild<ChatWebWidget *>()->page()->mainFrame()->evaluateJavaScript(script);
}

// Lines go to the test bed's capture and, through the program's own handler, to the store's
// log ring, from which the problem report takes them.
QtMessageHandler bedHandler = nullptr;
void captureAndRing(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (bedHandler)
        bedHandler(type, context, message);
    myMessageHandler(type, context, message);
}

} // namespace

// With debug logging on, the user opens a received picture, sends a file and a text, reads a
// received text and sends a problem report: what reaches the server's "/logs" names none of
// the files' ids, keys or IVs, their links, the local paths or the texts.
class TestReportedLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void reportCarriesNoSecrets();

};

void TestReportedLog::initTestCase()
{
    QVERIFY(!TestSupport::rsaKeyPair().publicPem.isEmpty());
    NativeProxyObject::overrideDarkMode(false);
}

void TestReportedLog::reportCarriesNoSecrets()
{
    PeerChatWorld world;
    QVERIFY(world.open());
    TestServer &server = world.bed.server();
    const QSharedPointer<Chat> &chat = world.chat;
    FileTransferer::setBaseUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.port()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString downloads = dir.filePath(QStringLiteral("Anna's downloads"));
    QVERIFY(QDir().mkpath(downloads));
    GlobalSettings *settings = GlobalSettings::instance();
    settings->setDownloadPath(downloads);
    settings->setFFilesAutoload(false);
    settings->setFShowImages(true);
    settings->setWriteDebugLogs(true);
    bedHandler = qInstallMessageHandler(captureAndRing);

    LogSecrets secrets;
    const QByteArray picture = TestSupport::pngBytes(QSize(600, 400), Qt::darkCyan);
    const QByteArray pictureText = world.putFileOnServer(picture, QStringLiteral("holiday-Qx7.png"));
    secrets.addFileMessage(pictureText, QStringLiteral("received picture"));
    secrets.addPath(QDir(downloads).filePath(QStringLiteral("holiday-Qx7.png")), QStringLiteral("downloaded picture"));
    const QString sourcePath = dir.filePath(QStringLiteral("Secret plan Q3.txt"));
    QVERIFY(TestSupport::writeFile(sourcePath, TestSupport::randomBytes(5000)));
    secrets.addPath(sourcePath, QStringLiteral("sent file"));
    const QString receivedText = QStringLiteral("the meeting moved to the old mill");
    const QString typedText = QStringLiteral("bring the blue folder along");
    secrets.addText(receivedText, QStringLiteral("received text"));
    secrets.addText(typedText, QStringLiteral("sent text"));

    QuietClientServices services;
    {
        ChatWindow window(chat);
        QVERIFY(PeerChatWorld::showWindow(window, QSize(500, 600)));
        QList<QSharedPointer<Message>> shown;
        connect(chat.data(), &Chat::messageReceived, this, [&shown](QSharedPointer<Message> m) { shown << m; });

        // A received picture, opened: fetched, previewed, then opened from the disk.
        world.peer.push(server, world.connection, PeerChatWorld::chatId, pictureText);
        world.peer.push(server, world.connection, PeerChatWorld::chatId, receivedText.toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 10000);
        const QSharedPointer<Message> pictureMessage = shown.at(0);
        QTRY_VERIFY(js(&window, QStringLiteral("document.getElementById('f%1') !== null")
                                    .arg(pictureMessage->getUniqueId()))
                        .toBool());
        PeerChatWorld::clickFileLink(&window, pictureMessage->getUniqueId());
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(pictureMessage->isFileTransferFinished(), 20000);
        // The link gets its preview in place of its text: a click before the picture is in
        // lands beside it.
        QTRY_VERIFY(js(&window, QStringLiteral("(function() { var link = document.getElementById('f%1');"
                                               " var image = link && link.querySelector('img');"
                                               " return !!image && image.complete && image.naturalWidth > 0; })()")
                                    .arg(pictureMessage->getUniqueId()))
                        .toBool());
        PeerChatWorld::clickFileLink(&window, pictureMessage->getUniqueId());
        QVERIFY(!QTest::currentTestFailed());
        QTRY_COMPARE(services.opened.size(), 1);

        // A file dropped on the window goes up and out as a file message.
        QMimeData drop;
        drop.setUrls({QUrl::fromLocalFile(sourcePath)});
        window.sendMimeData(&drop);
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 3, 10000);
        const QSharedPointer<Message> sentFile = shown.at(2);
        QVERIFY(sentFile->isFile());
        secrets.addFileMessage(sentFile->getText(), QStringLiteral("sent file"));
        QTRY_VERIFY_WITH_TIMEOUT(sentFile->isFileTransferFinished(), 20000);

        // A typed text, sent with Return.
        auto *box = window.findChild<CustomTextEdit *>(QStringLiteral("chatTextEdit"));
        QVERIFY(box);
        box->setPlainText(typedText);
        box->moveCursor(QTextCursor::End);
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(server.log().requests(QStringLiteral("send_message")).size() >= 2, 20000);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The queued lines reach the ring before the report reads it.
    QTest::qWait(200);
    QCoreApplication::sendPostedEvents();

    QSignalSpy ends(FileTransferer::instance(), &FileTransferer::bugReportFinished);
    FileTransferer::instance()->sendBugReport(QStringLiteral("anna"), QStringLiteral("it froze"));
    QVERIFY(ends.wait(20000));
    QList<LogReports::Report> reports;
    server.runInServerThread([&] { reports = server.state().part<LogReports>().reports; });
    qInstallMessageHandler(bedHandler);
    settings->setWriteDebugLogs(false);
    QCOMPARE(reports.size(), 1);
    const QByteArray log = TestSupport::gunzip(reports.first().body);

    const QStringList found = secrets.foundIn(log);
    for (const QString &entry : found)
        qWarning().noquote() << "In the report:" << entry;
    QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("%1 values in the report").arg(found.size())));
    // The log is there and tells what happened, without the values.
    for (const char *line : {"link clicked", "Download file", "Upload:", "Sent:", "Received:"})
        QVERIFY2(log.contains(line), line);

    settings->setFShowImages(false);
}

ZELVO_WIDGET_TEST_MAIN(TestReportedLog)
#include "tst_reportedlog.moc"
