/*
 * Holds one Ed25519 key and gives out its public half and signatures made with it. loadKey() puts
 * a key from a file in place, while signingKey() and sign() go through key(), which makes one when
 * none is there. Load a key before using either, or what they gave out earlier belongs to a
 * different key.
 */
#include "tools/testserver/ServiceAccount.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QFile>

#include <cstdio>

namespace {

QString openSslError()
{
    char text[256];
    // Takes the oldest queued error and drops the rest, so a later message does not report a
    // leftover of this failure.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return QString::fromLatin1(text);
}

} // namespace

void ServiceAccount::KeyDeleter::operator()(EVP_PKEY *key) const
{
    EVP_PKEY_free(key);
}

ServiceAccount::ServiceAccount() = default;
ServiceAccount::~ServiceAccount() = default;

bool ServiceAccount::loadKey(const QString &pemPath, QString *error)
{
    QFile file(pemPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the service key %1: %2").arg(pemPath, file.errorString());
        return false;
    }
    const QByteArray pem = file.readAll();
    // The BIO reads pem's own memory without a copy, so pem must outlive it.
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    EVP_PKEY *loaded = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // m_key is not touched yet, so a failed load keeps the key held before.
    if (!loaded || EVP_PKEY_get_id(loaded) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(loaded);
        *error = QStringLiteral("the service key %1 is no Ed25519 private key: %2").arg(pemPath, openSslError());
        return false;
    }
    m_key.reset(loaded);
    return true;
}

EVP_PKEY *ServiceAccount::key()
{
    if (!m_key)
        m_key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    return m_key.get();
}

QString ServiceAccount::signingKey()
{
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (!key() || EVP_PKEY_get_raw_public_key(key(), raw, &length) != 1 || length != sizeof raw)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(raw), int(length)).toHex());
}

QByteArray ServiceAccount::sign(const QByteArray &bytes)
{
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest type is null and the whole message goes in with
    // one EVP_DigestSign call.
    const bool signed_ = key() && context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key()) == 1
        && EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                          reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()))
            == 1;
    EVP_MD_CTX_free(context);
    if (!signed_) {
        std::fprintf(stderr, "zelvo-testserver: cannot sign with the service key: %s\n", qPrintable(openSslError()));
        return QByteArray();
    }
    return signature;
}
