#include "services/FileTransferer.h"

#include "core/BuiltInCa.h"
#include "core/Logging.h"
#include "core/LogSafe.h"
#include "core/Message.h"
#include "core/SecretBytes.h"
#include "core/Singleton.h"
#include "core/User.h"
#include "core/Utils.h"
#include "services/CryptoFile.h"
#include "transport/NetworkAccessManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>


#include <memory>

namespace {

constexpr int blockSize = 16;
// The resume query's "Tail" must reach back to the block before the cut.
constexpr int minimumTail = 31;

QBasicMutex baseUrlMutex;
QString currentBaseUrl;

// The file server could not be reached or went away (a restart, a lost network): what it
// holds stays, and the upload can go on from there once the client is back.
bool cutByConnection(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    default:
        return false;
    }
}

} // namespace

FileTransferer *FileTransferer::instance()
{
    return Singleton<FileTransferer>::instance([] { return new FileTransferer; });
}

FileTransferer *FileTransferer::existing()
{
    return Singleton<FileTransferer>::existing();
}

void FileTransferer::resetForTesting()
{
    Singleton<FileTransferer>::resetForTesting();
}

FileTransferer::FileTransferer(QObject *parent)
    : QObject(parent)
    , manager(new NetworkAccessManager(this))
    , userAgent(QStringLiteral("Zelvo PC MacOS %0").arg(QCoreApplication::applicationVersion()))
    , platform(QStringLiteral("macos"))
{
}

FileTransferer::~FileTransferer() = default;

QString FileTransferer::baseUrl()
{
    QMutexLocker lock(&baseUrlMutex);
    if (currentBaseUrl.isEmpty())
        currentBaseUrl = QStringLiteral("https://%1:443").arg(BuiltInCa::serverHost());
    return currentBaseUrl;
}

void FileTransferer::setBaseUrl(const QString &url)
{
    const bool hasScheme = url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
    QMutexLocker lock(&baseUrlMutex);
    currentBaseUrl = hasScheme ? url : QStringLiteral("https://") + url;
}

QNetworkAccessManager *FileTransferer::getManager() const
{
    return manager;
}

QSslConfiguration FileTransferer::tlsConfiguration()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2);
    tls.setCaCertificates(QSslCertificate::fromData(BuiltInCa::pem(), QSsl::Pem));
    return tls;
}

