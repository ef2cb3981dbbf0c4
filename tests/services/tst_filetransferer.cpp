#include "services/FileTransferer.h"

#include "core/Message.h"
#include "core/User.h"
#include "tests/testsupport/MessageStoreStub.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/FileEndpoints.h"
#include "tools/testserver/FileStore.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

class TestFileTransferer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void uploadWhole_data();
    void uploadWhole();
    void resumeRule_data();
    void resumeRule();
    void interruptedUploadResumes();
    void errorTexts_data();
    void errorTexts();
    void modifiedSourceAborts();
    void cancelReachesTheResumeQuery_data();
    void cancelReachesTheResumeQuery();
    void fileIdIsOnePathSegment();
    void managerReplacedOnlyWhenNotAccessible();

private:
    // The spies and the counter sit behind shared pointers, so an Upload can be returned by value
    // although QSignalSpy cannot be copied, and finish() can advance the count through a const
    // reference.
    struct Upload
    {
        QSharedPointer<Message> message;
        QString id;
        QString path;
        QByteArray plain;
        std::shared_ptr<QSignalSpy> finished;
        std::shared_ptr<QSignalSpy> failed;
        std::shared_ptr<int> ended = std::make_shared<int>(0); // ends that finish() has seen
    };
    Upload makeUpload(int size);
    void start(const Upload &upload);
    // Waits for the message's transfer to end; the error text, empty on success.
    QString finish(const Upload &upload, int timeoutMs = 30000);
    QByteArray held(const QString &id);
    QList<QJsonObject> httpRequests(const QByteArray &method, const QString &id);

    std::unique_ptr<TestServer> server;
    MessageStoreStub store;
    QTemporaryDir dir;
    QByteArray key;
    QByteArray iv;
    // Never reset: a repeated number would mix the stored bytes and log entries of two uploads.
    int uploads = 0;
};

void TestFileTransferer::initTestCase()
{
    Message::setStoreForTesting(&store);
    // The same number must come back in the device-id header that uploadWhole() checks.
    User::setMyDeviceId(1234);
    server = StandInServer::startTrusted();
    registerFileEndpoints(*server);
    QVERIFY(dir.isValid());
}

void TestFileTransferer::cleanupTestCase()
{
    StandInServer::stopTrusted(server);
    Message::setStoreForTesting(nullptr);
}

void TestFileTransferer::init()
{
    // Set again before each row because errorTexts() points the transferer at a closed port.
    FileTransferer::setBaseUrl(QStringLiteral("https://127.0.0.1:%1").arg(server->port()));
    // Undoes the pause of interruptedUploadResumes() even when that test stops early at a failed
    // check. The server's state is touched only in its own thread.
    server->runInServerThread([this] { server->state().part<FileStore>().pauseUploadsAt = -1; });
    // 32 bytes make an AES-256 key, and 16 bytes make the IV of one cipher block.
    key = TestSupport::randomBytes(32);
    iv = TestSupport::randomBytes(16);
}

TestFileTransferer::Upload TestFileTransferer::makeUpload(int size)
{
    Upload upload;
    ++uploads;
    upload.message = QSharedPointer<Message>::create(quint64(uploads));
    // The spies are attached before the upload starts, so an end signalled from inside
    // uploadFile() is counted too.
    upload.finished = std::make_shared<QSignalSpy>(upload.message.data(), &Message::fileTransferFinished);
    upload.failed = std::make_shared<QSignalSpy>(upload.message.data(), &Message::fileTransferError);
    // Pads the number with zeros to 32 digits: upload 7 gets 31 zeros and a 7.
    upload.id = QStringLiteral("%1").arg(uploads, 32, 10, QLatin1Char('0'));
    upload.path = dir.filePath(QStringLiteral("source-%1").arg(uploads));
    upload.plain = TestSupport::randomBytes(size);
    TestSupport::writeFile(upload.path, upload.plain);
    return upload;
}

void TestFileTransferer::start(const Upload &upload)
{
    FileTransferer::instance()->uploadFile(upload.path, upload.id, upload.message, key, iv);
}

