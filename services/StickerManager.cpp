/*
 * Keeps the table of sticker packs, fills it from a JSON configuration and fetches missing images
 * into cache files. The manager lives on its own thread, where configurations, choices and
 * finished downloads are handled; other threads read the table under packsMutex. A published pack
 * is not changed again: an update copies it, changes the copy and publishes that in its place.
 * pendingDownloads counts the open pack requests, and initFinished goes out with the table when
 * none is left. The configuration itself is kept by the store, on the store's thread.
 */
#include "services/StickerManager.h"

#include "core/BuiltInCa.h"
#include "core/JsonNumbers.h"
#include "core/LogSafe.h"
#include "core/Logging.h"
#include "core/PrivateFiles.h"
#include "core/RunOnThread.h"
#include "core/Singleton.h"
#include "store/SQLiteManager.h"
#include "transport/NetworkAccessManager.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSemaphore>
#include <QSslCertificate>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

namespace {

// Images are scaled to fit a square of this side, smaller ones upwards: 512 x 384 becomes 256 x
// 192, and 128 x 64 becomes 256 x 128.
constexpr int cachedImageSide = 256;
// A waiting reader looks at the stopping flag this often, so it gives up soon after shut-down
// begins.
constexpr int storeWaitSliceMs = 20;

// What a reply fetches, attached to it.
const char packProperty[] = "stickerPackId";
const char stickerProperty[] = "stickerId";

// Guards customBaseUrl, which may be set and read on different threads. An empty customBaseUrl
// selects the built-in server.
QBasicMutex baseUrlMutex;
QString customBaseUrl;

// A sticker's record as a configuration names it: no image yet.
StickerManager::Sticker newSticker(uint packId, uint stickerId, const QString &base)
{
    StickerManager::Sticker sticker;
    sticker.packId = packId;
    sticker.id = stickerId;
    // Pack 3, sticker 17 gives "<base>/3/17" here and the text "**3-17**" below, the form that
    // stickerRx matches.
    sticker.url = QStringLiteral("%1/%2/%3").arg(base).arg(packId).arg(stickerId);
    sticker.text = QStringLiteral("**%1-%2**").arg(packId).arg(stickerId);
    return sticker;
}

// Gives 0 when the stored bytes are not a JSON object, as with the empty array that stands for a
// missing store.
uint storedConfigureTime(const QByteArray &stored)
{
    const QJsonDocument document = QJsonDocument::fromJson(stored);
    return document.isObject()
        ? JsonNumbers::numberOrTextOf<uint>(document.object().value(QStringLiteral("last_configured")))
        : 0;
}

} // namespace

// Capture 1 is the pack id and capture 2 the sticker id: "**3-17**" yields 3 and 17.
const QRegExp StickerManager::stickerRx(QStringLiteral("\\*\\*([0-9]+)\\-([0-9]+)\\*\\*"), Qt::CaseSensitive,
                                        QRegExp::RegExp);

StickerManager *StickerManager::instance()
{
    return Singleton<StickerManager>::instance([] { return new StickerManager; });
}

void StickerManager::resetForTesting()
{
    Singleton<StickerManager>::resetForTesting();
}

QString StickerManager::baseUrl()
{
    QMutexLocker locker(&baseUrlMutex);
    if (!customBaseUrl.isEmpty())
        return customBaseUrl;
    return QStringLiteral("https://%1/sticker").arg(BuiltInCa::serverHost());
}

void StickerManager::setBaseUrl(const QString &url)
{
    // Sticker records built earlier keep the address they were made with; only later loads and
    // downloads use the new one.
    QMutexLocker locker(&baseUrlMutex);
    customBaseUrl = url;
}

QSslConfiguration StickerManager::sslConf()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(QSsl::TlsV1_2);
    // Replaces the system's list of authorities, so a server's certificate has to chain to a
    // built-in one, also when a custom base address is set.
    conf.setCaCertificates(QSslCertificate::fromData(BuiltInCa::pem(), QSsl::Pem));
    return conf;
}

