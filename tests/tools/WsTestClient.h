#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

// A small blocking TLS WebSocket client for driving the stand-in server from tests. It makes
// its connections the way the product's client does: TLS 1.2, peer and RFC 2818 host-name
// checks against one CA, no SNI unless asked, upgrade to "/", permessage-deflate offered.
// Every wait runs its own io context for at most the given time. Test thread only.
class WsTestClient
{
public:
    struct Options {
        QString caPath;                 // the only CA trusted
        bool offerDeflate = true;
        QString serverName;             // SNI to send; empty: none
        int timeoutMs = 5000;
    };

    WsTestClient();
    ~WsTestClient();

    // TCP, TLS and the upgrade; false with lastError() set when a step fails or times out.
    bool connectTo(quint16 port, const Options &options);
    // TCP and the TLS handshake only, for servers that stall; false on failure or time-out.
    bool connectTls(quint16 port, const Options &options, int timeoutMs);
    QString lastError() const;
    // The server's Sec-WebSocket-Extensions answer to the upgrade.
    QString acceptedExtensions() const;

    bool sendText(const QByteArray &text);
    bool sendJson(const QJsonObject &object);
    // The next received message; false when none came in time or the connection failed.
    bool read(QByteArray *message, bool *binary = nullptr, int timeoutMs = 5000);
    QJsonObject readJson(int timeoutMs = 5000);
    // Sends a ping; true when a pong came back in time.
    bool ping(int timeoutMs);
    // Starts a close with code 1000; true when the server answered the handshake in time.
    bool close(int timeoutMs);
    // True once the connection failed or was closed (reading saw an error).
    bool failed() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