QNetworkRequest FileTransferer::fileRequest(const QString &id) const
{
    // The id comes from a peer's message: it must stay one path segment.
    const QUrl url(baseUrl() + QStringLiteral("/file/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
    QNetworkRequest request(url);
    request.setSslConfiguration(tlsConfiguration());
    return request;
}

void FileTransferer::refreshManager()
{
    // Only a network known to be down warrants a new manager: on Linux the state is
    // often "unknown", and the old manager still carries running transfers and the
    // pointer the image link checker holds.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    if (manager->networkAccessible() != QNetworkAccessManager::NotAccessible)
        return;
    QT_WARNING_POP
    qCInfo(lcFiles) << "The network is not accessible, making a new access manager";
    NetworkAccessManager *old = manager;
    manager = new NetworkAccessManager(this);
    retireManager(old);
}

void FileTransferer::retireManager(NetworkAccessManager *old)
{
    // Replies are the manager's children until they are deleted: the old manager goes
    // once the last of them has.
    const QList<QNetworkReply *> running = old->findChildren<QNetworkReply *>(QString(), Qt::FindDirectChildrenOnly);
    if (running.isEmpty()) {
        old->deleteLater();
        return;
    }
    auto remaining = std::make_shared<int>(running.size());
    for (QNetworkReply *reply : running) {
        connect(reply, &QObject::destroyed, old, [old, remaining] {
            if (--*remaining == 0)
                old->deleteLater();
        });
    }
}

void FileTransferer::uploadFile(QString filename, QString ID, QSharedPointer<Message> msg, QByteArray key,
                                QByteArray iv)
{
    if (QThread::currentThread() != thread()) {
        qCWarning(lcFiles) << "Upload asked for on the wrong thread; ignored";
        return;
    }
    // Shared by the resume query's handler, which lets it go once the upload has its copy.
    const auto fileKey = std::make_shared<SecretBytes>(std::move(key));
    if (!msg || fileKey->size() != 32 || iv.size() != blockSize) {
        qCWarning(lcFiles) << "Upload refused: no message, or a key or IV of the wrong size";
        if (msg)
            msg->setFileTranserError(tr("Error uploading: %1 (%0)").arg(0).arg(QStringLiteral("bad key")));
        return;
    }
    refreshManager();
    const QNetworkRequest request = fileRequest(ID);
    QNetworkReply *reply = manager->head(request);
    // Registered from the start, so a cancel or a disconnect reaches the resume query too.
    Transfer transfer;
    transfer.message = msg;
    transfer.reply = reply;
    uploads[reply] = std::move(transfer);
    connect(reply, &QNetworkReply::finished, this, [=] {
        onResumeQueryFinished(reply, request, filename, msg, *fileKey, iv);
        fileKey->clear();
    });
}

void FileTransferer::onResumeQueryFinished(QNetworkReply *reply, QNetworkRequest request, const QString &filename,
                                           const QSharedPointer<Message> &msg, const SecretBytes &key,
                                           const QByteArray &iv)
{
    const auto found = uploads.find(reply);
    const bool interrupted = found != uploads.end() && found->second.interrupted;
    if (found != uploads.end())
        uploads.erase(found);
    reply->deleteLater();
    const QByteArray range = reply->rawHeader("Range");
    const QByteArray tailHeader = reply->rawHeader("Tail");
    // The address holds the file id and the tail is ciphertext: neither goes to the log.
    qCDebug(lcFiles) << "HEAD reply received:" << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCDebug(lcFiles) << "range:" << range << "tail:" << tailHeader.size() << "characters";
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        msg->setTransferInterrupted(interrupted);
        msg->setFileTranserError(tr("Uploading canceled"));
        return;
    }

    qint64 offset = 0;
    QByteArray chain = iv;
    const QByteArray tail = QByteArray::fromBase64(tailHeader);
    if (tail.size() >= minimumTail && msg->getTransferredBytes() >= minimumTail) {
        QByteArray count = range;
        count.replace("bytes=", "");
        count.replace("-", "");
        bool ok = false;
        qint64 held = count.toLongLong(&ok);
        if (!ok)
            held = 0;
        if (held >= 2 * blockSize) {
            const int rest = static_cast<int>(held % blockSize);
            chain = tail.mid(blockSize - 1 - rest, blockSize);
            qCDebug(lcFiles) << "rest" << rest;
            offset = held - rest;
        }
    }
    startUpload(request, filename, msg, key, iv, chain, offset);
}

void FileTransferer::startUpload(QNetworkRequest request, const QString &filename, const QSharedPointer<Message> &msg,
                                 const SecretBytes &key, const QByteArray &iv, const QByteArray &chain, qint64 offset)
{
    auto *device = new CryptoFile(filename);
    device->setKey(key.uconstData(), reinterpret_cast<const unsigned char *>(chain.constData()));
    const qint64 size = device->size();
    if (offset > size) {
        // The server holds more than this file's ciphertext: not a part of it.
        qCWarning(lcFiles) << "Upload: the server holds" << offset << "bytes of a" << size << "byte file; starting over";
        offset = 0;
        device->setKey(key.uconstData(), reinterpret_cast<const unsigned char *>(iv.constData()));
    }
    qCDebug(lcFiles) << "Upload:" << LogSafe::file(filename) << size << "bytes from" << offset;

    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, size - offset);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    const QString contentRange = QStringLiteral("bytes %0-%1/%2").arg(offset).arg(size < 2 ? 0 : size - 1).arg(size);
    qCDebug(lcFiles) << "Content-Range:" << contentRange;

    if (!device->open(QIODevice::ReadOnly)) {
        qCWarning(lcFiles) << "error open file" << LogSafe::file(filename);
        msg->setFileTranserError(QStringLiteral("Error: The file is currently in use"));
        delete device;
        return;
    }
    device->seek(offset);
    request.setRawHeader("Content-Range", contentRange.toLatin1());
    const QString randomString = Utils::randomString(10);
    request.setRawHeader("Random-String", randomString.toLatin1());
    request.setRawHeader("Device-ID", QByteArray::number(User::getMyDeviceId()));
    qCDebug(lcFiles) << "Random-String" << randomString;
    msg->setTransfering();

    QNetworkReply *reply = manager->post(request, device);
    // The reply reads the device until it finishes; both go together.
    device->setParent(reply);
    // Qt's error string quotes the address, which holds the file id.
    connect(reply, &QNetworkReply::errorOccurred, this, [reply, filename](QNetworkReply::NetworkError error) {
        qCWarning(lcFiles) << "error while uploading" << LogSafe::file(filename) << error
                           << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    });
    connect(reply, &QNetworkReply::uploadProgress, this, &FileTransferer::onUploadProgressChanged);
    connect(reply, &QNetworkReply::finished, this, &FileTransferer::onFileUploaded);

    Transfer transfer;
    transfer.message = msg;
    transfer.startOffset = offset;
    transfer.device = device;
    transfer.reply = reply;
    uploads[reply] = std::move(transfer);
}

