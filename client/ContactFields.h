#pragma once

// Private to the client: readings of contact and chat objects that several handlers share.

#include "client/Chat.h"

#include <QJsonObject>
#include <QString>

namespace ContactFields {

// The status of a one-to-one chat from its "status" and "removed" (texts compared exactly).
// A group is active, or removed by its members when "removed" is set.
inline Chat::Status statusOf(const QJsonObject &contact)
{
    const QString status = contact.value(QStringLiteral("status")).toString();
    const bool removed = contact.value(QStringLiteral("removed")).toBool();
    if (status == QLatin1String("outgoing_request"))
        return removed ? Chat::Declined : Chat::OutgoingRequest;
    if (status == QLatin1String("incoming_request"))
        return Chat::IncomingRequest;
    if (status == QLatin1String("active") && removed)
        return Chat::RemovedByPeer;
    return Chat::Active;
}

} // namespace ContactFields
