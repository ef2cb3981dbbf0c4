#pragma once

#include "tests/tools/WsTestClient.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// One connection to the stand-in server that speaks the protocol as a client does: requests
// numbered by "request_id", their replies matched to them, and pushed events kept in order
// until the test asks for them. Test thread only.
class StandInPeer
{
public:
    // Trusting the test kit's CA, or the one of caPath.
    bool connectTo(quint16 port, const QString &caPath = QString());
    // Sends the request and returns its reply; pushes that come first are kept. Empty when
    // none came in time.
    QJsonObject request(QJsonObject request, int timeoutMs = 5000);
    // The first kept or arriving push of the event (consumed with the pushes before it); empty
    // when none came in time.
    QJsonObject pushed(const QString &event, int timeoutMs = 3000);
    // Whether a push of the event comes within timeoutMs (consumed like pushed()).
    bool receives(const QString &event, int timeoutMs = 500) { return !pushed(event, timeoutMs).isEmpty(); }
    // The pushes kept or arriving within timeoutMs, in order; all consumed.
    QList<QJsonObject> drain(int timeoutMs = 300);

    // "sign_up" with a passkey of its own; the reply.
    QJsonObject signUp(const QString &login);

private:
    WsTestClient ws;
    qint64 nextId = 1;
    QList<QJsonObject> kept;
};