QString TestFileTransferer::finish(const Upload &upload, int timeoutMs)
{
    // Success and failure both count as an end. Comparing the sum with the ends seen earlier lets
    // finish() be called again for a second upload of the same message: after one end it waits for
    // the sum to reach 2.
    auto ends = [&upload] { return upload.finished->count() + upload.failed->count(); };
    QDeadlineTimer deadline(timeoutMs);
    while (ends() <= *upload.ended && !deadline.hasExpired())
        QTest::qWait(10);
    // The timeout gives a text of its own, because an empty one would read as success. The count
    // of seen ends stays as it was.
    if (ends() <= *upload.ended)
        return QStringLiteral("<still running>");
    *upload.ended = ends();
    return upload.message->getFileTransferError();
}

QByteArray TestFileTransferer::held(const QString &id)
{
    QByteArray data;
    // The lambda writes to a local by reference, so this relies on the call returning only after
    // the lambda has run.
    server->runInServerThread([&] { data = server->state().part<FileStore>().data(id); });
    return data;
}

QList<QJsonObject> TestFileTransferer::httpRequests(const QByteArray &method, const QString &id)
{
    // Collects the headers of the matching requests in log order, so last() is the newest. The
    // target is compared as it was logged, which means that an id with escaped characters must be
    // passed in its escaped form.
    QList<QJsonObject> found;
    const QList<QJsonObject> entries = server->log().entries();
    for (const QJsonObject &entry : entries) {
        if (entry.value(QStringLiteral("kind")) == QLatin1String("http")
            && entry.value(QStringLiteral("method")).toString() == QLatin1String(method)
            && entry.value(QStringLiteral("target")).toString() == QStringLiteral("/file/") + id)
            found.append(entry.value(QStringLiteral("headers")).toObject());
    }
    return found;
}

void TestFileTransferer::uploadWhole_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("200 KB") << 200000;
}

void TestFileTransferer::uploadWhole()
{
    QFETCH(int, size);
    const Upload upload = makeUpload(size);
    start(upload);
    QCOMPARE(finish(upload), QString());
    QVERIFY(held(upload.id) == TestSupport::aes256Cbc(upload.plain, key, iv, true));

    const QList<QJsonObject> posts = httpRequests("POST", upload.id);
    QCOMPARE(posts.size(), 1);
    const QJsonObject headers = posts.first();
    // Padding always adds 1 to 16 bytes, so a size that is already a multiple of 16 gains a whole
    // block: 200000 / 16 = 12500, and 12501 * 16 = 200016. An empty file is expected to send
    // nothing, and its range is then written as "bytes 0-0/0", since qMax lifts the -1 to 0.
    const qint64 encrypted = size == 0 ? 0 : (size / 16 + 1) * 16;
    QCOMPARE(headers.value(QStringLiteral("content-range")).toString(),
             QStringLiteral("bytes 0-%1/%2").arg(qMax<qint64>(encrypted - 1, 0)).arg(encrypted));
    QCOMPARE(headers.value(QStringLiteral("content-length")).toString(), QString::number(encrypted));
    QCOMPARE(headers.value(QStringLiteral("content-type")).toString(), QStringLiteral("application/octet-stream"));
    QCOMPARE(headers.value(QStringLiteral("device-id")).toString(), QStringLiteral("1234"));
    QVERIFY(QRegularExpression(QStringLiteral("^[a-z0-9]{10}$"))
                .match(headers.value(QStringLiteral("random-string")).toString()).hasMatch());
    QVERIFY(headers.value(QStringLiteral("user-agent")).toString().startsWith(QLatin1String("Zelvo PC MacOS")));
    QCOMPARE(upload.message->getProgress(), 1.0f);
}

void TestFileTransferer::resumeRule_data()
{
    QTest::addColumn<int>("heldBytes");       // of the right ciphertext; -1: unrelated bytes past its end
    QTest::addColumn<int>("transferred");     // what the message says was sent before
    QTest::addColumn<int>("offset");          // where the POST starts
    // The offset is rounded down to a whole 16-byte block: 1000 - 1000 % 16 = 992.
    QTest::newRow("N=1000 resumes at 992") << 1000 << 1000 << 992;
    QTest::newRow("N=32 resumes at 32") << 32 << 32 << 32;
    QTest::newRow("N=4096, whole blocks") << 4096 << 4096 << 4096;
    // Rounding alone would give 16 here; the expected 0 shows that so short a remainder is not
    // resumed at all.
    QTest::newRow("N=20, short tail: from 0") << 20 << 20 << 0;
    // The server's 1000 bytes would allow a resume at 992, but the message's own count must allow
    // it as well.
    QTest::newRow("message sent under 31: from 0") << 1000 << 30 << 0;
    QTest::newRow("server holds more than the file: from 0") << -1 << 1000 << 0;
}

