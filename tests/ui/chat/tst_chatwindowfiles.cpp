/*
 * Drives a ChatWindow through what its user does with files and links: dropping, pasting, dragging
 * from the history, following a transfer, clicking, and previewing linked images. A test opens its
 * window with openWindow, acts on it, then compares two records: the calls the window made to the
 * recording services, and the calls it made to its web page once recordPageCalls has replaced the
 * page functions. Preview tests also read the request log of a local HTTP server, to see which
 * requests went out. The server, message store and access manager last for the whole run, while
 * services, window and temporary folder are renewed around each test. The window has to go before
 * the services it reports to.
 */
#include "ChatViewFixture.h"
#include "RecordingChatWindowServices.h"
#include "core/GlobalSettings.h"
#include "core/Message.h"
#include "core/User.h"
#include "services/ImageLinkChecker.h"
#include "tests/testsupport/MessageStoreStub.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "transport/NetworkAccessManager.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/CustomTextEdit.h"

#include <QAction>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QTemporaryDir>

#include <memory>

using namespace ChatViewFixture;

namespace {

// 2 * 1024^3 bytes, one more than a signed 32-bit integer can hold (2147483647), so sizes near it
// need qint64. A file of exactly this size is still sent; one byte more is refused.
const qint64 twoGiB = 2147483648LL;

// Sets the length with resize and writes no data, so a file system with sparse files spends next
// to no space even on the 2 GiB ones. An existing file of that name is truncated first. An empty
// result means failure, which callers can check before using the path.
QString sparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return QString();
    return path;
}

// Gives the percent-encoded address, so "small name.txt" becomes "small%20name.txt". Being plain
// bytes, it can have a query such as "?filetext=..." appended and still be one line of a uri list.
QByteArray fileLine(const QString &path)
{
    return QUrl::fromLocalFile(path).toEncoded();
}

// The lines go in as raw bytes instead of through setUrls, so the window parses exactly what a row
// wrote, encoded or not. Each line ends in CRLF, as the format asks. The caller owns the result.
QMimeData *uriList(const QList<QByteArray> &lines)
{
    auto *data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), lines.join("\r\n") + "\r\n");
    return data;
}

// The page functions of file messages and links record their calls in window.log.
void recordPageCalls(ChatWindow *window)
{
    // Assigning over the page's own functions means the calls are logged and no longer change the
    // page. The page must have loaded first, and a new window needs this again. The log leaves out
    // the third argument of updateFileMessageData, and reduces image data to whether it begins
    // with "data:image", so a preview reads "image 4 2 true".
    js(window, "window.log = [];"
               "updateFileProgress = function(a, b) { log.push('progress ' + a + ' ' + b); };"
               "renumberMessage = function(a, b) { log.push('renumber ' + a + ' ' + b); };"
               "updateFileMessageData = function(a, b, c, d) { log.push('data ' + [a, b, d].join(' ')); };"
               "onFileError = function(a, b) { log.push('error ' + a + ' ' + b); };"
               "setLoaderForLink = function(a, b) { log.push('loader ' + a + ' ' + b); };"
               "setImageForLink = function(a, b, c) { log.push('image ' + a + ' ' + b + ' '"
               " + (c.indexOf('data:image') === 0)); };");
}

QStringList pageLog(ChatWindow *window)
{
    return js(window, "log").toStringList();
}


} // namespace

class TestChatWindowFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void dropSizeLimitFoldersAndAddresses();
    void lockedBoxTakesOnlyText();
    void pastedImagesTakeTheFirstFreeName();
    void draggedFromHistory_data();
    void draggedFromHistory();
    void transferProgressFinishAndLateError();
    void contextMenuActions();
    void dropsAndWindowPasteReachTheChat_data();
    void dropsAndWindowPasteReachTheChat();

    void previewPermission();
    void checkImageQualifies_data();
    void checkImageQualifies();
    void previewChain_data();
    void previewChain();
    void linkClicks_data();
    void linkClicks();
    void fileLinkClicks_data();
    void fileLinkClicks();

