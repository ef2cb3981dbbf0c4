#pragma once

// Private to the client: request fields and reply readings that several senders share.

#include "core/JsonNumbers.h"
#include "core/Message.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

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

// An error reply whose type names code: the server's types are dotted paths, and a code
// may stand for any part of one.
inline bool hasErrorCode(const QJsonObject &reply, const char *code)
{
    return isError(reply) && reply.value(QStringLiteral("type")).toString().contains(QLatin1String(code));
}

// The wire's numbers are read as in the rest of the program.
using JsonNumbers::idOf;
using JsonNumbers::integerOf;
using JsonNumbers::numberOrTextOf;
using JsonNumbers::serverIdOf;

// The PIN as it is sent: pinLength bytes, or up to the first zero byte for -1.
inline QString pinText(const char *pin, int pinLength)
{
    if (pinLength < 0)
        return QString::fromUtf8(pin);
    return QString::fromUtf8(pin, pinLength);
}

// The status of a message as a history page or a found copy gives it: Sent when it names
// none, 0 for one not known.
inline Message::Status messageStatusOf(const QJsonObject &message)
{
    if (!message.contains(QStringLiteral("status")))
        return Message::Sent;
    const QString status = message.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("sent"))
        return Message::Sent;
    if (status == QLatin1String("delivered"))
        return Message::Delivered;
    if (status == QLatin1String("read"))
        return Message::Read;
    return Message::Status(0);
}

inline QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace ProtocolFields
