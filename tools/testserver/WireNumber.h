#pragma once

#include <QJsonValue>

// The one way the stand-in reads a number from a request: a whole JSON number within range,
// never a cast of whatever toDouble() gives (a fraction, a negative or a string would
// otherwise turn into some other id).
class WireNumber
{
public:
    // Ids and counts: a whole JSON number from 0 to 2^53 (what a double holds exactly).
    static bool read(const QJsonValue &value, quint64 *out);
    // The same up to 2^32 - 1 (user, device, chat and sticker ids, seconds).
    static bool read(const QJsonValue &value, quint32 *out);
    // The same as read(quint64), or its decimal text (the history requests take either).
    static bool readOrText(const QJsonValue &value, quint64 *out);
    // For members whose absence or a wrong value means "none": the number, or 0.
    static quint64 orZero(const QJsonValue &value);
    static quint32 orZero32(const QJsonValue &value);
};