private:
    ChatWindow *openWindow(bool unlocked = true, uint peerId = 9);
    // A link to the stand-in: "image/..." answers with an image type, "text/..." without.
    QString link(const QString &path) const;
    QStringList linkMethods() const;

    // Created before the window and reset after it, so the window never outlives the object that
    // records its calls.
    QScopedPointer<RecordingChatWindowServices> services;
    QScopedPointer<ChatWindow> window;
    QScopedPointer<QTemporaryDir> dir;
    // Registered with Message by address for the whole run, and unregistered in cleanupTestCase
    // before this object is destroyed.
    MessageStoreStub store;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<NetworkAccessManager> access;
};

void TestChatWindowFiles::initTestCase()
{
    server = StandInServer::startTrusted();
    const QByteArray png = TestSupport::pngBytes(QSize(40, 30), Qt::red);
    // The first part of the path alone decides the content type: "/link/image/a.png" answers
    // image/png and "/link/text/a.png" answers text/html, though both end in .png. The lambda
    // holds its own copy of the bytes because it runs long after this function has returned.
    server->registerHttpRoute(QStringLiteral("/link/"), [png](ServerState &, const HttpRequest &request) {
        const QByteArray type = request.path.startsWith(QLatin1String("/link/image/")) ? "image/png" : "text/html";
        // A HEAD answer carries the type but no body, so the picture itself can only come from a
        // GET.
        return HttpResponse{200, type, request.method == QLatin1String("HEAD") ? QByteArray() : png};
    });
    access = std::make_unique<NetworkAccessManager>();
    ImageLinkChecker::setAccessManager(access.get());
    Message::setStoreForTesting(&store);
}

void TestChatWindowFiles::cleanupTestCase()
{
    Message::setStoreForTesting(nullptr);
    access.reset();
    StandInServer::stopTrusted(server);
}

void TestChatWindowFiles::init()
{
    services.reset(new RecordingChatWindowServices);
    dir.reset(new QTemporaryDir);
    User::setMyId(5);
    GlobalSettings *settings = GlobalSettings::instance();
    // Pasted images are saved in the download folder, so pointing it at the temporary folder gives
    // each test an empty place where IMG.png is still free.
    settings->setDownloadPath(dir->path());
    // The settings object is shared by all tests and previewPermission changes these switches, so
    // they are set again before each test: previews on, no restriction by sender.
    settings->setFUrlImageDownload(true);
    settings->setFEnableImageDownloadRestriction(false);
    settings->setFShowImages(false);
    // linkMethods reads the whole log, so requests of an earlier test would otherwise be counted
    // in this one.
    server->log().clear();
}

void TestChatWindowFiles::cleanup()
{
    // The order matters: the window goes while its services still exist, then the events it left
    // behind are run. processEvents does not carry out deleteLater requests here, so these are
    // flushed explicitly before the services are destroyed.
    window.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    services.reset();
}

ChatWindow *TestChatWindowFiles::openWindow(bool unlocked, uint peerId)
{
    // Chat 40 has one participant, the peer; the user's own id is 5, set in init. The 40 returns
    // as the first argument in expected calls such as "sendFile(40,...)".
    window.reset(new ChatWindow(makeChat(40, Chat::Active, false, {makeUser(peerId, QStringLiteral("Ann"))})));
    if (unlocked)
        window->enableInput();
    // On failure the QTRY macro leaves its function with a bare return, which does not compile in
    // a function that returns a pointer. The lambda gives it a void function to leave. A timeout
    // is still recorded as a failure, but openWindow carries on.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(pageReady(window.data()), 10000); }();
    // Drops what was recorded while the window opened, so tests can compare the list with their
    // own calls alone.
    services->calls.clear();
    return window.data();
}

