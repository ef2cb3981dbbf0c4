/*
 * Answers a request for an account's passkey or seed from the key vectors file, matched on login
 * and password, through a lookup function registered with AccountKeys; it can also register the
 * shared RSA key as the source of device keys.
 */
#include "tests/client/KnownAccountKeys.h"

#include "client/AccountKeys.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QByteArray known(AccountKeys::Derived what, const QString &login, const QByteArray &password)
{
    // Built by the first call and then reused; a local static is initialised once even when
    // several threads reach it together.
    static const QJsonArray accounts = [] {
        const QJsonObject file = TestSupport::keyVectors();
        QJsonArray all = file.value(QStringLiteral("vectors")).toArray();
        for (const QJsonValue &account : file.value(QStringLiteral("driver_accounts")).toArray())
            all.append(account);
        return all;
    }();
    for (const QJsonValue &value : accounts) {
        const QJsonObject vector = value.toObject();
        if (vector.value(QStringLiteral("login")).toString() == login
            && vector.value(QStringLiteral("password")).toString().toUtf8() == password)
            return QByteArray::fromHex(
                vector.value(what == AccountKeys::Derived::Passkey ? QStringLiteral("passkey") : QStringLiteral("seed"))
                    .toString()
                    .toLatin1());
    }
    // Nothing matched: the empty array stands for an unknown account.
    return QByteArray();
}

} // namespace

void KnownAccountKeys::install(DeviceKeys deviceKeys)
{
    AccountKeys::setKnownKeysForTesting(known);
    if (deviceKeys == DeviceKeys::Shared)
        AccountKeys::setDeviceKeySourceForTesting(TestSupport::rsaPrivateKey);
}
