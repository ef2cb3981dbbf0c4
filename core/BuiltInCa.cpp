/*
 * Hands out the CA certificate and server host compiled into the program; a non-empty override,
 * guarded by the mutex, takes the certificate's place.
 */
#include "core/BuiltInCa.h"
#include "core/BuiltInCa_p.h"

#include "BuiltInCaData.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex overrideMutex;
QByteArray overridePem;

} // namespace

namespace BuiltInCa {

QByteArray pem()
{
    {
        QMutexLocker locker(&overrideMutex);
        if (!overridePem.isEmpty())
            return overridePem;
    }
    // The array's own size gives the length, so no terminating zero is needed.
    return QByteArray(reinterpret_cast<const char *>(BuiltInCaData::pem),
                      static_cast<int>(sizeof(BuiltInCaData::pem)));
}

QString serverHost()
{
    return QString::fromLatin1(BuiltInCaData::serverHost);
}

namespace Private {

void setOverride(const QByteArray &pem)
{
    QMutexLocker locker(&overrideMutex);
    overridePem = pem;
}

} // namespace Private
} // namespace BuiltInCa
