/*
 * Speaks the request and push protocol over one WebSocket connection. A single incoming stream
 * carries replies and pushes alike: request() sets aside what is not its reply, and pushed() and
 * drain() take from that same list before or after reading more.
 */
#include "tests/tools/StandInPeer.h"

#include "tests/testsupport/TlsKit.h"

#include <QElapsedTimer>

bool StandInPeer::connectTo(quint16 port, const QString &caPath)
{
    WsTestClient::Options options;
    options.caPath = caPath.isEmpty() ? TlsKit::certPath(TlsKit::Item::Ca) : caPath;
    return ws.connectTo(port, options);
}

QJsonObject StandInPeer::request(QJsonObject request, int timeoutMs)
{
    // Counted up before use, so the first request carries 2.
    const qint64 id = ++nextId;
    request.insert(QStringLiteral("request_id"), id);
    if (!ws.sendJson(request))
        return QJsonObject();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // At least 1 ms, since time may run out between the loop's check and this line.
        const QJsonObject message = ws.readJson(int(std::max<qint64>(1, timeoutMs - timer.elapsed())));
        if (message.isEmpty())
            break;
        if (message.value(QStringLiteral("request_id")).toVariant().toLongLong() == id)
            return message;
        // A late reply to an earlier request also lands here and is dropped by a later pushed().
        kept.append(message);
    }
    return QJsonObject();
}

QJsonObject StandInPeer::pushed(const QString &event, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        while (!kept.isEmpty()) {
            const QJsonObject message = kept.takeFirst();
            if (message.value(QStringLiteral("event")).toString() == event)
                return message;
        }
        if (timer.elapsed() >= timeoutMs)
            return QJsonObject();
        const QJsonObject message = ws.readJson(int(std::max<qint64>(1, timeoutMs - timer.elapsed())));
        if (message.isEmpty())
            return QJsonObject();
        // Not compared here: the next turn takes it from the list.
        kept.append(message);
    }
}

QList<QJsonObject> StandInPeer::drain(int timeoutMs)
{
    for (;;) {
        const QJsonObject message = ws.readJson(timeoutMs);
        if (message.isEmpty())
            break;
        kept.append(message);
    }
    QList<QJsonObject> all;
    all.swap(kept);
    return all;
}

QJsonObject StandInPeer::signUp(const QString &login)
{
    return request({{"action", "sign_up"}, {"login", login}, {"passkey", QString(64, QLatin1Char('a'))}});
}
