#include "transport/NetworkAccessManager.h"

#include "core/Crypto.h"

#include <QNetworkReply>
#include <QSslCertificate>

namespace {

// The kinds under which an unknown CA shows up: Qt's own name for it, and what OpenSSL
// reports on Linux: a chain ending in an unknown root, or a certificate sent without its
// CA (that one comes twice, as a missing issuer and as an unverifiable first certificate).
bool isUntrustedChain(QSslError::SslError kind)
{
    return kind == QSslError::CertificateUntrusted || kind == QSslError::SelfSignedCertificateInChain
        || kind == QSslError::UnableToGetLocalIssuerCertificate || kind == QSslError::UnableToVerifyFirstCertificate;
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