void TestChatWindowFiles::dropSizeLimitFoldersAndAddresses()
{
    ChatWindow *w = openWindow();
    const QString atLimit = sparseFile(dir->filePath("limit.bin"), twoGiB);
    const QString above = sparseFile(dir->filePath("above.bin"), twoGiB + 1);
    const QString small = sparseFile(dir->filePath("small name.txt"), 3);
    QVERIFY(!atLimit.isEmpty() && !above.isEmpty() && !small.isEmpty());

    // Six lines in one drop show that one refused entry does not end the list: the file at the
    // limit is sent, the larger one brings a message, the folder and the missing file are passed
    // over in silence, and the small file after them is still sent.
    QScopedPointer<QMimeData> data(uriList({fileLine(atLimit), fileLine(above), fileLine(dir->path()),
                                            fileLine(dir->filePath("missing")), "https://example.org/a%20b",
                                            fileLine(small)}));
    w->sendMimeData(data.data());
    QCOMPARE(services->calls, QStringList({"sendFile(40," + atLimit + ")",
                                           "information(File transfer error,Maximum file size is 2 GB)",
                                           "sendFile(40," + small + ")"}));
    // The web address is no file, so it goes into the input box, decoded: "a%20b" is shown as "a
    // b".
    QCOMPARE(inputOf(w)->toPlainText(), QString("https://example.org/a b"));
}

void TestChatWindowFiles::lockedBoxTakesOnlyText()
{
    ChatWindow *w = openWindow(false);
    QVERIFY(inputOf(w)->isLocked());
    const QString file = sparseFile(dir->filePath("a.txt"), 3);

    QScopedPointer<QMimeData> files(uriList({fileLine(file), "https://example.org"}));
    w->sendMimeData(files.data());
    QMimeData image;
    image.setImageData(QImage(4, 4, QImage::Format_RGB32));
    w->sendMimeData(&image);
    QMimeData text;
    // The length is given because the bytes hold a NUL: 5 for "hello", 1 for the NUL, 6 for
    // "hidden". Without it the array would stop at the NUL and the test would prove nothing about
    // the text behind it.
    text.setData(QStringLiteral("text/plain"), QByteArray("hello\0hidden", 12));
    w->sendMimeData(&text);

    QCOMPARE(services->calls.filter("send"), QStringList());
    // A locked box must stop an image before it is saved, not just before it is sent, or unsent
    // pictures would pile up in the download folder.
    QVERIFY(!QFileInfo::exists(dir->filePath("IMG.png")));
    // Only the plain text arrived, cut at the NUL. The web address from the first drop is absent:
    // a uri list is refused as a whole while the box is locked.
    QCOMPARE(inputOf(w)->toPlainText(), QString("hello"));
}

void TestChatWindowFiles::pastedImagesTakeTheFirstFreeName()
{
    ChatWindow *w = openWindow();
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QMimeData data;
    data.setImageData(picture);
    // The same picture three times: the first finds IMG.png free, the second finds it taken and
    // gets IMG0.png, the third finds both taken and gets IMG1.png. Nothing is overwritten.
    for (int i = 0; i < 3; ++i)
        w->sendMimeData(&data);
    QCOMPARE(services->calls.filter("sendFile"),
             QStringList({"sendFile(40," + dir->filePath("IMG.png") + ")", "sendFile(40," + dir->filePath("IMG0.png") + ")",
                          "sendFile(40," + dir->filePath("IMG1.png") + ")"}));
    QCOMPARE(QImage(dir->filePath("IMG1.png")).size(), QSize(8, 6));
}

