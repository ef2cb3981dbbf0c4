// The download side of the file transfer: free names in the download folder, the ".tmp"
// file that grows block by block, the resume from it, and the end of a download.

#include "services/FileTransferer.h"

#include "core/GlobalSettings.h"
#include "core/Logging.h"
#include "core/LogSafe.h"
#include "core/Message.h"
#include "core/PrivateFiles.h"
#include "core/SecretBytes.h"
#include "core/Utils.h"
#include "services/CryptoFile.h"
#include "transport/NetworkAccessManager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr qint64 blockSize = 16;
// Received bytes kept waiting while the ".tmp" file cannot be opened: past this the
// download ends instead of piling the file up in memory.
constexpr qint64 maximumBacklog = 8 * 1024 * 1024;
const QString tempSuffix = QStringLiteral(".tmp");

// Length of the encrypted attachment of a plain file of this size.
qint64 encryptedSize(qint64 plainSize)
{
    return plainSize == 0 ? 0 : (plainSize / blockSize + 1) * blockSize;
}

// A name is taken by anything there, a dangling link too: opening it would follow the link.
bool taken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The path is a file directly inside folder (both clean and absolute).
bool directlyInside(const QString &path, const QString &folder)
{
    const QString clean = QDir::cleanPath(path);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return clean.startsWith(prefix) && clean.size() > prefix.size() && !clean.mid(prefix.size()).contains(QLatin1Char('/'));
}

// folder/base (n).suffix, where the suffix is that of the current name (empty for a name
// without one, which leaves the trailing dot).
QString numbered(const QString &folder, const QString &base, int n, const QString &current)
{
    return folder + QLatin1Char('/') + base + QStringLiteral(" (%0).").arg(n) + QFileInfo(current).suffix();
}

// The longest name kept: a file system takes 255 bytes per name, and the temporary file
// adds a number and ".tmp" (" (99999).tmp").
constexpr int maximumNameBytes = 255 - 12;

int utf8Length(const QString &text)
{
    return QStringView(text).toUtf8().size();
}

// The name cut to maximumNameBytes at a character boundary (never inside a letter with its
// marks, where one fits), keeping an extension of reasonable length.
QString shortened(const QString &name)
{
    if (utf8Length(name) <= maximumNameBytes)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? name.mid(dot) : QString();
    if (utf8Length(extension) > maximumNameBytes / 4)
        extension.clear();
    const QString base = name.left(name.size() - extension.size());
    const int budget = maximumNameBytes - utf8Length(extension);

    // The last grapheme boundary that fits, else the last code point boundary.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, base);
    int bytes = 0;
    int cut = 0;
    int lastGrapheme = 0;
    while (cut < base.size()) {
        const bool pair = base.at(cut).isHighSurrogate() && cut + 1 < base.size() && base.at(cut + 1).isLowSurrogate();
        const int units = pair ? 2 : 1;
        bytes += utf8Length(base.mid(cut, units));
        if (bytes > budget)
            break;
        cut += units;
        graphemes.setPosition(cut);
        if (graphemes.isAtBoundary())
            lastGrapheme = cut;
    }
    return base.left(lastGrapheme > 0 ? lastGrapheme : cut) + extension;
}

// The first number of a "Content-Range: bytes N-M/S" value; -1 when there is none.
qint64 rangeStart(const QByteArray &value)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes (\\d+)-"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

QString FileTransferer::visibleFileName(const QString &name)
{
    QString clean;
    clean.reserve(name.size());
    for (int i = 0; i < name.size(); ++i) {
        uint code = name.at(i).unicode();
        const bool pair = QChar::isHighSurrogate(code) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        if (pair)
            code = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
        const QChar::Category category = QChar::category(code);
        if (category != QChar::Other_Control && category != QChar::Other_Format) {
            clean.append(name.at(i));
            if (pair)
                clean.append(name.at(i + 1));
        }
        if (pair)
            ++i;
    }
    return clean;
}

QString FileTransferer::safeFileName(const QString &name)
{
    QString last = name;
    last.replace(QLatin1Char('\\'), QLatin1Char('/'));
    last = visibleFileName(last.mid(last.lastIndexOf(QLatin1Char('/')) + 1));
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return QStringLiteral("file");
    return shortened(last);
}

