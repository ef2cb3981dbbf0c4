#include "tools/testserver/ServerEngine.h"

#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/RequestContext.h"
#include "tools/testserver/ServerConnection.h"
#include "tools/testserver/ServiceAccount.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iterator>
#include <limits>

#include <fcntl.h>

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

QString tlsErrorText(const boost::system::error_code &ec)
{
    if (ec.category() == net::error::get_ssl_category()) {
        char text[256];
        ERR_error_string_n(static_cast<unsigned long>(ec.value()), text, sizeof text);
        return QString::fromLatin1(text);
    }
    return QString::fromStdString(ec.message());
}

// Runs the context's handlers until it is stopped or runs out of work; a handler that throws
// is reported and the rest go on.
void runUntilStopped(net::io_context &ioc)
{
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "zelvo-testserver: unexpected error: %s\n", e.what());
        }
    }
}

// Non-JSON text is kept in the log only up to this length.
constexpr int maxLoggedText = 4096;

// A process started from the server's own (a client in a test) must not inherit its sockets:
// a listening socket held by a child keeps the port from a restarted server.
void keepFromChildren(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Sets a flag for as long as it lives.
class Handling
{
public:
    explicit Handling(bool &flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~Handling() { m_flag = false; }
    Handling(const Handling &) = delete;
    Handling &operator=(const Handling &) = delete;

private:
    bool &m_flag;
};

} // namespace

ServerEngine::ServerEngine(TestServer &owner, const ServerOptions &options)
    : m_owner(owner)
    , m_options(options)
    , m_deflate(options.deflate)
    , m_stopReading(options.stopReading)
    , m_stallTls(options.stallTls)
    , m_tls(net::ssl::context::tls_server)
    , m_work(net::make_work_guard(m_ioc))
    , m_acceptor(m_ioc)
{
    if (!options.stateDir.isEmpty()) {
        m_stateFile = std::make_unique<StateFile>(options.stateDir);
        m_state.trackChanges();
    }
}

ServerEngine::~ServerEngine()
{
    stop();
}

bool ServerEngine::start(QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (m_thread.joinable())
        return fail(QStringLiteral("the server runs already"));

    // Only TLS 1.2, as the service's server offers it.
    SSL_CTX *ctx = m_tls.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    m_tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::single_dh_use);
    boost::system::error_code ec;
    m_tls.use_certificate_chain_file(QFile::encodeName(m_options.certPath).toStdString(), ec);
    if (ec)
        return fail(QStringLiteral("cannot load the certificate %1: %2")
                        .arg(m_options.certPath, tlsErrorText(ec)));
    m_tls.use_private_key_file(QFile::encodeName(m_options.keyPath).toStdString(),
                               net::ssl::context::pem, ec);
    if (ec)
        return fail(QStringLiteral("cannot load the private key %1: %2").arg(m_options.keyPath, tlsErrorText(ec)));
    if (SSL_CTX_check_private_key(ctx) != 1)
        return fail(QStringLiteral("the private key %1 does not belong to the certificate").arg(m_options.keyPath));

    m_log.setKeepEntries(m_options.keepLogInMemory);
    if (!m_options.logPath.isEmpty()) {
        QString reason;
        if (!m_log.setFile(m_options.logPath, &reason))
            return fail(QStringLiteral("cannot open the log %1: %2").arg(m_options.logPath, reason));
    }

    if (!m_options.serviceKeyPath.isEmpty()) {
        QString reason;
        if (!m_state.part<ServiceAccount>().loadKey(m_options.serviceKeyPath, &reason))
            return fail(reason);
    }

    // A restarted server keeps its port, so clients can reconnect to it; a server that keeps
    // its state comes back on the port of its last run.
    const quint16 savedPort = m_stateFile ? m_stateFile->savedPort() : 0;
    const quint16 wanted = m_port ? m_port : (m_options.port ? m_options.port : savedPort);
    if (!listen(wanted, &ec) && wanted == savedPort && wanted != 0) {
        std::fprintf(stderr, "zelvo-testserver: port %u of the last run is taken (%s); taking another\n",
                     unsigned(wanted), ec.message().c_str());
        listen(0, &ec);
    }
    if (ec)
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(wanted).arg(QString::fromStdString(ec.message())));
    m_port = m_acceptor.local_endpoint().port();
    if (m_stateFile)
        m_stateFile->savePort(m_port);
    m_ioc.restart();
    if (m_stateFile) {
        m_fileIoc.restart();
        m_fileWork.emplace(net::make_work_guard(m_fileIoc));
        m_fileThread = std::thread([this] { runUntilStopped(m_fileIoc); });
    }

    {
        QMutexLocker lock(&m_runMutex);
        m_running = true;
        m_thread = std::thread([this] { runUntilStopped(m_ioc); });
    }
    // The state is read on the file's thread, whose connection to the file it is, while the
    // server thread has nothing to do yet: before the first connection is taken, so that a
    // client that reconnects at once finds its session.
    QString stateError;
    if (m_stateFile && !onFileThread([this, &stateError] {
            if (!m_stateFile->open(&stateError))
                return false;
            if (!m_stateLoaded && !m_stateFile->load(m_state, &stateError))
                return false;
            m_stateLoaded = true;
            return true;
        })) {
        stop();
        return fail(stateError);
    }
    net::post(m_ioc, [this] { accept(); });
    return true;
}

