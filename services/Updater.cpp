/*
 * Compares the installed files with a manifest from the server and downloads those that differ.
 * checkVersion() sends the request, versionFileDownloaded() digests the local files and fills
 * updateFiles and updateHashes, and downloadUpdate() fetches the entries that have no matching
 * copy in the download folder yet. The two lists run in parallel: index i gives a file's key in
 * one and its expected MD5 in the other. pendingDownloads counts the requests sent, and
 * fileDownloaded() counts them down as it saves the replies.
 */
#include "services/Updater.h"

#include "core/BuiltInCa.h"
#include "core/LogSafe.h"
#include "core/Logging.h"
#include "services/UpdaterPaths.h"
#include "transport/NetworkAccessManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QStorageInfo>

namespace {

// Ties a reply to its manifest key: downloadUpdate() sets this property and fileDownloaded() reads
// it back to find the target path.
const char keyProperty[] = "updaterFileKey";

} // namespace

Updater::Updater(QString serverUrl, QObject *parent)
    : QObject(parent)
    , accessManager(new NetworkAccessManager(this))
    , serverUrl(std::move(serverUrl))
    , tempDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QLatin1Char('/')
              + QCoreApplication::applicationName())
    , programFolder(QCoreApplication::applicationDirPath())
    , restartProgram(QCoreApplication::applicationFilePath())
{
    // A QObject with a parent cannot change threads. The access manager is a child, so it moves
    // along and its replies finish on updaterThread.
    Q_ASSERT(!parent);
    moveToThread(&updaterThread);
    // Still runs on the creating thread. A failure is only logged, because the reply handlers call
    // mkpath() again for the folders they write to.
    if (!QDir().mkpath(tempDir))
        qCWarning(lcUpdate) << "Cannot create the update folder" << LogSafe::file(tempDir);
}

Updater::~Updater()
{
    // quit() ends the event loop after the running slot has returned, and wait() keeps the members
    // alive until then. If the thread was not started, wait() returns at once.
    updaterThread.quit();
    updaterThread.wait();
}

void Updater::setUpdatePath(const QString &path)
{
    // Goes into both the file addresses and the download folder, so changing it between a check
    // and the download redirects both.
    updatePath = path;
}

void Updater::setConfigPath(const QString &path)
{
    configPath = path;
}

void Updater::setCommandArgs(const QStringList &args)
{
    commandArgs = args;
}

void Updater::appendParam(QString key, QString value)
{
    // insert() replaces the value of a key already present, so a name stands only once in the
    // manifest query.
    params.insert(std::move(key), std::move(value));
}

void Updater::clearParams()
{
    params.clear();
}

void Updater::setProgramFolder(const QString &folder)
{
    programFolder = folder;
}

void Updater::setRestartProgram(const QString &program)
{
    restartProgram = program;
}

QSslConfiguration Updater::sslConf()
{
    static const QSslConfiguration conf = [] {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        // TlsV1_2 allows exactly this version, not later ones. setCaCertificates() replaces the
        // default list instead of adding to it.
        c.setProtocol(QSsl::TlsV1_2);
        c.setCaCertificates(QSslCertificate::fromData(BuiltInCa::pem(), QSsl::Pem));
        return c;
    }();
    return conf;
}

void Updater::start()
{
    // Call this directly, not queued: the object belongs to updaterThread, so a queued call would
    // wait for the very event loop that is started here.
    if (!updaterThread.isRunning())
        updaterThread.start();
}

void Updater::addlogin(QString name)
{
    params.insert(QStringLiteral("login"), std::move(name));
}

void Updater::removelogin()
{
    params.remove(QStringLiteral("login"));
}

QNetworkReply *Updater::get(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConf());
    return accessManager->get(request);
}

QString Updater::downloadFolder() const
{
    // With updatePath "mac" and updateFolder "v5" this is "<tempDir>/mac/v5"; an empty part drops
    // out without leaving a double slash.
    return UpdaterPaths::joined({tempDir, updatePath, updateFolder});
}

QString Updater::downloadPath(const QString &key) const
{
    // Empty when the key would lead outside the download folder; fileDownloaded() tests for that
    // before it writes.
    return UpdaterPaths::pathUnder(downloadFolder(), key);
}

QUrl Updater::fileUrl(const QString &key) const
{
    QUrl url(serverUrl, QUrl::TolerantMode);
    // Decoded mode: a key's "%", "?" or "#" stays part of the path.
    const QString path = UpdaterPaths::joined({url.path(QUrl::FullyDecoded), updatePath, updateFolder, key});
    // A server path "/upd", updatePath "mac", folder "v5" and key "a/b" give "/upd/mac/v5/a/b".
    // When the server address has no path, the joined text starts without a slash and gets one
    // here, since a path after a host must begin with it.
    url.setPath(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path, QUrl::DecodedMode);
    return url;
}