void FileTransferer::downloadFile(QString fileName, QString id, QSharedPointer<Message> msg, qlonglong size,
                                  QByteArray key, QByteArray iv)
{
    // Wiped on every way out; the transfer takes it over below.
    SecretBytes fileKey(std::move(key));
    if (QThread::currentThread() != thread()) {
        qCWarning(lcFiles) << "Download asked for on the wrong thread; ignored";
        return;
    }
    if (!msg)
        return;
    if (fileKey.size() != 32 || iv.size() != blockSize || size < 0) {
        qCWarning(lcFiles) << "Download refused: a key, IV or size that cannot be right";
        msg->setFileTranserError(tr("Download error: %1 (%0)").arg(0).arg(QStringLiteral("bad key")));
        return;
    }
    refreshManager();
    downloadFolder = GlobalSettings::instance() ? GlobalSettings::instance()->getDownloadPath() : QString();
    if (downloadFolder.isEmpty()) {
        qCWarning(lcFiles) << "Download refused: no download folder";
        msg->setFileTranserError(tr("No download folder is set"));
        return;
    }
    const QString folder = QDir::cleanPath(QDir(downloadFolder).absolutePath());
    // The peer chose the name: only its last component is used, inside the folder.
    const QString name = safeFileName(fileName);
    QString target = folder + QLatin1Char('/') + name;
    const qint64 held = msg->getTransferredBytes();
    QString temp = held != 0 ? msg->getFilePath() : target + tempSuffix;
    const QString base = QFileInfo(target).completeBaseName();
    qCDebug(lcFiles) << "Download file" << size;

    Transfer transfer;
    const bool resume = held > 0 && held % blockSize == 0 && held <= encryptedSize(size)
        && directlyInside(temp, folder) && temp.endsWith(tempSuffix) && QFileInfo(temp).isFile()
        && !QFileInfo(temp).isSymLink() && QFileInfo(temp).size() == held && msg->getLastIv().size() == blockSize;
    if (resume) {
        for (int t = 1; taken(target); ++t)
            target = numbered(folder, base, t, target);
        transfer.chain = msg->getLastIv();
        transfer.startOffset = held;
    } else {
        temp = target + tempSuffix;
        for (int n = 1; taken(temp) || taken(target); ++n) {
            temp = numbered(folder, name, n, temp);
            target = numbered(folder, base, n, target);
        }
        QFile created(temp);
        if (!directlyInside(temp, folder) || !directlyInside(target, folder)
            || !created.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            qCWarning(lcFiles) << "Download: cannot create the temporary file in the download folder" << created.errorString();
            msg->setFileTranserError(tr("Cannot write to the download folder"));
            return;
        }
        // Made under whatever umask the process has this moment: the user's usual mode instead.
        if (::fchmod(created.handle(), PrivateFiles::userFileMode()) != 0)
            qCWarning(lcFiles) << "Download: cannot set the mode of" << LogSafe::file(temp) << std::strerror(errno);
        created.close();
        transfer.chain = iv;
        transfer.startOffset = 0;
        msg->setProgress(0.0f, 0, QByteArray());
    }

    transfer.message = msg;
    transfer.targetPath = target;
    transfer.tempPath = temp;
    transfer.key = std::move(fileKey);
    transfer.iv = iv;
    transfer.plainSize = size;
    msg->setTransfering();
    msg->setFilepath(temp);

    QNetworkRequest request = fileRequest(id);
    const QByteArray range = "bytes=" + QByteArray::number(msg->getTransferredBytes()) + "-";
    qCDebug(lcFiles) << "Download file" << LogSafe::tag(id) << range << msg->getUniqueId() << msg->getServerId();
    request.setRawHeader("Range", range);
    const QString randomString = Utils::randomString(10);
    request.setRawHeader("Random-String", randomString.toLatin1());
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    qCDebug(lcFiles) << "Random-String" << randomString;
    QNetworkReply *reply = manager->get(request);
    connect(reply, &QNetworkReply::finished, this, &FileTransferer::onFileDownloaded);
    connect(reply, &QNetworkReply::readyRead, this, &FileTransferer::onReadyRead);
    transfer.reply = reply;
    downloads[reply] = std::move(transfer);
}

QString FileTransferer::checkDownloadAnswer(QNetworkReply *reply, Transfer &transfer)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200 && transfer.startOffset > 0) {
        // The whole file instead of the rest: appending it would corrupt the file.
        qCDebug(lcFiles) << "Download: the server sent the whole file; starting over";
        if (!QFile::resize(transfer.tempPath, 0))
            return tr("Cannot write to the download folder");
        transfer.chain = transfer.iv;
        transfer.startOffset = 0;
        transfer.message->setProgress(0.0f, 0, QByteArray());
    } else if (status == 206 && rangeStart(reply->rawHeader("Content-Range")) != transfer.startOffset) {
        qCWarning(lcFiles) << "Download: the server answered another range" << reply->rawHeader("Content-Range");
        return tr("Download error: %1 (%0)")
            .arg(status)
            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    }
    return QString();
}

