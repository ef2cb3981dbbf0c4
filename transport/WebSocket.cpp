#include "transport/WebSocket.h"

#include "core/Logging.h"
#include "core/ThreadCheck.h"
#include "transport/WebSocketHelper_p.h"
#include "transport/WebSocketWrapper_p.h"

#include <QDebug>
#include <QTimer>

#include <boost/asio/post.hpp>

#include <openssl/ssl.h>

#include <system_error>

namespace asio = boost::asio;

namespace {

constexpr std::size_t ioRoundLength = 64;

std::mutex intervalsMutex;
WebSocket::Intervals currentIntervals;

} // namespace

// Posted operations run in order on the io thread; with no io thread running they
// wait for the next one.
template <class Operation>
void WebSocket::postToEngine(Operation operation)
{
    std::shared_ptr<WebSocketWrapper> engine = m_engine;
    std::lock_guard<std::mutex> lock(m_runMutex);
    m_postedSinceRun = true;
    asio::post(*m_ioc, [engine, operation = std::move(operation)]() mutable { operation(*engine); });
}

void WebSocket::setIntervalsForTesting(const Intervals &intervals)
{
    std::lock_guard<std::mutex> lock(intervalsMutex);
    currentIntervals = intervals;
    WebSocketWrapper::setCloseTimeoutForTesting(intervals.closeBound);
}

void WebSocket::setMessageLimitForTesting(qint64 bytes)
{
    WebSocketWrapper::setMessageLimitForTesting(bytes > 0 ? std::size_t(bytes) : WebSocketWrapper::MaxMessageBytes);
}

WebSocket::Intervals WebSocket::intervals()
{
    std::lock_guard<std::mutex> lock(intervalsMutex);
    return currentIntervals;
}

WebSocket::WebSocket(const QString &caPem, QObject *parent)
    : QObject(parent)
{
    m_tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tlsv12_client);
    SSL_CTX_set_min_proto_version(m_tls->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(m_tls->native_handle(), TLS1_2_VERSION);
    m_tls->set_verify_mode(asio::ssl::verify_peer);
    m_tls->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);

    m_ioc = std::make_unique<asio::io_context>(1);

    // The given CA is the only one trusted; no default verify paths. A bad text leaves
    // the context with no CA at all, so every handshake fails verification.
    const QByteArray pem = caPem.toUtf8();
    boost::system::error_code ec;
    m_tls->add_certificate_authority(asio::buffer(pem.constData(), std::size_t(pem.size())), ec);
    if (ec)
        qCCritical(lcTransport) << "add_certificate_authority:" << ec.message().c_str();

    const Intervals timing = intervals();
    m_pingInterval = timing.ping;
    m_pingTimer = new QTimer(this);
    m_pingTimer->setInterval(timing.ping);
    m_pingTimer->setSingleShot(true);
    m_pongTimer = new QTimer(this);
    m_pongTimer->setInterval(timing.pong);
    m_pongTimer->setSingleShot(true);
    m_tcpTimer = new QTimer(this);
    m_tcpTimer->setInterval(timing.tcp);
    m_tcpTimer->setSingleShot(false);

    connect(m_pingTimer, &QTimer::timeout, this, &WebSocket::onPingTimeout);
    connect(m_pongTimer, &QTimer::timeout, this, &WebSocket::reconnect);
    connect(m_tcpTimer, &QTimer::timeout, this, &WebSocket::reconnect);
    connect(m_pongTimer, &QTimer::timeout, this, [] { qCInfo(lcTransport) << "Pong timeout"; });
    connect(m_tcpTimer, &QTimer::timeout, this, [] { qCInfo(lcTransport) << "Tcp timeout"; });

    initWebsocketObject();
}

WebSocket::~WebSocket()
{
    stopIoThread();
    m_host.clear();
    m_port.clear();
    m_engine.reset();
    m_ioc.reset();
    m_tls.reset();
}

