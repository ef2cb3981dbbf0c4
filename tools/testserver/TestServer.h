#pragma once

#include "tools/testserver/ConnectionInfo.h"
#include "tools/testserver/FrameLog.h"
#include "tools/testserver/HttpRoute.h"
#include "tools/testserver/RequestContext.h"
#include "tools/testserver/ServerOptions.h"
#include "tools/testserver/StateFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class ServerEngine;
class ServerState;

// The stand-in for the service's server: a TLS 1.2 WebSocket peer on 127.0.0.1 that speaks the
// JSON envelope. Requests go to the handler registered for their "action"; replies carry the
// request's "request_id"; unknown actions get an error reply. Its io context runs on a thread of
// its own, where every handler runs; the methods below may be called from any thread unless
// said otherwise.
class TestServer
{
public:
    // Returns the reply (without "request_id", which the server adds); an empty object sends
    // nothing. Runs on the server thread and must not block.
    using ActionHandler = std::function<QJsonObject(RequestContext &context, const QJsonObject &request)>;

    explicit TestServer(const ServerOptions &options = ServerOptions());
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    // Loads the certificate, binds 127.0.0.1 and starts the server thread. False with a reason
    // when any of it fails. After stop() it starts again on the same port, with its log, state
    // and actions kept.
    bool start(QString *error = nullptr);
    // Ends every connection and the server thread. Also done by the destructor. Not from a handler.
    void stop();
    quint16 port() const;

    // Who may run an action: anyone, or only a connection signed in to an account (others get
    // "invalid_request.irrelevant_request" and the handler does not run).
    enum class Access { Anyone, SignedIn };
    // Replaces the handler of an action (and its access: Anyone unless given). The server
    // registers "echo", which answers {"payload": <the request's "payload">}.
    void registerAction(const QString &action, ActionHandler handler);
    void registerAction(const QString &action, Access access, ActionHandler handler);
    // The handler of an action; empty when none is registered.
    ActionHandler actionHandler(const QString &action) const;
    Access actionAccess(const QString &action) const;
    static QJsonObject errorReply(const QString &type);
    // Plain HTTPS requests on the same port whose target starts with prefix (the longest
    // matching prefix wins); others get 404. Each request is logged as "http".
    void registerHttpRoute(const QByteArray &prefix, HttpRoute route);
    // The same for a route that answers the whole request at once.
    void registerHttpRoute(const QString &prefix, WholeHttpRoute route);

    // Sends an event (or any object) to one connection, or to every connection of a user.
    void push(quint64 connectionId, const QJsonObject &event);
    void pushToUser(quint32 userId, const QJsonObject &event);

    // Transport knobs.
    void sendText(quint64 connectionId, const QByteArray &text);     // raw bytes, e.g. not JSON
    void sendBinary(quint64 connectionId, const QByteArray &data);
    void dropConnection(quint64 connectionId);                      // closes the TCP connection
    void dropAll();
    // Whether permessage-deflate offers are accepted; for connections made later.
    void setDeflateEnabled(bool enabled);
    // While on, a connection reads nothing more once its current read completes (a connection
    // made meanwhile reads nothing at all): pings get no pong and a close gets no answer.
    // Off again: reading resumes.
    void setStopReading(bool stop);
    // While on, new TCP connections are held open without reading TLS from them.
    void setStallTls(bool stall);
    // With a kept state (ServerOptions::stateDir), each save first waits ms, as on a slow
    // disk; the answers and pushes that wait for it wait that much longer.
    void setStateSaveDelay(int ms);
    // With a kept state: what its saves wrote so far.
    StateFile::Writes stateWrites() const;
    // With a kept state: the records the state file holds otherwise than the state now (as
    // "table/key"); empty when every change made so far reached it.
    QStringList laggingStateRecords() const;

    // What the server saw.
    FrameLog &log();
    QList<quint64> connectionIds() const;             // open WebSocket connections, oldest first
    QList<quint64> connectionsOfUser(quint32 userId) const;
    ConnectionInfo connectionInfo(quint64 connectionId) const;  // id 0 when unknown
    int tcpConnectionsAccepted() const;               // since start, refused and stalled included
    int stalledConnections() const;                   // held by setStallTls now

    // Runs fn on the server thread and waits for it; the way to reach the state from outside.
    // With a kept state, what fn changed is saved before anything goes out after it.
    void runInServerThread(const std::function<void()> &fn);
    // Server thread only.
    ServerState &state();

private:
    std::unique_ptr<ServerEngine> m_engine;
};
