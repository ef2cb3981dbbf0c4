#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

// Event relay of one connection engine. The engine calls the invoke functions on
// the io thread; receivers live on the worker thread, so every signal arrives there
// queued. Created without a parent by the engine and deleted with it.
class WebSocketHelper : public QObject
{
    Q_OBJECT
public:
    explicit WebSocketHelper(QObject *parent = nullptr);
    ~WebSocketHelper() override;

    // io thread
    void invokeError(const std::string &step, const std::string &message, int code);
    // Queues a received message for the worker without telling it yet; true when it is
    // the first not announced, and the caller must see announceTextMessages() called.
    // Every other invoke function announces waiting messages first, so they keep their
    // place before an error or a disconnection.
    bool queueTextMessage(const char *message, std::size_t length);
    void announceTextMessages();
    void invokeTCPConnected();
    void invokeConnected();
    void invokeDisconnected();
    void invokePong();
    // A message over the size limit was dropped: its first and last bytes and its size.
    void invokeMessageTooLarge(const std::string &head, const std::string &tail, std::size_t size);

    // Worker thread: the oldest received message not taken yet; false when none waits.
    bool takeTextMessage(QString *message);

    // Standard Base64 with padding; the proxy authorization uses it.
    static std::string base64Encode(const std::string &data);

signals:
    void pong();
    void connected();
    void tcpConnected();
    void error(QString error);
    // Messages wait for takeTextMessage(); emitted once per burst, when it is announced.
    void textMessagesWaiting();
    void disconnected();
    void messageTooLarge(QByteArray head, QByteArray tail, qint64 size);

private:
    std::mutex m_receivedMutex;
    std::deque<QString> m_received;
    quint64 m_unannounced = 0; // io thread only
};
