#pragma once

#include <QByteArray>
#include <QImageReader>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <memory>

class QIODevice;
class QThread;

// The preview the chat history shows for one image: the image scaled down to at most 420
// pixels wide (portrait: 320 wide and 640 high), as a "data:image/<format>;base64," text,
// kept in the store's image cache under the MD4 key of the file's content (of the link text
// for a downloaded link image), so that an image is converted once.
//
// An owner is made on the GUI thread for one image. An image found in the cache, or one
// that already fits, is finished at construction (unless delayed); anything else is
// converted by startConversion on the one shared conversion thread, and conversionFinished
// brings the preview back (empty when there is none).
class ImageCache : public QObject
{
    Q_OBJECT
public:
    // File form: an image file on disk.
    ImageCache(const QString &fileName, bool delayed, QObject *parent = nullptr);
    // URL form: the bytes downloaded for an image link.
    ImageCache(const QUrl &url, const QByteArray &data, bool delayed, QObject *parent = nullptr);
    ~ImageCache() override;

    bool isFinished() const { return finished; }
    QString getRawPreview() const { return preview; }
    QString getHash() const { return hash; }

    // The thread every conversion runs on; started by the first conversion.
    static QThread *getConversionThread();
    // Shut-down: asks the conversion thread to exit, waits up to 1000 ms, then ends it.
    static void stopConversionThread();

    // Reads the source size and computes the preview size.
    void getImageSizes();
    // The output format for a reader format: the name in upper case when the reader
    // supports it, else "PNG".
    static QByteArray vaidateFormat(const QByteArray &format);
    // "data:image/<format in lower case>;base64,<bytes>"; "" for no bytes.
    static QString dataToString(const QByteArray &bytes, const QString &format);

    void initFromFileName(const QString &fileName);
    void initFromUrlAndData(const QUrl &url, const QByteArray &data);
    // Replaces the source and the key that the next startConversion works from; a key given
    // here is kept, an empty one is computed from the source.
    void setDataForDelay(const QString &fileName, const QUrl &url, const QByteArray &data, const QString &hash);

signals:
    void conversionFinished(QString data);
    void hashCalculated(QString hash);

public slots:
    void onHashCalculated(QString hash);
    // Builds the preview on the conversion thread; owner's thread.
    void startConversion();
    // The conversion itself; in the conversion copy, on the conversion thread.
    void init();

private:
    // A conversion copy: no source of its own until the owner's are copied in.
    explicit ImageCache(QObject *parent = nullptr);
    void setUpReader();
    // The source fits the preview size and is stored as it is.
    bool fitsAsItIs() const;
    static QString keyOf(const QByteArray &bytes);
    static QString cachedPreview(const QString &key);
    static void storePreview(const QString &key, const QString &previewText);

    QImageReader reader;
    QSize targetSize{-1, -1};
    QSize sourceSize{-1, -1};
    bool finished = false;
    // URL form: the read-only device over data that the reader reads.
    std::unique_ptr<QIODevice> stream;
    QString preview;
    QString hash;
    QString fileName;
    QUrl url;
    QByteArray data;
};
