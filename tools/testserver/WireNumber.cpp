/*
 * Turns JSON values into unsigned integers by checking range and wholeness before any cast; a
 * failed read leaves the output untouched.
 */
#include "tools/testserver/WireNumber.h"

#include <QString>

namespace {

constexpr double largestExact = 9007199254740992.0;  // 2^53

bool readUpTo(const QJsonValue &value, double max, quint64 *out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The negated test also refuses NaN. Range comes first because casting an out-of-range double
    // is undefined; then 1.5 casts to 1, differs, and fails.
    if (!(number >= 0 && number <= max) || number != double(quint64(number)))
        return false;
    *out = quint64(number);
    return true;
}

} // namespace

bool WireNumber::read(const QJsonValue &value, quint64 *out)
{
    return readUpTo(value, largestExact, out);
}

bool WireNumber::read(const QJsonValue &value, quint32 *out)
{
    quint64 number = 0;
    // The bound makes the narrowing below lossless.
    if (!readUpTo(value, 4294967295.0, &number))
        return false;
    *out = quint32(number);
    return true;
}

bool WireNumber::readOrText(const QJsonValue &value, quint64 *out)
{
    if (!value.isString())
        return read(value, out);
    const QString text = value.toString();
    // toULongLong() would accept a leading blank or plus sign, so " 5" and "+5" are turned away
    // here.
    if (text.isEmpty() || !text.at(0).isDigit())
        return false;
    bool ok = false;
    const quint64 number = text.toULongLong(&ok);
    // Text could carry more than a double holds exactly, so it gets the same limit as a JSON
    // number.
    if (!ok || number > quint64(largestExact))
        return false;
    *out = number;
    return true;
}

quint64 WireNumber::orZero(const QJsonValue &value)
{
    quint64 number = 0;
    return read(value, &number) ? number : 0;
}

quint32 WireNumber::orZero32(const QJsonValue &value)
{
    quint32 number = 0;
    return read(value, &number) ? number : 0;
}