StickerManager::StickerManager(QObject *parent)
    : QObject(parent)
    , networkManager(new NetworkAccessManager(this))
{
    // Arguments of queued signals and slots are copied by type name, so these types must be
    // registered before the first such call.
    qRegisterMetaType<PackMap>("StickerManager::PackMap");
    qRegisterMetaType<QList<quint32>>("QList<quint32>");
    managerThread.setObjectName(QStringLiteral("stickers"));
    // The network manager is a child of this object and moves along with it, so its requests and
    // replies are handled on the same thread.
    moveToThread(&managerThread);

    // At start-up no account database is open: the stored "last_updated" is read as each
    // account's database opens, on the store's thread, so that the sticker request of that
    // account carries its own.
    if (SQLiteManager *store = SQLiteManager::instance())
        connect(store, &SQLiteManager::databaseOpened, this, [this, store] {
            // The direct connection runs this on the thread that emits the signal, not on the
            // manager's. That is why lastUpdated is read and written as an atomic value.
            lastUpdated = JsonNumbers::numberOrTextOf<uint>(QJsonDocument::fromJson(store->getStrickerConfig())
                                     .object()
                                     .value(QStringLiteral("last_updated")));
        }, Qt::DirectConnection);
    // Started last, so that no event is handled before the set-up is complete.
    managerThread.start(QThread::InheritPriority);
}

StickerManager::~StickerManager()
{
    // Set before the thread is asked to stop: a wait in readStoredConfig ends only through this
    // flag once the store no longer answers, and a thread caught in that wait could not exit.
    stopping = true;
    if (!stopThread(&managerThread))
        qCWarning(lcFiles) << "The sticker thread did not stop in time";
}

QSharedPointer<StickerManager::StickerPack> StickerManager::getStickerPack(uint id)
{
    QMutexLocker locker(&packsMutex);
    // Null for an unknown id. The caller may use the pack without the lock, since updates replace
    // published packs instead of changing them.
    return packs.value(id);
}

StickerManager::PackMap StickerManager::getStickerPackMap()
{
    QMutexLocker locker(&packsMutex);
    return packs;
}

uint StickerManager::getLastStickerUpdateTime() const
{
    return lastUpdated.load();
}

uint StickerManager::getLastStickerConfigureTime()
{
    SQLiteManager *store = SQLiteManager::instance();
    // On the store's thread the read is a plain call that waits for no other thread, so it may be
    // made while holding the lock.
    if (store && store->thread() == QThread::currentThread()) {
        QByteArray stored;
        {
            QMutexLocker locker(&packsMutex);
            stored = store->getStrickerConfig();
        }
        return storedConfigureTime(stored);
    }
    // Never wait for the store's thread under the lock: that thread takes it too.
    return storedConfigureTime(readStoredConfig());
}

QByteArray StickerManager::readStoredConfig() const
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return QByteArray();
    // Waiting here for a job queued to this same thread would never end.
    if (store->thread() == QThread::currentThread())
        return store->getStrickerConfig();
    // A blocking call that gives up when the manager is being destroyed: the store's thread may
    // be the one destroying it, or may have stopped for good at shut-down.
    struct Read {
        QSemaphore done;
        QByteArray bytes;
    };
    // Shared with the queued job: if the wait below is given up, the job may still run later and
    // needs somewhere valid to write.
    const auto read = std::make_shared<Read>();
    queueOnThreadOf(
        store,
        [store, read] {
            // The bytes are written before the release, so a waiter that gets the semaphore sees
            // them complete.
            read->bytes = store->getStrickerConfig();
            read->done.release();
        });
    while (!read->done.tryAcquire(1, storeWaitSliceMs)) {
        if (stopping.load()) {
            qCWarning(lcFiles) << "Sticker configuration not read: shutting down";
            return QByteArray();
        }
    }
    return read->bytes;
}

void StickerManager::writeStoredConfig(const QByteArray &config)
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    // The store serves only its own thread; called from here it would silently do nothing.
    runOnThreadOf(store, [store, config] { store->saveStickerConfig(config); });
}

QString StickerManager::dataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString StickerManager::stickerPath(uint packId, uint stickerId)
{
    // Pack 3, sticker 17 gives "<data location>/data/3/17.png", in the same folder as the pack's
    // title.png, which loadConfig creates.
    return dataLocation() + QStringLiteral("/data/%1/%2.png").arg(packId).arg(stickerId);
}

QNetworkReply *StickerManager::get(const QString &url)
{
    // The network manager belongs to the manager's thread, so this must be called there.
    QNetworkRequest request{QUrl(url)};
    request.setSslConfiguration(sslConf());
    return networkManager->get(request);
}