void Updater::checkVersion()
{
    // The previous results go before the request is sent, so a failed check leaves no old list for
    // downloadUpdate() or update() to act on.
    updateFiles.clear();
    updateHashes.clear();
    pendingDownloads = 0;

    QUrl url(serverUrl + QLatin1Char('/') + configPath, QUrl::TolerantMode);
    QStringList items;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        // Names and values are encoded one by one, so a "&" or "=" inside them cannot split the
        // query. A parameter with an empty value is sent as its bare name: guid "a b" and an empty
        // login give "guid=a%20b&login".
        QByteArray item = QUrl::toPercentEncoding(it.key());
        if (!it.value().isEmpty())
            item += '=' + QUrl::toPercentEncoding(it.value());
        items << QString::fromLatin1(item);
    }
    // Replaces any query that configPath brought along.
    url.setQuery(items.join(QLatin1Char('&')), QUrl::TolerantMode);
    // The query names the user: only the parameter names reach the log.
    qCDebug(lcUpdate) << "Update manifest:" << LogSafe::link(url) << "parameters" << params.keys();

    QNetworkReply *reply = get(url);
    connect(reply, &QNetworkReply::finished, this, &Updater::versionFileDownloaded);
}

void Updater::checkVersionOnce()
{
    if (firstCheckDone)
        return;
    // Set before the result is known: a failed first check is not repeated by this method, only by
    // checkVersion().
    firstCheckDone = true;
    checkVersion();
}

void Updater::versionFileDownloaded()
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    if (accessManager->networkAccessible() == QNetworkAccessManager::NotAccessible) {
        // A manager that lost the network stays without it; later requests go through a new
        // one. The reply in hand dies with the old manager, after it has been handled.
        accessManager->disconnect();
        accessManager->deleteLater();
        accessManager = new NetworkAccessManager(this);
    }
    QT_WARNING_POP

    auto *reply = qobject_cast<QNetworkReply *>(sender());
    // sender() is null when the slot is called directly instead of through a signal. Like the
    // other ways out of this method, this one emits checkFinished, so the owner gets an answer.
    if (!reply) {
        qCDebug(lcUpdate) << "Failed reply from server";
        emit checkFinished(false);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // The error text quotes the address; the code and the status say what went wrong.
        qCInfo(lcUpdate) << "Update manifest request failed:" << reply->error()
                         << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        emit checkFinished(false);
        reply->deleteLater();
        return;
    }

    // Taken before updateFolder changes below, so the saved manifest goes to the folder that was
    // in force when the reply arrived.
    const QString manifestFolder = downloadFolder();
    QDir().mkpath(manifestFolder);
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    // A body that is not a JSON object skips the comparison, leaves updateFiles empty and ends in
    // checkFinished(false).
    if (document.isObject()) {
        const QJsonObject root = document.object();
        const QJsonObject files = root.value(QStringLiteral("files")).toObject();
        if (files.isEmpty()) {
            qCDebug(lcUpdate) << "Update manifest refused: no \"files\" section";
            emit checkFinished(false);
            reply->deleteLater();
            return;
        }
        // Keys and the folder become paths on this machine: a manifest naming anything
        // outside the program and download folders is refused whole.
        const QString folder = root.value(QStringLiteral("update_folder")).toString();
        // All keys are examined before updateFolder or the lists change, so a refusal leaves no
        // half-filled state behind.
        QStringList unsafe;
        if (!folder.isEmpty() && !UpdaterPaths::isSafeKey(folder))
            unsafe << folder;
        for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
            if (!UpdaterPaths::isSafeKey(it.key()))
                unsafe << it.key();
        }
        if (!unsafe.isEmpty()) {
            qCWarning(lcUpdate) << "Update manifest refused:" << unsafe.size() << "unsafe paths";
            emit checkFinished(false);
            reply->deleteLater();
            return;
        }

        updateFolder = folder;
        for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
            const QString hash = it.value().toString();
            const QString local = UpdaterPaths::fileMd5(UpdaterPaths::pathUnder(programFolder, it.key()));
            // A null digest means the file is missing or unreadable, and it is then listed even if
            // the manifest's hash is empty. The comparison is case-sensitive and fileMd5() gives
            // lower case, so the manifest must use lower case too.
            if (!local.isNull() && local == hash)
                continue;
            updateHashes << hash;
            updateFiles << it.key();
            if (local.isNull())
                qCDebug(lcUpdate) << "File:" << LogSafe::file(it.key()) << "missing. Need update";
            else
                qCDebug(lcUpdate) << "File:" << LogSafe::file(it.key()) << "is not up to date. Need update:\n" << local
                                  << " : " << hash;
        }
    }

    QFile copy(manifestFolder + QStringLiteral("/version_new.json"));
    // The copy is a side product: when it cannot be written, the check still reports its result.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || copy.write(document.isNull() ? QByteArray() : document.toJson(QJsonDocument::Indented)) < 0)
        qCWarning(lcUpdate) << "Cannot save the update manifest to" << LogSafe::file(copy.fileName());
    copy.close();

    // updateReady comes before checkFinished(true); a receiver of both must expect this order.
    if (!updateFiles.isEmpty()) {
        qCDebug(lcUpdate) << "Update available";
        pendingDownloads = 0;
        emit updateReady();
    }
    emit checkFinished(!updateFiles.isEmpty());
    reply->deleteLater();
}

