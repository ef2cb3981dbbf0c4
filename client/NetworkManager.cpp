#include "client/NetworkManager.h"

#include "client/CachedKey.h"
#include "client/Chat.h"
#include "core/BuiltInCa.h"
#include "core/Crypto.h"
#include "core/GlobalSettings.h"
#include "core/Singleton.h"
#include "transport/WebSocket.h"

#include <QAbstractSocket>
#include <QNetworkProxy>
#include <QTimer>

#include <openssl/err.h>

namespace {
constexpr int reconnectIntervalMs = 5000;
}

NetworkManager *NetworkManager::instance()
{
    return Singleton<NetworkManager>::instance([] { return new NetworkManager; });
}

void NetworkManager::resetForTesting()
{
    Singleton<NetworkManager>::resetForTesting();
}

NetworkManager::NetworkManager(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    qRegisterMetaType<HistoryRequest>("HistoryRequest");

    init_crypto();
    ERR_clear_error();

    reconnectTimer = new QTimer(this);
    reconnectTimer->setInterval(reconnectIntervalMs);
    reconnectTimer->setSingleShot(true);

    socket = new WebSocket(QString::fromUtf8(BuiltInCa::pem()), this);

    connect(socket, &WebSocket::connected, this, &NetworkManager::onConnected);
    connect(this, &NetworkManager::serverAnswer, this, &NetworkManager::onServerAnswer);
    connect(socket, &WebSocket::error, this, &NetworkManager::onSocketError);
    connect(socket, &WebSocket::textMessageReceived, this, &NetworkManager::replyReceived);
    connect(socket, &WebSocket::messageTooLarge, this, &NetworkManager::onMessageTooLarge);
    connect(socket, &WebSocket::disconnected, this, &NetworkManager::onDisconnected);
    connect(reconnectTimer, &QTimer::timeout, socket, &WebSocket::reconnect);
    connect(this, &NetworkManager::loginComplete, this, &NetworkManager::onloginComplete);

    connectStickerManager();

    GlobalSettings *settings = GlobalSettings::instance();
    // The settings live on the GUI thread, the socket on the worker thread.
    connect(settings, &GlobalSettings::proxySet, socket, &WebSocket::setProxy, Qt::QueuedConnection);
    socket->setProxy(settings->getProxy(), false);

    // contactAdded reaches the main window queued.
    qRegisterMetaType<QSharedPointer<Chat>>("QSharedPointer<Chat>");
}

NetworkManager::~NetworkManager()
{
    releaseAccountKeys();
    clearMessageKeyCache();
    releaseHeldPin();
    wipe(homeKey);
    deinit_crypto();
}
