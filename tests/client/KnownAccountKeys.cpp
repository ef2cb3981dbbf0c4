#include "tests/client/KnownAccountKeys.h"

#include "client/AccountKeys.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QByteArray known(AccountKeys::Derived what, const QString &login, const QByteArray &password)
{
    static const QJsonArray vectors = TestSupport::keyVectors().value(QStringLiteral("vectors")).toArray();
    for (const QJsonValue &value : vectors) {
        const QJsonObject vector = value.toObject();
        if (vector.value(QStringLiteral("login")).toString() == login
            && vector.value(QStringLiteral("password")).toString().toUtf8() == password)
            return QByteArray::fromHex(
                vector.value(what == AccountKeys::Derived::Passkey ? QStringLiteral("passkey") : QStringLiteral("seed"))
                    .toString()
                    .toLatin1());
    }
    return QByteArray();
}

} // namespace

void KnownAccountKeys::install()
{
    AccountKeys::setKnownKeysForTesting(known);
    AccountKeys::setDeviceKeySourceForTesting(TestSupport::rsaPrivateKey);
}
