#include "client/Chat.h"
#include "client/ContactDirectory.h"
#include "client/NetworkContext.h"
#include "client/NetworkManager.h"
#include "core/GlobalSettings.h"
#include "core/Message.h"
#include "core/User.h"
#include "core/Utils.h"
#include "services/FileTransferer.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/FileStore.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr quint32 myId = 1;
constexpr quint32 aliceId = 2;
constexpr quint32 bobChatWithAlice = 10;  // the receiving side
constexpr quint32 aliceChatWithBob = 11;  // the sending side, in the same process
// The file of a paused upload, and where the server stops reading it.
constexpr int pausedUploadSize = 2 * 1024 * 1024;
constexpr qint64 pausedUploadAt = 256 * 1024;
// Its encrypted size: the padding adds a block to a size that is a multiple of 16.
constexpr qint64 pausedUploadEncrypted = pausedUploadSize + 16;

QJsonObject descriptionOf(const QByteArray &text)
{
    return QJsonDocument::fromJson(text.mid(Message::fileSignature.size())).object();
}

} // namespace

// A chat whose sends are recorded instead of encrypted and sent: what a file message hands
// on once its file is on the server.
class RecordingChat : public Chat
{
    Q_OBJECT
public:
    QList<QSharedPointer<Message>> sent;

public slots:
    void sendMessage(QSharedPointer<Message> m) { sent << m; }
};

// File messages of a chat against the stand-in server: the file-message text, the upload and
// the one send after it, resend, cancel, the download with its folder question, and the road
// of a file from one chat to another through the server.
class TestFileMessages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sendFileUploadsThenSendsOnce_data();
    void sendFileUploadsThenSendsOnce();
    void cancelMidUploadThenResend();
    void uploadCutWithTheConnection_data();
    void uploadCutWithTheConnection();
    void pendingAfterARestart_data();
    void pendingAfterARestart();
    void uploadedFileWhoseSendWasLost();
    void sendExistingFileSendsAtOnce();
    void downloadStartsOnce();
    void automaticDownload_data();
    void automaticDownload();
    void userClickAsksForTheFolder_data();
    void userClickAsksForTheFolder();
    void fiveMebibytesFromAToB_data();
    void fiveMebibytesFromAToB();
    void hostileNameLandsInsideTheFolder();

private:
    struct ServerFile
    {
        QString id;
        QByteArray plain;
        QByteArray key;
        QByteArray iv;
    };
    // A file the server holds, and the text of a message that describes it.
    ServerFile putOnServer(int size);
    static QByteArray fileText(const ServerFile &file, const QString &name);
    // Alice's message with this text arrives in Bob's chat; null on time-out.
    QSharedPointer<Message> receive(const QByteArray &text);
    // Counts the transfer ends of every message the chat shows, from the moment it shows it.
    void track(Chat *chat);
    // Waits for the message's next transfer end; its error text, empty on success.
    QString transferEnd(const QSharedPointer<Message> &message, int timeoutMs = 30000);
    QString writeSource(const QString &name, int size);
    // Sends a new 2 MiB file in the sending chat and waits until the server, told to pause at
    // pauseAt bytes, holds that much of it; its message, null on failure. path: the file's.
    QSharedPointer<Message> startPausedUpload(const QString &name, QString *path, qint64 pauseAt = pausedUploadAt);
    // The server holds the message's whole file, the second of its two POSTs resumed past 0.
    void checkResumedOnServer(const QSharedPointer<Message> &message, const QString &path);
    QList<QJsonObject> httpRequests(const QByteArray &method, const QString &id);
    void setFileKnobs(qint64 pauseUploadsAt, qint64 cutDownloadsAt);
    Outbox &outbox() { return *bed->manager().context().outbox; }

    std::unique_ptr<ProtocolTestBed> bed;
    StoreFixture fixture;
    std::unique_ptr<ScriptedPeer> alice;
    std::unique_ptr<QTemporaryDir> dir;
    QString folder;
    QSharedPointer<User> aliceUser;
    QSharedPointer<RecordingChat> sending;
    QSharedPointer<Chat> receiving;
    QList<QSharedPointer<Message>> received;
    QHash<const Message *, int> ends;
    QHash<const Message *, int> endsTaken;
    quint64 connection = 0;
};

void TestFileMessages::initTestCase()
{
    QVERIFY(!TestSupport::rsaKeyPair().publicPem.isEmpty());
}

