/*
 * Keeps accounts in a hash by login and turns them into ServerState's JSON records and back:
 * keys() names the logins to keep, record() writes one, restore() rebuilds them all. Look-ups by
 * login go straight to the hash, those by user id or session key scan it. A non-const look-up that
 * finds an account calls touch() with its login, as does create(), because callers change the
 * account through what they get. Do not hold such a pointer or reference across a later create(),
 * which may move the entries.
 */
#include "tools/testserver/AccountRegistry.h"

#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/ServiceAccount.h"

#include <QByteArray>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>

// Goes through create() like any account, but with no passkey; the service flag then keeps it out
// of keys() and record(), so it is made here each time and not restored.
AccountRegistry::AccountRegistry()
{
    Account &service = create(ServiceAccount::userId, ServiceAccount::login(), QString());
    service.nickname = ServiceAccount::nickname();
    service.service = true;
}

bool AccountRegistry::record(const QString &key, QByteArray *value) const
{
    const auto found = m_accounts.constFind(key);
    if (found == m_accounts.constEnd() || found->service)
        return false;
    const Account &account = *found;
    // The device id is not a member of the entry but its key, as decimal text, and the login is
    // the key of the whole record; restore() reads both back from there.
    QJsonObject devices;
    for (const Device &device : account.devices) {
        devices.insert(QString::number(device.id),
                       QJsonObject{{"guid", device.guid},
                                   {"session_key", device.sessionKey},
                                   {"public_key", device.publicKey},
                                   {"public_key_signature", device.publicKeySignature},
                                   {"locked", device.locked},
                                   {"time_created", device.timeCreated},
                                   {"time_last_authorized", device.timeLastAuthorized},
                                   {"client_message_id", device.clientMessageId}});
    }
    *value = ServerState::record(QJsonObject{{"user_id", qint64(account.userId)},
                                             {"passkey", account.passkey},
                                             {"nickname", account.nickname},
                                             {"home_key", account.homeKey},
                                             {"signing_key", account.signingKey},
                                             {"signing_key_updated", account.signingKeyUpdated},
                                             {"new_devices_allowed", account.newDevicesAllowed},
                                             {"pin", account.pin},
                                             {"pin_attempts_left", account.pinAttemptsLeft},
                                             {"destruction_pin_set", account.destructionPinSet},
                                             {"destruction_pin", account.destructionPin},
                                             {"blocked_until", account.blockedUntil},
                                             {"devices", devices}});
    return true;
}

QStringList AccountRegistry::keys() const
{
    QStringList keys;
    for (const Account &account : m_accounts) {
        if (!account.service)
            keys << account.login;
    }
    return keys;
}

void AccountRegistry::restore(const ServerState::Records &records)
{
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        const QJsonObject o = ServerState::recordObject(it.value());
        Account &account = create(quint32(o.value("user_id").toDouble()), it.key(), o.value("passkey").toString());
        account.nickname = o.value("nickname").toString();
        account.homeKey = o.value("home_key").toString();
        account.signingKey = o.value("signing_key").toString();
        account.signingKeyUpdated = o.value("signing_key_updated").toBool();
        // A missing member takes the default given here, true and, below, 3 attempts, the same as
        // in a new Account; the others fall back to false, zero or empty.
        account.newDevicesAllowed = o.value("new_devices_allowed").toBool(true);
        account.pin = o.value("pin").toString();
        account.pinAttemptsLeft = o.value("pin_attempts_left").toInt(3);
        account.destructionPinSet = o.value("destruction_pin_set").toBool();
        account.destructionPin = o.value("destruction_pin").toString();
        account.blockedUntil = qint64(o.value("blocked_until").toDouble());
        const QJsonObject devices = o.value("devices").toObject();
        for (auto d = devices.constBegin(); d != devices.constEnd(); ++d) {
            const QJsonObject entry = d.value().toObject();
            // operator[] makes the device: the text key "12" becomes 12, both as hash key and as
            // the device's id.
            Device &device = account.devices[d.key().toUInt()];
            device.id = d.key().toUInt();
            device.guid = entry.value("guid").toString();
            device.sessionKey = entry.value("session_key").toString();
            device.publicKey = entry.value("public_key").toString();
            device.publicKeySignature = entry.value("public_key_signature").toString();
            device.locked = entry.value("locked").toBool();
            device.timeCreated = qint64(entry.value("time_created").toDouble());
            device.timeLastAuthorized = qint64(entry.value("time_last_authorized").toDouble());
            // A state kept before the numbering counted per device held the account's highest.
            device.clientMessageId = qint64(entry.value("client_message_id").toDouble(o.value("client_message_id").toDouble()));
        }
    }
}

