/*
 * Sends HEAD and GET requests for links found in messages and reports each outcome by a signal.
 * Both slots go through send, which attaches the message id and link number to the reply as
 * properties; the finish slots read them back, so several requests can run at once. A link that
 * send refuses is answered by the slot itself, before it returns.
 */
#include "services/ImageLinkChecker.h"

#include "core/Logging.h"
#include "transport/NetworkAccessManager.h"

#include <QDateTime>
#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace {

// Shared by all checkers without a lock, so it has to be set before a checker on another thread
// uses it.
QPointer<NetworkAccessManager> networkmanager;

const char idProperty[] = "id";
const char numberProperty[] = "n";
const char tooLargeProperty[] = "tooLarge";

// Wall-clock milliseconds, used here only for the durations in the debug log.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

ImageLinkChecker::ImageLinkChecker(QObject *parent)
    : QObject(parent)
{
}

ImageLinkChecker::~ImageLinkChecker() = default;

void ImageLinkChecker::setAccessManager(NetworkAccessManager *manager)
{
    networkmanager = manager;
}

bool ImageLinkChecker::isFetchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QNetworkReply *ImageLinkChecker::send(const QUrl &url, bool headOnly, qint64 id, int n)
{
    // A message's link may name a local file or resource: only the web is asked.
    if (!isFetchable(url))
        return nullptr;
    if (!networkmanager) {
        qCWarning(lcFiles) << "Image link check without an access manager";
        return nullptr;
    }
    const QNetworkRequest request(url);
    lastRequestTime = now();
    QNetworkReply *reply = headOnly ? networkmanager->head(request) : networkmanager->get(request);
    reply->setProperty(idProperty, id);
    reply->setProperty(numberProperty, n);
    return reply;
}

void ImageLinkChecker::checkLinkImage(QString url, qint64 id, int n)
{
    // Tolerant parsing repairs some input, such as a space in the path, so the address reported
    // back can differ from the text passed in. The id and the number are what identify the
    // request.
    const QUrl parsed(url, QUrl::TolerantMode);
    QNetworkReply *reply = send(parsed, true, id, n);
    if (!reply) {
        emit checked(false, id, n, parsed.toString());
        return;
    }
    connect(reply, &QNetworkReply::finished, this, &ImageLinkChecker::onFinished);
}

void ImageLinkChecker::downloadImage(QString url, qint64 id, int n)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    QNetworkReply *reply = send(parsed, false, id, n);
    if (!reply) {
        emit imgDownloadFinished(id, n, parsed.toString(), QByteArray());
        return;
    }
    // total is -1 while the length is unknown, so the received count is tested too; a declared
    // length above the limit of 20971520 bytes stops the download early. abort leads to the
    // finished signal, so the mark is set first for onDownloadFinished to see.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > maxImageBytes || total > maxImageBytes) {
            reply->setProperty(tooLargeProperty, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, &ImageLinkChecker::onDownloadFinished);
}

void ImageLinkChecker::onFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    qCDebug(lcFiles) << "Image checked" << contentType << "Check header time:" << now() - lastRequestTime;
    lastRequestTime = now();
    // "image/png" counts as an image; a reply without a Content-Type gives an empty text and so
    // counts as none.
    const bool isImage = contentType.contains(QLatin1String("image"));
    emit checked(isImage, reply->property(idProperty).toLongLong(), reply->property(numberProperty).toLongLong(),
                 reply->url().toString());
    reply->deleteLater();
}

void ImageLinkChecker::onDownloadFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    qCDebug(lcFiles) << "Download time:" << now() - lastRequestTime;
    lastRequestTime = now();
    QByteArray data;
    // A dropped image is reported with empty data, just like a link that was refused.
    if (reply->property(tooLargeProperty).toBool())
        qCWarning(lcFiles) << "Link image over" << maxImageBytes << "bytes dropped";
    else
        data = reply->readAll();
    emit imgDownloadFinished(reply->property(idProperty).toLongLong(), reply->property(numberProperty).toInt(),
                             reply->url().toString(), data);
    // The reply is the sender of the signal being handled, so it must not be deleted on the spot.
    reply->deleteLater();
}
