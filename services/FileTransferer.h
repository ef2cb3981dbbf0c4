#pragma once

#include "core/SecretBytes.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <map>

class CryptoFile;
class Message;
class NetworkAccessManager;
class QNetworkAccessManager;
class QNetworkReply;

// Moves encrypted attachments between this client and the file server over HTTPS:
// uploads stream through a CryptoFile and resume from what the server already holds;
// downloads decrypt chunk by chunk into a ".tmp" file of the download folder and resume
// from it. Results go only through the Message concerned (progress, finish, error text).
// Also sends the problem report (the compressed debug log).
//
// Created on the GUI thread, then moved to the worker thread; every slot and every
// reply handler runs there.
class FileTransferer : public QObject
{
    Q_OBJECT
public:
    // Any thread: created on first use; null after program exit.
    static FileTransferer *instance();
    // The instance if it was made; never makes one. Any thread.
    static FileTransferer *existing();
    static void resetForTesting();
    ~FileTransferer() override;

    // The server's file endpoint: "https://" host ":443", no trailing slash. Any thread.
    static QString baseUrl();
    // Puts "https://" in front of a value that has no http(s) scheme.
    static void setBaseUrl(const QString &url);

    // Worker thread: the current access manager.
    QNetworkAccessManager *getManager() const;

    // A peer's file name without control and format characters: bidi embeddings, overrides,
    // isolates and marks would make it show as another name ("invoice\u202Efdp.exe" as
    // "invoiceexe.pdf"). Any thread.
    static QString visibleFileName(const QString &name);
    // The name a download is saved under, from the name a peer gave the file: its last path
    // component ("\\" counts as "/") as visibleFileName gives it; "", "." and ".." become
    // "file". A name too long for the file system once a number and ".tmp" are added is
    // shortened at a character boundary, keeping its extension. Any thread.
    static QString safeFileName(const QString &name);

public slots:
    // --- Worker thread ---
    // POSTs the gzip of the debug log to "/logs"; the lines sent leave the store once the
    // server took them. Ends with bugReportFinished.
    void sendBugReport(QString username, QString comment);
    // Nothing to send on this platform.
    void sendCrushDump(QString username);
    void uploadFile(QString filename, QString ID, QSharedPointer<Message> msg, QByteArray key,
                    QByteArray iv);
    // Into the download folder of the settings under a free name; fileName is the peer's.
    void downloadFile(QString fileName, QString id, QSharedPointer<Message> msg, qlonglong size, QByteArray key,
                      QByteArray iv);
    // Abort every registered transfer / the transfers of the message with this unique id.
    void close();
    void cancle(qulonglong id);

signals:
    // Declared for the chat window's wiring; nothing emits them.
    void progressChanged(float progress, qlonglong msgId, qlonglong userId);
    void fileUploaded(QString fileId, qlonglong msgId);
    void fileDownloaded(QString filename, qlonglong msgId);
    void fileUploadError(qlonglong msgId, QString filename);
    // A problem report ended: the server took it, or failure says why not (translated).
    void bugReportFinished(bool sent, QString failure);

private slots:
    void onUploadProgressChanged(qlonglong bytesSent, qlonglong bytesTotal);
    void onFileUploaded();
    void onFileDownloaded();
    void onReadyRead();

private:
    // One running reply: an upload's resume query or its POST, or a download. The download
    // fields stay empty for uploads.
    struct Transfer
    {
        QSharedPointer<Message> message;
        QString targetPath;
        QString tempPath;
        SecretBytes key;
        QByteArray chain;
        qint64 plainSize = 0;
        qint64 startOffset = 0;
        QPointer<CryptoFile> device;
        QPointer<QNetworkReply> reply;
        // Downloads: the file's own IV, for a server that answers a range with the whole file.
        QByteArray iv;
        // Downloads: the answer's status and range were looked at.
        bool answerChecked = false;
        // Downloads: why this side aborted the reply; empty for a cancel.
        QString failure;
        // Aborted because the connection to the server was lost, not at the user's request.
        bool interrupted = false;
    };
    using TransferMap = std::map<QNetworkReply *, Transfer>;

    explicit FileTransferer(QObject *parent = nullptr);

    static QSslConfiguration tlsConfiguration();
    // Why the server did not take a problem report, for the user; empty when it did.
    static QString reportFailureText(QNetworkReply *reply);
    QNetworkRequest fileRequest(const QString &id) const;
    void refreshManager();
    void retireManager(NetworkAccessManager *old);
    void onResumeQueryFinished(QNetworkReply *reply, QNetworkRequest request, const QString &filename,
                               const QSharedPointer<Message> &msg, const SecretBytes &key, const QByteArray &iv);
    void startUpload(QNetworkRequest request, const QString &filename, const QSharedPointer<Message> &msg,
                     const SecretBytes &key, const QByteArray &iv, const QByteArray &chain, qint64 offset);
    // all: the connection was lost, so every transfer is marked interrupted before its abort.
    static void abortMatching(TransferMap &transfers, bool all, qulonglong id);

    // Download: consumes the whole 16-byte blocks the reply holds; a failure text when the
    // download cannot go on.
    QString consumeDownload(QNetworkReply *reply, Transfer &transfer);
    QString checkDownloadAnswer(QNetworkReply *reply, Transfer &transfer);
    void finishDownload(QNetworkReply *reply, Transfer &transfer);

    QString downloadFolder;
    TransferMap uploads;
    TransferMap downloads;
    NetworkAccessManager *manager;
    QString userAgent;
    QString platform;
};
