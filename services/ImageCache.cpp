/*
 * Turns one image, from a file or from downloaded bytes, into a small data-URL text and keeps it
 * in the store under a key. Both init functions look the key up first, then take a source that
 * already fits unchanged, and otherwise leave the reader ready for init to decode, scale and
 * encode. startConversion gives the source to a copy on the shared conversion thread, which
 * reports back by signals. An empty preview means no result.
 */
#include "services/ImageCache.h"

#include "core/Logging.h"
#include "core/RunOnThread.h"
#include "store/SQLiteManager.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QImage>
#include <QThread>

namespace {

// Landscape and square images are limited by width only, portrait ones by width and height.
constexpr int landscapeMaxWidth = 420;
constexpr int portraitMaxWidth = 320;
constexpr int portraitMaxHeight = 640;

} // namespace

ImageCache::ImageCache(QObject *parent)
    : QObject(parent)
{
    setUpReader();
}

ImageCache::ImageCache(const QString &fileName, bool delayed, QObject *parent)
    : QObject(parent)
    , fileName(fileName)
{
    setUpReader();
    if (!delayed)
        initFromFileName(fileName);
}

ImageCache::ImageCache(const QUrl &url, const QByteArray &data, bool delayed, QObject *parent)
    : QObject(parent)
    , url(url)
    , data(data)
{
    setUpReader();
    if (!delayed)
        initFromUrlAndData(url, data);
}

ImageCache::~ImageCache()
{
    // stream is declared after reader and so destroyed before it; letting go of the device here
    // keeps the reader from pointing at a buffer that is gone.
    reader.setDevice(nullptr);
}

void ImageCache::setUpReader()
{
    // Orientation metadata is applied when the image is read, and the format comes from the
    // content, so a wrong file extension does not matter.
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    reader.setQuality(100);
}

QThread *ImageCache::getConversionThread()
{
    // Never deleted: it serves the whole run and is stopped, not destroyed, at shut-down.
    static QThread *const thread = [] {
        auto *created = new QThread;
        created->setObjectName(QStringLiteral("imageConversion"));
        return created;
    }();
    return thread;
}

void ImageCache::stopConversionThread()
{
    stopThread(getConversionThread());
}

void ImageCache::getImageSizes()
{
    sourceSize = reader.size();
    // The reader's error text says "Unknown error" also when nothing went wrong.
    if (!sourceSize.isValid())
        qCDebug(lcFiles) << "Image size not read:" << reader.errorString();
    // An unread size is -1 by -1: it passes the zero test, takes the last branch and leaves
    // targetSize invalid, which init takes as "do not scale".
    int w = sourceSize.width();
    int h = sourceSize.height();
    if (w == 0 || h == 0)
        return;
    // 1000 x 3000 first becomes 320 x 960, which is still too high, and then 213 x 640. In the
    // landscape branch 1920 x 1080 becomes 420 x 236.
    if (w < h) {
        if (w > portraitMaxWidth) {
            h = h * portraitMaxWidth / w;
            w = portraitMaxWidth;
        }
        if (h > portraitMaxHeight) {
            w = w * portraitMaxHeight / h;
            h = portraitMaxHeight;
        }
        targetSize = QSize(w, h);
    } else if (w > landscapeMaxWidth) {
        targetSize = QSize(landscapeMaxWidth, h * landscapeMaxWidth / w);
    } else {
        targetSize = QSize(w, h);
    }
}

bool ImageCache::fitsAsItIs() const
{
    // Also true when the size could not be read, as both sizes are then -1 by -1; the callers
    // therefore ask canRead as well.
    return sourceSize.width() <= targetSize.width() && sourceSize.height() <= targetSize.height();
}

QByteArray ImageCache::vaidateFormat(const QByteArray &format)
{
    // The supported names are in lower case, so the match comes before toUpper: "jpeg" gives
    // "JPEG", an empty format gives "PNG".
    if (!format.isEmpty() && QImageReader::supportedImageFormats().contains(format))
        return format.toUpper();
    return QByteArrayLiteral("PNG");
}

QString ImageCache::dataToString(const QByteArray &bytes, const QString &format)
{
    if (bytes.isEmpty())
        return QString();
    return QStringLiteral("data:image/%1;base64,").arg(format.toLower()) + QString::fromLatin1(bytes.toBase64());
}

QString ImageCache::keyOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md4).toBase64());
}

QString ImageCache::cachedPreview(const QString &key)
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return QString();
    // A blocking call from the store's own thread would wait for itself forever, so here the store
    // is called directly.
    if (store->thread() == QThread::currentThread())
        return store->getImageData(key);
    // Only the conversion thread, which does nothing else, waits for the store. Elsewhere
    // (the window's thread) the look-up is left to the conversion, which a preview that is
    // not finished at once goes through; a source that fits is stored again as it is.
    if (QThread::currentThread() != getConversionThread())
        return QString();
    QString found;
    if (!QMetaObject::invokeMethod(
            store, [store, key] { return store->getImageData(key); }, Qt::BlockingQueuedConnection, &found))
        qCWarning(lcFiles) << "Image preview look-up could not reach the store";
    return found;
}