void StickerManager::onConfigReceived(QJsonObject jo)
{
    // Without a "stickers" entry the answer brings no list, and the stored configuration is loaded
    // in its place.
    if (jo.contains(QStringLiteral("stickers"))) {
        writeStoredConfig(QJsonDocument(jo).toJson(QJsonDocument::Indented));
        loadConfig(jo);
        return;
    }
    SQLiteManager *store = SQLiteManager::instance();
    if (!store) {
        // An empty configuration adds no packs but still reaches finishIfIdle, so initFinished is
        // emitted even without a store if no download is open.
        loadConfig(QJsonObject());
        return;
    }
    // The stored copy comes back from the store's thread; this thread never waits for it.
    askOnThreadOf(
        store, [store] { return store->getStrickerConfig(); }, this,
        [this](const QByteArray &stored) { loadConfig(QJsonDocument::fromJson(stored).object()); });
}

void StickerManager::loadConfig(const QJsonObject &config)
{
    // A missing or malformed list becomes an empty array, and the loop is skipped.
    const QJsonArray list = config.value(QStringLiteral("stickers")).toArray();
    lastUpdated = JsonNumbers::numberOrTextOf<uint>(config.value(QStringLiteral("last_updated")));

    const QString base = baseUrl();
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject object = list.at(i).toObject();
        auto pack = QSharedPointer<StickerPack>::create();
        // The position in the list is the display order; onStickersConfigured compares it with the
        // index in the user's choice.
        pack->order = i;
        pack->enabled = object.value(QStringLiteral("enabled")).toBool();
        const QJsonObject titles = object.value(QStringLiteral("title")).toObject();
        for (auto it = titles.begin(); it != titles.end(); ++it)
            pack->titles.insert(it.key(), it.value().toString());
        pack->id = JsonNumbers::numberOrTextOf<uint>(object.value(QStringLiteral("pack_id")));
        pack->isNew = object.value(QStringLiteral("is_new")).toBool();
        pack->titleIconPath = dataLocation() + QStringLiteral("/data/%1/title.png").arg(pack->id);
        const QJsonArray stickerIds = object.value(QStringLiteral("sticker_ids")).toArray();
        for (const QJsonValue &value : stickerIds) {
            const uint stickerId = JsonNumbers::numberOrTextOf<uint>(value);
            auto sticker = QSharedPointer<Sticker>::create(newSticker(pack->id, stickerId, base));
            pack->stickers.insert(sticker->id, sticker);
            // This list keeps the configured order, which saveStickers writes back; the map above
            // serves look-ups by id.
            pack->stickerIds.append(sticker->id);
        }

        PrivateFiles::makeFolder(QFileInfo(pack->titleIconPath).absolutePath());
        QFile icon(pack->titleIconPath);
        // An existing file counts as the icon and is not fetched again, even if it cannot be
        // opened; titleIcon then stays empty.
        if (icon.exists()) {
            if (icon.open(QIODevice::ReadOnly))
                pack->titleIcon = icon.readAll();
        } else {
            QNetworkReply *reply = get(QStringLiteral("%1/%2").arg(base).arg(pack->id));
            // Each counted request is matched by one decrement in its finish slot; a missing one
            // would keep initFinished from being emitted.
            ++pendingDownloads;
            reply->setProperty(packProperty, pack->id);
            connect(reply, &QNetworkReply::finished, this, &StickerManager::onStickerPackTitleIconDownloaded);
        }
        // A disabled pack gets only its icon and sticker records; its images are fetched when the
        // user turns it on. Publishing after this call is early enough, as replies finish through
        // the event loop and their slots then find the pack in the table.
        if (pack->enabled)
            downloadPack(*pack);
        // A pack that a later configuration leaves out stays in the table.
        publish(pack);
    }
    finishIfIdle("Sticker configuration read; downloads waiting:");
}

