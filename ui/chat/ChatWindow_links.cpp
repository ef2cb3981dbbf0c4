/*
 * Turns clicks on the history page into actions and loads image previews for links in messages. A
 * click is sorted by its decoded address: a sender name opens a chat, a file link leads to the
 * message under the mouse, and the remaining addresses go out only with a listed scheme. A preview
 * starts in checkImage(), passes through the link checker to onImageCheckFinished(), then through
 * a download to an ImageCache conversion, whose result is put on the page. These steps carry the
 * message's local id and the link's number instead of a message pointer.
 */
#include "ui/chat/ChatWindow.h"

#include "client/Chat.h"
#include "core/GlobalSettings.h"
#include "core/Logging.h"
#include "core/LogSafe.h"
#include "core/User.h"
#include "core/Utils.h"
#include "services/ImageCache.h"
#include "services/ImageLinkChecker.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindowServices.h"
#include "ui/chat/CustomTextEdit.h"

#include <QCursor>
#include <QUrl>
#include <QWebElement>
#include <QWebFrame>
#include <QWebHitTestResult>

// Links of the history page: sender names, file links and outside addresses, and the image
// previews of links in message texts.

namespace {

// At most this many links of one message get previews.
const int maxPreviewedLink = 14;
const QStringList imageSuffixes = {QStringLiteral(".jpg"), QStringLiteral(".png"), QStringLiteral(".gif"),
                                   QStringLiteral(".jpeg"), QStringLiteral(".tif"), QStringLiteral(".bmp")};
// Image hosts whose links are pictures whatever their ending.
const QStringList imageHosts = {QStringLiteral("imgur.com"), QStringLiteral("staticflickr.com"),
                                QStringLiteral("ibb.co")};
// The schemes the page makes links of; nothing else reaches the desktop.
const QStringList outsideSchemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
                                    QStringLiteral("ftps"), QStringLiteral("magnet")};

