#pragma once

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QTimer;
class WebSocketWrapper;

namespace boost {
namespace asio {
class io_context;
namespace ssl {
class context;
} // namespace ssl
} // namespace asio
} // namespace boost

// The client's one TLS 1.2 WebSocket connection to the server. It lives on the worker
// thread; the connection engine runs on an io thread of its own and reports back
// through queued signals. Three timers catch a dead connection (no pong) and a stuck
// set-up (TCP connected, no WebSocket handshake).
class WebSocket : public QObject
{
    Q_OBJECT
public:
    // Timer intervals in milliseconds.
    struct Intervals
    {
        int ping = 30000;
        int pong = 10000;
        int tcp = 10000;
        int closeBound = 5000; // how long a close handshake may take
    };

    // Tests only: intervals for objects (and closes) made afterwards.
    static void setIntervalsForTesting(const Intervals &intervals);
    static Intervals intervals();
    // Tests only: the largest message handed on (0: the built-in limit), for reads started afterwards.
    static void setMessageLimitForTesting(qint64 bytes);

    // caPem: the only certificate authority trusted for the server.
    explicit WebSocket(const QString &caPem, QObject *parent = nullptr);
    ~WebSocket() override;

    // Worker thread.
    void open(const QString &host, const QString &port);
    void sendTextMessage(const QByteArray &message);
    bool isConnected() const;
    void ping();
    void initWebsocketObject();

public slots:
    // Worker thread.
    void disconnectFromServer();
    void reconnect();
    void setProxy(const QNetworkProxy &proxy, bool restart = false);

signals:
    void connected();
    void error(QString error);
    void textMessageReceived(QString);
    // A message larger than the limit was read and dropped; the connection goes on. head
    // and tail are its first and last bytes (a few hundred), size its whole length.
    void messageTooLarge(QByteArray head, QByteArray tail, qint64 size);
    void disconnected();
    // Emitted at once (on the worker thread) when the connection is given up for a new one:
    // what is sent from now on goes to the next connection. The old one's end is reported
    // later, queued.
    void renewing();

private:
    // operation: callable with a WebSocketWrapper&.
    template <class Operation>
    void postToEngine(Operation operation);
    // Starts the ping timer for its whole interval.
    void armPingTimer();
    // A received message: the ping moves on by a whole interval from now.
    void noteTraffic();
    // The ping and pong timers watch one connection and end with it.
    void stopKeepAlive();
    void onPingTimeout();
    void startIoThread(const char *finishedLog);
    void stopIoThread();
    void runIoContext();
    void joinFinishedIoThread();
    void applyProxy(WebSocketWrapper &engine);

    std::atomic<bool> m_finished{false};
    std::unique_ptr<boost::asio::ssl::context> m_tls;
    std::unique_ptr<boost::asio::io_context> m_ioc;
    std::shared_ptr<WebSocketWrapper> m_engine;
    std::unique_ptr<std::thread> m_ioThread;
    QTimer *m_pingTimer = nullptr;
    QTimer *m_pongTimer = nullptr;
    QTimer *m_tcpTimer = nullptr;
    int m_pingInterval = 0;
    // Restarting the ping timer for every message costs more than the message itself: a
    // message only notes its time, and the time-out moves the ping on when traffic came.
    QElapsedTimer m_lastTraffic;
    bool m_trafficSinceArm = false;
    QString m_host;
    QString m_port;
    // The latest proxy; read by the io thread when a posted change runs.
    std::mutex m_proxyMutex;
    QNetworkProxy m_proxy{QNetworkProxy::NoProxy};

    // Events of a replaced engine that are already queued must not reach this object.
    quint64 m_engineGeneration = 0;
    // Lets the io thread tell "ran dry" from "work was posted as run() returned".
    std::mutex m_runMutex;
    bool m_postedSinceRun = false;
    bool m_stopRequested = false;
};