void TestChatWindowFiles::draggedFromHistory_data()
{
    // A file text whose base64 holds both "+" and "/".
    const QJsonObject description{{"type", "file"}, {"name", "?" "?>>.pdf"}, {"size", 1023}};
    const QByteArray fileText = Message::fileSignature + QJsonDocument(description).toJson(QJsonDocument::Compact);
    const QByteArray base64 = fileText.toBase64();
    // These two characters are what percent-encoding changes inside base64, to %2B and %2F, and a
    // bare "+" is easily taken for a space in a query. Without them the encoded and the raw row
    // would hardly differ.
    QVERIFY(base64.contains('+') && base64.contains('/'));

    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("expected"); // %1: the file's path
    QTest::newRow("file message, encoded") << "?filetext=" + QUrl::toPercentEncoding(QString::fromLatin1(base64))
                                           << "sendExistingFile(40,%1," + QString::fromUtf8(fileText) + ")";
    QTest::newRow("file message, raw base64") << "?filetext=" + base64
                                              << "sendExistingFile(40,%1," + QString::fromUtf8(fileText) + ")";
    // The decoded text lacks the file signature, so the line counts as an ordinary file and is
    // sent by its path, without the query.
    QTest::newRow("not a file message") << "?filetext=" + QByteArray("plain text").toBase64() << "sendFile(40,%1)";
    QTest::newRow("sticker") << QByteArray("?stickertext=12-345") << "sendText(40,**12-345**)";
    // Decodes to "12-3** x", which is not number-number. Accepted as a sticker, it would put its
    // own "**" inside the markers, so it falls back to a plain file.
    QTest::newRow("not a sticker code") << QByteArray("?stickertext=12-3**%20x") << "sendFile(40,%1)";
}

void TestChatWindowFiles::draggedFromHistory()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, expected);
    ChatWindow *w = openWindow();
    const QString file = sparseFile(dir->filePath("pic.png"), 10);
    const QString other = sparseFile(dir->filePath("other.txt"), 10);
    QScopedPointer<QMimeData> data(uriList({fileLine(file) + query, fileLine(other)}));
    w->sendMimeData(data.data());
    // A re-send ends the list; a plain file drop goes on with it.
    QStringList calls = {expected.arg(file)};
    // Matches "sendFile" only: "sendExistingFile" and "sendText" begin differently, so for those
    // rows other.txt must not be sent.
    if (expected.startsWith("sendFile"))
        calls << "sendFile(40," + other + ")";
    QCOMPARE(services->calls.filter("send"), calls);
}

void TestChatWindowFiles::transferProgressFinishAndLateError()
{
    ChatWindow *w = openWindow();
    // Message 10 is the user's own and has server id 0, as it is not yet on the server.
    const QSharedPointer<Message> message = makeFileMessage(10, 0, 5, QDateTime::currentDateTime(), "report.pdf");
    message->setFilepath(dir->filePath("report.pdf"));
    w->addMessage(message, true);
    QCoreApplication::processEvents();
    // The message is drawn by the real page functions first; from here on only the calls about its
    // transfer are logged.
    recordPageCalls(w);
    QSignalSpy completed(w, &ChatWindow::fileTransferCompleted);

    message->setProgress(0.5f, 10);
    message->setFileTranserError("Network gone");
    // Waits for the progress and the error to reach the page before the transfer finishes, so the
    // order of the four entries is fixed.
    QTRY_COMPARE(pageLog(w).size(), 2);
    message->setFileTranserFinished();
    QCOMPARE(message->getUniqueId(), quint64(11));
    message->setFileTranserError("too late");
    QTRY_COMPARE(pageLog(w).size(), 4);
    // The wait for four entries ends as soon as the fourth is there. This pause gives a fifth,
    // from the late error, time to show up and fail the comparison.
    QTest::qWait(20);
    // The progress 0.5 is passed on as 50 percent. Renumbering has to come before the data, since
    // the data call already addresses the message as 11. The error sent after the finish leaves no
    // entry.
    QCOMPARE(pageLog(w), QStringList({"progress 10 50", "error 10 Network gone\n[Click to try again]", "renumber 10 11",
                                      "data 11 " + message->getFilePath() + " 100"}));
    QVERIFY(w->shownMessage(11));
    QVERIFY(!w->shownMessage(10));
    // A slot reached by anything but a message does nothing.
    w->fileTranserFinished(11);
    QVERIFY(w->shownMessage(11));
    QCOMPARE(completed.size(), 1);
}