void ImageCache::storePreview(const QString &key, const QString &previewText)
{
    if (SQLiteManager *store = SQLiteManager::instance())
        QMetaObject::invokeMethod(store, [store, key, previewText] { store->saveImage(key, previewText); },
                                  Qt::QueuedConnection);
}

void ImageCache::initFromFileName(const QString &fileName)
{
    reader.setFileName(fileName);
    getImageSizes();

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    // A key handed over by the owner wins; only without one is the content hashed.
    if (hash.isEmpty())
        hash = keyOf(bytes);

    preview = cachedPreview(hash);
    if (!preview.isEmpty()) {
        finished = true;
        reader.setFileName(QString());
        return;
    }
    if (fitsAsItIs() && reader.canRead()) {
        // The original bytes are wrapped without decoding, so a small animated GIF keeps its
        // frames.
        preview = dataToString(bytes, QString::fromLatin1(reader.format()));
        storePreview(hash, preview);
        finished = true;
        reader.setFileName(QString());
    }
}

void ImageCache::initFromUrlAndData(const QUrl &url, const QByteArray &data)
{
    // The key needs only the link, so a stored preview can be found even when data is empty.
    if (hash.isEmpty())
        hash = keyOf(url.toString().toUtf8());
    preview = cachedPreview(hash);
    if (!preview.isEmpty()) {
        finished = true;
        return;
    }
    if (data.isEmpty())
        return;

    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    // The reader does not own this device. It turns to the new buffer before stream drops the old
    // one, and stream then keeps the buffer alive for the read in init.
    reader.setDevice(buffer.get());
    stream = std::move(buffer);
    getImageSizes();

    if (fitsAsItIs() && reader.canRead()) {
        preview = dataToString(data, QString::fromLatin1(vaidateFormat(reader.format())));
        storePreview(hash, preview);
        finished = true;
    }
}

void ImageCache::setDataForDelay(const QString &fileName, const QUrl &url, const QByteArray &data,
                                 const QString &hash)
{
    this->fileName = fileName;
    this->url = url;
    this->data = data;
    this->hash = hash;
}

void ImageCache::onHashCalculated(QString hash)
{
    this->hash = hash;
}

void ImageCache::startConversion()
{
    // Made without a parent, since an object with one cannot be moved to another thread. It works
    // on its own values, so the owner may be deleted meanwhile.
    auto *copy = new ImageCache;
    copy->fileName = fileName;
    copy->url = url;
    copy->data = data;
    copy->hash = hash;
    QThread *thread = getConversionThread();
    copy->moveToThread(thread);

    connect(copy, &ImageCache::hashCalculated, this, &ImageCache::onHashCalculated);
    connect(copy, &ImageCache::conversionFinished, this, &ImageCache::conversionFinished);
    // Both ways out of init emit conversionFinished, so the copy is released either way.
    // deleteLater acts only after init has returned, so the lines after the emit still have a live
    // object.
    connect(copy, &ImageCache::conversionFinished, copy, &QObject::deleteLater);

    if (thread->isRunning()) {
        QMetaObject::invokeMethod(copy, &ImageCache::init, Qt::QueuedConnection);
    } else {
        // Connected before the start, so that the started signal cannot be missed.
        connect(thread, &QThread::started, copy, &ImageCache::init);
        thread->start(QThread::InheritPriority);
    }
}

void ImageCache::init()
{
    if (!fileName.isEmpty())
        initFromFileName(fileName);
    else if (!url.isEmpty())
        initFromUrlAndData(url, data);

    emit hashCalculated(hash);
    if (!preview.isEmpty()) {
        emit conversionFinished(preview);
        return;
    }

    QByteArray format = vaidateFormat(reader.format());
    QImage image = reader.read();
    // A null image skips the scaling, fails to encode and ends as an empty preview, which is still
    // reported.
    if (!image.isNull() && targetSize.isValid())
        image = image.scaled(targetSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    const auto encode = [&image](const QByteArray &name) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        return image.save(&buffer, name.constData()) ? bytes : QByteArray();
    };
    QByteArray encoded = encode(format);
    if (encoded.isEmpty()) {
        // Formats Qt reads but cannot write (GIF); the text then names what it holds.
        format = QByteArrayLiteral("PNG");
        encoded = encode(format);
    }

    preview = dataToString(encoded, QString::fromLatin1(format));
    if (!preview.isEmpty())
        storePreview(hash, preview);
    emit conversionFinished(preview);
    finished = true;
    reader.setDevice(nullptr);
}