// The ending is tested on the whole link, so "photo.JPG" qualifies and "photo.jpg?w=200" does not,
// unless a listed host's name occurs in the link.
bool qualifiesForPreview(const QString &link)
{
    for (const QString &suffix : imageSuffixes) {
        if (link.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    for (const QString &host : imageHosts) {
        if (link.contains(host, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The checker fetches only these; anything else is never checked nor downloaded.
bool isWebLink(const QString &link)
{
    const QString scheme = QUrl(link).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

void ChatWindow::connectLinks()
{
    connect(webView, &QWebView::linkClicked, this, &ChatWindow::onLinkClicked);
    // Queued, so the handlers run from the window's event loop and not inside the checker's emit.
    // Naming this as the receiver also drops the connections when the window goes.
    connect(linkChecker, &ImageLinkChecker::checked, this, &ChatWindow::onImageCheckFinished, Qt::QueuedConnection);
    connect(linkChecker, &ImageLinkChecker::imgDownloadFinished, this,
            [this](qint64 id, int n, const QString &url, const QByteArray &data) {
                onImageDownloadFinished(qulonglong(id), n, url, data);
            },
            Qt::QueuedConnection);
}

quint64 ChatWindow::messageIdUnderMouse() const
{
    QWebFrame *frame = webView->page()->mainFrame();
    QWebElement element = frame->hitTestContent(webView->mapFromGlobal(QCursor::pos())).element();
    // Looks at the element hit and up to four of its parents. The result is 0 when none of them is
    // a message or its id is not a number.
    for (int level = 0; level < 5 && !element.isNull(); ++level, element = element.parent()) {
        if (element.classes().contains(QStringLiteral("message")))
            return element.attribute(QStringLiteral("id")).toULongLong();
    }
    return 0;
}

void ChatWindow::onLinkClicked(const QUrl &url)
{
    // Read before anything else, because the answer depends on where the mouse is at this moment.
    const quint64 localId = messageIdUnderMouse();
    qCDebug(lcUi) << "link clicked:" << LogSafe::link(url);
    const QString decoded = QUrl::fromPercentEncoding(url.toString().toUtf8());

    if (decoded.startsWith(QLatin1String("user"))) {
        // "user/42" splits into "user" and "42", and participant 42 is looked up. A missing or
        // non-numeric id, or someone who is not a participant, makes the click do nothing.
        const QStringList parts = decoded.split(QLatin1Char('/'));
        if (parts.size() < 2 || !chat)
            return;
        bool ok = false;
        const uint userId = parts.at(1).toUInt(&ok);
        if (ok) {
            const QSharedPointer<User> user = chat->getParticipants().value(userId);
            if (user)
                emit openChatWithUser(user);
        }
        return;
    }

    if (!decoded.contains(QLatin1String("file:///"))) {
        // The decoded text only picks the branch; the scheme test and the opening both use the
        // original url.
        if (outsideSchemes.contains(url.scheme().toLower()))
            services->openUrl(url);
        else
            qCDebug(lcUi) << "link not opened" << url.scheme();
        return;
    }

    // The path inside the link is not used: the message supplies the file, so a click that finds
    // no message ends here.
    const QSharedPointer<Message> message = messagesByLocalId.value(localId);
    if (!message || !message->isFile()) {
        qCDebug(lcUi) << "unknown message" << localId << LogSafe::link(url);
        return;
    }
    if (message->isVoice() && (message->isFileTransferFinished() || message->getStatus() == Message::Pending))
        return;
    // Both tests are needed: a partly transferred file must not be opened, and a finished one that
    // has since vanished from disk goes on to be fetched again.
    if (Utils::fileExists(message->getFilePath()) && message->isFileTransferFinished()) {
        services->openUrl(QUrl::fromLocalFile(message->getFilePath()));
        return;
    }
    if (message->isTransfering() || inputBox->isLocked())
        return;
    message->setFileTranserError(QString(), true);
    // Only an own pending file is sent again. An own file already sent but no longer on disk is
    // downloaded like a received one.
    if (message->IsFromMe() && message->getStatus() == Message::Pending)
        services->resendFile(chat, message);
    else
        services->downloadFile(chat, message);
    runPageCall(QStringLiteral("updateFileProgress(%0,%1);"),
                {QString::number(message->getUniqueId()), QString::number(int(message->getProgress() * 100))});
}

bool ChatWindow::displayLinkImage(qulonglong id)
{
    // The general switch wins over the rest. With the restriction on, own messages pass, and
    // others need a sender who is still a participant and is allowed to autoload.
    GlobalSettings *settings = GlobalSettings::instance();
    if (!settings->getFUrlImageDownload())
        return false;
    if (!settings->getFEnableImageDownloadRestriction())
        return true;
    const QSharedPointer<Message> message = messagesByLocalId.value(id);
    if (!message)
        return false;
    if (message->getFromId() == User::getMyId())
        return true;
    const QSharedPointer<User> sender = chat ? chat->getParticipant(message->getFromId()) : QSharedPointer<User>();
    return sender && sender->getAllowAutoloadImageFromUrl();
}

// Returns a cached preview at once. Otherwise the result is empty, and for a link that qualifies
// the answer comes later through onImageCheckFinished().
QString ChatWindow::checkImage(const QString &link, qlonglong id, int number)
{
    if (number < 0 || number > maxPreviewedLink || !qualifiesForPreview(link) || !isWebLink(link))
        return QString();
    const QSharedPointer<Message> message = messagesByLocalId.value(quint64(id));
    if (!message)
        return QString();
    if (message->hasImageCache(number)) {
        QByteArray preview = message->getImageCache(number);
        // Cached bytes count up to the first zero byte; without one they are used whole.
        const int end = preview.indexOf('\0');
        if (end >= 0)
            preview.truncate(end);
        return QString::fromUtf8(preview);
    }
    if (message->isLinksChecked()) {
        // The known answer, queued through the checker as a fresh check's would be.
        const bool isImage = message->isImageLink();
        ImageLinkChecker *checker = linkChecker;
        QMetaObject::invokeMethod(
            checker, [checker, isImage, id, number, link] { emit checker->checked(isImage, id, number, link); },
            Qt::QueuedConnection);
    } else {
        // The lambda holds a copy of the pointer and not the window. With the checker as context
        // the call runs in its thread, and is dropped if the checker is destroyed first.
        ImageLinkChecker *checker = linkChecker;
        QMetaObject::invokeMethod(
            checker, [checker, link, id, number] { checker->checkLinkImage(link, id, number); }, Qt::QueuedConnection);
    }
    return QString();
}

void ChatWindow::onImageCheckFinished(bool isImage, qlonglong id, qlonglong n, QString url)
{
    if (isImage && isWebLink(url)) {
        runPageCall(QStringLiteral("setLoaderForLink('%0','%1');"), {QString::number(id), QString::number(n)});
        ImageLinkChecker *checker = linkChecker;
        QMetaObject::invokeMethod(
            checker, [checker, url, id, n] { checker->downloadImage(url, id, int(n)); }, Qt::QueuedConnection);
    }
    if (const QSharedPointer<Message> message = messagesByLocalId.value(quint64(id))) {
        // Kept for pictures and other links alike, so that checkImage() can repeat the answer
        // without a new check.
        message->setLinkChecked(true);
        message->setLinkIsImage(isImage);
    }
}

void ChatWindow::onImageDownloadFinished(qulonglong id, int n, QString url, QByteArray data)
{
    // The window owns the cache until conversionFinished has it deleted; a conversion that never
    // finishes leaves it to the window's destructor.
    auto *cache = new ImageCache(QUrl(url), data, true, this);
    connect(cache, &ImageCache::conversionFinished, this, [this, cache, id, n](const QString &preview) {
        runPageCall(QStringLiteral("setImageForLink('%0','%1','%2');"),
                    {QString::number(id), QString::number(n), preview});
        services->updateLinkImageCache(id, cache->getHash(), n);
    });
    connect(cache, &ImageCache::conversionFinished, cache, &QObject::deleteLater);
    // Started only after both connections exist, so even a result emitted at once is not missed.
    cache->startConversion();
    qCDebug(lcUi) << "image download finished";
}