bool ServerEngine::listen(quint16 port, boost::system::error_code *ec)
{
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    *ec = boost::system::error_code();
    m_acceptor.open(endpoint.protocol(), *ec);
    if (!*ec)
        keepFromChildren(m_acceptor.native_handle());
    if (!*ec)
        m_acceptor.set_option(net::socket_base::reuse_address(true), *ec);
    if (!*ec)
        m_acceptor.bind(endpoint, *ec);
    if (!*ec)
        m_acceptor.listen(net::socket_base::max_listen_connections, *ec);
    if (*ec)
        m_acceptor.close(ignored);
    return !*ec;
}

void ServerEngine::stop()
{
    {
        QMutexLocker lock(&m_runMutex);
        if (!m_running)
            return;
        m_running = false;
        net::post(m_ioc, [this] {
            closeEverything();
            // What waited goes nowhere now: its connections are closed.
            m_waiting.clear();
            if (m_stateFile) {
                m_stateFile->collect(m_state);
                auto records = std::make_shared<StateFile::Batch>(m_stateFile->take());
                // After the save under way, if any. Should it fail, the records are taken in
                // again when the server runs again (the answer waits in its queue).
                net::post(m_fileIoc, [this, records] {
                    const bool written = m_stateFile->write(*records);
                    m_stateFile->close();
                    net::post(m_ioc, [this, records, written] { saved(0, *records, written); });
                });
                m_saving = false;
            }
            m_ioc.stop();
        });
    }
    m_thread.join();
    if (m_fileThread.joinable()) {
        m_fileWork.reset();
        m_fileThread.join();
    }
}

bool ServerEngine::postIfRunning(std::function<void()> fn)
{
    if (m_ioc.get_executor().running_in_this_thread())
        return false;
    QMutexLocker lock(&m_runMutex);
    if (!m_running)
        return false;
    net::post(m_ioc, std::move(fn));
    return true;
}

void ServerEngine::closeEverything()
{
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    dropConnections(QStringLiteral("server stopped"));
    m_stalled.clear();
}

void ServerEngine::dropConnections(const QString &reason)
{
    // A copy: each drop removes its connection from the map.
    const auto connections = m_connections;
    for (const auto &entry : connections)
        entry.second->drop(reason);
    boost::system::error_code ignored;
    for (const auto &entry : m_stalled)
        entry.second->close(ignored);
}

void ServerEngine::accept()
{
    m_acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !m_acceptor.is_open())
            return;
        if (!ec) {
            keepFromChildren(socket.native_handle());
            ++m_accepted;
            const quint64 id = m_nextId++;
            if (m_connections.size() + m_stalled.size() >= static_cast<std::size_t>(m_options.maxConnections)) {
                std::fprintf(stderr, "zelvo-testserver: connection refused, %d connections held already\n",
                             m_options.maxConnections);
                boost::system::error_code ignored;
                socket.close(ignored);
            } else if (m_stallTls) {
                hold(std::make_shared<tcp::socket>(std::move(socket)), id);
            } else {
                auto connection = std::make_shared<ServerConnection>(*this, id, std::move(socket), m_tls);
                m_connections.emplace(id, connection);
                connection->start(m_deflate, m_options.maxMessageSize);
            }
        }
        accept();
    });
}

