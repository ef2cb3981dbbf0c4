/*
 * Runs FileTransferer downloads over HTTPS against a local test server and checks what ends up on
 * disk, in the message and in the server's log. makeDownload() stores ciphertext on the server and
 * ties it to a fresh message, start() hands it to the transferer, and finish() runs the event loop
 * until that message signals success or failure. The server, the message store and the transferer
 * are shared by the tests, so init() resets the base URL, the server's faults and the download
 * folder before each row. Faults have to be set before start().
 */
#include "services/FileTransferer.h"

#include "core/GlobalSettings.h"
#include "core/Message.h"
#include "core/PrivateFiles.h"
#include "tests/testsupport/MessageStoreStub.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/FileEndpoints.h"
#include "tools/testserver/FileStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

// The download side of the file transfer against the stand-in file server: free names in
// the download folder, the ".tmp" file, resumes, and what never counts as complete.
class TestFileDownload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void wholeFile_data();
    void wholeFile();
    void usualModeWhileTheUmaskIsNarrowed();
    void names_data();
    void names();
    void stoppedDownloadResumes_data();
    void stoppedDownloadResumes();
    void wholeFileAnswerToARangeStartsOver();
    void neverCompleteWhenIncomplete_data();
    void neverCompleteWhenIncomplete();

private:
    // One message with the file behind it. Copies share the message, the spies and the count of
    // ends, so finish() can update that count through a const reference. size and key are what the
    // client is told; a test can falsify them while the server keeps the true data.
    struct Download
    {
        QSharedPointer<Message> message;
        QString id;
        QString name;
        QByteArray plain;
        qint64 size = 0; // what the file message says
        QByteArray key;
        std::shared_ptr<QSignalSpy> finished;
        std::shared_ptr<QSignalSpy> failed;
        // How many ends finish() has already reported. A resumed download signals again on the
        // same message, and this count keeps its first end from being taken for the second.
        std::shared_ptr<int> ended = std::make_shared<int>(0);
    };
    // A file the server holds, encrypted under a fresh key and the test's IV.
    Download makeDownload(const QString &name, int size);
    void start(const Download &download);
    // Waits for the message's transfer to end; the error text, empty on success.
    QString finish(const Download &download, int timeoutMs = 30000);
    QFileInfoList folderEntries() const;
    QStringList ranges(const QString &id);
    // The store belongs to the server's thread, so calls to this go inside runInServerThread().
    FileStore &files() { return server->state().part<FileStore>(); }
    // cutAt is the number of bytes after which an answer stops, -1 for no cut. hold keeps a cut
    // connection open instead of dropping it, and ignoreRanges makes the server send the whole
    // file whatever range was asked for.
    void knobs(qint64 cutAt, bool hold, bool ignoreRanges);

    std::unique_ptr<TestServer> server;
    MessageStoreStub store;
    std::unique_ptr<QTemporaryDir> root;
    QString folder;
    QByteArray iv;
    int downloads = 0;
};

void TestFileDownload::initTestCase()
{
    // Set before the first Message is created. cleanupTestCase() takes it out again, because the
    // store is destroyed with this object.
    Message::setStoreForTesting(&store);
    // The user's umask, as the entry point takes it before anything can narrow it.
    ::umask(022);
    // 0666 with 022 masked off is 0644, the mode that usualModeWhileTheUmaskIsNarrowed() expects
    // later under a different umask.
    QCOMPARE(PrivateFiles::userFileMode(), mode_t(0644));
    server = StandInServer::startTrusted();
    registerFileEndpoints(*server);
}

void TestFileDownload::cleanupTestCase()
{
    StandInServer::stopTrusted(server);
    Message::setStoreForTesting(nullptr);
}

void TestFileDownload::init()
{
    // Set again for each row, because the closed-port row points it elsewhere; setDownloadPath()
    // below likewise undoes the row without a folder.
    FileTransferer::setBaseUrl(QStringLiteral("https://127.0.0.1:%1").arg(server->port()));
    knobs(-1, false, false);
    // The folder sits one level down, so a name that climbs out would land in root.
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    folder = root->filePath(QStringLiteral("downloads"));
    QVERIFY(QDir().mkpath(folder));
    GlobalSettings::instance()->setDownloadPath(folder);
    iv = TestSupport::randomBytes(16);
}

void TestFileDownload::cleanup()
{
    // Ends a held answer, so the next test starts with no reply running.
    server->dropAll();
}

