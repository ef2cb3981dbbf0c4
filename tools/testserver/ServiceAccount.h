#pragma once

#include "tools/testserver/ServerState.h"

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

// The service-notifications account, user id 1, as the real service has it: it exists from
// the start; nobody signs up as it, signs in to it, finds it or writes to it; its messages are
// signed with the service's Ed25519 key. The client trusts user 1 only with the public half of
// that key, which it is built with (ZELVO_SERVICE_SIGNING_KEY, or the development key the build
// makes next to its development CA, whose private half the server loads with loadKey).
// Server thread only (a ServerState part).
class ServiceAccount : public ServerState::Part
{
public:
    static constexpr quint32 userId = 1;
    static QString login() { return QStringLiteral("zelvo"); }
    static QString nickname() { return QStringLiteral("Zelvo"); }

    ServiceAccount();
    ~ServiceAccount() override;

    // Takes the Ed25519 private key of a PEM file; false with a reason when it cannot.
    bool loadKey(const QString &pemPath, QString *error);
    // The public key as 64 lower-case hex digits, as "signing_key" carries it. Without a
    // loaded key the server makes one of its own on first use.
    QString signingKey();
    // A detached Ed25519 signature (64 bytes) over bytes.
    QByteArray sign(const QByteArray &bytes);

private:
    EVP_PKEY *key();

    struct KeyDeleter {
        void operator()(EVP_PKEY *key) const;
    };
    std::unique_ptr<EVP_PKEY, KeyDeleter> m_key;
};