void TestFileMessages::init()
{
    bed = std::make_unique<ProtocolTestBed>();
    QVERIFY(fixture.open());
    FileTransferer::setBaseUrl(QStringLiteral("https://127.0.0.1:%1").arg(bed->server().port()));
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    folder = dir->filePath(QStringLiteral("downloads"));
    QVERIFY(QDir().mkpath(folder));
    GlobalSettings::instance()->setDownloadPath(folder);
    GlobalSettings::instance()->setFFilesAutoload(true);

    alice = std::make_unique<ScriptedPeer>(aliceId, 21);
    alice->setRecipientKey(TestSupport::rsaKeyPair().publicPem);
    aliceUser.reset(new User);
    aliceUser->setId(aliceId);
    aliceUser->setSigningKey(alice->signingKey());
    NetworkManagerProbe::addKnownUser(bed->manager(), aliceUser);
    NetworkManagerProbe::setRsaKey(bed->manager(), TestSupport::rsaPrivateKey());

    receiving.reset(new Chat);
    receiving->setId(bobChatWithAlice);
    receiving->setStatus(Chat::Active);
    receiving->addParticipant(aliceUser);
    track(receiving.data());
    connect(receiving.data(), &Chat::messageReceived, this, [this](QSharedPointer<Message> m) { received << m; });
    NetworkManagerProbe::addKnownChat(bed->manager(), receiving);
    sending.reset(new RecordingChat);
    sending->setId(aliceChatWithBob);
    sending->setStatus(Chat::Active);
    track(sending.data());

    QVERIFY(bed->connectManager());
    connection = bed->lastConnectionId();
    // After the connect, which forgets the own user while nobody is signed in.
    User::setMyId(myId);
}

void TestFileMessages::cleanup()
{
    received.clear();
    ends.clear();
    endsTaken.clear();
    sending.reset();
    receiving.reset();
    aliceUser.reset();
    bed.reset();
    fixture.reset();
    User::clearMyUser();
    GlobalSettings::instance()->setFFilesAutoload(false);
}

void TestFileMessages::setFileKnobs(qint64 pauseUploadsAt, qint64 cutDownloadsAt)
{
    bed->server().runInServerThread([&] {
        FileStore &files = bed->server().state().part<FileStore>();
        files.pauseUploadsAt = pauseUploadsAt;
        files.cutDownloadsAt = cutDownloadsAt;
    });
}

TestFileMessages::ServerFile TestFileMessages::putOnServer(int size)
{
    ServerFile file;
    file.id = Utils::randomString(32);
    file.plain = TestSupport::randomBytes(size);
    file.key = TestSupport::randomBytes(32);
    file.iv = TestSupport::randomBytes(16);
    const QByteArray cipher = TestSupport::aes256Cbc(file.plain, file.key, file.iv, true);
    bed->server().runInServerThread([&] { bed->server().state().part<FileStore>().setData(file.id, cipher); });
    return file;
}

QByteArray TestFileMessages::fileText(const ServerFile &file, const QString &name)
{
    const QJsonObject description{
        {QStringLiteral("id"), file.id},
        {QStringLiteral("name"), name},
        {QStringLiteral("size"), QString::number(file.plain.size())},
        {QStringLiteral("key"), QString::fromLatin1(file.key.toBase64())},
        {QStringLiteral("iv"), QString::fromLatin1(file.iv.toBase64())},
    };
    return Message::fileSignature + QJsonDocument(description).toJson(QJsonDocument::Indented);
}

QSharedPointer<Message> TestFileMessages::receive(const QByteArray &text)
{
    const int before = received.size();
    alice->push(bed->server(), connection, bobChatWithAlice, text);
    return QTest::qWaitFor([&] { return received.size() > before; }, 10000) ? received.last()
                                                                              : QSharedPointer<Message>();
}

void TestFileMessages::track(Chat *chat)
{
    connect(chat, &Chat::messageReceived, this, [this](QSharedPointer<Message> m) {
        if (ends.contains(m.data()))
            return;
        ends.insert(m.data(), 0);
        const Message *key = m.data();
        connect(m.data(), &Message::fileTransferFinished, this, [this, key] { ++ends[key]; });
        connect(m.data(), &Message::fileTransferError, this, [this, key] { ++ends[key]; });
    });
}

