#pragma once

// Private to the server: holds the Boost.Asio objects behind TestServer.

#include "tools/testserver/ConnectionInfo.h"
#include "tools/testserver/FrameLog.h"
#include "tools/testserver/HttpRoute.h"
#include "tools/testserver/ServerOptions.h"
#include "tools/testserver/ServerState.h"
#include "tools/testserver/StateFile.h"
#include "tools/testserver/TestServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMutex>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ServerConnection;

class ServerEngine
{
public:
    ServerEngine(TestServer &owner, const ServerOptions &options);
    ~ServerEngine();

    // Any thread.
    bool start(QString *error);
    void stop();
    quint16 port() const { return m_port; }
    void registerAction(const QString &action, TestServer::ActionHandler handler, TestServer::Access access);
    TestServer::ActionHandler actionHandler(const QString &action);
    TestServer::Access actionAccess(const QString &action);
    void registerHttpRoute(const QByteArray &prefix, HttpRoute route);
    // The route with the longest prefix of target; empty when none matches.
    HttpRoute httpRoute(const QByteArray &target);
    void send(quint64 connectionId, std::string data, bool binary);
    void sendToUser(quint32 userId, const std::string &data);
    void drop(quint64 connectionId);
    void dropAll();
    void setDeflateEnabled(bool enabled) { m_deflate = enabled; }
    void setStopReading(bool stop);
    void setStallTls(bool stall) { m_stallTls = stall; }
    bool stopReading() const { return m_stopReading; }
    FrameLog &log() { return m_log; }
    QList<quint64> connectionIds();
    QList<quint64> connectionsOfUser(quint32 userId);
    ConnectionInfo connectionInfo(quint64 connectionId);
    int tcpConnectionsAccepted() const { return m_accepted; }
    int stalledConnections();
    TestServer &owner() { return m_owner; }

    // Runs fn on the server thread and returns its result; directly when already there or
    // when the thread does not run.
    template <class F>
    auto call(F fn) -> decltype(fn())
    {
        using Result = decltype(fn());
        std::packaged_task<Result()> task(std::move(fn));
        std::future<Result> result = task.get_future();
        if (!postIfRunning([&task] { task(); }))
            task();
        return result.get();
    }

    // Server thread only.
    ServerState &state() { return m_state; }
    void onOpened(ServerConnection &connection);
    void onMessage(const std::shared_ptr<ServerConnection> &connection, const QByteArray &bytes, bool text);
    void onEnded(ServerConnection &connection, const QString &reason);
    // The state may have changed (a request is handled, a test reached into it): when the
    // server keeps its state, what changed is saved once the requests of this turn of the
    // event loop are handled (while a save is being written, by the next one, with all that
    // changed meanwhile), and until then nothing goes out (whenSaved). A request that changed
    // nothing (a read) is answered at once, unless answers wait before it.
    void stateChanged();
    // Runs deliver (a frame or an answer for connection) once every change made so far is
    // saved: at once when there is nothing to save. When the save fails, deliver is dropped
    // and so is its connection: its client asks again on the next one.
    void whenSaved(const std::shared_ptr<ServerConnection> &connection, std::function<void()> deliver);
    // True while answers and pushes wait for a save: during a request (what it changed is
    // known at its end), while a change is not saved or a save is being written, and while
    // earlier ones wait; takes in what changed so far first.
    bool holdsAnswers();
    // Test knob: each save first waits this long, as on a slow disk.
    void setSaveDelay(int ms) { m_saveDelayMs = ms; }
    // What the saves so far wrote, the one under way included; nothing without a kept state.
    StateFile::Writes stateWrites();
    // StateFile::lagging; empty without a kept state.
    QStringList laggingStateRecords();
    QJsonObject logEntry(const ConnectionInfo &info, const char *kind) const;

private:
    bool postIfRunning(std::function<void()> fn);
    // Opens, binds and listens on 127.0.0.1:port (0: any free one); false with ec set.
    bool listen(quint16 port, boost::system::error_code *ec);
    void accept();
    void hold(std::shared_ptr<boost::asio::ip::tcp::socket> socket, quint64 id);
    void drain(std::shared_ptr<boost::asio::ip::tcp::socket> socket,
               std::shared_ptr<std::array<char, 1024>> buffer, quint64 id);
    void dispatch(const std::shared_ptr<ServerConnection> &connection, const QJsonObject &request);
    void handle(const std::shared_ptr<ServerConnection> &connection, const QJsonObject &request);
    // Saves what changed, then lets out what waited for it; postSave runs it once the
    // handlers queued now have run.
    void saveAndRelease();
    void postSave();
    // With no save under way: writes what changed on the file's thread, or, when nothing did,
    // lets out what waits.
    void saveOrRelease();
    // The batch's write ended (saveOrRelease).
    void saved(quint64 batch, const StateFile::Batch &records, bool written);
    // Lets out what waits for the batches up to this one, in order.
    void releaseThrough(quint64 batch);
    void release();
    // Runs fn on the state file's thread and returns its result.
    template <class F>
    auto onFileThread(F fn) -> decltype(fn())
    {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        boost::asio::post(m_fileIoc, [&task] { task(); });
        return result.get();
    }
    bool unsaved() const;
    void closeEverything();
    // Server thread: ends every connection and closes every stalled socket.
    void dropConnections(const QString &reason);
    // Any thread: ids of the open connections whose info keep accepts, in id order.
    QList<quint64> openConnectionIds(const std::function<bool(const ConnectionInfo &)> &keep);

    TestServer &m_owner;
    const ServerOptions m_options;
    FrameLog m_log;
    ServerState m_state;
    std::unique_ptr<StateFile> m_stateFile;  // null without ServerOptions::stateDir
    bool m_stateLoaded = false;
    // Server thread only: a request being handled, a save posted, one under way on the file's
    // thread, the number of the batch the changes not yet taken go into, and what waits, in
    // order, each for the batch that takes the changes made before it.
    bool m_handling = false;
    bool m_savePosted = false;
    bool m_saving = false;
    quint64 m_nextBatch = 1;
    struct Waiting {
        std::shared_ptr<ServerConnection> connection;
        std::function<void()> deliver;
        quint64 batch = 0;
    };
    std::vector<Waiting> m_waiting;
    std::atomic<int> m_saveDelayMs{0};
    QMutex m_actionsMutex;
    struct Action {
        TestServer::ActionHandler handler;
        TestServer::Access access = TestServer::Access::Anyone;
    };
    QHash<QString, Action> m_actions;
    QHash<QByteArray, HttpRoute> m_httpRoutes;

    std::atomic<bool> m_deflate;
    std::atomic<bool> m_stopReading;
    std::atomic<bool> m_stallTls;
    std::atomic<int> m_accepted{0};
    quint16 m_port = 0;

    // The TLS context outlives the io context, whose pending handlers may still hold streams.
    boost::asio::ssl::context m_tls;
    boost::asio::io_context m_ioc;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
    // The state file's thread (StateFile): a save is written there while the server thread
    // goes on with the requests that come meanwhile, and the next save takes all of them.
    boost::asio::io_context m_fileIoc;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_fileWork;
    std::thread m_fileThread;
    QMutex m_runMutex;
    bool m_running = false;

    // Server thread only.
    quint64 m_nextId = 1;
    std::map<quint64, std::shared_ptr<ServerConnection>> m_connections;
    std::map<quint64, std::shared_ptr<boost::asio::ip::tcp::socket>> m_stalled;
};
