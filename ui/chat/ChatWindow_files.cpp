/*
 * Turns dropped or pasted data into messages of the open chat, and reports the state of file
 * transfers to the history page as script calls. Drops and pastes meet in sendMimeData, which
 * sends files, existing file messages, stickers and images through services and puts plain text
 * into the input box. The handlers for transfers and menu actions learn their object from
 * sender(), so they depend on being reached through a signal. Bubbles on the page are addressed by
 * the message's local id, which may change while a transfer runs, so it is read right before each
 * call.
 */
#include "ui/chat/ChatWindow.h"

#include "client/Chat.h"
#include "core/GlobalSettings.h"
#include "core/Logging.h"
#include "core/LogSafe.h"
#include "core/PrivateFiles.h"
#include "core/Utils.h"
#include "services/ImageCache.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindowServices.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/chat/Waveform.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

// File messages: what a drop or paste sends, and how the page follows a file's transfer.

namespace {

// The value is 2^31, one more than a signed 32-bit integer holds, hence the 64-bit type. The check
// below uses >, so 2147483649 bytes is the first size refused.
const qint64 maxDroppedFileSize = 2147483648LL; // 2 GiB is still accepted
const QString fileScheme = QStringLiteral("file:///");

// The first of IMG.png, IMG0.png, IMG1.png ... that does not exist in folder.
QString freeImageName(const QString &folder)
{
    const QString base = folder + QStringLiteral("/IMG");
    QString path = base + QStringLiteral(".png");
    for (int counter = 0; QFileInfo::exists(path); ++counter)
        path = base + QString::number(counter) + QStringLiteral(".png");
    return path;
}

// The text of a file message the history page put into a dragged link; empty unless it is
// one, so a crafted link cannot send something else under a file's name.
QByteArray validFileText(const QByteArray &text)
{
    if (text.isEmpty())
        return QByteArray();
    // A throwaway Message parses the text, so the test is the message class's own. A file message
    // without a file name is refused as well.
    Message probe(0);
    probe.setText(text);
    return probe.isFile() && !probe.getFilename().isEmpty() ? text : QByteArray();
}

} // namespace