void TestChatWindowFiles::contextMenuActions()
{
    ChatWindow *w = openWindow();
    QSignalSpy cancels(w, &ChatWindow::transferCancel);
    QAction cancel;
    cancel.setData(quint64(77));
    // The slot takes the message id from the data of the action that triggered it, so it is tested
    // through a connected action and not by a direct call.
    connect(&cancel, &QAction::triggered, w, &ChatWindow::cancelTransfer);
    cancel.trigger();
    QCOMPARE(cancels.size(), 1);
    QCOMPARE(cancels.at(0).at(0).toULongLong(), 77ull);

    const QString file = sparseFile(dir->filePath("f.txt"), 1);
    QAction open;
    connect(&open, &QAction::triggered, w, &ChatWindow::openFolder);
    open.setData("file:///" + file);
    open.trigger();
    // This file does not exist, so there is nothing to select in its folder; the download folder
    // is opened instead.
    open.setData(QStringLiteral("file:///gone/f.txt"));
    open.trigger();
    // The expected path is canonical because the temporary folder may itself lie behind a symbolic
    // link.
    QCOMPARE(services->calls.filter("open"),
             QStringList({"openInFolder(" + QFileInfo(file).canonicalFilePath() + ")",
                          "openUrl(" + QUrl::fromLocalFile(dir->path()).toString() + ")"}));
}

void TestChatWindowFiles::dropsAndWindowPasteReachTheChat_data()
{
    QTest::addColumn<uint>("peerId");
    QTest::newRow("chat") << 9u;
    QTest::newRow("service notifications") << 1u;
}

