#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRegExp>
#include <QSharedPointer>
#include <QSslConfiguration>
#include <QString>
#include <QThread>

#include <atomic>

class NetworkAccessManager;
class QNetworkReply;

// The account's sticker packs: builds the pack table from a sticker configuration (the
// server's or the stored copy), keeps pack icons and sticker images in a disk cache under
// the data folder ("data/<pack>/title.png", "data/<pack>/<sticker>.png", PNG fitted into
// 256x256), fetches what the cache lacks from the server's sticker endpoint, applies the
// server's notices of which packs are installed, and writes the configuration back to the
// store. initFinished announces the table whenever no download is outstanding.
//
// The manager lives on a thread of its own with an access manager of its own. Records in
// the table are never changed once published: a change publishes a new record in their
// place, so a reader on another thread may keep and read what it got without a lock.
class StickerManager : public QObject
{
    Q_OBJECT
public:
    struct Sticker {
        uint packId = 0;
        uint id = 0;
        QString url;
        // The cached image file; empty until the image was read from it or written to it.
        QString path;
        // The sticker code "**<pack>-<sticker>**", as stickers stand in message texts.
        QString text;
        // PNG bytes; empty until read or downloaded.
        QByteArray data;
        int width = 250;
        int height = 250;
    };

    struct StickerPack {
        // Index in the configuration's pack list, then in the last configured id list.
        int order = 0;
        QString titleIconPath;
        // PNG bytes; empty until read or downloaded.
        QByteArray titleIcon;
        uint id = 0;
        QList<uint> stickerIds;
        // Language code to title.
        QHash<QString, QString> titles;
        // The pack is installed.
        bool enabled = false;
        bool isNew = false;
        QHash<uint, QSharedPointer<Sticker>> stickers;
    };

    using PackMap = QHash<quint32, QSharedPointer<StickerPack>>;

    // --- Any thread ---
    // Created on first use under a mutex (on the creating thread; it moves itself to its own
    // thread); null once the exit clean-up deleted it.
    static StickerManager *instance();
    // Tests only: deletes the manager so that the next instance() makes a fresh one.
    static void resetForTesting();

    // The server's sticker endpoint, "https://<server host>/sticker" unless set.
    static QString baseUrl();
    // For a server elsewhere (the stand-in server of the tests); before any request.
    static void setBaseUrl(const QString &url);
    // TLS 1.2 with the built-in CA as the only CA: every request of the manager carries it.
    static QSslConfiguration sslConf();
    // A sticker code: capture 1 the pack id, capture 2 the sticker id.
    static const QRegExp stickerRx;

    ~StickerManager() override;

    // Null when the table has no such pack.
    QSharedPointer<StickerPack> getStickerPack(uint id);
    PackMap getStickerPackMap();
    // "last_updated" of the configuration loaded last.
    uint getLastStickerUpdateTime() const;
    // "last_configured" of the stored configuration, 0 when none can be read. On the
    // store's thread it reads directly; elsewhere it waits for the store's thread.
    uint getLastStickerConfigureTime();

public slots:
    // --- Manager thread (queued from the messaging client) ---
    // Loads a configuration: one with "stickers" is stored and used, otherwise the stored copy.
    void onConfigReceived(QJsonObject jo);
    // The installed packs, in this order; the others are uninstalled. Saved with lastTime.
    void onStickersConfigured(QList<quint32> ids, uint lastTime);
    // Writes the table to the store with "last_configured" = updateTime.
    void saveStickers(uint updateTime);
    // Fetches one sticker's image by itself: the reply is neither counted nor cached and
    // announces nothing.
    void downloadSticker(uint packId, uint stickerId);
    // Always true: no text is refused.
    bool checkText(QString text, qulonglong id);

signals:
    // Emitted on the manager's thread: the table is complete (nothing is downloading).
    void initFinished(StickerManager::PackMap packs = StickerManager::PackMap());

private slots:
    void onStickerDownload();
    void onStickerPackTitleIconDownloaded();
    // A reply of downloadSticker: only released.
    void onOneStickerDownload();

private:
    explicit StickerManager(QObject *parent = nullptr);

    // Manager thread. Fills the pack's stickers from the cache and requests the missing ones;
    // pack is a record not yet published.
    void downloadPack(StickerPack &pack);
    // The request carries sslConf; the caller counts it in pendingDownloads when it must.
    QNetworkReply *get(const QString &url);
    // Publishes a record in place of the pack's current one.
    void publish(const QSharedPointer<StickerPack> &pack);
    void finishIfIdle(const char *where);
    // Builds the table from a configuration's "stickers" and "last_updated".
    void loadConfig(const QJsonObject &config);

    // The store's copy, read or written on the store's thread.
    QByteArray readStoredConfig() const;
    static void writeStoredConfig(const QByteArray &config);
    // The reply's image as PNG fitted into 256x256; empty (and logged) when the request failed
    // or the body is empty or no image.
    static QByteArray fittedImage(QNetworkReply *reply);
    // Writes the bytes to path (replaced); false when it cannot.
    static bool writeCacheFile(const QString &path, const QByteArray &bytes);
    static QString dataLocation();
    static QString stickerPath(uint packId, uint stickerId);

    // Replies in flight; manager thread only.
    int pendingDownloads = 0;
    std::atomic<uint> lastUpdated{0};
    NetworkAccessManager *networkManager = nullptr;
    // downloadSticker's replies in flight with their records; manager thread only.
    QHash<QNetworkReply *, Sticker> stickerReplies;
    PackMap packs;
    QThread managerThread;
    QMutex packsMutex;
    // Set by the destructor: a wait for the store's thread gives up.
    std::atomic<bool> stopping{false};
};

Q_DECLARE_METATYPE(QSharedPointer<StickerManager::StickerPack>)
