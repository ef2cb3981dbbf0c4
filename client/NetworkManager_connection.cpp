// Connection control: opening, the automatic reconnection, manual disconnects and
// the shut-down close.

#include "client/NetworkManager.h"

#include "core/Logging.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "store/SQLiteManager.h"
#include "transport/WebSocket.h"

#include <QDebug>
#include <QTimer>
#include <QUrl>

namespace {
// The service's WebSocket endpoint is wss on the standard TLS port.
constexpr int defaultPort = 443;
// Extra time for the transport to report its own close time-out first.
constexpr int closeMarginMs = 1000;
} // namespace

QString NetworkManager::portOf(const QUrl &url)
{
    return QString::number(url.port(defaultPort));
}

void NetworkManager::open(const QUrl &url)
{
    ZELVO_CHECK_THREAD(this);
    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty()) {
        qCWarning(lcProtocol) << "No server host in" << url.toString() << "- not connecting";
        return;
    }
    if (socket)
        socket->open(host, portOf(url));
}

bool NetworkManager::isConnected() const
{
    return socket && socket->isConnected();
}

void NetworkManager::onConnected()
{
    signedIn = false;
    emit connected();
    if (reconnectTimer)
        reconnectTimer->stop();
    emit serverAnswer(tr("Connected to server"), true, false);

    SQLiteManager *store = SQLiteManager::instance();
    const QString sessionPass = store ? store->getSessionPass() : QString();
    if (!sessionPass.isEmpty()) {
        authorize2(sessionPass, heldPin.constData(), int(heldPin.size()));
    } else {
        emit loginComplete(false);
        User::clearMyUser();
    }
}

void NetworkManager::onDisconnected()
{
    qCDebug(lcProtocol) << "Disconnected";
    if (closing) {
        emitClosedOnce();
        return;
    }
    emit disconnected();
    emit serverAnswer(tr("disconnected \n will reconnect in 5 sec"), false, false);
    if (!manualDisconnect && reconnectTimer) {
        reconnectTimer->start();
        emit reconnecting();
    }
    clearSessionData();
    // Their replies can never come now; a late one meets no callback.
    pendingReplies = QHash<quint64, ReplyCallback>();
}

void NetworkManager::onSocketError(const QString &text)
{
    // At shut-down nothing reconnects, so the user is not told it will.
    if (!closing)
        emit serverAnswer(text + QStringLiteral("\n will reconnect in 5 sec"), false, false);
    onDisconnected();
    qCInfo(lcProtocol) << "Socket error:" << text;
}

void NetworkManager::onServerAnswer(const QString &text, bool success)
{
    qCDebug(lcProtocol) << "Answer" << text << (success ? "true" : "false");
}

void NetworkManager::reconnectToServer()
{
    ZELVO_CHECK_THREAD(this);
    qCDebug(lcProtocol) << "Reconnecting";
    manualDisconnect = false;
    if (socket)
        socket->reconnect();
    qCDebug(lcProtocol) << "Reconnect started";
}

void NetworkManager::connectToServer()
{
    ZELVO_CHECK_THREAD(this);
    manualDisconnect = false;
    if (socket && !socket->isConnected())
        socket->reconnect();
}

void NetworkManager::disconnectFromServer()
{
    ZELVO_CHECK_THREAD(this);
    if (reconnectTimer)
        reconnectTimer->stop();
    manualDisconnect = true;
    if (socket)
        socket->disconnectFromServer();
    emit disconnected();
}

void NetworkManager::close()
{
    ZELVO_CHECK_THREAD(this);
    if (closing)
        return;
    closing = true;
    delete reconnectTimer;
    reconnectTimer = nullptr;
    // Asked before the close is posted: the io thread may mark the connection
    // closed before this thread looks again.
    const bool open = socket && socket->isConnected();
    if (socket)
        socket->disconnectFromServer();
    if (SQLiteManager *store = SQLiteManager::instance())
        store->close();

    if (open) {
        // The transport reports the close, or its failure after its bound; should
        // neither come, shut-down still ends.
        closeTimer = new QTimer(this);
        closeTimer->setSingleShot(true);
        closeTimer->setInterval(WebSocket::intervals().closeBound + closeMarginMs);
        connect(closeTimer, &QTimer::timeout, this, [this] {
            qCInfo(lcProtocol) << "The transport did not report the close in time";
            emitClosedOnce();
        });
        closeTimer->start();
        return;
    }
    delete socket;
    socket = nullptr;
    emitClosedOnce();
}

void NetworkManager::emitClosedOnce()
{
    if (closedEmitted)
        return;
    closedEmitted = true;
    if (closeTimer)
        closeTimer->stop();
    emit closed();
}