// Fills in the images found on disk and requests the others. The pack must not be published yet,
// because its sticker map is changed here without the lock.
void StickerManager::downloadPack(StickerPack &pack)
{
    QElapsedTimer timer;
    timer.start();
    for (auto it = pack.stickers.begin(); it != pack.stickers.end(); ++it) {
        const Sticker &sticker = *it.value();
        const QString path = stickerPath(pack.id, sticker.id);
        QFile file(path);
        if (file.exists()) {
            // The record may be shared with a published pack from which this one was copied, so a
            // new one is made instead of changing it.
            auto cached = QSharedPointer<Sticker>::create(sticker);
            cached->path = QFileInfo(path).absoluteFilePath();
            if (file.open(QIODevice::ReadOnly))
                cached->data = file.readAll();
            it.value() = cached;
        } else {
            QNetworkReply *reply = get(sticker.url);
            ++pendingDownloads;
            // The finish slot finds its target by these ids and not by a pointer, since the pack
            // may have been replaced by then.
            reply->setProperty(packProperty, sticker.packId);
            reply->setProperty(stickerProperty, sticker.id);
            connect(reply, &QNetworkReply::finished, this, &StickerManager::onStickerDownload);
        }
    }
    // Covers reading the cached files and sending the requests, not the downloads themselves.
    qCDebug(lcFiles) << "Sticker pack loaded in" << timer.elapsed() << "ms";
}

void StickerManager::publish(const QSharedPointer<StickerPack> &pack)
{
    QMutexLocker locker(&packsMutex);
    // Replaces an earlier pack with the same id; readers that hold the old one keep it alive until
    // they let go.
    packs.insert(pack->id, pack);
}

void StickerManager::finishIfIdle(const char *where)
{
    if (where)
        qCDebug(lcFiles) << where << pendingDownloads;
    // With three images missing, loadConfig emits nothing and the third finished reply does,
    // whether it succeeded or failed. The signal can come again after a later configuration or
    // choice.
    if (pendingDownloads == 0) {
        // The copy is taken and the lock released before the signal, so a directly connected
        // receiver may call back into the getters.
        const PackMap table = getStickerPackMap();
        emit initFinished(table);
    }
}

// Gives the downloaded image as PNG bytes, fitted to the cache size, or an empty array on any
// failure; the callers then leave the table as it is.
QByteArray StickerManager::fittedImage(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        // The error text quotes the address; the code and the status say what went wrong.
        qCWarning(lcFiles) << "Sticker download failed:" << reply->error()
                           << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return QByteArray();
    }
    const QByteArray body = reply->readAll();
    if (body.isEmpty())
        return QByteArray();
    QImage image;
    if (!image.loadFromData(body)) {
        // An empty cache file would be taken as the image by every later load.
        qCWarning(lcFiles) << "Sticker download is not an image:" << LogSafe::link(reply->url());
        return QByteArray();
    }
    const QImage fitted = image.scaled(cachedImageSide, cachedImageSide, Qt::KeepAspectRatio,
                                       Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!fitted.save(&buffer, "PNG"))
        return QByteArray();
    return png;
}

bool StickerManager::writeCacheFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // The file is created through PrivateFiles first and only then opened for writing; a failure
    // at any step skips the rest.
    if (!PrivateFiles::makeFile(path) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(bytes) != bytes.size()) {
        qCWarning(lcFiles) << "Cannot write the sticker cache file" << LogSafe::file(path) << file.errorString();
        // A partly written file must not stay: later loads take a file's existence as proof that
        // the image is cached.
        file.remove();
        return false;
    }
    return true;
}

void StickerManager::onStickerDownload()
{
    // Counted down before the early return, so that the count stays right on each path.
    --pendingDownloads;
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const uint packId = reply->property(packProperty).toUInt();
    const uint stickerId = reply->property(stickerProperty).toUInt();
    const QByteArray png = fittedImage(reply);
    // The current record: a load since the request may have replaced the one asked for.
    const QSharedPointer<StickerPack> current = getStickerPack(packId);
    // The image is dropped if its pack or sticker is no longer in the table.
    if (!png.isEmpty() && current && current->stickers.contains(stickerId)) {
        // Both the sticker and the pack are copied, as readers may hold the published ones.
        // Replies are handled one after another on this thread, so each copy starts from the
        // previous result.
        auto sticker = QSharedPointer<Sticker>::create(*current->stickers.value(stickerId));
        sticker->data = png;
        const QString path = stickerPath(packId, stickerId);
        // If the file cannot be written, the image is still published from memory and path keeps
        // its former value.
        if (writeCacheFile(path, png))
            sticker->path = QFileInfo(path).absoluteFilePath();
        auto pack = QSharedPointer<StickerPack>::create(*current);
        pack->stickers.insert(stickerId, sticker);
        publish(pack);
    }
    reply->deleteLater();
    // Comes after publish, so that the table sent with initFinished includes this image.
    finishIfIdle(nullptr);
}