qint64 AccountRegistry::clientMessageId(const Account &account, const Device &device, bool perAccount)
{
    if (!perAccount)
        return device.clientMessageId;
    // With devices at 5 and 9 the result is 9 for either of them; without devices it is 0.
    qint64 highest = 0;
    for (const Device &each : account.devices)
        highest = std::max(highest, each.clientMessageId);
    return highest;
}

// Null passes through, so the finders can wrap their result without a check.
AccountRegistry::Account *AccountRegistry::touched(Account *account)
{
    if (account)
        touch(account->login);
    return account;
}

AccountRegistry::Account *AccountRegistry::findByLogin(const QString &login)
{
    auto it = m_accounts.find(login);
    return touched(it == m_accounts.end() ? nullptr : &it.value());
}

namespace {

// The account of the user in accounts, const or not; null when none.
template <class Accounts>
auto ofUser(Accounts &accounts, quint32 userId) -> decltype(&*accounts.begin())
{
    // The hash is keyed by login, hence the scan. auto & follows the constness of accounts, so one
    // body serves both overloads.
    for (auto &account : accounts) {
        if (account.userId == userId)
            return &account;
    }
    return nullptr;
}

} // namespace

AccountRegistry::Account *AccountRegistry::findByUserId(quint32 userId)
{
    return touched(ofUser(m_accounts, userId));
}

// For reading only, so it does not touch the account, unlike the overload above.
const AccountRegistry::Account *AccountRegistry::findByUserId(quint32 userId) const
{
    return ofUser(m_accounts, userId);
}

AccountRegistry::Account *AccountRegistry::findBySessionKey(const QString &sessionKey, Device **device)
{
    // Logged-out devices hold an empty key, so an empty one would match the first of them.
    if (sessionKey.isEmpty())
        return nullptr;
    for (Account &account : m_accounts) {
        for (Device &candidate : account.devices) {
            if (candidate.sessionKey.compare(sessionKey, Qt::CaseInsensitive) == 0) {
                *device = &candidate;
                return touched(&account);
            }
        }
    }
    return nullptr;
}

// For a login already in the hash the entry is reused: user id and passkey are replaced, while
// devices, keys and PIN stay.
AccountRegistry::Account &AccountRegistry::create(quint32 userId, const QString &login, const QString &passkey)
{
    touch(login);
    Account &account = m_accounts[login];
    account.userId = userId;
    account.login = login;
    account.passkey = passkey;
    return account;
}

// A connection never bound has user id 0, which ends here without a scan.
AccountRegistry::Account *AccountRegistry::ofConnection(ServerState &state, quint64 connectionId)
{
    const quint32 userId = state.part<ConnectionRegistry>().entry(connectionId).userId;
    return userId == 0 ? nullptr : findByUserId(userId);
}

QString AccountRegistry::newKey()
{
    QByteArray bytes(32, '\0');
    // fillRange counts in 32-bit words: 32 bytes are 8 words, and give 64 hex digits.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

bool AccountRegistry::isKeyText(const QJsonValue &value)
{
    const QString text = value.toString();
    // fromHex skips characters that are not hex digits, so a wrong one shortens the round trip: 62
    // digits and "zz" come back as 62 digits and differ. Upper case passes, and a value that is
    // not a string reads as empty and fails on the size.
    return text.size() == 64 && QByteArray::fromHex(text.toLatin1()).toHex() == text.toLower().toLatin1();
}