QString TestFileMessages::transferEnd(const QSharedPointer<Message> &message, int timeoutMs)
{
    const Message *key = message.data();
    if (!QTest::qWaitFor([&] { return ends.value(key) > endsTaken.value(key); }, timeoutMs))
        return QStringLiteral("<still running>");
    endsTaken[key] = ends.value(key);
    return message->getFileTransferError();
}

QString TestFileMessages::writeSource(const QString &name, int size)
{
    const QString path = dir->filePath(QStringLiteral("sources/") + name);
    return TestSupport::writeFile(path, TestSupport::randomBytes(size)) ? path : QString();
}

QSharedPointer<Message> TestFileMessages::startPausedUpload(const QString &name, QString *path, qint64 pauseAt)
{
    *path = writeSource(name, pausedUploadSize);
    setFileKnobs(pauseAt, -1);
    QSignalSpy shown(sending.data(), &Chat::messageReceived);
    sending->sendFile(*path);
    if (shown.size() != 1)
        return QSharedPointer<Message>();
    const QSharedPointer<Message> message = shown.first().first().value<QSharedPointer<Message>>();
    if (!QTest::qWaitFor([&] { return message->getTransferredBytes() >= pauseAt; }, 20000))
        return QSharedPointer<Message>();
    return message;
}

void TestFileMessages::checkResumedOnServer(const QSharedPointer<Message> &message, const QString &path)
{
    const QJsonObject description = descriptionOf(message->getText());
    const QString id = description.value("id").toString();
    QByteArray held;
    bed->server().runInServerThread([&] { held = bed->server().state().part<FileStore>().data(id); });
    const QByteArray key = QByteArray::fromBase64(description.value("key").toString().toLatin1());
    const QByteArray iv = QByteArray::fromBase64(description.value("iv").toString().toLatin1());
    QVERIFY(TestSupport::aes256Cbc(held, key, iv, false) == TestSupport::readFile(path));
    const QList<QJsonObject> posts = httpRequests("POST", id);
    QCOMPARE(posts.size(), 2);
    QVERIFY(!posts.last().value(QStringLiteral("content-range")).toString().startsWith(QLatin1String("bytes 0-")));
}

QList<QJsonObject> TestFileMessages::httpRequests(const QByteArray &method, const QString &id)
{
    QList<QJsonObject> found;
    for (const QJsonObject &entry : bed->server().log().entries()) {
        if (entry.value(QStringLiteral("kind")) == QLatin1String("http")
            && entry.value(QStringLiteral("method")).toString() == QLatin1String(method)
            && entry.value(QStringLiteral("target")).toString() == QStringLiteral("/file/") + id)
            found.append(entry.value(QStringLiteral("headers")).toObject());
    }
    return found;
}

void TestFileMessages::sendFileUploadsThenSendsOnce_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("size");     // -1: no such file
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("colon in the name") << "b:c.txt" << 3000 << "b.c.txt" << "";
    QTest::newRow("empty file") << "empty.bin" << 0 << "empty.bin" << "";
    QTest::newRow("missing file") << "gone.txt" << -1 << "gone.txt" << "Error: The file is currently in use";
}