QString FileTransferer::consumeDownload(QNetworkReply *reply, Transfer &transfer)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200 && status != 206) {
        // An error page is no part of the file; the end of the reply reports the status.
        reply->readAll();
        return QString();
    }
    if (!transfer.answerChecked) {
        transfer.answerChecked = true;
        const QString failure = checkDownloadAnswer(reply, transfer);
        if (!failure.isEmpty())
            return failure;
    }
    const qint64 available = reply->bytesAvailable();
    const qint64 n = available - available % blockSize;
    if (n == 0)
        return QString();
    const QSharedPointer<Message> &msg = transfer.message;
    const qint64 transferred = msg->getTransferredBytes() + n;
    const qint64 expected = encryptedSize(transfer.plainSize);
    if (transferred > expected) {
        qCWarning(lcFiles) << "Download: the server sends more than the file holds" << transferred << expected;
        return tr("The file could not be decrypted");
    }

    CryptoFile device(transfer.tempPath);
    device.setKey(transfer.key.uconstData(), reinterpret_cast<const unsigned char *>(transfer.chain.constData()));
    device.setFilesize(transfer.plainSize);
    if (!device.open(QIODevice::Append)) {
        // Left in the reply for the next arrival, within bounds.
        qCWarning(lcFiles) << "Download: cannot open" << LogSafe::file(transfer.tempPath);
        return available > maximumBacklog ? tr("Cannot write to the download folder") : QString();
    }
    const QByteArray chunk = reply->read(n);
    const qint64 written = device.write(chunk);
    device.close();
    if (written < 0) {
        qCWarning(lcFiles) << "Download: a chunk does not decrypt at" << msg->getTransferredBytes();
        return tr("The file could not be decrypted");
    }
    // What the file must hold now: every plain byte so far, the padding gone at the end.
    const qint64 plainHeld = transferred == expected ? transfer.plainSize : transferred;
    if (QFileInfo(transfer.tempPath).size() != plainHeld) {
        qCWarning(lcFiles) << "Download: the temporary file was not written in full" << LogSafe::file(transfer.tempPath);
        return tr("Cannot write to the download folder");
    }
    transfer.chain = chunk.right(blockSize);

    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    const qint64 total = known ? length + transfer.startOffset : expected;
    const float progress = total > 0 ? float(double(transferred) / double(total)) : 0.0f;
    // The last block only completes the file at the rename.
    msg->setProgress(qMin(progress, 0.999f), transferred, transfer.chain);
    return QString();
}

void FileTransferer::onReadyRead()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    const auto found = downloads.find(reply);
    if (found == downloads.end())
        return;
    const QString failure = consumeDownload(reply, found->second);
    if (failure.isEmpty())
        return;
    found->second.failure = failure;
    // Ends the reply at once: its end handler reports the failure and drops the record.
    reply->abort();
}

void FileTransferer::finishDownload(QNetworkReply *reply, Transfer &transfer)
{
    const QSharedPointer<Message> &msg = transfer.message;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString failure = consumeDownload(reply, transfer);
    const qint64 expected = encryptedSize(transfer.plainSize);
    if (failure.isEmpty() && (status != 200 && status != 206)) {
        failure = tr("Download error: %1 (%0)")
                      .arg(status)
                      .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    }
    if (failure.isEmpty() && (reply->bytesAvailable() > 0 || msg->getTransferredBytes() != expected)) {
        qCWarning(lcFiles) << "Download: the answer ended early at" << msg->getTransferredBytes() << "of" << expected;
        failure = tr("The download was interrupted");
    }
    if (failure.isEmpty()) {
        // The folder may have gained the name meanwhile: never replace a file.
        const QString folder = QFileInfo(transfer.targetPath).absolutePath();
        const QString base = QFileInfo(transfer.targetPath).completeBaseName();
        for (int t = 1; taken(transfer.targetPath); ++t)
            transfer.targetPath = numbered(folder, base, t, transfer.targetPath);
        if (!QFile::rename(transfer.tempPath, transfer.targetPath)) {
            qCWarning(lcFiles) << "Download: cannot rename" << LogSafe::file(transfer.tempPath) << "to"
                               << LogSafe::file(transfer.targetPath);
            failure = tr("Cannot write to the download folder");
        }
    }
    if (failure.isEmpty())
        msg->setFileTranserFinished(transfer.targetPath);
    else
        msg->setFileTranserError(failure);
}

void FileTransferer::onFileDownloaded()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt's error string quotes the address, which holds the file id.
    qCDebug(lcFiles) << "Download answered:" << reply->error() << status;

    const auto found = downloads.find(reply);
    if (found != downloads.end()) {
        Transfer transfer = std::move(found->second);
        downloads.erase(found);
        const QSharedPointer<Message> &msg = transfer.message;
        if (!transfer.failure.isEmpty()) {
            msg->setFileTranserError(transfer.failure);
        } else {
            switch (reply->error()) {
            case QNetworkReply::NoError:
                finishDownload(reply, transfer);
                break;
            case QNetworkReply::OperationCanceledError:
                msg->setFileTranserError(tr("Downloading canceled"));
                break;
            case QNetworkReply::ConnectionRefusedError:
                msg->setFileTranserError(tr("Connection refused"));
                break;
            case QNetworkReply::HostNotFoundError:
                msg->setFileTranserError(tr("Host not found"));
                break;
            default:
                if (status == 410) {
                    msg->setFileTranserError(tr("The file has been removed from the server"));
                } else if (status >= 200 && status < 300) {
                    // The answer had begun: the connection broke, the ".tmp" file waits for a resume.
                    msg->setFileTranserError(tr("The download was interrupted"));
                } else {
                    msg->setFileTranserError(
                        tr("Download error: %1 (%0)")
                            .arg(status)
                            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
                }
                break;
            }
        }
        transfer.key.clear();
        SecretBytes::wipe(transfer.chain);
    }
    reply->deleteLater();
}