void WebSocket::initWebsocketObject()
{
    ZELVO_CHECK_THREAD(this);
    if (m_engine) {
        // The old engine may still have operations in flight: cut its relay off and
        // close its socket so nothing of it reaches the new session.
        disconnect(m_engine->getHelper(), nullptr, this, nullptr);
        postToEngine([](WebSocketWrapper &engine) { engine.shutdown(); });
    }
    m_engine = std::make_shared<WebSocketWrapper>(*m_ioc, *m_tls);
    const quint64 generation = ++m_engineGeneration;
    const WebSocketHelper *helper = m_engine->getHelper();
    auto current = [this, generation] { return generation == m_engineGeneration; };

    // The relay emits on the io thread, so each of these is delivered queued.
    connect(helper, &WebSocketHelper::disconnected, this, [this, current] {
        if (!current())
            return;
        stopKeepAlive();
        emit disconnected();
    });
    // One wake-up per burst of messages; they are taken one at a time, so a receiver
    // that spins an event loop of its own still gets them in order.
    connect(helper, &WebSocketHelper::textMessagesWaiting, this, [this, current] {
        QString message;
        while (current() && m_engine->getHelper()->takeTextMessage(&message)) {
            noteTraffic();
            emit textMessageReceived(message);
        }
    });
    connect(helper, &WebSocketHelper::messageTooLarge, this,
            [this, current](const QByteArray &head, const QByteArray &tail, qint64 size) {
                if (!current())
                    return;
                noteTraffic();
                emit messageTooLarge(head, tail, size);
            });
    connect(helper, &WebSocketHelper::pong, this, [this, current] {
        if (!current())
            return;
        armPingTimer();
        m_pongTimer->stop();
    });
    connect(helper, &WebSocketHelper::tcpConnected, this, [this, current] {
        if (current())
            m_tcpTimer->start();
    });
    connect(helper, &WebSocketHelper::connected, this, [this, current] {
        if (!current())
            return;
        m_tcpTimer->stop();
        stopKeepAlive();
        armPingTimer();
        emit connected();
    });
    connect(helper, &WebSocketHelper::error, this, [this, current](const QString &text) {
        if (!current())
            return;
        // An error that ended the connection ends its keep-alive: a ping falling due in the
        // outage would otherwise start a pong time-out that cuts the next connection. A late
        // error of a connection already replaced leaves the open one's keep-alive alone.
        if (!m_engine->isConnected())
            stopKeepAlive();
        emit error(text);
    });
}

void WebSocket::open(const QString &host, const QString &port)
{
    ZELVO_CHECK_THREAD(this);
    // The host stays out of the log: a report carries no address.
    qCDebug(lcTransport) << "Opening the connection to the server, port" << port;
    m_host = host;
    m_port = port;
    stopKeepAlive();
    m_engine->resetReconnectAttemts();
    stopIoThread();
    m_ioc->restart();
    // No io thread runs now, so the engine may be called directly. The proxy is handed over
    // first: a change posted earlier would only run after this first attempt, and a rebuilt
    // engine starts without one.
    applyProxy(*m_engine);
    m_engine->run(host.toUtf8().constData(), port.toUtf8().constData());
    startIoThread("ioc finished open lambda");
    qCDebug(lcTransport) << "Connection opening under way";
}

void WebSocket::reconnect()
{
    ZELVO_CHECK_THREAD(this);
    qCDebug(lcTransport) << "Reconnecting";
    emit renewing();
    // The connection being dropped takes its keep-alive with it; the next one arms its own.
    stopKeepAlive();
    if (m_engine->getReconnectAttemts() >= 6) {
        qCDebug(lcTransport) << "too many attempts, reseting ioc...";
        initWebsocketObject();
        open(m_host, m_port);
    } else if (m_finished) {
        joinFinishedIoThread();
        m_ioc->restart();
        postToEngine([](WebSocketWrapper &engine) { engine.reconnect(); });
        startIoThread("ioc finished reconnect labda");
    } else {
        postToEngine([](WebSocketWrapper &engine) { engine.reconnect(); });
    }
    qCDebug(lcTransport) << "Reconnect under way";
}

void WebSocket::sendTextMessage(const QByteArray &message)
{
    // A burst of requests costs one hand-off to the io thread, which writes them all.
    if (m_engine->queueOutgoing(std::string(message.constData(), std::size_t(message.size()))))
        postToEngine([](WebSocketWrapper &engine) { engine.writeQueued(); });
}

void WebSocket::armPingTimer()
{
    m_trafficSinceArm = false;
    m_pingTimer->start(m_pingInterval);
}