void FileTransferer::onUploadProgressChanged(qlonglong bytesSent, qlonglong bytesTotal)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    const auto found = uploads.find(reply);
    if (bytesTotal <= 0 || found == uploads.end() || !found->second.device)
        return;
    qCDebug(lcFiles) << "Upload progress:" << bytesSent << "/" << bytesTotal;
    const Transfer &transfer = found->second;
    const qint64 total = bytesTotal + transfer.startOffset;
    const qint64 sent = bytesSent + transfer.startOffset;
    // Every byte written is not an upload done: only the server's answer finishes it. A
    // message that counted as uploaded would be sent, and its upload never resumed.
    transfer.message->setProgress(qMin(float(double(sent) / double(total)), 0.999f), sent, transfer.device->getLastIv());
}

void FileTransferer::onFileUploaded()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCDebug(lcFiles) << "Upload answered:" << reply->error() << status;

    const auto found = uploads.find(reply);
    if (found != uploads.end()) {
        const Transfer transfer = std::move(found->second);
        uploads.erase(found);
        const QSharedPointer<Message> &msg = transfer.message;
        const int deviceError = transfer.device ? transfer.device->getError() : CryptoFile::NoError;
        // Cut with the connection or by the server going away, not by the user or by an
        // answer: the chat takes the upload up again after the next log-in.
        msg->setTransferInterrupted(transfer.interrupted || cutByConnection(reply->error()));
        switch (reply->error()) {
        case QNetworkReply::NoError:
            msg->setFileTranserFinished(QString());
            break;
        case QNetworkReply::OperationCanceledError:
            msg->setFileTranserError(tr("Uploading canceled"));
            break;
        case QNetworkReply::ConnectionRefusedError:
            msg->setFileTranserError(tr("Connection refused"));
            break;
        case QNetworkReply::HostNotFoundError:
            msg->setFileTranserError(tr("Host not found"));
            break;
        default:
            if (deviceError != CryptoFile::NoError) {
                // A changed source cannot continue what the server holds: start over.
                if (deviceError == CryptoFile::FileModified)
                    msg->setProgress(0.0f, 0, QByteArray());
                msg->setFileTranserError(tr("Read file error: %1 ").arg(transfer.device->errorString()));
            } else {
                msg->setFileTranserError(
                    tr("Error uploading: %1 (%0)")
                        .arg(status)
                        .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
            }
            break;
        }
    }
    reply->deleteLater();
}

void FileTransferer::abortMatching(TransferMap &transfers, bool all, qulonglong id)
{
    // Each abort runs its finished handler at once, which removes the record: walk a copy.
    QList<QPointer<QNetworkReply>> matching;
    for (auto &entry : transfers) {
        if (entry.second.reply && (all || entry.second.message->getUniqueId() == id)) {
            entry.second.interrupted = all;
            matching.append(entry.second.reply);
        }
    }
    for (const QPointer<QNetworkReply> &reply : qAsConst(matching)) {
        if (reply)
            reply->abort();
    }
}

void FileTransferer::cancle(qulonglong id)
{
    abortMatching(uploads, false, id);
    abortMatching(downloads, false, id);
}

void FileTransferer::close()
{
    abortMatching(uploads, true, 0);
    abortMatching(downloads, true, 0);
}