// A URI list wins over an image, and an image over text: data offering both a link and its caption
// is handled as the link alone.
void ChatWindow::sendMimeData(const QMimeData *data)
{
    if (!data || !chat)
        return;
    const QByteArray uriList = data->data(QStringLiteral("text/uri-list"));
    if (uriList.isEmpty()) {
        if (data->hasImage()) {
            if (inputBox->isLocked())
                return;
            QString folder = GlobalSettings::instance()->getDownloadPath();
            // Without a download folder the image goes to the application's own folder,
            // where files are the user's alone.
            const bool ownFolder = folder.isEmpty();
            if (ownFolder) {
                folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
                PrivateFiles::makeFolder(folder);
            } else {
                QDir().mkpath(folder);
            }
            const QString path = freeImageName(folder);
            if (ownFolder)
                PrivateFiles::makeFile(path);
            const QImage image = qvariant_cast<QImage>(data->imageData());
            // Image data that cannot be converted gives a null image, for which no save is tried.
            if (!image.isNull() && image.save(path, "PNG")) {
                services->sendFile(chat, path);
            } else {
                qCWarning(lcUi) << "pasted image not saved" << LogSafe::file(path);
                // Only this folder had its file made before the save. Left behind, it would also
                // make freeImageName skip that name at the next paste.
                if (ownFolder)
                    QFile::remove(path);
            }
        } else if (data->hasText()) {
            // The raw bytes are cut at the first null, so "abc\0xyz" gives "abc". The text is only
            // put into the box; sending it stays with the user.
            QByteArray text = data->data(QStringLiteral("text/plain"));
            const int end = text.indexOf('\0');
            if (end >= 0)
                text.truncate(end);
            inputBox->append(QString::fromUtf8(text));
        }
        return;
    }
    if (inputBox->isLocked())
        return;

    const QList<QByteArray> lines = uriList.split('\n');
    for (QByteArray line : lines) {
        // Lines of a URI list end in CR LF, so the split leaves a '\r' on each and an empty piece
        // after the last, which is skipped.
        line.replace('\r', QByteArray());
        if (line.trimmed().isEmpty())
            continue;
        QString address;
        // The query is split off before percent-decoding, so a question mark in a file name, which
        // arrives as %3F, does not cut the name short.
        const int question = line.indexOf('?');
        if (question < 0) {
            address = QUrl::fromPercentEncoding(line);
        } else {
            address = QUrl::fromPercentEncoding(line.left(question));
            const QUrlQuery query(QString::fromUtf8(line.mid(line.lastIndexOf('?') + 1)));
            if (address.startsWith(fileScheme)) {
                // The value is fetched still encoded and decoded once here: %2B and %3D have to be
                // '+' and '=' again before the base64 step.
                const QByteArray fileText = validFileText(QByteArray::fromBase64(
                    QUrl::fromPercentEncoding(query.queryItemValue(QStringLiteral("filetext"), QUrl::FullyEncoded).toUtf8())
                        .toLatin1()));
                if (!fileText.isEmpty()) {
                    // One link with a valid file text ends the whole drop; lines after it are not
                    // looked at. The same goes for a sticker below.
                    services->sendExistingFile(chat, address.mid(7), fileText);
                    return;
                }
                QString sticker =
                    QUrl::fromPercentEncoding(query.queryItemValue(QStringLiteral("stickertext"), QUrl::FullyEncoded).toUtf8());
                // In the pattern below, $ would also match before a final line break, so breaks go
                // first. "12-345" passes and is sent as "**12-345**"; "12-a" falls through and is
                // treated as a file.
                sticker.remove(QLatin1Char('\n'));
                static const QRegularExpression stickerCode(QStringLiteral("^\\d+-\\d+$"));
                if (stickerCode.match(sticker).hasMatch()) {
                    services->sendText(chat, "**" + sticker.toUtf8() + "**");
                    return;
                }
            }
        }
        if (!address.startsWith(fileScheme)) {
            inputBox->append(address);
            continue;
        }
        const QString path = address.mid(7);
        activateWindow();
        const QFileInfo info(path);
        // Folders and missing paths are passed over without a message, and the loop goes on with
        // the next line.
        if (!info.isFile() && !info.isSymLink())
            continue;
        if (info.size() > maxDroppedFileSize)
            services->information(this, tr("File transfer error"), tr("Maximum file size is 2 GB"));
        else
            services->sendFile(chat, path);
    }
}

void ChatWindow::fileMessageProgressChanged()
{
    auto *message = qobject_cast<Message *>(sender());
    if (!message)
        return;
    // The page takes whole percents and the cast cuts the fraction: 0.759 becomes 75.
    runPageCall(QStringLiteral("updateFileProgress(%0,%1);"),
                {QString::number(message->getUniqueId()), QString::number(int(message->getProgress() * 100))});
}

void ChatWindow::fileTranserFinished(qulonglong oldId)
{
    qCDebug(lcUi) << "File transfer finished for message" << oldId;
    auto *sent = qobject_cast<Message *>(sender());
    if (!sent)
        return;
    // The row's renumbering came first (messageRenumbered): the bubble has its new id.
    const quint64 localId = sent->getUniqueId();
    // The lookup turns the raw sender into the shared pointer that startFilePreview needs. It also
    // stops here when the view no longer holds this very object, as then there is no bubble to
    // update.
    const QSharedPointer<Message> message = messagesByLocalId.value(localId);
    if (!message || message.data() != sent)
        return;

    // The message text travels as base64, whose alphabet has no quote or line break that could end
    // the script's string early.
    runPageCall(QStringLiteral("updateFileMessageData(%0,'%1','%2',%3);"),
                {QString::number(localId), message->getFilePath(),
                 QString::fromLatin1(message->getText().toBase64()), QStringLiteral("100")});

    if (!message->getFilename().isEmpty()) {
        if (message->getFileIcon().contains(QLatin1String("img")) && GlobalSettings::instance()->getFShowImages()) {
            startFilePreview(message, true);
        } else if (message->isVoice()) {
            // The duration is widened to 64 bits before it is multiplied, so a long one does not
            // overflow; 12 becomes 12000.
            runPageCall(QStringLiteral("setVoiceMessage(%0, %1, '%2', '%3');"),
                        {QString::number(localId), QString::number(qint64(message->getDuration()) * 1000),
                         QString::fromUtf8(generateWaveformSvg(message->getVoicePeaks())), message->getFilePath()});
        }
    }
    message->setFileTranserError(QString(), true);
    qCDebug(lcUi) << "file finished";
    emit fileTransferCompleted();
}