// The text describes the file with a fresh id, key and IV; the message waits as pending
// until the server holds the file, then goes out once. A file that cannot be read is still
// described and fails in the upload.
void TestFileMessages::sendFileUploadsThenSendsOnce()
{
    QFETCH(QString, file);
    QFETCH(int, size);
    QFETCH(QString, name);
    QFETCH(QString, error);
    static QSet<QByteArray> seen;  // ids, keys and IVs of every row so far

    const QString path = size < 0 ? dir->filePath(file) : writeSource(file, size);
    QVERIFY(!path.isEmpty());
    QSignalSpy uploads(sending.data(), &Chat::uploadFile);
    QSignalSpy shown(sending.data(), &Chat::messageReceived);
    sending->sendFileAsync(path);
    QTRY_COMPARE(uploads.size(), 1);
    QCOMPARE(shown.size(), 1);

    const QSharedPointer<Message> message = shown.first().first().value<QSharedPointer<Message>>();
    const QList<QVariant> upload = uploads.first();
    QCOMPARE(upload.at(0).toString(), path);
    QCOMPARE(upload.at(2).value<QSharedPointer<Message>>(), message);
    const QString id = upload.at(1).toString();
    const QByteArray key = upload.at(3).toByteArray();
    const QByteArray iv = upload.at(4).toByteArray();
    QVERIFY(QRegularExpression(QStringLiteral("^[a-z0-9]{32}$")).match(id).hasMatch());
    QCOMPARE(key.size(), 32);
    QCOMPARE(iv.size(), 16);
    for (const QByteArray &fresh : {id.toLatin1(), key, iv}) {
        QVERIFY(!seen.contains(fresh));
        seen.insert(fresh);
    }

    const QByteArray text = message->getText();
    QVERIFY(text.startsWith(Message::fileSignature));
    QVERIFY(text.contains("\n    \"id\": \""));  // the indented form
    const QJsonObject description = descriptionOf(text);
    QCOMPARE(description.value("id").toString(), id);
    QCOMPARE(description.value("name").toString(), name);
    QCOMPARE(description.value("size").toString(), QString::number(qMax(size, 0)));
    QCOMPARE(QByteArray::fromBase64(description.value("key").toString().toLatin1()), key);
    QCOMPARE(QByteArray::fromBase64(description.value("iv").toString().toLatin1()), iv);
    QCOMPARE(message->getStatus(), Message::Pending);
    QCOMPARE(message->getFromId(), myId);
    QCOMPARE(message->getFilePath(), path);
    QCOMPARE(fixture.store()->getLastMessage(aliceChatWithBob)->getText(), text);

    QCOMPARE(transferEnd(message), error);
    QTest::qWait(TestSupport::quietMs);
    if (!error.isEmpty()) {
        QVERIFY(sending->sent.isEmpty());
        QCOMPARE(message->getStatus(), Message::Pending);
        return;
    }
    QCOMPARE(sending->sent.size(), 1);
    QCOMPARE(sending->sent.first(), message);
    QByteArray held;
    bed->server().runInServerThread([&] { held = bed->server().state().part<FileStore>().data(id); });
    QVERIFY(TestSupport::aes256Cbc(held, key, iv, false) == TestSupport::readFile(path));
}

// Cancelled mid-body, the upload ends with "Uploading canceled" and nothing is sent; the
// retry uses the same id, key and IV, resumes, and sends the message exactly once.
void TestFileMessages::cancelMidUploadThenResend()
{
    QString path;
    const QSharedPointer<Message> message = startPausedUpload(QStringLiteral("big.bin"), &path);
    QVERIFY(message);

    // As the chat window asks for it.
    QMetaObject::invokeMethod(FileTransferer::instance(), "cancle", Qt::QueuedConnection,
                              Q_ARG(qulonglong, message->getUniqueId()));
    QCOMPARE(transferEnd(message), QStringLiteral("Uploading canceled"));
    QCOMPARE(message->getStatus(), Message::Pending);
    QVERIFY(sending->sent.isEmpty());

    setFileKnobs(-1, -1);
    sending->resendFile(message);
    QCOMPARE(transferEnd(message), QString());
    QTest::qWait(TestSupport::quietMs);
    QCOMPARE(sending->sent.size(), 1);
    checkResumedOnServer(message, path);
}

void TestFileMessages::uploadCutWithTheConnection_data()
{
    QTest::addColumn<bool>("byUser");
    QTest::addColumn<qint64>("cutAt");
    QTest::newRow("connection lost") << false << pausedUploadAt;
    QTest::newRow("cancelled by the user") << true << pausedUploadAt;
    // Every byte went, the server's answer did not come.
    QTest::newRow("connection lost before the answer") << false << pausedUploadEncrypted;
}

