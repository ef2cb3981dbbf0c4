/*
 * Installs the downloaded files, starts the new program and reports the installation to the
 * server. update() verifies all digests, moves the old files to the backup folder and the new ones
 * into place, and has undoInstall() reverse both moves when one fails. It relies on updateFiles
 * and updateHashes from the last check and on the files in the download folder. The report keeps
 * its state in settings.ini, where onInstallSubmited() records whether submitInstalled() has to
 * send it again.
 */
#include "services/Updater.h"

#include "core/LogSafe.h"
#include "core/Logging.h"
#include "services/UpdaterPaths.h"
#include "transport/NetworkAccessManager.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSettings>

namespace {

// True in settings.ini when the last report was not answered with status 200.
const QString installErrorKey = QStringLiteral("InsErr");

// Creates the folder a file goes to; a failure shows in the rename that follows.
void makeFolderOf(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
}

bool exists(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows a link and is false when its target is gone, yet the link still occupies
    // the name and has to be moved away.
    return info.exists() || info.isSymLink();
}

} // namespace

QString Updater::backupFolder() const
{
    return programFolder + QStringLiteral("/.old");
}

QString Updater::settingsPath() const
{
    return programFolder + QStringLiteral("/settings.ini");
}

void Updater::update()
{
    // All digests are checked before the first move, so a bad download leaves the program folder
    // untouched.
    for (int i = 0; i < updateFiles.size(); ++i) {
        const QString local = UpdaterPaths::fileMd5(downloadPath(updateFiles.at(i)));
        if (local.isNull() || local != updateHashes.at(i)) {
            qCDebug(lcUpdate) << "A downloaded update file does not match its hash; update aborted";
            return;
        }
    }

    QDir backup(backupFolder());
    // QFile::rename() does not overwrite, so a file left in the backup folder would block the move
    // of its successor.
    if (backup.exists()) {
        qCDebug(lcUpdate) << "A backup folder of an earlier update is there; removing it";
        if (!backup.removeRecursively()) {
            qCDebug(lcUpdate) << "Cannot remove the backup folder of an earlier update; update aborted";
            return;
        }
        qCDebug(lcUpdate) << "Backup folder of an earlier update removed";
    }

    // Every rename is checked: a half-installed program must not be started.
    QStringList backedUp;
    QStringList installed;
    QString failed;
    // All old files leave before the first new one arrives, because a rename needs its target name
    // free. The keys moved are noted so that undoInstall() reverses exactly those.
    for (const QString &key : qAsConst(updateFiles)) {
        const QString from = UpdaterPaths::pathUnder(programFolder, key);
        const QString to = UpdaterPaths::pathUnder(backupFolder(), key);
        makeFolderOf(to);
        if (!exists(from))
            continue;  // new in this version
        qCDebug(lcUpdate) << "Move:" << LogSafe::file(from) << "to:" << LogSafe::file(to);
        if (!QFile::rename(from, to)) {
            failed = key;
            break;
        }
        backedUp << key;
    }
    // Skipped when the backup pass failed. For files a, b and c with c new, a failure at b leaves
    // installed = {a} and backedUp = {a, b}: a returns to the download folder, then the old a and
    // b come back.
    for (int i = 0; failed.isEmpty() && i < updateFiles.size(); ++i) {
        const QString &key = updateFiles.at(i);
        const QString from = downloadPath(key);
        const QString to = UpdaterPaths::pathUnder(programFolder, key);
        makeFolderOf(to);
        qCDebug(lcUpdate) << "Move:" << LogSafe::file(from) << "to:" << LogSafe::file(to);
        // The temporary folder may be on another volume; QFile::rename() then copies the file and
        // removes the source.
        if (!QFile::rename(from, to))
            failed = key;
        else
            installed << key;
    }
    if (!failed.isEmpty()) {
        qCWarning(lcUpdate) << "Cannot move" << LogSafe::file(failed)
                            << "into place, update failed; restoring the program folder";
        undoInstall(installed, backedUp);
        emit updateError(tr("Update failed. Cannot install ") + failed);
        return;
    }

    // Sent before the restart is tried, so an updateError can still follow it.
    emit updated();
    // Without a new program running, ending this one would leave the user with none.
    if (!restart()) {
        emit updateError(tr("Cannot start the updated program ") + restartProgram);
        return;
    }
    // Called on updaterThread itself: the event loop ends only after this slot returns, so
    // needTerminate still goes out.
    updaterThread.quit();
    emit needTerminate();
}