void TestFileDownload::knobs(qint64 cutAt, bool hold, bool ignoreRanges)
{
    // The lambda uses the parameters by reference, so it relies on runInServerThread() not
    // returning before it has run.
    server->runInServerThread([&] {
        files().cutDownloadsAt = cutAt;
        files().holdCutDownloads = hold;
        files().ignoreDownloadRanges = ignoreRanges;
    });
}

TestFileDownload::Download TestFileDownload::makeDownload(const QString &name, int size)
{
    Download download;
    ++downloads;
    download.message = QSharedPointer<Message>::create(quint64(downloads * 10));
    download.finished = std::make_shared<QSignalSpy>(download.message.data(), &Message::fileTransferFinished);
    download.failed = std::make_shared<QSignalSpy>(download.message.data(), &Message::fileTransferError);
    // A "d" and the counter padded to 31 digits, 32 characters in all: the seventh download gets
    // "d", thirty zeros and "7". The counter never restarts, so ranges() does not pick up requests
    // of earlier tests.
    download.id = QStringLiteral("d%1").arg(downloads, 31, 10, QLatin1Char('0'));
    download.name = name;
    download.plain = TestSupport::randomBytes(size);
    download.size = size;
    download.key = TestSupport::randomBytes(32);
    const QByteArray cipher = TestSupport::aes256Cbc(download.plain, download.key, iv, true);
    server->runInServerThread([&] { files().setData(download.id, cipher); });
    return download;
}

void TestFileDownload::start(const Download &download)
{
    FileTransferer::instance()->downloadFile(download.name, download.id, download.message, download.size,
                                             download.key, iv);
}

QString TestFileDownload::finish(const Download &download, int timeoutMs)
{
    // The spies have been recording since makeDownload(), so an end signalled before this call,
    // even inside start(), still counts.
    auto ends = [&download] { return download.finished->count() + download.failed->count(); };
    QDeadlineTimer deadline(timeoutMs);
    // qWait() processes events; a plain sleep would stall the network replies this loop is waiting
    // for.
    while (ends() <= *download.ended && !deadline.hasExpired())
        QTest::qWait(10);
    // The marker matches none of the expected texts, so a timeout fails the caller's comparison
    // instead of passing for an empty error.
    if (ends() <= *download.ended)
        return QStringLiteral("<still running>");
    *download.ended = ends();
    return download.message->getFileTransferError();
}