// An upload cut before the server's answer shows "Uploading canceled", is not finished (also
// when every byte went) and sends nothing. Cut with the connection, it goes on after a later
// log-in of the run, not only the first: the message the window shows resumes from what the
// server holds and goes out once it is done, and a further log-in changes nothing. Cancelled
// by the user, it waits for the click however often the client logs in.
void TestFileMessages::uploadCutWithTheConnection()
{
    QFETCH(bool, byUser);
    QFETCH(qint64, cutAt);
    NetworkManagerProbe::addKnownChat(bed->manager(), sending);
    ContactDirectory *contacts = bed->manager().context().contacts;
    // The run's first log-in, before the upload.
    contacts->contactListFollowUps();

    QSignalSpy uploads(sending.data(), &Chat::uploadFile);
    QString path;
    const QSharedPointer<Message> message = startPausedUpload(QStringLiteral("cut.bin"), &path, cutAt);
    QVERIFY(message);
    // The chat window's cancel, or the clean-up of a lost connection.
    FileTransferer *transferer = FileTransferer::instance();
    const quint64 localId = message->getUniqueId();
    QMetaObject::invokeMethod(
        transferer, [transferer, byUser, localId] { byUser ? transferer->cancle(localId) : transferer->close(); },
        Qt::QueuedConnection);
    QCOMPARE(transferEnd(message), QStringLiteral("Uploading canceled"));
    QCOMPARE(message->getStatus(), Message::Pending);
    QVERIFY(sending->sent.isEmpty());
    QVERIFY(!message->isFileTransferFinished());
    QTest::qWait(TestSupport::quietMs);
    // Stored in per cent.
    QVERIFY(StoreFixture::scalar(QStringLiteral("SELECT file_progress FROM messages WHERE id = %1").arg(localId)).toDouble() < 100.0);
    setFileKnobs(-1, -1);

    contacts->contactListFollowUps();
    // Not sent before its upload is done.
    QVERIFY(!outbox().holds(localId));
    if (byUser) {
        QTest::qWait(TestSupport::quietMs);
        contacts->contactListFollowUps();
        QTest::qWait(TestSupport::quietMs);
        QCOMPARE(uploads.size(), 1);
        QVERIFY(sending->sent.isEmpty());
        QCOMPARE(message->getFileTransferError(), QStringLiteral("Uploading canceled"));
        return;
    }
    QCOMPARE(transferEnd(message), QString());
    QTRY_COMPARE(sending->sent.size(), 1);
    QCOMPARE(sending->sent.first(), message);
    // The server took it.
    QVERIFY(fixture.store()->setMessageServerId(message->getUniqueId(), 900));
    contacts->contactListFollowUps();
    QTest::qWait(TestSupport::quietMs);
    QCOMPARE(uploads.size(), 2);
    QCOMPARE(sending->sent.size(), 1);
    if (cutAt < pausedUploadEncrypted)
        checkResumedOnServer(message, path);
}

void TestFileMessages::pendingAfterARestart_data()
{
    QTest::addColumn<float>("progress");
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<QString>("storedError");
    QTest::addColumn<bool>("uploads");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("laterLogIn");
    QTest::newRow("uploaded, not sent") << 1.0f << true << "" << false << true << "" << false;
    QTest::newRow("upload cut, file there") << 0.25f << true << "" << true << true << "" << false;
    QTest::newRow("upload cut, file gone") << 0.25f << false << "" << false << false << "The file is no longer there" << false;
    QTest::newRow("failed before") << 0.25f << true << "Connection refused" << false << false << "Connection refused" << false;
    QTest::newRow("uploaded, send lost with a connection") << 1.0f << true << "" << false << true << "" << true;
    QTest::newRow("upload cut before the run") << 0.25f << true << "" << false << false << "" << true;
}

// A file message the ended process left pending (status 1, no server id) goes on after the
// next log-in: sent when its upload was complete, uploaded again while its file is there and
// then sent, else shown failed with its error, which the click retries. One that had failed
// already waits for that click. At a later log-in of the run, an uploaded one is sent (its send
// went with a lost connection, or waited for a log-in); the others are the chat's own business.
void TestFileMessages::pendingAfterARestart()
{
    QFETCH(float, progress);
    QFETCH(bool, fileThere);
    QFETCH(QString, storedError);
    QFETCH(bool, uploads);
    QFETCH(bool, sent);
    QFETCH(QString, error);
    QFETCH(bool, laterLogIn);
    if (laterLogIn)
        bed->manager().context().contacts->contactListFollowUps();

    const QString path = fileThere ? writeSource(QStringLiteral("left.bin"), 70 * 1024) : dir->filePath("gone.bin");
    QVERIFY(!path.isEmpty());
    ServerFile file;
    file.id = Utils::randomString(32);
    file.key = TestSupport::randomBytes(32);
    file.iv = TestSupport::randomBytes(16);
    Message *row = fixture.store()->createNewMessage(aliceChatWithBob, fileText(file, QStringLiteral("left.bin")),
                                                     1700000000000, Message::Pending, 0, 0, progress, myId, path,
                                                     false, false, true, false);
    QVERIFY(row);
    const quint64 localId = row->getUniqueId();
    delete row;
    if (!storedError.isEmpty())
        fixture.store()->updateMessageFileData(localId, progress, path, QByteArray(), 0, storedError);

    NetworkManagerProbe::addKnownChat(bed->manager(), sending);
    QSignalSpy uploadsSeen(sending.data(), &Chat::uploadFile);
    bed->manager().context().contacts->contactListFollowUps();
    QTest::qWait(TestSupport::quietMs);
    if (uploads) {
        QTRY_COMPARE_WITH_TIMEOUT(sending->sent.size(), 1, 30000);
        QByteArray held;
        bed->server().runInServerThread([&] { held = bed->server().state().part<FileStore>().data(file.id); });
        QVERIFY(TestSupport::aes256Cbc(held, file.key, file.iv, false) == TestSupport::readFile(path));
    }
    QTest::qWait(TestSupport::quietMs);
    QCOMPARE(uploadsSeen.size(), uploads ? 1 : 0);
    // Handed to the chat's send, or taken up by the outbox from the store.
    QVERIFY(sending->sent.size() <= 1);
    QCOMPARE(!sending->sent.isEmpty() || outbox().holds(localId), sent);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT last_error_string FROM messages WHERE chat_id = %1")
                                      .arg(aliceChatWithBob))
                 .toString(),
             error);
}