void ServerEngine::hold(std::shared_ptr<tcp::socket> socket, quint64 id)
{
    m_stalled.emplace(id, socket);
    drain(std::move(socket), std::make_shared<std::array<char, 1024>>(), id);
}

// Reads and discards what the client sends (its TLS hello) only to notice when it goes away.
void ServerEngine::drain(std::shared_ptr<tcp::socket> socket, std::shared_ptr<std::array<char, 1024>> buffer,
                         quint64 id)
{
    socket->async_read_some(net::buffer(*buffer), [this, socket, buffer, id](boost::system::error_code ec,
                                                                             std::size_t) {
        if (ec) {
            m_stalled.erase(id);
            return;
        }
        drain(socket, buffer, id);
    });
}

void ServerEngine::registerAction(const QString &action, TestServer::ActionHandler handler, TestServer::Access access)
{
    QMutexLocker lock(&m_actionsMutex);
    m_actions.insert(action, Action{std::move(handler), access});
}

TestServer::ActionHandler ServerEngine::actionHandler(const QString &action)
{
    QMutexLocker lock(&m_actionsMutex);
    return m_actions.value(action).handler;
}

TestServer::Access ServerEngine::actionAccess(const QString &action)
{
    QMutexLocker lock(&m_actionsMutex);
    return m_actions.value(action).access;
}

void ServerEngine::registerHttpRoute(const QByteArray &prefix, HttpRoute route)
{
    QMutexLocker lock(&m_actionsMutex);
    m_httpRoutes.insert(prefix, std::move(route));
}

HttpRoute ServerEngine::httpRoute(const QByteArray &target)
{
    QMutexLocker lock(&m_actionsMutex);
    QByteArray best;
    HttpRoute found;
    for (auto it = m_httpRoutes.cbegin(); it != m_httpRoutes.cend(); ++it) {
        if (target.startsWith(it.key()) && (!found || it.key().size() > best.size())) {
            best = it.key();
            found = it.value();
        }
    }
    return found;
}

void ServerEngine::send(quint64 connectionId, std::string data, bool binary)
{
    net::dispatch(m_ioc, [this, connectionId, data = std::move(data), binary]() mutable {
        const auto found = m_connections.find(connectionId);
        if (found != m_connections.end())
            found->second->send(std::move(data), binary);
    });
}

void ServerEngine::sendToUser(quint32 userId, const std::string &data)
{
    net::dispatch(m_ioc, [this, userId, data] {
        for (const auto &entry : m_connections) {
            if (entry.second->info().open && entry.second->info().userId == userId)
                entry.second->send(data, false);
        }
    });
}

void ServerEngine::drop(quint64 connectionId)
{
    net::dispatch(m_ioc, [this, connectionId] {
        const auto found = m_connections.find(connectionId);
        if (found == m_connections.end())
            return;
        const std::shared_ptr<ServerConnection> connection = found->second;
        connection->drop(QStringLiteral("dropped"));
    });
}

void ServerEngine::dropAll()
{
    net::dispatch(m_ioc, [this] { dropConnections(QStringLiteral("dropped")); });
}

void ServerEngine::setStopReading(bool stop)
{
    m_stopReading = stop;
    if (stop)
        return;
    net::dispatch(m_ioc, [this] {
        const auto connections = m_connections;
        for (const auto &entry : connections)
            entry.second->resumeReading();
    });
}

QList<quint64> ServerEngine::connectionIds()
{
    return openConnectionIds([](const ConnectionInfo &) { return true; });
}

QList<quint64> ServerEngine::connectionsOfUser(quint32 userId)
{
    return openConnectionIds([userId](const ConnectionInfo &info) { return info.userId == userId; });
}

QList<quint64> ServerEngine::openConnectionIds(const std::function<bool(const ConnectionInfo &)> &keep)
{
    return call([this, &keep] {
        QList<quint64> ids;
        for (const auto &entry : m_connections) {
            if (entry.second->info().open && keep(entry.second->info()))
                ids.append(entry.first);
        }
        return ids;
    });
}