void Updater::downloadUpdate()
{
    if (updateFiles.isEmpty()) {
        qCDebug(lcUpdate) << "Nothing to update";
        return;
    }
    for (int i = 0; i < updateFiles.size(); ++i) {
        const QString &key = updateFiles.at(i);
        qCDebug(lcUpdate) << "Checking the downloaded copy of" << LogSafe::file(key);
        // A copy left by an earlier run is reused when its digest matches, so a repeated download
        // fetches only the remainder.
        const QString local = UpdaterPaths::fileMd5(downloadPath(key));
        if (!local.isNull() && local == updateHashes.at(i)) {
            qCDebug(lcUpdate) << "File" << LogSafe::file(key) << "already downloaded";
            continue;
        }
        const QUrl url = fileUrl(key);
        qCDebug(lcUpdate) << "File not downloaded yet; fetching" << LogSafe::link(url);
        QNetworkReply *reply = get(url);
        reply->setProperty(keyProperty, key);
        connect(reply, &QNetworkReply::finished, this, &Updater::fileDownloaded);
        ++pendingDownloads;
    }
    qCDebug(lcUpdate) << "Update files to download:" << pendingDownloads;
    // With every file already in place no reply will arrive to announce completion, so it is
    // announced here.
    if (pendingDownloads == 0)
        emit updateDownloaded();
}

void Updater::fileDownloaded()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        qCDebug(lcUpdate) << "Failed reply from server";
        return;
    }
    qCDebug(lcUpdate) << "Update file received:" << reply->size() << "bytes";

    // Saved by its key, not by the URL's path: the key was checked to stay in the folder.
    const QString target = downloadPath(reply->property(keyProperty).toString());
    QFile file(target);
    // QFile does not create folders, so a key such as "a/b/c.dat" needs "a/b" made first.
    if (target.isEmpty() || !QDir().mkpath(QFileInfo(target).path())) {
        qCDebug(lcUpdate) << "Can not save file to" << LogSafe::file(target) << "update failed";
        reply->deleteLater();
        return;
    }
    if (file.exists()) {
        qCDebug(lcUpdate) << "File" << LogSafe::file(target) << "already exists; removing it";
        if (!file.remove()) {
            qCDebug(lcUpdate) << "Cannot remove file" << LogSafe::file(target) << "- update failed";
            reply->deleteLater();
            return;
        }
    }
    qCDebug(lcUpdate) << "Saving the update file" << LogSafe::file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        qCDebug(lcUpdate) << "Can not save file to" << LogSafe::file(target) << "update failed";
        reply->deleteLater();
        return;
    }

    const QStorageInfo volume(tempDir);
    // The free space must exceed the body: a 1000-byte reply needs at least 1001 bytes free on the
    // volume of the temporary folder.
    if (reply->bytesAvailable() < volume.bytesAvailable()) {
        const QByteArray content = reply->readAll();
        const bool written = file.write(content) == content.size();
        file.close();
        if (!written) {
            // Only a complete write counts down: with two replies pending, the first takes the
            // count to 1 and the second to 0, which emits updateDownloaded. The digest is not
            // compared here; update() does that before it moves anything.
            qCDebug(lcUpdate) << "Can not save file to" << LogSafe::file(target) << "update failed";
        } else if (--pendingDownloads == 0) {
            qCDebug(lcUpdate) << "All update files downloaded; ready to update";
            emit updateDownloaded();
        }
    } else {
        qCDebug(lcUpdate) << "No space available at" << LogSafe::file(volume.rootPath()) << "update failed";
        file.close();
        emit updateError(tr("Update failed. No space available at ") + volume.rootPath());
    }
    reply->deleteLater();
}
