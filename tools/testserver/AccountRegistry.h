#pragma once

#include "tools/testserver/ServerState.h"

#include <QHash>
#include <QString>

// The accounts the server knows, with their devices, keys and sign-in rules.
// Server thread only (a ServerState part); tests change it through
// TestServer::runInServerThread to script the error paths.
class AccountRegistry : public ServerState::Part
{
public:
    struct Device {
        quint32 id = 0;
        QString guid;                   // hex, as the client sends it
        QString sessionKey;             // 64 hex digits; empty while logged out
        QString publicKey;              // PEM text
        QString publicKeySignature;     // base64
        bool locked = false;
    };

    struct Account {
        quint32 userId = 0;
        QString login;
        QString passkey;                // 64 hex digits
        QString nickname;
        QString homeKey;                // 64 hex digits; empty until the client sends one
        QString signingKey;             // 64 hex digits; empty until the client sends one
        bool signingKeyUpdated = false; // sent as "signing_key_updated" while set
        bool newDevicesAllowed = true;
        QString pin;                    // empty: no PIN asked
        int pinAttemptsLeft = 3;
        bool destructionPinSet = false;
        qint64 blockedUntil = 0;        // seconds since 1970; sign-in refused before it
        qint64 clientMessageId = 0;
        QHash<quint32, Device> devices;
    };

    // Null when unknown.
    Account *findByLogin(const QString &login);
    Account *findByUserId(quint32 userId);
    // The account and device holding the session key; null when none.
    Account *findBySessionKey(const QString &sessionKey, Device **device);
    Account &create(quint32 userId, const QString &login, const QString &passkey);
    const QHash<QString, Account> &accounts() const { return m_accounts; }

    // 64 random hex digits.
    static QString newKey();

private:
    QHash<QString, Account> m_accounts;  // by login
};
