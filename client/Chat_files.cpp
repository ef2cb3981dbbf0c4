// File messages: a file goes out as an ordinary message whose text describes it (marker and
// JSON: id, name, size, key, iv); its bytes travel encrypted through the file server.

#include "client/Chat.h"

#include "client/ProtocolFields.h"
#include "core/GlobalSettings.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/RunOnThread.h"
#include "core/SecretBytes.h"
#include "core/User.h"
#include "core/Utils.h"
#include "services/FileTransferer.h"
#include "store/SQLiteManager.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QThread>

#include <openssl/rand.h>

namespace {

// The key and iv lengths count raw bytes, before base64: 32 bytes become 44 characters in the
// description, 16 become 24.
constexpr int fileKeyLength = 32;
constexpr int fileIvLength = 16;
constexpr int fileIdLength = 32;

// The JSON after the marker; empty when the text has none or it does not parse.
QJsonObject fileDescription(const QByteArray &text)
{
    // Text before the marker is ignored, but all that follows must be one JSON object: a parse
    // error or a JSON array ends as an empty object too, which callers can test with isEmpty().
    const int marker = text.indexOf(Message::fileSignature);
    if (marker < 0)
        return QJsonObject();
    return QJsonDocument::fromJson(text.mid(marker + Message::fileSignature.size())).object();
}

// The user's click reaches the chat on the GUI thread; only there may a dialog open.
bool onGuiThread()
{
    // The cast fails for a null instance and for an application without widgets, so thread() is
    // reached only when dialogs are possible at all.
    return qobject_cast<QApplication *>(QCoreApplication::instance())
        && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Gives either the full length or an empty array, never a partly filled one; callers must test for
// empty before using the result as a key.
QByteArray randomBytes(int length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), length) != 1)
        return QByteArray();
    return bytes;
}

} // namespace

// Call it once per chat: the connections are not unique, so a second call would start each upload
// twice. Without a transferer nothing is connected and the chat's file signals reach nobody.
void Chat::connectFileTransfers()
{
    // A queued signal copies its arguments into an event, for which Qt must know the pointer type.
    // The copy also keeps the message alive until the slot has run.
    qRegisterMetaType<QSharedPointer<Message>>("QSharedPointer<Message>");
    FileTransferer *transferer = FileTransferer::instance();
    if (!transferer)
        return;
    connect(this, &Chat::uploadFile, transferer, &FileTransferer::uploadFile, Qt::QueuedConnection);
    connect(this, &Chat::downloadFileRequest, transferer, &FileTransferer::downloadFile, Qt::QueuedConnection);
    // A deleted message's transfer stops with it.
    connect(this, &Chat::cancleTransfer, transferer, &FileTransferer::cancle, Qt::QueuedConnection);
}

// The path is captured by value, since the caller's string may be gone when sendFile runs.
void Chat::sendFileAsync(QString filepath)
{
    queueOnThreadOf(this, [this, filepath] { sendFile(filepath); });
}

void Chat::sendExistingFileAsync(QString filepath, QByteArray text)
{
    queueOnThreadOf(this, [this, filepath, text] { sendExistingFile(filepath, text); });
}