// Files dropped on the history or the input box, and an image pasted while the history has
// the focus, are sent through the window; the box's own paste stays text.
void TestChatWindowFiles::dropsAndWindowPasteReachTheChat()
{
    QFETCH(uint, peerId);
    // The chat with user 1 takes no files: there the same drops must send nothing.
    const bool takes = peerId != 1;
    ChatWindow *w = openWindow(true, peerId);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto *view = w->findChild<ChatWebWidget *>(QStringLiteral("webWindow"));
    CustomTextEdit *box = inputOf(w);
    const QString file = sparseFile(dir->filePath("drop.txt"), 4);
    QScopedPointer<QMimeData> files(uriList({fileLine(file)}));

    // Sends the two events straight to the widget, with no real drag. The drop follows even when
    // the enter event was refused, so a refusing chat has to ignore the drop as well. The result
    // tells whether the drag was accepted.
    auto dropOn = [&](QWidget *target) {
        const QPoint centre = target->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, files.data(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(centre, Qt::CopyAction, files.data(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return enter.isAccepted();
    };
    QCOMPARE(dropOn(view), takes);
    QCOMPARE(services->calls.filter("send"), takes ? QStringList("sendFile(40," + file + ")") : QStringList());
    services->calls.clear();
    // A text edit is a scroll area and gets its drags on the viewport, not on the widget itself.
    dropOn(box->viewport());
    QCOMPARE(services->calls.filter("send"), takes ? QStringList("sendFile(40," + file + ")") : QStringList());
    // The box's default handling would insert the file's address as text; it must stay empty
    // whether or not the file was sent.
    QCOMPARE(box->toPlainText(), QString());
    services->calls.clear();
    if (!takes)
        return;

    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QGuiApplication::clipboard()->setImage(picture);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(services->calls.filter("send"), QStringList("sendFile(40," + dir->filePath("IMG.png") + ")"));
    services->calls.clear();

    QGuiApplication::clipboard()->setText(QStringLiteral("typed"));
    box->setFocus();
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(box->toPlainText(), QString("typed"));
    QCOMPARE(services->calls.filter("send"), QStringList());
    // The clipboard is shared beyond this test, so its content is not left behind for the next
    // one.
    QGuiApplication::clipboard()->clear();
}

void TestChatWindowFiles::previewPermission()
{
    ChatWindow *w = openWindow();
    // Three kinds of sender: the user (5), the participant (9) and someone who is not in the chat
    // (33). Id 99, used below, belongs to no message.
    w->addMessage(makeMessage({1, 1, 5, QDateTime::currentDateTime(), Message::Read, "mine"}), true);
    w->addMessage(makeMessage({2, 2, 9, QDateTime::currentDateTime(), Message::Read, "Ann's"}), true);
    w->addMessage(makeMessage({3, 3, 33, QDateTime::currentDateTime(), Message::Read, "stranger"}), true);
    GlobalSettings *settings = GlobalSettings::instance();
    QCOMPARE(w->displayLinkImage(2), true);
    // With the restriction off the sender is not looked at, so even an unknown message id gets a
    // yes.
    QCOMPARE(w->displayLinkImage(99), true);

    settings->setFEnableImageDownloadRestriction(true);
    w->getData()->getParticipant(9)->setAllowAutoloadImageFromUrl(false);
    // Under the restriction own messages stay allowed and a participant's depend on that person's
    // flag. A sender outside the chat or an unknown message has no flag to ask and is refused.
    QCOMPARE(w->displayLinkImage(1), true);
    QCOMPARE(w->displayLinkImage(2), false);
    QCOMPARE(w->displayLinkImage(3), false);
    QCOMPARE(w->displayLinkImage(99), false);
    w->getData()->getParticipant(9)->setAllowAutoloadImageFromUrl(true);
    QCOMPARE(w->displayLinkImage(2), true);

    // The general switch outranks everything else, so now even an own message gets no preview.
    settings->setFUrlImageDownload(false);
    QCOMPARE(w->displayLinkImage(1), false);
}

QString TestChatWindowFiles::link(const QString &path) const
{
    return QStringLiteral("https://127.0.0.1:%1/link/").arg(server->port()) + path;
}

// The log can hold other kinds of entries, so only the HTTP ones are taken, in the order they
// arrived: {"HEAD", "GET"} for a full preview.
QStringList TestChatWindowFiles::linkMethods() const
{
    QStringList methods;
    for (const QJsonObject &entry : server->log().entries()) {
        if (entry.value("kind").toString() == QLatin1String("http"))
            methods << entry.value("method").toString();
    }
    return methods;
}

void TestChatWindowFiles::checkImageQualifies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("checked");
    // Link numbers start at 0, so 14 is the fifteenth link of a message and the last one to be
    // checked.
    QTest::newRow("last previewed number") << "image/a.png" << 14 << true;
    QTest::newRow("number 15") << "image/a.png" << 15 << false;
    QTest::newRow("capital suffix") << "image/A.JPG" << 0 << true;
    QTest::newRow("webp") << "image/a.webp" << 0 << false;
    QTest::newRow("webp on an image host") << "image/imgur.com/a.webp" << 0 << true;
    QTest::newRow("not the web") << "ftp://127.0.0.1/a.png" << 0 << false;
    QTest::newRow("local file") << "file:///etc/a.png" << 0 << false;
}

void TestChatWindowFiles::checkImageQualifies()
{
    QFETCH(QString, path);
    QFETCH(int, number);
    QFETCH(bool, checked);
    ChatWindow *w = openWindow();
    w->addMessage(makeMessage({4, 4, 9, QDateTime::currentDateTime(), Message::Read, "x"}), true);
    QSignalSpy answers(services->linkChecker.data(), SIGNAL(checked(bool, qint64, qint64, QString)));
    // A colon marks a row that gives a complete address; the others are paths on the local server.
    const QString url = path.contains(':') ? path : link(path);
    // The returned text is empty in every row, so it does not tell whether a check began. Only the
    // checker's signal does.
    QCOMPARE(w->checkImage(url, 4, number), QString());
    // A message the window does not show is never checked.
    QCOMPARE(w->checkImage(url, 99, number), QString());
    if (checked) {
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000);
    } else {
        QTest::qWait(50);
        QCOMPARE(answers.size(), 0);
    }
    // An answer for message 99 could arrive after the first one, so the count is taken again after
    // a pause.
    QTest::qWait(20);
    QCOMPARE(answers.size(), checked ? 1 : 0);
}

void TestChatWindowFiles::previewChain_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("methods");
    QTest::newRow("image") << "image" << QStringList({"HEAD", "GET"});
    QTest::newRow("no image type") << "text" << QStringList({"HEAD"});
}