void WebSocket::stopKeepAlive()
{
    m_pingTimer->stop();
    m_pongTimer->stop();
    m_trafficSinceArm = false;
}

void WebSocket::noteTraffic()
{
    if (!m_pingTimer->isActive()) {
        armPingTimer();
        return;
    }
    m_trafficSinceArm = true;
    m_lastTraffic.start();
}

void WebSocket::onPingTimeout()
{
    if (m_trafficSinceArm) {
        const qint64 left = m_pingInterval - m_lastTraffic.elapsed();
        if (left > 0) {
            m_trafficSinceArm = false;
            m_pingTimer->start(int(left));
            return;
        }
    }
    ping();
    m_pongTimer->start();
}

void WebSocket::disconnectFromServer()
{
    postToEngine([](WebSocketWrapper &engine) { engine.close(); });
}

bool WebSocket::isConnected() const
{
    return m_engine->isConnected();
}

void WebSocket::ping()
{
    qCInfo(lcTransport) << "Ping";
    postToEngine([](WebSocketWrapper &engine) { engine.ping(); });
}

void WebSocket::setProxy(const QNetworkProxy &proxy, bool restart)
{
    {
        std::lock_guard<std::mutex> lock(m_proxyMutex);
        m_proxy = proxy;
    }
    // open() may have handed the engine a newer proxy before this runs, so a posted change
    // applies whatever is latest when it runs, never an older value.
    postToEngine([this](WebSocketWrapper &engine) { applyProxy(engine); });
    if (restart) {
        emit renewing();
        postToEngine([](WebSocketWrapper &engine) { engine.reconnect(); });
    }
}

void WebSocket::applyProxy(WebSocketWrapper &engine)
{
    QNetworkProxy proxy;
    {
        std::lock_guard<std::mutex> lock(m_proxyMutex);
        proxy = m_proxy;
    }
    WebSocketWrapper::Proxy record;
    record.host = proxy.hostName().toUtf8().toStdString();
    record.port = std::to_string(proxy.port());
    record.user = proxy.user().toUtf8().toStdString();
    record.password = proxy.password().toUtf8().toStdString();
    switch (proxy.type()) {
    case QNetworkProxy::Socks5Proxy:
        record.type = 2;
        break;
    case QNetworkProxy::HttpProxy:
        record.type = 1;
        break;
    default:
        record.type = 0;
        break;
    }
    engine.setProxy(record);
}

void WebSocket::startIoThread(const char *finishedLog)
{
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        m_stopRequested = false;
        m_postedSinceRun = false;
    }
    m_finished = false;
    try {
        m_ioThread = std::make_unique<std::thread>([this, finishedLog] {
            for (;;) {
                runIoContext();
                std::lock_guard<std::mutex> lock(m_runMutex);
                // Work posted while run() was returning must still be done.
                if (m_stopRequested || !m_postedSinceRun) {
                    m_finished = true;
                    break;
                }
                m_postedSinceRun = false;
                m_ioc->restart();
            }
            qCDebug(lcTransport) << finishedLog;
        });
    } catch (const std::system_error &e) {
        qCCritical(lcTransport) << "Could not start the network thread:" << e.what();
        m_ioThread.reset();
        m_finished = true;
    }
}

void WebSocket::runIoContext()
{
    // Like io_context::run(), but the messages read in one round of ready handlers are
    // announced to the worker together. With nothing ready the thread sleeps in run_one().
    WebSocketWrapper::announceInRounds(true);
    while (!m_ioc->stopped()) {
        // A round is bounded, so a steady stream still reaches the worker as it comes.
        std::size_t ran = 0;
        while (ran < ioRoundLength && m_ioc->poll_one() > 0)
            ++ran;
        WebSocketWrapper::announceRound();
        // The rest of its round runs in the next pass, which announces it.
        if (ran == 0)
            m_ioc->run_one();
    }
    WebSocketWrapper::announceRound();
}

void WebSocket::stopIoThread()
{
    if (!m_ioThread)
        return;
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        m_stopRequested = true;
        m_ioc->stop();
    }
    m_ioThread->join();
    m_ioThread.reset();
}

void WebSocket::joinFinishedIoThread()
{
    if (!m_ioThread)
        return;
    m_ioThread->join();
    m_ioThread.reset();
}