// Stores and shows the message, then asks for the upload. The message itself goes out later, from
// onFileTranferFinished, so the other side never gets a description of a file whose bytes are
// still on their way.
void Chat::sendFile(QString filepath)
{
    QByteArray key = randomBytes(fileKeyLength);
    const QByteArray iv = randomBytes(fileIvLength);
    const QString fileId = Utils::randomString(fileIdLength);
    qCDebug(lcChat) << "Sending a file on thread" << QThread::currentThreadId();
    // Tested before anything is stored, so a failure leaves no message behind.
    if (key.isEmpty() || iv.isEmpty()) {
        qCWarning(lcChat) << "File not sent: no random bytes for its key";
        return;
    }

    // "/home/a/notes:1.txt" gives "notes.1.txt". Without a slash lastIndexOf is -1, the cut starts
    // at 0 and the whole string is the name.
    const QString name = filepath.mid(filepath.lastIndexOf(QLatin1Char('/')) + 1).replace(QLatin1Char(':'), QLatin1Char('.'));
    const QJsonObject description{
        {QStringLiteral("id"), fileId},
        {QStringLiteral("name"), name},
        {QStringLiteral("size"), QString::number(QFileInfo(filepath).size())},
        {QStringLiteral("key"), QString::fromLatin1(key.toBase64())},
        {QStringLiteral("iv"), QString::fromLatin1(iv.toBase64())},
    };
    // The stored text holds all that a later upload needs: resendFile reads id, key and iv back
    // from it, and startDownload reads the same fields.
    const QByteArray text = Message::fileSignature + QJsonDocument(description).toJson(QJsonDocument::Indented);

    SQLiteManager *store = SQLiteManager::instance();
    // The row exists before the upload starts. Its Pending status also keeps
    // startAutomaticDownload from fetching the user's own file.
    Message *created = store ? store->createNewMessage(getId(), text,
                                                       QDateTime::currentMSecsSinceEpoch() - User::getMyDeltaTime(),
                                                       Message::Pending, 0, getMessagesLifetime(), 0.0f,
                                                       User::getMyId(), filepath, false, false, true, false)
                             : nullptr;
    if (created) {
        // The shared pointer owns the message from here; the copies in transfers and in the queued
        // signal let it outlive this call.
        const QSharedPointer<Message> message(created, Utils::deleteLaterDeleter);
        message->setFilepath(filepath);
        message->setTransfering();
        addReceivedMessage(message);
        // Watching and the entry in transfers both come before the signal: a finish that found no
        // entry would be dropped by onFileTranferFinished, and the message would never be sent.
        watchUpload(message);
        {
            QMutexLocker locker(&mutex);
            transfers.insert(message->getUniqueId(), message);
        }
        emit uploadFile(filepath, fileId, message, key, iv);
    }
    // Outside the branch, because the key exists even when no message was created.
    SecretBytes::wipe(key);
}

// A resend may watch the same message again; disconnecting first keeps one connection per signal.
void Chat::watchUpload(const QSharedPointer<Message> &message)
{
    disconnect(message.data(), &Message::fileTransferFinished, this, &Chat::onFileTranferFinished);
    disconnect(message.data(), &Message::fileTransferError, this, &Chat::removeTransferingMessage);
    connect(message.data(), &Message::fileTransferFinished, this, &Chat::onFileTranferFinished);
    connect(message.data(), &Message::fileTransferError, this, &Chat::removeTransferingMessage);
}

void Chat::onFileTranferFinished(qulonglong oldId)
{
    QSharedPointer<Message> message;
    {
        QMutexLocker locker(&mutex);
        // Looks up and removes in one locked step, so a repeated finish, or one for a message
        // removeMessages has taken out, gets a null pointer and sends nothing.
        message = transfers.take(oldId);
    }
    if (!message)
        return;
    // The outbox keeps it until the server has taken it, over lost connections too.
    queueOnThreadOf(this, [this, message] { sendMessage(message); });
}

// Uploads again under the id, key and iv of the first try, so the text already stored still
// describes the file.
void Chat::resendFile(QSharedPointer<Message> message)
{
    if (!message)
        return;
    const QJsonObject description = fileDescription(message->getText());
    {
        // The test and the insert share one lock; otherwise two callers could both find no running
        // upload and both start one.
        QMutexLocker locker(&mutex);
        // The user's click and the log-in's pick-up may both ask: one upload at a time.
        const QSharedPointer<Message> held = transfers.value(message->getUniqueId());
        if (held && !held->isTransferInterrupted()) {
            qCDebug(lcChat) << "The upload of file message" << message->getUniqueId() << "runs already";
            return;
        }
        // The held object and the one passed in may be two objects for one id, the live one and a
        // row read from the store, so the flag is cleared on both before the new one takes the
        // place.
        if (held)
            held->setTransferInterrupted(false);
        message->setTransferInterrupted(false);
        transfers.insert(message->getUniqueId(), message);
    }
    QByteArray key = QByteArray::fromBase64(description.value(QStringLiteral("key")).toString().toLatin1());
    watchUpload(message);
    emit uploadFile(message->getFilePath(), description.value(QStringLiteral("id")).toString(), message, key,
                    QByteArray::fromBase64(description.value(QStringLiteral("iv")).toString().toLatin1()));
    SecretBytes::wipe(key);
}

