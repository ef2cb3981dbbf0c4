#pragma once

// Numbers read from JSON that came from outside (the server, a peer's file description, a
// stored configuration): each reader says what a value out of range or of the wrong type
// becomes, so that no cast ever sees one.

#include "core/Logging.h"

#include <QDebug>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>

namespace JsonNumbers {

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
        qCWarning(lcProtocol) << "Malformed reply: the number in" << member << "is out of range";
        return false;
    }
    *out = static_cast<T>(number);
    return true;
}

// A number sent as a JSON number or as its decimal text (sticker configurations, file
// sizes). A fraction is cut toward zero; a value outside T's range, text that is not a
// whole number and any other type read as 0.
template<typename T>
T numberOrTextOf(const QJsonValue &value)
{
    static_assert(std::numeric_limits<T>::is_integer, "an integer type");
    bool ok = false;
    if (value.isString() && std::numeric_limits<T>::is_signed) {
        const qlonglong number = value.toString().toLongLong(&ok);
        return ok && number >= qlonglong(std::numeric_limits<T>::min())
                && number <= qlonglong(std::numeric_limits<T>::max())
            ? T(number)
            : 0;
    }
    if (value.isString()) {
        const qulonglong number = value.toString().toULongLong(&ok);
        return ok && number <= qulonglong(std::numeric_limits<T>::max()) ? T(number) : 0;
    }
    // Exclusive bounds, as in integerOf; not finite fails both.
    const double number = value.toDouble();
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double lowest = std::numeric_limits<T>::is_signed ? -limit : 0.0;
    return number >= lowest && number < limit ? static_cast<T>(number) : 0;
}

// A 64-bit id the server sends (message, event): a whole number from 0 up; anything else reads as 0.
inline quint64 serverIdOf(const QJsonValue &value)
{
    const double number = value.toDouble(-1);
    if (!(number >= 0 && number < 18446744073709551616.0) || number != double(quint64(number)))
        return 0;
    return quint64(number);
}

} // namespace JsonNumbers