void TestChatWindowFiles::previewChain()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, methods);
    const bool isImage = kind == "image";
    ChatWindow *w = openWindow();
    recordPageCalls(w);
    const QSharedPointer<Message> message =
        makeMessage({4, 4, 9, QDateTime::currentDateTime(), Message::Read, "see"});
    w->addMessage(message, true);

    QCOMPARE(w->checkImage(link(kind + "/a.png"), 4, 2), QString());
    // The outcome is stored in the message itself, which is what the second showing below relies
    // on.
    QTRY_VERIFY_WITH_TIMEOUT(message->isLinksChecked(), 10000);
    QCOMPARE(message->isImageLink(), isImage);
    if (isImage) {
        QTRY_COMPARE_WITH_TIMEOUT(pageLog(w), QStringList({"loader 4 2", "image 4 2 true"}), 10000);
        QTRY_COMPARE(services->calls.filter("updateLinkImageCache(4,").size(), 1);
        // The cache call names the message first and the link number last; the part between them
        // is not compared.
        QVERIFY(services->calls.filter("updateLinkImageCache(4,").first().endsWith(",2)"));
    } else {
        QTest::qWait(100);
        // Without an image type the page gets neither a loader nor a picture, so the link stays
        // plain text.
        QCOMPARE(pageLog(w), QStringList());
    }
    QCOMPARE(linkMethods(), methods);

    // A second showing replays the stored check: no HEAD again.
    server->log().clear();
    w->checkImage(link(kind + "/a.png"), 4, 2);
    if (isImage)
        QTRY_COMPARE_WITH_TIMEOUT(linkMethods(), QStringList({"GET"}), 10000);
    // Gives a wrongly repeated HEAD, or any request in the text row, time to reach the log.
    QTest::qWait(50);
    QCOMPARE(linkMethods(), isImage ? QStringList({"GET"}) : QStringList());
}

void TestChatWindowFiles::linkClicks_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("opened");
    // The id of the user whose chat is to open, or 0 for none.
    QTest::addColumn<int>("chatWith");
    QTest::newRow("web") << "https://example.org/a?b=1" << "https://example.org/a?b=1" << 0;
    QTest::newRow("magnet") << "magnet:?xt=urn:btih:abc" << "magnet:?xt=urn:btih:abc" << 0;
    QTest::newRow("script") << "javascript:alert(1)" << "" << 0;
    QTest::newRow("data") << "data:text/html,hi" << "" << 0;
    QTest::newRow("file, no message") << "file:///etc/passwd" << "" << 0;
    QTest::newRow("local scheme") << "smb://host/share" << "" << 0;
    QTest::newRow("participant") << "user/9" << "" << 9;
    QTest::newRow("not a participant") << "user/77" << "" << 0;
    QTest::newRow("no number") << "user/" << "" << 0;
}

void TestChatWindowFiles::linkClicks()
{
    QFETCH(QString, address);
    QFETCH(QString, opened);
    QFETCH(int, chatWith);
    ChatWindow *w = openWindow();
    QSignalSpy chats(w, &ChatWindow::openChatWithUser);
    // Called by name through the meta-object. Within one thread the slot runs before invokeMethod
    // returns, so the results can be compared at once without waiting.
    QVERIFY(QMetaObject::invokeMethod(w, "onLinkClicked", Q_ARG(QUrl, QUrl(address))));
    QCOMPARE(services->calls.filter("open"), opened.isEmpty() ? QStringList() : QStringList("openUrl(" + opened + ")"));
    QCOMPARE(chats.size(), chatWith ? 1 : 0);
    if (chatWith)
        QCOMPARE(chats.at(0).at(0).value<QSharedPointer<User>>()->getId(), uint(chatWith));
}