// Takes up a stored message by its state: a finished upload only needs sending, a failed one is
// left alone, and the rest are uploaded if the file still exists.
void Chat::resumePendingFile(QSharedPointer<Message> message)
{
    if (!message || !message->isFile())
        return;
    {
        QMutexLocker locker(&mutex);
        // An interrupted upload has its entry too and is left to resumeInterruptedUploads.
        // resendFile tests again under its own lock, as this one is released here.
        if (transfers.contains(message->getUniqueId()))
            return;
    }
    if (message->isFileTransferFinished()) {
        sendMessage(message);
        return;
    }
    // A failed upload waits for the user's click.
    if (!message->getFileTransferError().isEmpty())
        return;
    // False for a folder as well as for a missing path.
    if (QFileInfo(message->getFilePath()).isFile()) {
        qCInfo(lcChat) << "The upload of file message" << message->getUniqueId() << "goes on";
        resendFile(message);
        return;
    }
    message->setFileTranserError(tr("The file is no longer there"), true);
}

// Collects under the lock and acts after it: resendFile and removeTransferingMessage lock the same
// mutex and change the map walked here.
void Chat::resumeInterruptedUploads()
{
    QList<QSharedPointer<Message>> interrupted;
    {
        QMutexLocker locker(&mutex);
        for (const QSharedPointer<Message> &message : qAsConst(transfers)) {
            if (message->isTransferInterrupted())
                interrupted.append(message);
        }
    }
    if (interrupted.isEmpty())
        return;
    // Only what is still waiting in the store: a message deleted meanwhile must not go out.
    QSet<quint64> waiting;
    // Rows from the store are other objects than those in transfers, so they are matched by unique
    // id. Without a store the set stays empty and the interrupted uploads are dropped below.
    if (SQLiteManager *store = SQLiteManager::instance()) {
        for (const QSharedPointer<Message> &row : store->getPendingHistory(getId()))
            waiting.insert(row->getUniqueId());
    }
    for (const QSharedPointer<Message> &message : qAsConst(interrupted)) {
        if (!waiting.contains(message->getUniqueId())) {
            // The flag must go first: removeTransferingMessage keeps an entry that is still marked
            // interrupted.
            message->setTransferInterrupted(false);
            removeTransferingMessage(message->getUniqueId());
            continue;
        }
        if (!QFileInfo(message->getFilePath()).isFile()) {
            // Cleared before the error is set, for the same reason: removeTransferingMessage
            // listens to the message's error signal.
            message->setTransferInterrupted(false);
            message->setFileTranserError(tr("The file is no longer there"), true);
            continue;
        }
        qCInfo(lcChat) << "The upload of file message" << message->getUniqueId() << "goes on after the lost connection";
        // Clears the old error while the interrupted flag is still set. resendFile needs that
        // flag: without it the held entry would count as a running upload and nothing would start.
        message->setFileTranserError(QString(), true);
        resendFile(message);
    }
}

// Sends the given text unchanged, so it must already describe the uploaded file. The message
// starts as Sending and gets no entry in transfers, as no finish is awaited.
void Chat::sendExistingFile(QString filepath, QByteArray text)
{
    SQLiteManager *store = SQLiteManager::instance();
    // The file is on the server already: nothing to upload.
    Message *created = store ? store->createNewMessage(getId(), text,
                                                       QDateTime::currentMSecsSinceEpoch() - User::getMyDeltaTime(),
                                                       Message::Sending, 0, getMessagesLifetime(), 1.0f,
                                                       User::getMyId(), filepath, false, false, true, false)
                             : nullptr;
    if (!created)
        return;
    const QSharedPointer<Message> message(created, Utils::deleteLaterDeleter);
    message->setFilepath(filepath);
    emit messageReceived(message);
    sendMessage(message);
}

// May be called from any thread; the folder question is allowed only if this call runs on the GUI
// thread.
void Chat::downloadFile(QSharedPointer<Message> message)
{
    startDownload(message, onGuiThread());
}

