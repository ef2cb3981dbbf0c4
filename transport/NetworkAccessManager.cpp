#include "transport/NetworkAccessManager.h"

#include "core/Crypto.h"

#include <QNetworkReply>
#include <QSslCertificate>

namespace {

// The kinds under which an unknown CA shows up: Qt's own name for it, and the two that
// OpenSSL reports on Linux (a chain ending in an unknown root, or one sent without it).
bool isUntrustedChain(QSslError::SslError kind)
{
    return kind == QSslError::CertificateUntrusted || kind == QSslError::UnableToGetLocalIssuerCertificate
        || kind == QSslError::SelfSignedCertificateInChain;
}

} // namespace

NetworkAccessManager::NetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    connect(this, &QNetworkAccessManager::sslErrors, this, &NetworkAccessManager::onSslErrors, Qt::DirectConnection);
}

NetworkAccessManager::~NetworkAccessManager() = default;

void NetworkAccessManager::onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    QList<QSslError> ignored;
    for (const QSslError &error : errors) {
        if (!isUntrustedChain(error.error()))
            continue;
        const QByteArray pem = error.certificate().toPem();
        if (verifyCert(pem.constData(), pem.size()))
            ignored << error;
    }
    if (!ignored.isEmpty())
        reply->ignoreSslErrors(ignored);
}
