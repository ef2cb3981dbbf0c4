/*
 * Forwards calls to the ServerEngine it owns, turning JSON and Qt bytes into std::string for the
 * senders. Handlers and routes go in through the register methods, and replies and pushes go out
 * through the engine. Reads of saved-state data, and functions passed in from outside, go through
 * the engine's call(), which runs them on the server thread and waits.
 */
#include "tools/testserver/TestServer.h"

#include "tools/testserver/ServerEngine.h"

#include <QJsonDocument>

namespace {

std::string compact(const QJsonObject &object)
{
    // Compact output is UTF-8 without added blanks or line breaks, so one object makes one short
    // text frame.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

// The engine gets a reference to this object while it is still being built, so the constructor
// body can already register actions on it.
TestServer::TestServer(const ServerOptions &options)
    : m_engine(std::make_unique<ServerEngine>(*this, options))
{
    // A request without "payload" gives an undefined value, which QJsonObject does not store; the
    // reply is then empty and nothing is sent.
    registerAction(QStringLiteral("echo"), [](RequestContext &, const QJsonObject &request) {
        return QJsonObject{{QStringLiteral("payload"), request.value(QStringLiteral("payload"))}};
    });
}

TestServer::~TestServer()
{
    // Handlers may use this object until the server thread ends, so the thread is stopped before
    // the engine is destroyed. After an explicit stop() this is a second call.
    stop();
}

bool TestServer::start(QString *error)
{
    return m_engine->start(error);
}

void TestServer::stop()
{
    m_engine->stop();
}

quint16 TestServer::port() const
{
    return m_engine->port();
}

void TestServer::registerAction(const QString &action, ActionHandler handler)
{
    m_engine->registerAction(action, std::move(handler), Access::Anyone);
}

void TestServer::registerAction(const QString &action, Access access, ActionHandler handler)
{
    m_engine->registerAction(action, std::move(handler), access);
}

TestServer::ActionHandler TestServer::actionHandler(const QString &action) const
{
    return m_engine->actionHandler(action);
}

TestServer::Access TestServer::actionAccess(const QString &action) const
{
    return m_engine->actionAccess(action);
}

void TestServer::registerHttpRoute(const QByteArray &prefix, HttpRoute route)
{
    m_engine->registerHttpRoute(prefix, std::move(route));
}

void TestServer::registerHttpRoute(const QString &prefix, WholeHttpRoute route)
{
    // The route is copied into the factory, which builds a new WholeHttpHandler per request. The
    // QByteArray prefix selects the other overload, so this does not call itself.
    registerHttpRoute(prefix.toUtf8(), [route](ServerState &state, const HttpRequestHead &head) {
        return std::make_unique<WholeHttpHandler>(state, head, route);
    });
}

QJsonObject TestServer::errorReply(const QString &type)
{
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("type"), type}};
}

void TestServer::push(quint64 connectionId, const QJsonObject &event)
{
    // The last argument chooses the frame kind: false for text, true for binary.
    m_engine->send(connectionId, compact(event), false);
}

void TestServer::pushToUser(quint32 userId, const QJsonObject &event)
{
    m_engine->sendToUser(userId, compact(event));
}

void TestServer::sendText(quint64 connectionId, const QByteArray &text)
{
    // toStdString() copies by length, so zero bytes inside the data are kept.
    m_engine->send(connectionId, text.toStdString(), false);
}

void TestServer::sendBinary(quint64 connectionId, const QByteArray &data)
{
    m_engine->send(connectionId, data.toStdString(), true);
}

void TestServer::dropConnection(quint64 connectionId)
{
    m_engine->drop(connectionId);
}

void TestServer::dropAll()
{
    m_engine->dropAll();
}

void TestServer::setDeflateEnabled(bool enabled)
{
    m_engine->setDeflateEnabled(enabled);
}

void TestServer::setStopReading(bool stop)
{
    m_engine->setStopReading(stop);
}

void TestServer::setStallTls(bool stall)
{
    m_engine->setStallTls(stall);
}

FrameLog &TestServer::log()
{
    return m_engine->log();
}

QList<quint64> TestServer::connectionIds() const
{
    return m_engine->connectionIds();
}

QList<quint64> TestServer::connectionsOfUser(quint32 userId) const
{
    return m_engine->connectionsOfUser(userId);
}

ConnectionInfo TestServer::connectionInfo(quint64 connectionId) const
{
    return m_engine->connectionInfo(connectionId);
}

int TestServer::tcpConnectionsAccepted() const
{
    return m_engine->tcpConnectionsAccepted();
}

int TestServer::stalledConnections() const
{
    return m_engine->stalledConnections();
}

void TestServer::runInServerThread(const std::function<void()> &fn)
{
    // What fn changes is saved before anything goes out after it, as a request's change is.
    m_engine->call([this, &fn] {
        // Both steps run in one call, so no handler gets in between the change and its
        // announcement. Capturing fn by reference works because call() waits.
        fn();
        m_engine->stateChanged();
    });
}

void TestServer::setStateSaveDelay(int ms)
{
    m_engine->setSaveDelay(ms);
}

StateFile::Writes TestServer::stateWrites() const
{
    return m_engine->call([this] { return m_engine->stateWrites(); });
}

QStringList TestServer::laggingStateRecords() const
{
    return m_engine->call([this] { return m_engine->laggingStateRecords(); });
}

ServerState &TestServer::state()
{
    // No switch of threads happens here; other threads must get here from inside
    // runInServerThread().
    return m_engine->state();
}