void ChatWindow::onFileTranserError(qulonglong)
{
    auto *message = qobject_cast<Message *>(sender());
    // An error that comes after the progress reached 1 is ignored, so a finished bubble is not
    // turned back into a failed one.
    if (!message || message->getProgress() >= 1)
        return;
    runPageCall(QStringLiteral("onFileError(%0, '%1');"),
                {QString::number(message->getUniqueId()),
                 message->getFileTransferError() + QLatin1Char('\n') + tr("[Click to try again]")});
}

void ChatWindow::openFolder()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString path = action->data().toString().remove(fileScheme);
    // The canonical path has symbolic links resolved. When the file is gone, the download folder
    // is opened instead, or nothing if none is set.
    if (Utils::fileExists(path)) {
        services->openInFolder(QFileInfo(path).canonicalFilePath());
        return;
    }
    const QString folder = GlobalSettings::instance()->getDownloadPath();
    if (!folder.isEmpty())
        services->openUrl(QUrl::fromLocalFile(folder));
}

void ChatWindow::cancelTransfer()
{
    if (auto *action = qobject_cast<QAction *>(sender()))
        emit transferCancel(action->data().toULongLong());
}

// Returns the preview when the cache has it already; otherwise an empty string, and the page gets
// the picture later through setImageForFile.
QString ChatWindow::startFilePreview(const QSharedPointer<Message> &message, bool delayed)
{
    auto *cache = new ImageCache(message->getFilePath(), delayed, this);
    if (cache->isFinished()) {
        services->updateMessageImageCache(message->getUniqueId(), cache->getHash());
        // Deletion waits for the event loop, so the cache can still be read in the next line.
        cache->deleteLater();
        return cache->getRawPreview();
    }
    // The handler keeps the message alive until the preview is there; a transfer that ends
    // meanwhile gives it a new local id, so the id is read when the preview arrives.
    connect(cache, &ImageCache::conversionFinished, this, [this, cache, message](const QString &data) {
        runPageCall(QStringLiteral("setImageForFile('%0','%1');"), {QString::number(message->getUniqueId()), data});
        services->updateMessageImageCache(message->getUniqueId(), cache->getHash());
    });
    connect(cache, &ImageCache::conversionFinished, cache, &QObject::deleteLater);
    // Started only after both connections are made, so a conversion that ends quickly cannot
    // signal before anyone listens.
    cache->startConversion();
    return QString();
}

bool ChatWindow::onDropEvent(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    // A scrolling text widget gets its drag events on the viewport, so both objects stand for the
    // box.
    const bool onBox = watched == inputBox || watched == inputBox->viewport();
    if (watched != webView && !onBox)
        return false;
    // Drag-enter and drag-move events derive from QDropEvent, so the cast holds for all three
    // types let through above.
    auto *drop = static_cast<QDropEvent *>(event);
    // The service-notifications chat takes nothing. The page never gets a drop either: it
    // would load the dropped file in place of the history.
    if (!chat || chat->getUserId() == 1) {
        if (watched != webView)
            return false;
        drop->ignore();
        return true;
    }
    const QMimeData *data = drop->mimeData();
    if (type != QEvent::Drop) {
        // The page and the plain-text box would refuse files and images on their own.
        if (!data || !(data->hasUrls() || data->hasImage() || data->hasText()))
            return false;
        drop->acceptProposedAction();
        // Files and images end here, as the box would refuse them again if it saw the event. Text
        // goes on to the box.
        return watched == webView || !data->hasText();
    }
    sendMimeData(data);
    if (watched == webView) {
        drop->acceptProposedAction();
        return true;
    }
    // The box inserts nothing from a drop.
    return false;
}

// A paste takes the same path as a drop, so copied files are sent at once. Only the format names
// are logged, not the content.
void ChatWindow::pasteFromClipboard()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return;
    qCDebug(lcUi) << "paste" << data->formats();
    sendMimeData(data);
}
