#include "tools/testserver/AccountRegistry.h"

#include "tools/testserver/ConnectionRegistry.h"

#include <QByteArray>
#include <QRandomGenerator>

AccountRegistry::Account *AccountRegistry::findByLogin(const QString &login)
{
    auto it = m_accounts.find(login);
    return it == m_accounts.end() ? nullptr : &it.value();
}

AccountRegistry::Account *AccountRegistry::findByUserId(quint32 userId)
{
    for (Account &account : m_accounts) {
        if (account.userId == userId)
            return &account;
    }
    return nullptr;
}

AccountRegistry::Account *AccountRegistry::findBySessionKey(const QString &sessionKey, Device **device)
{
    if (sessionKey.isEmpty())
        return nullptr;
    for (Account &account : m_accounts) {
        for (Device &candidate : account.devices) {
            if (candidate.sessionKey.compare(sessionKey, Qt::CaseInsensitive) == 0) {
                *device = &candidate;
                return &account;
            }
        }
    }
    return nullptr;
}

AccountRegistry::Account &AccountRegistry::create(quint32 userId, const QString &login, const QString &passkey)
{
    Account &account = m_accounts[login];
    account.userId = userId;
    account.login = login;
    account.passkey = passkey;
    return account;
}

AccountRegistry::Account *AccountRegistry::ofConnection(ServerState &state, quint64 connectionId)
{
    const quint32 userId = state.part<ConnectionRegistry>().entry(connectionId).userId;
    return userId == 0 ? nullptr : findByUserId(userId);
}

QString AccountRegistry::newKey()
{
    QByteArray bytes(32, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

bool AccountRegistry::isKeyText(const QJsonValue &value)
{
    const QString text = value.toString();
    return text.size() == 64 && QByteArray::fromHex(text.toLatin1()).toHex() == text.toLower().toLatin1();
}
