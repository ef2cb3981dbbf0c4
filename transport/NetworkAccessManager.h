#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QSslError>

class QNetworkReply;

// HTTPS client for the service's own endpoints. A certificate the TLS layer calls
// untrusted is accepted when it checks out against the built-in CA; every other TLS
// error fails the request, and the system's CAs stay trusted for other sites.
// Lives on, and handles its errors on, the thread of its creator.
class NetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit NetworkAccessManager(QObject *parent = nullptr);
    ~NetworkAccessManager() override;

private:
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
};