void Updater::undoInstall(const QStringList &installed, const QStringList &backedUp)
{
    // The downloads go back first, so that the files they replaced find their places free.
    for (const QString &key : installed) {
        const QString path = UpdaterPaths::pathUnder(programFolder, key);
        // If the download cannot be moved back it is deleted, since the old file can return only
        // to a free name. A failure is logged and the loop goes on, to restore as much as
        // possible.
        if (!QFile::rename(path, downloadPath(key)) && !QFile::remove(path))
            qCWarning(lcUpdate) << "Cannot take back" << LogSafe::file(path);
    }
    for (const QString &key : backedUp) {
        const QString path = UpdaterPaths::pathUnder(programFolder, key);
        if (!QFile::rename(UpdaterPaths::pathUnder(backupFolder(), key), path))
            qCWarning(lcUpdate) << "Cannot restore" << LogSafe::file(path) << "from the backup folder";
    }
}

bool Updater::restart()
{
    // "-f": the restarted program may remove the backup folder.
    const QStringList args = QStringList{QStringLiteral("-f")} + commandArgs;
    qCDebug(lcUpdate) << "Starting the new version, which removes the backup folder";
    qCDebug(lcUpdate) << "Running" << LogSafe::file(restartProgram) << args;
    // A detached process outlives this one, which is about to be told to terminate.
    if (QProcess::startDetached(restartProgram, args))
        return true;
    qCWarning(lcUpdate) << "Cannot start" << LogSafe::file(restartProgram);
    return false;
}

void Updater::submitInstalled()
{
    QSettings settings(settingsPath(), QSettings::IniFormat);
    // The report is sent when settings.ini does not exist yet or holds a true error flag. A file
    // without the flag counts as reported.
    if (QFileInfo::exists(settingsPath()) && !settings.value(installErrorKey, false).toBool())
        return;

    QUrl url(serverUrl + QStringLiteral("/installed"), QUrl::TolerantMode);
    // The platform is the one the service knows this client by.
    url.setQuery(QStringLiteral("platform=macos&guid=")
                     + QString::fromLatin1(QUrl::toPercentEncoding(params.value(QStringLiteral("guid")))),
                 QUrl::TolerantMode);
    qCDebug(lcUpdate) << "Report installation:" << LogSafe::link(url);

    QNetworkRequest request(url);
    request.setSslConfiguration(sslConf());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = accessManager->post(request, QByteArray());
    connect(reply, &QNetworkReply::finished, this, &Updater::onInstallSubmited);
}

void Updater::onInstallSubmited()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCDebug(lcUpdate) << "Installation reported, HTTP status" << status;
    QSettings settings(settingsPath(), QSettings::IniFormat);
    // Without an HTTP answer the status is 0, which also sets the flag and makes the next
    // submitInstalled() try again.
    settings.setValue(installErrorKey, status != 200);
    // Writes at once, so that status() below reflects the result of this write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qCWarning(lcUpdate) << "Cannot write" << LogSafe::file(settingsPath());
    reply->deleteLater();
}

bool Updater::clear()
{
    // removeRecursively() returns true for a folder that does not exist, so a repeated call
    // succeeds. Both removals run even if the first fails.
    const bool tempRemoved = QDir(tempDir).removeRecursively();
    qCDebug(lcUpdate) << "Temporary update files removed:" << tempRemoved;
    const bool backupRemoved = QDir(backupFolder()).removeRecursively();
    qCDebug(lcUpdate) << "Backup folder of the last update removed:" << backupRemoved;
    return tempRemoved && backupRemoved;
}