QFileInfoList TestFileDownload::folderEntries() const
{
    // Lists the parent of the download folder, hidden entries included. A single entry, the folder
    // itself, means that nothing was written beside it.
    return QDir(root->path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

QStringList TestFileDownload::ranges(const QString &id)
{
    QStringList found;
    // A GET without the header adds an empty string, so the length of the list is the number of
    // requests for this file.
    for (const QJsonObject &entry : server->log().entries()) {
        if (entry.value(QStringLiteral("kind")) == QLatin1String("http")
            && entry.value(QStringLiteral("method")) == QLatin1String("GET")
            && entry.value(QStringLiteral("target")).toString() == QStringLiteral("/file/") + id)
            found << entry.value(QStringLiteral("headers")).toObject().value(QStringLiteral("range")).toString();
    }
    return found;
}

void TestFileDownload::wholeFile_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("1 byte") << 1;
    QTest::newRow("32 bytes: one 48-byte chunk, padding removed") << 32;
    QTest::newRow("300 KB") << 300000;
}

void TestFileDownload::wholeFile()
{
    QFETCH(int, size);
    const Download download = makeDownload(QStringLiteral("data.bin"), size);
    start(download);
    const QString temp = folder + QStringLiteral("/data.bin.tmp");
    // Checked before any event is processed: downloadFile() has to choose the name and mark the
    // message as transferring before it returns.
    QCOMPARE(download.message->getFilePath(), temp);
    QVERIFY(download.message->isTransfering());
    QCOMPARE(finish(download), QString());

    const QString target = folder + QStringLiteral("/data.bin");
    QVERIFY(TestSupport::readFile(target) == download.plain);
    QVERIFY(QFileInfo(target).size() == size);
    QVERIFY(!QFile::exists(temp));
    QCOMPARE(download.message->getFilePath(), target);
    QCOMPARE(download.message->getProgress(), 1.0f);
    QVERIFY(!download.message->isTransfering());
    // A single entry shows that one request was enough, and that a fresh download names its range
    // too, from 0.
    QCOMPARE(ranges(download.id), QStringList{QStringLiteral("bytes=0-")});
}

// The sound system narrows the umask on the GUI thread for a moment; a download started
// meanwhile still gets the user's usual mode, not an owner-only one.
void TestFileDownload::usualModeWhileTheUmaskIsNarrowed()
{
    const Download download = makeDownload(QStringLiteral("shared.bin"), 1000);
    // The umask holds for the whole process, and under 077 a plain create would give 0600. It is
    // put back before finish(), so on this thread just the work done inside downloadFile() meets
    // the narrow mask.
    const mode_t mask = ::umask(077);
    start(download);
    ::umask(mask);
    QCOMPARE(finish(download), QString());
    QCOMPARE(TestSupport::modeOf(folder + QStringLiteral("/shared.bin")), 0644);
}

void TestFileDownload::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("present");  // files in the folder before
    QTest::addColumn<QString>("temp");
    QTest::addColumn<QString>("target");
    const QStringList none;
    // Both names carry the same number but in different places: the temporary one after the full
    // name, the final one before the last suffix. A number is passed over when either of its names
    // is taken, as the row with the old ".tmp" shows.
    QTest::newRow("report.pdf taken") << "report.pdf" << QStringList{"report.pdf"} << "report.pdf (1).tmp"
                                      << "report (1).pdf";
    QTest::newRow("report (1).pdf taken too") << "report.pdf" << QStringList{"report.pdf", "report (1).pdf"}
                                              << "report.pdf (2).tmp" << "report (2).pdf";
    QTest::newRow("no suffix keeps the dot") << "README" << QStringList{"README"} << "README (1).tmp"
                                             << "README (1).";
    QTest::newRow("last suffix only") << "archive.tar.gz" << QStringList{"archive.tar.gz"}
                                      << "archive.tar.gz (1).tmp" << "archive.tar (1).gz";
    QTest::newRow("an old .tmp is neither reused nor removed") << "notes.txt" << QStringList{"notes.txt.tmp"}
                                                               << "notes.txt (1).tmp" << "notes (1).txt";
    // Only the part after the last separator counts. Where that part is empty or "..", the name
    // "file" takes its place.
    QTest::newRow("climbing out") << "../../x" << none << "x.tmp" << "x";
    QTest::newRow("backslashes are separators") << "..\\..\\evil.txt" << none << "evil.txt.tmp" << "evil.txt";
    QTest::newRow("absolute path") << "/etc/passwd" << none << "passwd.tmp" << "passwd";
    QTest::newRow("dot-dot alone") << ".." << none << "file.tmp" << "file";
    QTest::newRow("empty") << "" << none << "file.tmp" << "file";
    QTest::newRow("ends in a slash") << "dir/" << none << "file.tmp" << "file";
    QTest::newRow("control characters") << "na\nme\x01\x7f.txt" << none << "name.txt.tmp" << "name.txt";
    // Format characters would show the name as another one: "invoice\u202Efdp.exe" reads
    // "invoiceexe.pdf".
    QTest::newRow("bidi override") << QString::fromUtf8("invoice\u202Efdp.exe") << none << "invoicefdp.exe.tmp"
                                   << "invoicefdp.exe";
    QTest::newRow("embeddings, isolates and marks")
        << QString::fromUtf8("a\u202Ab\u202Cc\u2066d\u2069e\u200Ff\u200Eg\u061C.txt") << none << "abcdefg.txt.tmp"
        << "abcdefg.txt";
    QTest::newRow("byte order mark and tag characters") << QString::fromUtf8("\uFEFFnote\U000E0041.txt") << none
                                                        << "note.txt.tmp" << "note.txt";

    // A file system takes 255 bytes per name: the name is cut, keeping its extension, so
    // that it still fits with a number and ".tmp".
    const QString cut = QString(239, QLatin1Char('x')) + ".pdf";
    // The name gets 243 bytes, here 239 and 4 for ".pdf". The other 12 hold ".tmp" and a number of
    // up to five digits, as in " (99999)"; with " (1)" the temporary name comes to 251.
    QTest::newRow("300 characters") << QString(296, QLatin1Char('x')) + ".pdf" << none << cut + ".tmp" << cut;
    QTest::newRow("300 characters, taken") << QString(296, QLatin1Char('x')) + ".pdf" << QStringList{cut}
                                           << cut + " (1).tmp" << QString(239, QLatin1Char('x')) + " (1).pdf";
    // The limit counts UTF-8 bytes, not characters. A letter here takes 2, so 119 * 2 + 4 = 242
    // fits, while a 120th letter would make 244.
    const QString cyrillic = QString(119, QChar(0x0436)) + ".txt";
    QTest::newRow("130 Cyrillic letters") << QString(130, QChar(0x0436)) + ".txt" << none << cyrillic + ".tmp"
                                          << cyrillic;
    // An emoji is 4 bytes in UTF-8 but two QChars: 59 * 4 + 4 = 240 fits, a 60th would make 244. A
    // cut between the two QChars would leave half a surrogate pair.
    const QString emoji = QString::fromUtf8("\U0001F600");
    QTest::newRow("emoji stay whole") << emoji.repeated(70) + ".png" << none << emoji.repeated(59) + ".png.tmp"
                                      << emoji.repeated(59) + ".png";
    // "e" and its accent take 1 + 2 = 3 bytes, so 79 pairs and ".txt" make 241. A bare "e" would
    // still fit at 242, but it would have lost its accent, so the pair goes as one.
    const QString accented = QString::fromUtf8("e\u0301");
    QTest::newRow("a letter keeps its marks") << accented.repeated(100) + ".txt" << none
                                              << accented.repeated(79) + ".txt.tmp" << accented.repeated(79) + ".txt";
    // The extension alone exceeds the limit and cannot be kept whole, so the name is its first 243
    // bytes.
    const QString longExtension = "a." + QString(300, QLatin1Char('x'));
    QTest::newRow("an overlong extension is cut too") << longExtension << none << longExtension.left(243) + ".tmp"
                                                      << longExtension.left(243);
}

