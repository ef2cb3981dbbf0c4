#pragma once

#include <QByteArray>
#include <QNetworkRequest>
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
// uploads stream through a CryptoFile and resume from what the server already holds.
// Results go only through the Message concerned (progress, finish, error text).
//
// Created on the GUI thread, then moved to the worker thread; every slot and every
// reply handler runs there.
class FileTransferer : public QObject
{
    Q_OBJECT
public:
    // Any thread: created on first use; null after program exit.
    static FileTransferer *instance();
    static void resetInstanceForTests();
    ~FileTransferer() override;

    // The server's file endpoint: "https://" host ":443", no trailing slash. Any thread.
    static QString baseUrl();
    // Puts "https://" in front of a value that has no http(s) scheme.
    static void setBaseUrl(const QString &url);

    // Worker thread: the current access manager.
    QNetworkAccessManager *getManager() const;

public slots:
    // Worker thread.
    void uploadFile(QString filename, QString ID, QSharedPointer<Message> msg, QByteArray key,
                    QByteArray iv);
    // Abort every registered upload whose message has this unique id / every upload.
    void cancle(qulonglong id);
    void close();

signals:
    // Declared for the chat window's wiring; nothing emits them.
    void progressChanged(float progress, qlonglong msgId, qlonglong userId);
    void fileUploaded(QString fileId, qlonglong msgId);
    void fileDownloaded(QString filename, qlonglong msgId);
    void fileUploadError(qlonglong msgId, QString filename);

private slots:
    void onUploadProgressChanged(qlonglong bytesSent, qlonglong bytesTotal);
    void onFileUploaded();

private:
    // One running reply: an upload's resume query or its POST. The download fields stay
    // empty for uploads.
    struct Transfer
    {
        QSharedPointer<Message> message;
        QString targetPath;
        QString tempPath;
        QByteArray key;
        QByteArray chain;
        qint64 plainSize = 0;
        qint64 startOffset = 0;
        QPointer<CryptoFile> device;
        QPointer<QNetworkReply> reply;
    };
    using TransferMap = std::map<QNetworkReply *, Transfer>;

    explicit FileTransferer(QObject *parent = nullptr);

    QNetworkRequest fileRequest(const QString &id) const;
    void refreshManager();
    void retireManager(NetworkAccessManager *old);
    void onResumeQueryFinished(QNetworkReply *reply, QNetworkRequest request, const QString &filename,
                               const QSharedPointer<Message> &msg, QByteArray &key, const QByteArray &iv);
    void startUpload(QNetworkRequest request, const QString &filename, const QSharedPointer<Message> &msg,
                     QByteArray &key, const QByteArray &iv, const QByteArray &chain, qint64 offset);
    static void abortMatching(TransferMap &transfers, bool all, qulonglong id);

    QString downloadFolder;
    TransferMap uploads;
    TransferMap downloads;
    NetworkAccessManager *manager;
    QString userAgent;
    QString platform;
};