ConnectionInfo ServerEngine::connectionInfo(quint64 connectionId)
{
    return call([this, connectionId] {
        const auto found = m_connections.find(connectionId);
        return found == m_connections.end() ? ConnectionInfo() : found->second->info();
    });
}

int ServerEngine::stalledConnections()
{
    return call([this] { return static_cast<int>(m_stalled.size()); });
}

QJsonObject ServerEngine::logEntry(const ConnectionInfo &info, const char *kind) const
{
    return QJsonObject{
        {QStringLiteral("time"), QDateTime::currentMSecsSinceEpoch()},
        {QStringLiteral("connection"), static_cast<qint64>(info.id)},
        {QStringLiteral("user"), static_cast<qint64>(info.userId)},
        {QStringLiteral("kind"), QString::fromLatin1(kind)},
    };
}

void ServerEngine::onOpened(ServerConnection &connection)
{
    const ConnectionInfo &info = connection.info();
    QJsonObject entry = logEntry(info, "open");
    entry.insert(QStringLiteral("tls"), info.tlsVersion);
    entry.insert(QStringLiteral("sni"), info.serverName);
    entry.insert(QStringLiteral("target"), info.target);
    entry.insert(QStringLiteral("host"), info.host);
    entry.insert(QStringLiteral("extensions"), info.extensions);
    entry.insert(QStringLiteral("deflate"), info.deflate);
    m_log.append(entry);
}

void ServerEngine::onEnded(ServerConnection &connection, const QString &reason)
{
    QJsonObject entry = logEntry(connection.info(), "end");
    entry.insert(QStringLiteral("reason"), reason);
    m_log.append(entry);
    m_connections.erase(connection.id());
}