// The upload completed and the message was handed to the outbox, whose send the connection
// took before the server answered, the store closing with it before it noted the finished
// upload: at a later log-in of the run the outbox still holds the message to send again, and
// nothing is uploaded again. Once the server has given it its id, it never goes.
void TestFileMessages::uploadedFileWhoseSendWasLost()
{
    NetworkManagerProbe::addKnownChat(bed->manager(), sending);
    ContactDirectory *contacts = bed->manager().context().contacts;
    contacts->contactListFollowUps();
    const QString path = writeSource(QStringLiteral("lost.bin"), 40 * 1024);
    QSignalSpy uploads(sending.data(), &Chat::uploadFile);
    QSignalSpy shown(sending.data(), &Chat::messageReceived);
    sending->sendFileAsync(path);
    QTRY_COMPARE(shown.size(), 1);
    const QSharedPointer<Message> message = shown.first().first().value<QSharedPointer<Message>>();
    QCOMPARE(transferEnd(message), QString());
    QTRY_COMPARE(sending->sent.size(), 1);
    // The chat's send hands it to the outbox.
    bed->manager().sendMessage(message);
    QTest::qWait(TestSupport::quietMs);
    fixture.store()->updateMessageFileData(message->getUniqueId(), 0.5f, path, QByteArray(), 0,
                                           QStringLiteral("Uploading canceled"));

    contacts->contactListFollowUps();
    QTest::qWait(TestSupport::quietMs);
    QVERIFY(outbox().holds(message->getUniqueId()));
    QCOMPARE(sending->sent.size(), 1);
    QCOMPARE(uploads.size(), 1);
    // Answered: it leaves the outbox unsent at the next log-in.
    QVERIFY(fixture.store()->setMessageServerId(message->getUniqueId(), 901));
    NetworkManagerProbe::completeLogIn(bed->manager());
    QVERIFY(!outbox().holds(message->getUniqueId()));
    QTest::qWait(TestSupport::quietMs);
    for (const QJsonObject &request : bed->server().log().requests("send_message"))
        QVERIFY(request.value("client_message_id").toInt() != int(message->getUniqueId()));
}

void TestFileMessages::sendExistingFileSendsAtOnce()
{
    const ServerFile file = putOnServer(100);
    const QByteArray text = fileText(file, QStringLiteral("again.txt"));
    QSignalSpy shown(sending.data(), &Chat::messageReceived);
    sending->sendExistingFileAsync(QStringLiteral("/somewhere/again.txt"), text);
    QTRY_COMPARE(shown.size(), 1);
    const QSharedPointer<Message> message = shown.first().first().value<QSharedPointer<Message>>();
    QCOMPARE(message->getText(), text);
    QCOMPARE(message->getStatus(), Message::Sending);
    QVERIFY(message->isFileTransferFinished());
    QCOMPARE(message->getFilePath(), QStringLiteral("/somewhere/again.txt"));
    QCOMPARE(sending->sent.size(), 1);
    QCOMPARE(sending->sent.first(), message);
    QTest::qWait(TestSupport::quietMs);
    QVERIFY(httpRequests("HEAD", file.id).isEmpty());
    QVERIFY(httpRequests("POST", file.id).isEmpty());
}