void TestFileTransferer::resumeRule()
{
    QFETCH(int, heldBytes);
    QFETCH(int, transferred);
    QFETCH(int, offset);
    const Upload upload = makeUpload(10000);
    // 10000 bytes encrypt to 626 blocks, or 10016 bytes. The row with -1 therefore puts 10080
    // bytes on the server.
    const QByteArray cipher = TestSupport::aes256Cbc(upload.plain, key, iv, true);
    const QByteArray before = heldBytes < 0 ? TestSupport::randomBytes(cipher.size() + 64) : cipher.left(heldBytes);
    server->runInServerThread([&] { server->state().part<FileStore>().setData(upload.id, before); });
    // Makes the message look like one whose earlier upload broke off after this many bytes.
    upload.message->setProgress(0.5f, transferred, QByteArray());

    start(upload);
    QCOMPARE(finish(upload), QString());
    // Comparing the whole ciphertext catches a wrong offset and also a wrong chaining value: in
    // CBC the first block sent after a resume depends on the ciphertext block before it.
    QVERIFY(held(upload.id) == cipher);
    const QList<QJsonObject> posts = httpRequests("POST", upload.id);
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.first().value(QStringLiteral("content-range")).toString(),
             QStringLiteral("bytes %1-%2/%3").arg(offset).arg(cipher.size() - 1).arg(cipher.size()));
}

// The server goes away mid-body: the upload counts as cut by the connection, not failed by an
// answer. The next upload of the same file continues from what it kept, and what it holds
// then decrypts to the source.
void TestFileTransferer::interruptedUploadResumes()
{
    const Upload upload = makeUpload(4 * 1024 * 1024);
    // Five bytes past a block boundary, so that a stop exactly there forces the resume to step
    // back: 1048581 becomes 1048576.
    const qint64 pauseAt = 1024 * 1024 + 5;
    server->runInServerThread([&] { server->state().part<FileStore>().pauseUploadsAt = pauseAt; });
    start(upload);
    QTRY_VERIFY_WITH_TIMEOUT(held(upload.id).size() >= pauseAt, 30000);
    // The message must know of enough sent bytes before the cut, or the second upload would start
    // from 0, as resumeRule() shows.
    QTRY_VERIFY_WITH_TIMEOUT(upload.message->getTransferredBytes() >= 31, 30000);

    server->stop();
    const QString error = finish(upload);
    QVERIFY2(!error.isEmpty(), "the cut upload must fail");
    QVERIFY(upload.message->isTransferInterrupted());
    // Read after the stop, when no more of the body can arrive; the range expected below is
    // computed from it.
    const qint64 kept = held(upload.id).size();
    QVERIFY(kept >= pauseAt);

    // The pause has to be lifted before the second upload, which would otherwise stall as well.
    server->runInServerThread([&] { server->state().part<FileStore>().pauseUploadsAt = -1; });
    // The base URL is not set again, so the server has to come back on the same port.
    QVERIFY(server->start());
    start(upload);
    QCOMPARE(finish(upload), QString());
    QVERIFY(!upload.message->isTransferInterrupted());

    const QByteArray stored = held(upload.id);
    QVERIFY(TestSupport::aes256Cbc(stored, key, iv, false) == upload.plain);
    // The cut POST may be in the log too, so only the last one is examined.
    const QList<QJsonObject> posts = httpRequests("POST", upload.id);
    QVERIFY(!posts.isEmpty());
    const qint64 size = stored.size();
    QCOMPARE(posts.last().value(QStringLiteral("content-range")).toString(),
             QStringLiteral("bytes %1-%2/%3").arg(kept - kept % 16).arg(size - 1).arg(size));
}

void TestFileTransferer::errorTexts_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut");  // the server out of reach: the next log-in goes on
    QTest::newRow("nothing listens") << "closed port" << "Connection refused" << true;
    QTest::newRow("file removed on the server") << "gone" << "Error uploading: Gone (410)" << false;
    QTest::newRow("source missing") << "missing" << "Error: The file is currently in use" << false;
}