void TestFileDownload::names()
{
    QFETCH(QString, name);
    QFETCH(QStringList, present);
    QFETCH(QString, temp);
    QFETCH(QString, target);
    for (const QString &file : qAsConst(present))
        QVERIFY(TestSupport::writeFile(folder + QLatin1Char('/') + file, "old"));

    const Download download = makeDownload(name, 100);
    start(download);
    QCOMPARE(download.message->getFilePath(), folder + QLatin1Char('/') + temp);
    QCOMPARE(finish(download), QString());
    QCOMPARE(download.message->getFilePath(), folder + QLatin1Char('/') + target);
    QVERIFY(TestSupport::readFile(folder + QLatin1Char('/') + target) == download.plain);

    // Nothing outside the folder, nothing in it but what was there and the new file.
    QCOMPARE(folderEntries().size(), 1);
    QStringList expected = present;
    expected << target;
    expected.sort();
    // Hidden files are listed too, so a ".tmp" left by this download would show. One that was
    // there before is part of the expected list and has to remain.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
    for (const QString &file : qAsConst(present))
        QCOMPARE(TestSupport::readFile(folder + QLatin1Char('/') + file), QByteArray("old"));
}

void TestFileDownload::stoppedDownloadResumes_data()
{
    QTest::addColumn<bool>("cancel");  // else the server drops the connection
    QTest::addColumn<QString>("text");
    QTest::newRow("cancelled") << true << "Downloading canceled";
    QTest::newRow("connection dropped") << false << "The download was interrupted";
}

// The server stops after 4096 + 8 bytes: only whole blocks are taken, the ".tmp" file keeps
// them, and the next download asks for the rest and appends it.
void TestFileDownload::stoppedDownloadResumes()
{
    QFETCH(bool, cancel);
    QFETCH(QString, text);
    const Download download = makeDownload(QStringLiteral("big.bin"), 100000);
    // 4104 bytes are 256 whole blocks and half of another. In the cancel row the server holds the
    // connection open; dropping it could end the transfer before the cancel does.
    knobs(4096 + 8, cancel, false);
    start(download);
    const QString temp = download.message->getFilePath();
    // Waits until the whole blocks are taken; a cancel before that could leave less in the ".tmp"
    // file than the checks below expect.
    QTRY_COMPARE_WITH_TIMEOUT(download.message->getTransferredBytes(), qint64(4096), 10000);
    if (cancel)
        FileTransferer::instance()->cancle(download.message->getUniqueId());
    QCOMPARE(finish(download), text);
    QCOMPARE(QFileInfo(temp).size(), qint64(4096));
    QVERIFY(TestSupport::readFile(temp) == download.plain.left(4096));
    QVERIFY(!download.message->isFileTransferFinished());
    QVERIFY(!QFile::exists(folder + QStringLiteral("/big.bin")));

    knobs(-1, false, false);
    // The same message is started again and goes back to its own ".tmp" file, whereas names()
    // expects one that no message of the test made to be passed over.
    start(download);
    QCOMPARE(download.message->getFilePath(), temp);
    QCOMPARE(finish(download), QString());
    // Decrypting the first resumed block takes the ciphertext block before offset 4096. A wrong
    // chain value would spoil 16 bytes there, which this comparison would catch.
    QVERIFY(TestSupport::readFile(folder + QStringLiteral("/big.bin")) == download.plain);
    QVERIFY(!QFile::exists(temp));
    // Whole blocks decrypt to the same length, so the 4096 plain bytes on disk are also the offset
    // into the ciphertext.
    QCOMPARE(ranges(download.id), (QStringList{QStringLiteral("bytes=0-"), QStringLiteral("bytes=4096-")}));
}

