#pragma once

// Private to the client: request fields and reply readings that several senders share.

#include <QByteArray>
#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>

namespace ProtocolFields {

constexpr int protocolVersion = 10;

inline QString platformName()
{
    return QStringLiteral("macos");
}

// The fields that open every sign-up, sign-in and session resume request.
inline QJsonObject loginRequest(const QString &action)
{
    return QJsonObject{
        {QStringLiteral("action"), action},
        {QStringLiteral("protocol"), protocolVersion},
        {QStringLiteral("platform"), platformName()},
        {QStringLiteral("client_time"), QDateTime::currentMSecsSinceEpoch()},
    };
}

inline bool isError(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("event")).toString() == QLatin1String("error");
}

// An id the server sends: a whole number from 0 to 2^32 - 1; anything else reads as 0.
inline quint32 idOf(const QJsonValue &value)
{
    const double number = value.toDouble(-1);
    if (number < 0 || number > 4294967295.0 || number != double(quint32(number)))
        return 0;
    return quint32(number);
}

// A number of a reply that becomes an integer of type T. A value outside T's range (or
// not finite) cannot be converted without undefined behaviour: it makes the reply malformed,
// which is logged here, and false tells the caller to leave the value unapplied. A fraction
// is cut toward zero; a missing member or one that is not a number reads as 0.
template<typename T>
bool integerOf(const QJsonValue &value, T *out, const char *member)
{
    static_assert(std::numeric_limits<T>::is_integer, "an integer type");
    if (!value.isDouble()) {
        *out = 0;
        return true;
    }
    const double number = value.toDouble();
    // Exclusive bounds: 2^digits is exactly representable, the type's maximum often is not.
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double lowest = std::numeric_limits<T>::is_signed ? -limit : 0.0;
    if (!(number >= lowest && number < limit)) {
        qWarning() << "Malformed reply: the number in" << member << "is out of range";
        return false;
    }
    *out = static_cast<T>(number);
    return true;
}

// A 64-bit id the server sends (message, event): a whole number from 0 up; anything else reads as 0.
inline quint64 serverIdOf(const QJsonValue &value)
{
    const double number = value.toDouble(-1);
    if (!(number >= 0 && number < 18446744073709551616.0) || number != double(quint64(number)))
        return 0;
    return quint64(number);
}

// The PIN as it is sent: pinLength bytes, or up to the first zero byte for -1.
inline QString pinText(const char *pin, int pinLength)
{
    if (pinLength < 0)
        return QString::fromUtf8(pin);
    return QString::fromUtf8(pin, pinLength);
}

inline QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace ProtocolFields
