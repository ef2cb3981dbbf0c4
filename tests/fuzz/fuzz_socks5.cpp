// The SOCKS5 proxy's replies as the tunnel reads them: a proxy on 127.0.0.1 answers the
// greeting with the whole input (method choice, authentication result, connect reply, then
// whatever the TLS handshake gets) and closes. The connection must end in an error or a
// connection, never in a crash.

#include "core/BuiltInCa.h"
#include "tests/fuzz/FuzzApp.h"
#include "transport/WebSocket.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzApplication();
    static QTcpServer proxy;
    if (!proxy.isListening() && !proxy.listen(QHostAddress::LocalHost))
        return 0;

    const QByteArray script(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QTcpSocket *client = nullptr;
    const QMetaObject::Connection accepted = QObject::connect(&proxy, &QTcpServer::newConnection, [&] {
        client = proxy.nextPendingConnection();
        QObject::connect(client, &QTcpSocket::readyRead, client, [client, script] {
            client->readAll();
            if (client->property("answered").toBool())
                return;
            client->setProperty("answered", true);
            client->write(script);
            client->disconnectFromHost();
        });
    });

    bool ended = false;
    {
        WebSocket socket(QString::fromUtf8(BuiltInCa::pem()));
        QNetworkProxy socks(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), proxy.serverPort(),
                            QStringLiteral("user"), QStringLiteral("secret"));
        QObject::connect(&socket, &WebSocket::error, [&ended] { ended = true; });
        QObject::connect(&socket, &WebSocket::connected, [&ended] { ended = true; });
        socket.setProxy(socks);
        socket.open(QStringLiteral("example.test"), QStringLiteral("443"));
        QElapsedTimer timer;
        timer.start();
        while (!ended && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QObject::disconnect(accepted);
    if (client)
        client->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