// A server that ignores "Range" sends the whole file again: appended to the ".tmp" file it
// would corrupt the download.
void TestFileDownload::wholeFileAnswerToARangeStartsOver()
{
    const Download download = makeDownload(QStringLiteral("again.bin"), 50000);
    knobs(4096 + 8, false, false);
    start(download);
    QCOMPARE(finish(download), QStringLiteral("The download was interrupted"));
    QCOMPARE(download.message->getTransferredBytes(), qint64(4096));

    knobs(-1, false, true);
    start(download);
    QCOMPARE(finish(download), QString());
    // Appending the full answer would have given 4096 + 50000 = 54096 bytes.
    QVERIFY(TestSupport::readFile(folder + QStringLiteral("/again.bin")) == download.plain);
    // The client did ask for the rest, so starting over is its reaction to the answer and not a
    // different request.
    QCOMPARE(ranges(download.id).last(), QStringLiteral("bytes=4096-"));
}

void TestFileDownload::neverCompleteWhenIncomplete_data()
{
    // The word selects a branch in the test. The last else takes any word it does not know for "no
    // folder", so a new row needs a branch of its own.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("text");
    QTest::newRow("removed from the server") << "gone" << "The file has been removed from the server";
    QTest::newRow("wrong key") << "key" << "The file could not be decrypted";
    QTest::newRow("fewer bytes than the file has") << "short" << "The download was interrupted";
    QTest::newRow("more bytes than the file has") << "long" << "The file could not be decrypted";
    QTest::newRow("nothing listens") << "closed port" << "Connection refused";
    QTest::newRow("no download folder") << "no folder" << "No download folder is set";
}

// Whatever stops a download leaves the ".tmp" file for a resume and never produces the
// file under its final name.
void TestFileDownload::neverCompleteWhenIncomplete()
{
    QFETCH(QString, fault);
    QFETCH(QString, text);
    Download download = makeDownload(QStringLiteral("doc.txt"), 5000);
    if (fault == QLatin1String("gone")) {
        server->runInServerThread([&] { files().remove(download.id); });
    } else if (fault == QLatin1String("key")) {
        // CBC has no check but the final padding: take a key whose padding does not fit.
        const QByteArray cipher = TestSupport::aes256Cbc(download.plain, download.key, iv, true);
        // The server keeps the ciphertext made with the first key; just the key handed to the
        // client changes.
        do
            download.key = TestSupport::randomBytes(32);
        while (!TestSupport::aes256Cbc(cipher, download.key, iv, false).isEmpty());
    } else if (fault == QLatin1String("short")) {
        // The message now claims 5100 bytes, which would take 5104 of ciphertext, but the server
        // has the 5008 that belong to 5000.
        download.size += 100;
    } else if (fault == QLatin1String("long")) {
        // 4900 bytes would end after 4912 of ciphertext, so the server's 5008 go on past the block
        // where the padding is due.
        download.size -= 100;
    } else if (fault == QLatin1String("closed port")) {
        // Listening for a moment lets the system choose a free port; once it is closed, a
        // connection to it is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        FileTransferer::setBaseUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
    } else {
        GlobalSettings::instance()->setDownloadPath(QString());
    }
    start(download);
    QCOMPARE(finish(download), text);
    QVERIFY(!download.message->isFileTransferFinished());
    QVERIFY(!download.message->isTransfering());
    QVERIFY(!QFile::exists(folder + QStringLiteral("/doc.txt")));
    // The ".tmp" file is expected even where no byte arrived, as with the removed file or the
    // closed port. Without a folder there is no place for it.
    if (fault != QLatin1String("no folder"))
        QVERIFY(QFile::exists(folder + QStringLiteral("/doc.txt.tmp")));
    QCOMPARE(folderEntries().size(), 1);
}

// The waits and network replies need an application's event loop, but no display.
QTEST_GUILESS_MAIN(TestFileDownload)
#include "tst_filedownload.moc"