void ServerEngine::onMessage(const std::shared_ptr<ServerConnection> &connection, const QByteArray &bytes,
                             bool text)
{
    QJsonObject entry = logEntry(connection->info(), text ? "text" : "binary");
    if (!text) {
        entry.insert(QStringLiteral("size"), static_cast<qint64>(bytes.size()));
        m_log.append(entry);
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (!document.isObject()) {
        // Nothing to answer: without an object there is no "request_id" to answer to.
        entry.insert(QStringLiteral("text"), QString::fromUtf8(bytes.left(maxLoggedText)));
        entry.insert(QStringLiteral("error"), parseError.error == QJsonParseError::NoError
                                                  ? QStringLiteral("not a JSON object")
                                                  : parseError.errorString());
        m_log.append(entry);
        return;
    }
    entry.insert(QStringLiteral("frame"), document.object());
    m_log.append(entry);
    dispatch(connection, document.object());
}

bool ServerEngine::unsaved() const
{
    return m_stateFile && m_stateFile->unsaved();
}

void ServerEngine::stateChanged()
{
    if (m_stateFile && m_stateFile->collect(m_state))
        postSave();
}

bool ServerEngine::holdsAnswers()
{
    if (!m_stateFile)
        return false;
    if (m_handling)
        return true;
    stateChanged();
    return unsaved() || m_saving || !m_waiting.empty();
}

StateFile::Writes ServerEngine::stateWrites()
{
    // Read on the file's thread, behind the save under way: a change made before the call counts.
    return m_stateFile && m_fileThread.joinable() ? onFileThread([this] { return m_stateFile->writes(); })
                                                  : StateFile::Writes();
}

QStringList ServerEngine::laggingStateRecords()
{
    return m_stateFile ? m_stateFile->lagging(m_state) : QStringList();
}

void ServerEngine::postSave()
{
    // One save for every request this turn of the event loop handles: the post runs after
    // the handlers already queued.
    if (m_savePosted)
        return;
    m_savePosted = true;
    net::post(m_ioc, [this] { saveAndRelease(); });
}

void ServerEngine::whenSaved(const std::shared_ptr<ServerConnection> &connection, std::function<void()> deliver)
{
    if (!holdsAnswers()) {
        deliver();
        return;
    }
    m_waiting.push_back(Waiting{connection, std::move(deliver), m_nextBatch});
    // A save that failed is tried again before anything goes out; a request's end decides.
    if (!m_handling)
        postSave();
}

void ServerEngine::saveAndRelease()
{
    m_savePosted = false;
    saveOrRelease();
}

void ServerEngine::saveOrRelease()
{
    if (!m_stateFile)
        return release();
    m_stateFile->collect(m_state);
    // One save at a time: the one under way, as it ends, starts the next with all that changed
    // meanwhile, as a server that syncs its disk once for a group of commits. A sync for each
    // request would hold every later one of a burst up by its time.
    if (m_saving)
        return;
    if (!m_stateFile->unsaved())
        return release();
    m_saving = true;
    const quint64 batch = m_nextBatch++;
    auto records = std::make_shared<StateFile::Batch>(m_stateFile->take());
    const int delay = m_saveDelayMs.load();
    net::post(m_fileIoc, [this, batch, records, delay] {
        if (delay)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const bool written = m_stateFile->write(*records);
        net::post(m_ioc, [this, batch, records, written] { saved(batch, *records, written); });
    });
}

void ServerEngine::saved(quint64 batch, const StateFile::Batch &records, bool written)
{
    if (!written)
        m_stateFile->giveBack(records);
    // The last save of a run that stopped (batch 0), or one the stop overtook.
    if (!m_saving || batch + 1 != m_nextBatch)
        return;
    m_saving = false;
    if (!written) {
        // What rests on the unsaved change never goes out: its clients ask again after a
        // reconnect, and the change is saved with the next one.
        std::vector<Waiting> dropped;
        dropped.swap(m_waiting);
        for (const Waiting &waiting : dropped) {
            if (waiting.connection)
                waiting.connection->drop(QStringLiteral("state not saved"));
        }
        return;
    }
    releaseThrough(batch);
    saveOrRelease();
}

void ServerEngine::release()
{
    releaseThrough(std::numeric_limits<quint64>::max());
}

void ServerEngine::releaseThrough(quint64 batch)
{
    // Taken out first: nothing a delivery sets off can slip in among the rest.
    const auto end = std::find_if(m_waiting.begin(), m_waiting.end(),
                                  [batch](const Waiting &waiting) { return waiting.batch > batch; });
    std::vector<Waiting> ready(std::make_move_iterator(m_waiting.begin()), std::make_move_iterator(end));
    m_waiting.erase(m_waiting.begin(), end);
    for (Waiting &waiting : ready)
        waiting.deliver();
}

void ServerEngine::dispatch(const std::shared_ptr<ServerConnection> &connection, const QJsonObject &request)
{
    // Whatever the handler changes is saved before its reply and its pushes go out; they
    // wait for its end, when what it touched is compared with what the file holds.
    {
        const Handling handling(m_handling);
        handle(connection, request);
    }
    stateChanged();
    // Without a change or an earlier save under way, nothing waits for a save.
    if (!m_savePosted && !m_saving)
        release();
}

void ServerEngine::handle(const std::shared_ptr<ServerConnection> &connection, const QJsonObject &request)
{
    RequestContext context(*this, connection, request.value(QStringLiteral("request_id")));
    const QJsonValue action = request.value(QStringLiteral("action"));
    if (!action.isString()) {
        context.replyError(QStringLiteral("invalid_request.no_action"));
        return;
    }
    Action entry;
    {
        QMutexLocker lock(&m_actionsMutex);
        entry = m_actions.value(action.toString());
    }
    const TestServer::ActionHandler &handler = entry.handler;
    if (!handler) {
        context.replyError(QStringLiteral("invalid_request.unknown_action"));
        return;
    }
    // Checked here once for every action that needs an account.
    if (entry.access == TestServer::Access::SignedIn
        && m_state.part<ConnectionRegistry>().entry(context.connectionId()).userId == 0) {
        context.replyError(QStringLiteral("invalid_request.irrelevant_request"));
        return;
    }
    try {
        const QJsonObject reply = handler(context, request);
        if (!reply.isEmpty())
            context.reply(reply);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zelvo-testserver: handler of \"%s\" failed: %s\n",
                     qPrintable(action.toString()), e.what());
        context.replyError(QStringLiteral("server.internal_error"));
    }
}