// A second request while the first runs only logs; once it ended a new one may start. A
// message that is no file, or whose description does not parse, starts nothing.
void TestFileMessages::downloadStartsOnce()
{
    GlobalSettings::instance()->setFFilesAutoload(false);
    const ServerFile file = putOnServer(200000);
    const QSharedPointer<Message> message = receive(fileText(file, QStringLiteral("once.bin")));
    QVERIFY(message);
    const QSharedPointer<Message> plain = receive("just text");
    const QSharedPointer<Message> broken = receive(Message::fileSignature + "{\"id\": ");
    QVERIFY(plain && broken);

    QSignalSpy requests(receiving.data(), &Chat::downloadFileRequest);
    receiving->downloadFile(plain);
    receiving->downloadFile(broken);
    QCOMPARE(requests.size(), 0);
    receiving->downloadFile(message);
    receiving->downloadFile(message);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().at(0).toString(), QStringLiteral("once.bin"));
    QCOMPARE(requests.first().at(1).toString(), file.id);
    QCOMPARE(requests.first().at(3).toLongLong(), qlonglong(file.plain.size()));
    QCOMPARE(requests.first().at(4).toByteArray(), file.key);
    QCOMPARE(requests.first().at(5).toByteArray(), file.iv);
    QCOMPARE(transferEnd(message), QString());
    QVERIFY(TestSupport::readFile(folder + QStringLiteral("/once.bin")) == file.plain);

    receiving->downloadFile(message);
    QCOMPARE(requests.size(), 2);
    QCOMPARE(transferEnd(message), QString());
    QVERIFY(TestSupport::readFile(folder + QStringLiteral("/once (1).bin")) == file.plain);
}

void TestFileMessages::automaticDownload_data()
{
    QTest::addColumn<bool>("autoload");
    QTest::addColumn<bool>("folderSet");
    QTest::addColumn<bool>("starts");
    QTest::newRow("autoload on") << true << true << true;
    QTest::newRow("autoload off") << false << true << false;
    QTest::newRow("no folder: waits for the user, asks nothing") << true << false << false;
}

// An incoming file starts its download before the chat window hears of the message; an own
// pending file message never does.
void TestFileMessages::automaticDownload()
{
    QFETCH(bool, autoload);
    QFETCH(bool, folderSet);
    QFETCH(bool, starts);
    GlobalSettings::instance()->setFFilesAutoload(autoload);
    if (!folderSet)
        GlobalSettings::instance()->setDownloadPath(QString());
    ModalDriver noDialog;
    noDialog.answerNextDialog([](QDialog *dialog) { dialog->reject(); });

    const ServerFile file = putOnServer(1000);
    QSignalSpy requests(receiving.data(), &Chat::downloadFileRequest);
    int requestedWhenShown = -1;
    connect(receiving.data(), &Chat::messageReceived, this,
            [&] { requestedWhenShown = requests.size(); });
    const QSharedPointer<Message> message = receive(fileText(file, QStringLiteral("auto.bin")));
    QVERIFY(message);
    QCOMPARE(requestedWhenShown, starts ? 1 : 0);
    if (starts) {
        QCOMPARE(transferEnd(message), QString());
        QVERIFY(TestSupport::readFile(folder + QStringLiteral("/auto.bin")) == file.plain);
    }

    QSignalSpy ownRequests(sending.data(), &Chat::downloadFileRequest);
    sending->sendFile(writeSource(QStringLiteral("own.bin"), 100));
    QTRY_COMPARE(sending->sent.size(), 1);
    QCOMPARE(ownRequests.size(), 0);
    QVERIFY(!noDialog.answered());
}

void TestFileMessages::userClickAsksForTheFolder_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("folder chosen") << true;
    QTest::newRow("dialog cancelled") << false;
}