void TestChatWindowFiles::fileLinkClicks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("expected"); // %1: the file's path
    QTest::newRow("received, not on disk") << "received" << false << "downloadFile(40,10)";
    QTest::newRow("received, locked box") << "received" << true << "";
    QTest::newRow("own, not sent") << "pending" << false << "resendFile(40,10)";
    QTest::newRow("finished, on disk") << "finished" << true << "openUrl(file://%1)";
    QTest::newRow("finished voice") << "voice" << false << "";
    QTest::newRow("text with a file address") << "text" << false << "";
}

void TestChatWindowFiles::fileLinkClicks()
{
    QFETCH(QString, kind);
    QFETCH(bool, locked);
    QFETCH(QString, expected);
    ChatWindow *w = openWindow(!locked);
    w->resize(600, 500);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    recordPageCalls(w);

    const QString path = dir->filePath("doc.pdf");
    QSharedPointer<Message> message;
    if (kind == "text") {
        message = makeMessage({10, 10, 9, QDateTime::currentDateTime(), Message::Read, "file:///" + path.toUtf8()});
    } else if (kind == "voice") {
        message.reset(new Message(10));
        const QJsonObject description{{"type", "voice"}, {"name", "v.m4a"}, {"duration", 2}};
        message->setText(Message::fileSignature + QJsonDocument(description).toJson(QJsonDocument::Compact));
        message->setFromId(9);
        message->setStatus(Message::Read);
    } else {
        // The pending message is the user's own (5) with server id 0, so a click sends it again.
        // The others come from user 9 and have a server id, so a click downloads them.
        message = makeFileMessage(10, kind == "pending" ? 0 : 10, kind == "pending" ? 5 : 9, QDateTime::currentDateTime(),
                                  "doc.pdf");
        if (kind == "pending")
            message->setStatus(Message::Pending);
    }
    message->setFilepath(path);
    // Finished means both that the file is on disk and that the progress is 1; without the two a
    // click would count as a request to download.
    if (kind == "finished" || kind == "voice") {
        sparseFile(path, 5);
        message->setProgress(1, 5, QByteArray(), false);
    }
    w->setHistory({}, false);
    w->addMessage(message, false);
    QTRY_VERIFY(js(w, "document.getElementById('10') !== null").toBool());
    // Adding and showing the message may already have called the services, and only the click is
    // to be measured.
    services->calls.clear();

    // The click lands on the message's text, a few levels below the message element.
    const QVariantList centre = js(w, "var r = document.getElementById('10').querySelector('.text')"
                                      ".getBoundingClientRect(); [r.left + r.width / 2, r.top + r.height / 2]")
                                    .toList();
    QCOMPARE(centre.size(), 2);
    auto *view = w->findChild<ChatWebWidget *>(QStringLiteral("webWindow"));
    // The slot receives nothing but the address, so the pointer is placed over the message to tell
    // which one was clicked.
    QCursor::setPos(view->mapToGlobal(QPoint(centre.at(0).toInt(), centre.at(1).toInt())));
    // Showing the window may have unlocked the box.
    if (locked)
        w->disableInput();
    const QUrl link("file:///" + path + "?filetext=" + message->getText().toBase64());
    QVERIFY(QMetaObject::invokeMethod(w, "onLinkClicked", Q_ARG(QUrl, link)));

    // Joining the calls also catches a surplus one: an empty expectation means no call of any kind
    // was made.
    QCOMPARE(services->calls.join(";"), expected.arg(path));
    QCOMPARE(pageLog(w).filter("progress"),
             expected.contains("File") ? QStringList("progress 10 0") : QStringList());
}

// The class with Q_OBJECT is declared in this source file, so its generated meta-object code has
// to be included here, after the declaration.
ZELVO_WIDGET_TEST_MAIN(TestChatWindowFiles)
#include "tst_chatwindowfiles.moc"