void StickerManager::onStickerPackTitleIconDownloaded()
{
    --pendingDownloads;
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const QByteArray png = fittedImage(reply);
    const QSharedPointer<StickerPack> current = getStickerPack(reply->property(packProperty).toUInt());
    if (!png.isEmpty() && current) {
        auto pack = QSharedPointer<StickerPack>::create(*current);
        pack->titleIcon = png;
        // The icon is published even if this write fails; the next load then finds no file and
        // requests it again.
        writeCacheFile(pack->titleIconPath, png);
        publish(pack);
    }
    reply->deleteLater();
    finishIfIdle(nullptr);
}

void StickerManager::downloadSticker(uint packId, uint stickerId)
{
    const Sticker sticker = newSticker(packId, stickerId, baseUrl());
    QNetworkReply *reply = get(sticker.url);
    // Not counted in pendingDownloads, so a single request does not hold back initFinished.
    connect(reply, &QNetworkReply::finished, this, &StickerManager::onOneStickerDownload);
    stickerReplies.insert(reply, sticker);
}

void StickerManager::onOneStickerDownload()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // Only released: kept until exit, every such reply would hold its body.
    stickerReplies.remove(reply);
    reply->deleteLater();
}

bool StickerManager::checkText(QString text, qulonglong id)
{
    Q_UNUSED(text)
    Q_UNUSED(id)
    return true;
}

void StickerManager::onStickersConfigured(QList<quint32> ids, uint lastTime)
{
    // The manager's thread is the only writer, so the snapshot stays current while the
    // changed records are built outside the lock.
    const PackMap snapshot = getStickerPackMap();
    for (const QSharedPointer<StickerPack> &current : snapshot) {
        // ids lists the enabled packs in their chosen order. With 5 and 2 chosen, pack 5 gets
        // order 0, pack 2 gets order 1, and an enabled pack 7 is turned off. An id without a pack
        // in the table has no effect.
        const int index = ids.indexOf(current->id);
        if (index < 0 && !current->enabled)
            continue;
        // Already on and in the right place: no new record is needed.
        if (index >= 0 && current->enabled && current->order == index)
            continue;
        auto pack = QSharedPointer<StickerPack>::create(*current);
        if (index >= 0) {
            pack->order = index;
            // A pack that only moves was fetched when it was enabled, so downloads start just for
            // one being turned on.
            if (!pack->enabled) {
                pack->enabled = true;
                downloadPack(*pack);
            }
        } else {
            // Its order and images stay as they were.
            pack->enabled = false;
        }
        publish(pack);
    }
    // Reads the table again, so it has to follow the last publish.
    saveStickers(lastTime);
    finishIfIdle("Sticker choice applied; downloads waiting:");
}

void StickerManager::saveStickers(uint updateTime)
{
    QList<QSharedPointer<StickerPack>> ordered = getStickerPackMap().values();
    // A disabled pack keeps its old order and can tie with a chosen one; the id settles the tie.
    // If pack 7 was turned off at order 0 and pack 5 now has order 0, 5 is written before 7.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
        return a->order != b->order ? a->order < b->order : a->id < b->id;
    });
    QJsonArray list;
    for (const QSharedPointer<StickerPack> &pack : qAsConst(ordered)) {
        QJsonObject titles;
        for (auto it = pack->titles.cbegin(); it != pack->titles.cend(); ++it)
            titles.insert(it.key(), it.value());
        QJsonArray stickerIds;
        // A uint would be ambiguous among the JSON value constructors; qint64 holds its whole
        // range.
        for (uint id : pack->stickerIds)
            stickerIds.append(qint64(id));
        // "is_new" is not written, so a pack loaded from this stored copy counts as not new.
        list.append(QJsonObject{{QStringLiteral("pack_id"), qint64(pack->id)},
                                {QStringLiteral("enabled"), pack->enabled},
                                {QStringLiteral("title"), titles},
                                {QStringLiteral("sticker_ids"), stickerIds}});
    }
    // These keys are the ones that loadConfig and storedConfigureTime read back. "last_updated" is
    // carried over unchanged, while "last_configured" takes the time of this choice.
    const QJsonObject config{{QStringLiteral("stickers"), list},
                             {QStringLiteral("last_updated"), qint64(lastUpdated.load())},
                             {QStringLiteral("last_configured"), qint64(updateTime)}};
    writeStoredConfig(QJsonDocument(config).toJson(QJsonDocument::Indented));
}