// The message must not be null, as it is read before startDownload tests it. Passing false means
// no dialog opens, even when this runs on the GUI thread.
void Chat::startAutomaticDownload(const QSharedPointer<Message> &message)
{
    if (message->isFile() && !message->isFileTransferFinished() && message->getStatus() != Message::Pending
        && GlobalSettings::instance() && GlobalSettings::instance()->getFFilesAutoload())
        startDownload(message, false);
}

void Chat::startDownload(const QSharedPointer<Message> &message, bool mayAskForFolder)
{
    if (!message || !message->isFile())
        return;
    const quint64 id = message->getUniqueId();
    // Locks for the lookup alone, so the mutex is free while the folder dialog is open. An upload
    // of the same message counts as running too.
    auto running = [this, id, &message] {
        QMutexLocker locker(&mutex);
        if (!transfers.contains(id))
            return false;
        qCDebug(lcChat) << "Already downloaded" << message->getServerId();
        return true;
    };
    if (running())
        return;
    const QJsonObject description = fileDescription(message->getText());
    if (description.isEmpty())
        return;

    GlobalSettings *settings = GlobalSettings::instance();
    if (!settings)
        return;
    if (settings->getDownloadPath().isEmpty()) {
        // The chat's thread cannot show a dialog: an automatic download waits for the click.
        if (!mayAskForFolder) {
            qCDebug(lcChat) << "No download folder: the file of message" << message->getServerId() << "waits for the user";
            return;
        }
        // A Downloads folder the desktop never made would open the chooser on nothing, with
        // nothing to choose: the home folder then.
        QString start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (!QFileInfo(start).isDir())
            start = QDir::homePath();
        const QString folder = QFileDialog::getExistingDirectory(nullptr, tr("Choose a destination directory"), start,
                                                                 QFileDialog::ShowDirsOnly);
        // A cancelled dialog gives an empty path; storing it leaves the setting empty, so the next
        // click asks again.
        settings->setDownloadPath(folder);
        if (folder.isEmpty())
            return;
    }

    {
        QMutexLocker locker(&mutex);
        // The dialog ran an event loop: another click may have started it meanwhile.
        if (transfers.contains(id)) {
            qCDebug(lcChat) << "Already downloaded" << message->getServerId();
            return;
        }
        // Inserted under the lock that made the test, so of two clicks only one goes on to the
        // request.
        transfers.insert(id, message);
    }
    // A downloaded file must not be sent.
    disconnect(message.data(), &Message::fileTransferFinished, this, &Chat::onFileTranferFinished);
    disconnect(message.data(), &Message::fileTransferFinished, this, &Chat::removeTransferingMessage);
    disconnect(message.data(), &Message::fileTransferError, this, &Chat::removeTransferingMessage);
    // Finish and error both just take the entry out, after which a new click can start the
    // download again.
    connect(message.data(), &Message::fileTransferFinished, this, &Chat::removeTransferingMessage);
    connect(message.data(), &Message::fileTransferError, this, &Chat::removeTransferingMessage);

    // sendFile writes the size as text, hence a reader that accepts text as well as a number.
    const qint64 plainSize = ProtocolFields::numberOrTextOf<qint64>(description.value(QStringLiteral("size")));
    QByteArray key = QByteArray::fromBase64(description.value(QStringLiteral("key")).toString().toLatin1());
    emit downloadFileRequest(description.value(QStringLiteral("name")).toString(),
                             description.value(QStringLiteral("id")).toString(), message, plainSize, key,
                             QByteArray::fromBase64(description.value(QStringLiteral("iv")).toString().toLatin1()));
    SecretBytes::wipe(key);
}

// Ends a download or a failed upload. While an entry stays, startDownload and resumePendingFile
// treat the message as busy.
void Chat::removeTransferingMessage(qulonglong id)
{
    QMutexLocker locker(&mutex);
    const auto found = transfers.constFind(id);
    // An upload cut with the connection stays: the next log-in takes it up again, and a
    // history page shows this message (with its error) meanwhile, not the stored row.
    if (found != transfers.cend() && found.value()->isTransferInterrupted())
        return;
    // An id without an entry is no error; the call then changes nothing.
    transfers.remove(id);
}