// Without a download folder the user's click asks for one, keeps the answer and downloads
// into it; a cancelled question starts nothing.
void TestFileMessages::userClickAsksForTheFolder()
{
    QFETCH(bool, accept);
    GlobalSettings::instance()->setFFilesAutoload(false);
    GlobalSettings::instance()->setDownloadPath(QString());
    const QString chosen = dir->filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(chosen));
    const ServerFile file = putOnServer(1000);
    const QSharedPointer<Message> message = receive(fileText(file, QStringLiteral("asked.bin")));
    QVERIFY(message);

    QString title;
    bool choosable = false;
    ModalDriver driver;
    driver.answerNextDialog([&](QDialog *dialog) {
        title = dialog->windowTitle();
        auto *files = qobject_cast<QFileDialog *>(dialog);
        QVERIFY(files);
        QVERIFY(files->testOption(QFileDialog::ShowDirsOnly));
        // What it offers as it opens can be chosen: the test runner's fresh home has no Downloads
        // folder, which the dialog named with its "Choose" button disabled.
        const auto *buttons = dialog->findChild<QDialogButtonBox *>();
        choosable = buttons && buttons->button(QDialogButtonBox::Open) && buttons->button(QDialogButtonBox::Open)->isEnabled();
        if (!accept)
            return dialog->reject();
        files->setDirectory(chosen);
        QVERIFY(ModalDriver::fill(dialog, QStringLiteral("fileNameEdit"), chosen));
        dialog->accept();
        // Never leave the test hanging in the dialog.
        if (dialog->isVisible())
            dialog->reject();
    });
    QSignalSpy requests(receiving.data(), &Chat::downloadFileRequest);
    receiving->downloadFile(message);
    QVERIFY(driver.answered());
    QCOMPARE(title, QStringLiteral("Choose a destination directory"));
    QVERIFY(choosable);
    if (!accept) {
        QCOMPARE(requests.size(), 0);
        QCOMPARE(GlobalSettings::instance()->getDownloadPath(), QString());
        return;
    }
    QCOMPARE(QDir(GlobalSettings::instance()->getDownloadPath()).canonicalPath(), QDir(chosen).canonicalPath());
    QCOMPARE(requests.size(), 1);
    QCOMPARE(transferEnd(message), QString());
    QVERIFY(TestSupport::readFile(chosen + QStringLiteral("/asked.bin")) == file.plain);
}

void TestFileMessages::fiveMebibytesFromAToB_data()
{
    QTest::addColumn<bool>("dropped");
    QTest::newRow("whole") << false;
    QTest::newRow("connection dropped mid-download") << true;
}

// One chat uploads a 5 MiB file and sends its file message; the other receives the message
// from the server, downloads the file by itself and holds the same bytes. A connection the
// server drops mid-download leaves the ".tmp" file, and the user's click resumes from it.
void TestFileMessages::fiveMebibytesFromAToB()
{
    QFETCH(bool, dropped);
    const QString path = writeSource(QStringLiteral("holiday.mov"), 5 * 1024 * 1024);
    sending->sendFile(path);
    QTRY_COMPARE_WITH_TIMEOUT(sending->sent.size(), 1, 30000);
    const QByteArray text = sending->sent.first()->getText();
    const QString id = descriptionOf(text).value("id").toString();

    const qint64 cutAt = 2 * 1024 * 1024 + 5;
    if (dropped)
        setFileKnobs(-1, cutAt);
    const QSharedPointer<Message> message = receive(text);
    QVERIFY(message);
    const QString target = folder + QStringLiteral("/holiday.mov");
    if (dropped) {
        QCOMPARE(transferEnd(message), QStringLiteral("The download was interrupted"));
        const QString temp = message->getFilePath();
        QCOMPARE(temp, target + QStringLiteral(".tmp"));
        const qint64 held = message->getTransferredBytes();
        QVERIFY(held > 0 && held <= cutAt && held % 16 == 0);
        QCOMPARE(QFileInfo(temp).size(), held);
        QVERIFY(!QFile::exists(target));

        setFileKnobs(-1, -1);
        receiving->downloadFile(message);
        QCOMPARE(transferEnd(message), QString());
        QCOMPARE(httpRequests("GET", id).last().value(QStringLiteral("range")).toString(),
                 QStringLiteral("bytes=%1-").arg(held));
        QVERIFY(!QFile::exists(temp));
    } else {
        QCOMPARE(transferEnd(message), QString());
    }
    QVERIFY(TestSupport::readFile(target) == TestSupport::readFile(path));
    QCOMPARE(message->getFilePath(), target);
    QVERIFY(message->isFileTransferFinished());
}

void TestFileMessages::hostileNameLandsInsideTheFolder()
{
    const ServerFile file = putOnServer(500);
    const QSharedPointer<Message> message = receive(fileText(file, QStringLiteral("../../x")));
    QVERIFY(message);
    QCOMPARE(transferEnd(message), QString());
    QCOMPARE(message->getFilePath(), folder + QStringLiteral("/x"));
    QVERIFY(TestSupport::readFile(folder + QStringLiteral("/x")) == file.plain);
    QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("x"))));
    QVERIFY(!QFile::exists(QDir(folder).absoluteFilePath(QStringLiteral("../../x"))));
}

QTEST_MAIN(TestFileMessages)
#include "tst_filemessages.moc"
