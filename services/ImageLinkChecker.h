#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class NetworkAccessManager;
class QNetworkReply;
class QUrl;

// Answers a chat window's two questions about a link in a message: does it point to an
// image (a HEAD request, judged by the Content-Type), and what are the image's bytes (a GET
// request). Only http and https links with a host are fetched; any other link is "not an
// image" at once. Each request is identified by the message id and the link's number.
//
// Checkers live on the worker thread and send through one shared access manager, which the
// start-up sets before the worker thread runs; the chat window invokes the slots queued.
class ImageLinkChecker : public QObject
{
    Q_OBJECT
public:
    // A downloaded link image larger than this is dropped.
    static constexpr qint64 maxImageBytes = 20 * 1024 * 1024;

    explicit ImageLinkChecker(QObject *parent = nullptr);
    ~ImageLinkChecker() override;

    // The access manager every checker uses; not owned. A manager destroyed later is
    // noticed: checks then answer as failed requests.
    static void setAccessManager(NetworkAccessManager *manager);

public slots:
    // Worker thread.
    void checkLinkImage(QString url, qint64 id, int n);
    void downloadImage(QString url, qint64 id, int n);

signals:
    void checked(bool isImage, qint64 id, qint64 n, QString url);
    void imgDownloadFinished(qint64 id, int n, QString url, QByteArray data);

private slots:
    void onFinished();
    void onDownloadFinished();

private:
    // The request for a fetchable link, else null.
    QNetworkReply *send(const QUrl &url, bool headOnly, qint64 id, int n);
    static bool isFetchable(const QUrl &url);

    qint64 lastRequestTime = 0;
};