void TestFileTransferer::errorTexts()
{
    QFETCH(QString, fault);
    QFETCH(QString, text);
    QFETCH(bool, cut);
    const Upload upload = makeUpload(1000);
    if (fault == QLatin1String("closed port")) {
        // Listening briefly lets the system choose a free port; once the probe is closed, a
        // connection to that port is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        FileTransferer::setBaseUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
    } else if (fault == QLatin1String("gone")) {
        server->runInServerThread([&] { server->state().part<FileStore>().remove(upload.id); });
    } else {
        QFile::remove(upload.path);
    }
    start(upload);
    QCOMPARE(finish(upload), text);
    QCOMPARE(upload.message->isTransferInterrupted(), cut);
}

void TestFileTransferer::modifiedSourceAborts()
{
    // Large enough that the source is still being read when the first progress signal arrives.
    const Upload upload = makeUpload(16 * 1024 * 1024);
    // The progress signal repeats, so the flag limits the change to one append. The bytes reach
    // the disk when the local QFile closes at the end of the slot.
    bool touched = false;
    connect(upload.message.data(), &Message::fileProgressChanged, this, [&] {
        if (touched)
            return;
        touched = true;
        QFile file(upload.path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("changed");
    });
    start(upload);
    QCOMPARE(finish(upload), QStringLiteral("Read file error: File was modified "));
    // With the count back at 0, a later upload falls under the resume minimum and begins from the
    // start.
    QCOMPARE(upload.message->getTransferredBytes(), qint64(0));
}

void TestFileTransferer::cancelReachesTheResumeQuery_data()
{
    QTest::addColumn<bool>("all");
    QTest::newRow("cancel of the message") << false;
    QTest::newRow("close at a disconnect") << true;
}

// A cancel while the resume query waits ends the upload there: no POST follows. Only the close
// of a lost connection marks it cut rather than cancelled.
void TestFileTransferer::cancelReachesTheResumeQuery()
{
    QFETCH(bool, all);
    const Upload upload = makeUpload(1000);
    // The resume query must open a connection of its own for the stall to hold it.
    FileTransferer::instance()->getManager()->clearConnectionCache();
    // Taken as a baseline, because the server's count may include connections of an earlier row.
    const int stalledBefore = server->stalledConnections();
    server->setStallTls(true);
    start(upload);
    // Cancelling before the connection is held would test a different moment.
    QTRY_VERIFY(server->stalledConnections() > stalledBefore);
    if (all)
        FileTransferer::instance()->close();
    else
        FileTransferer::instance()->cancle(upload.message->getUniqueId());
    // The short timeout shows that the end comes from the cancel itself, as the server is still
    // holding the connection.
    QCOMPARE(finish(upload, 1000), QStringLiteral("Uploading canceled"));
    QCOMPARE(upload.message->isTransferInterrupted(), all);
    server->setStallTls(false);
    server->dropAll();
    // Gives a POST that was wrongly still under way time to reach the log before its absence is
    // checked.
    QTest::qWait(200);
    QVERIFY(httpRequests("POST", upload.id).isEmpty());
}

void TestFileTransferer::fileIdIsOnePathSegment()
{
    Upload upload = makeUpload(100);
    // Left unescaped, the slash would split the path, the question mark would begin a query and
    // the hash a fragment.
    upload.id = QStringLiteral("../x?y#z");
    start(upload);
    // The outcome is ignored; waiting only makes sure that the request has been logged.
    finish(upload);
    const QString target = QStringLiteral("..%2Fx%3Fy%23z");
    QCOMPARE(httpRequests("HEAD", target).size(), 1);
}

void TestFileTransferer::managerReplacedOnlyWhenNotAccessible()
{
    FileTransferer *transferer = FileTransferer::instance();
    // A QPointer turns null when its object is deleted, which lets the last check see that the old
    // manager is gone.
    QPointer<QNetworkAccessManager> first = transferer->getManager();
    const Upload kept = makeUpload(100);
    start(kept);
    QCOMPARE(finish(kept), QString());
    QCOMPARE(transferer->getManager(), first.data());

    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    first->setNetworkAccessible(QNetworkAccessManager::NotAccessible);
    QT_WARNING_POP
    const Upload replaced = makeUpload(100);
    start(replaced);
    // No event loop has run since start(), so the manager must have been exchanged within that
    // call.
    QVERIFY(transferer->getManager() != first.data());
    QCOMPARE(finish(replaced), QString());
    // Polled, since the old manager may be deleted only after control returns to the event loop.
    QTRY_VERIFY(first.isNull());
}

QTEST_GUILESS_MAIN(TestFileTransferer)
#include "tst_filetransferer.moc"
