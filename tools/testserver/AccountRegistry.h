#pragma once

#include "tools/testserver/ServerState.h"

#include <QHash>
#include <QJsonValue>
#include <QString>

// The accounts the server knows, with their devices, keys and sign-in rules. The service
// account (ServiceAccount, user 1) is among them from the start.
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
        qint64 timeCreated = 0;         // seconds since 1970
        qint64 timeLastAuthorized = 0;  // seconds since 1970; 0 until a log-in
        qint64 clientMessageId = 0;     // the highest "client_message_id" the device sent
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
        QString destructionPin;         // entering it at a log-in destroys the home key
        qint64 blockedUntil = 0;        // seconds since 1970; sign-in refused before it
        bool service = false;           // the built-in service account: no sign-in, not found
        QHash<quint32, Device> devices;
    };

    AccountRegistry();

    // Every account but the built-in service account, by login.
    bool record(const QString &key, QByteArray *value) const override;
    QStringList keys() const override;
    void restore(const ServerState::Records &records) override;

    // The highest "client_message_id" the device sent; while numbered per account
    // (MessageRegistry), the highest any of the account's devices sent.
    static qint64 clientMessageId(const Account &account, const Device &device, bool perAccount);

    // Null when unknown. The service account has a login too, so nobody signs up with it.
    // Each account handed out here, or made, is touched: it may change.
    Account *findByLogin(const QString &login);
    Account *findByUserId(quint32 userId);
    const Account *findByUserId(quint32 userId) const;
    // The account and device holding the session key; null when none.
    Account *findBySessionKey(const QString &sessionKey, Device **device);
    Account &create(quint32 userId, const QString &login, const QString &passkey);
    const QHash<QString, Account> &accounts() const { return m_accounts; }
    // The account a connection is bound to; null when none.
    Account *ofConnection(ServerState &state, quint64 connectionId);

    // 64 random hex digits.
    static QString newKey();
    // A string of 64 hex digits, the form of every key and passkey.
    static bool isKeyText(const QJsonValue &value);

private:
    Account *touched(Account *account);

    QHash<QString, Account> m_accounts;  // by login
};
