// The problem report: the debug log, gzip-compressed, POSTed to the server's "/logs".

#include "services/FileTransferer.h"

#include "core/LogSafe.h"
#include "core/Logging.h"
#include "core/PrivateFiles.h"
#include "store/SQLiteManager.h"
#include "transport/NetworkAccessManager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QUrl>

#include <zlib.h>

#include <limits>

namespace {

// Writes the text into a gzip file (compression level 5); false when the file cannot be
// made or written.
bool writeLogGzip(const QString &path, const QByteArray &log)
{
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "wb5");
    if (!gz) {
        qCWarning(lcFiles) << "Problem report: cannot create" << LogSafe::file(path);
        return false;
    }
    bool written = true;
    for (qint64 at = 0; written && at < log.size();) {
        const unsigned piece = unsigned(qMin<qint64>(log.size() - at, std::numeric_limits<int>::max()));
        written = gzwrite(gz, log.constData() + at, piece) == int(piece);
        at += piece;
    }
    const bool closed = gzclose(gz) == Z_OK;
    if (!written || !closed)
        qCWarning(lcFiles) << "Problem report: cannot write" << LogSafe::file(path);
    return written && closed;
}

} // namespace

QString FileTransferer::reportFailureText(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && (status < 200 || status > 299)) {
        return tr("Error uploading: %1 (%0)")
            .arg(status)
            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    }
    switch (reply->error()) {
    case QNetworkReply::NoError:
        return QString();
    case QNetworkReply::ConnectionRefusedError:
        return tr("Connection refused");
    case QNetworkReply::HostNotFoundError:
        return tr("Host not found");
    default:
        return tr("The server could not be reached");
    }
}

void FileTransferer::sendBugReport(QString username, QString comment)
{
    // The login is in the URL: neither the URL nor Qt's error strings (which quote it) are logged.
    const QString path = QStringLiteral("/logs?login=%0&platform=%1&comment=%2")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(username)), platform,
                                  QString::fromLatin1(QUrl::toPercentEncoding(comment)));
    QNetworkRequest request(QUrl(baseUrl() + path, QUrl::StrictMode));
    request.setSslConfiguration(tlsConfiguration());

    const QString notPrepared = tr("The log could not be prepared for sending");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    PrivateFiles::makeFolder(folder);
    const QString staging = folder + QStringLiteral("/log.tmp.gz");
    // A file left by an earlier run must not go out in place of this log.
    if (QFile::exists(staging) && !QFile::remove(staging)) {
        qCWarning(lcFiles) << "Problem report: cannot remove the old" << LogSafe::file(staging);
        emit bugReportFinished(false, notPrepared);
        return;
    }
    // The lines stay in the store until the server has them: a failed report loses nothing.
    SQLiteManager *store = SQLiteManager::instance();
    SQLiteManager::DebugLogPart log = store ? store->readDebugLog() : SQLiteManager::DebugLogPart();
    // The log is made owner-only before a line of it is written.
    const bool staged = PrivateFiles::makeFile(staging) && writeLogGzip(staging, log.text);
    // Only which lines they were is kept for the end of the upload, not their text.
    log.text.clear();
    if (!staged) {
        QFile::remove(staging);
        emit bugReportFinished(false, notPrepared);
        return;
    }

    auto *file = new QFile(staging);
    if (!file->open(QIODevice::ReadOnly)) {
        qCWarning(lcFiles) << "Problem report: cannot read" << LogSafe::file(staging);
        delete file;
        QFile::remove(staging);
        emit bugReportFinished(false, notPrepared);
        return;
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/gzip"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
    QNetworkReply *reply = manager->post(request, file);
    connect(reply, &QNetworkReply::errorOccurred, this, [reply](QNetworkReply::NetworkError error) {
        qCWarning(lcFiles) << "Problem report failed:" << error
                   << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, file, staging, log] {
        file->close();
        QFile::remove(staging);
        file->deleteLater();
        reply->deleteLater();
        const QString failure = reportFailureText(reply);
        if (failure.isEmpty()) {
            if (SQLiteManager *store = SQLiteManager::existingInstance())
                store->removeDebugLog(log);
        }
        emit bugReportFinished(failure.isEmpty(), failure);
    });
}

void FileTransferer::sendCrushDump(QString username)
{
    Q_UNUSED(username)
}
