/*
 * Carries one engine's events from the io thread to the worker. Received text waits in a
 * mutex-guarded queue and one signal announces a whole burst, while the other events are signals
 * of their own. The count of unannounced messages has no lock, because the io thread alone touches
 * it.
 */
#include "transport/WebSocketHelper_p.h"

#include "core/Logging.h"

#include <QByteArray>
#include <QDebug>

WebSocketHelper::WebSocketHelper(QObject *parent)
    : QObject(parent)
{
}

WebSocketHelper::~WebSocketHelper() = default;

void WebSocketHelper::invokeError(const std::string &step, const std::string &message, int code)
{
    announceTextMessages();
    qCWarning(lcTransport) << "error" << step.c_str() << "code" << code;
    // The signal's text joins both parts, as in "read: End of file"; the code goes to the log
    // alone.
    emit error(QString::fromLocal8Bit(step.data(), int(step.size())) + QStringLiteral(": ")
               + QString::fromLocal8Bit(message.data(), int(message.size())));
}

bool WebSocketHelper::queueTextMessage(const char *message, std::size_t length)
{
    QString text = QString::fromUtf8(message, int(length));
    {
        std::lock_guard<std::mutex> lock(m_receivedMutex);
        m_received.push_back(std::move(text));
    }
    // A burst of three messages gives true, false, false; announcing sets the count back to zero.
    return ++m_unannounced == 1;
}

void WebSocketHelper::announceTextMessages()
{
    if (m_unannounced == 0)
        return;
    m_unannounced = 0;
    emit textMessagesWaiting();
}

// The worker may take a message before it is announced, so a later signal can find the queue
// empty.
bool WebSocketHelper::takeTextMessage(QString *message)
{
    std::lock_guard<std::mutex> lock(m_receivedMutex);
    if (m_received.empty())
        return false;
    *message = std::move(m_received.front());
    m_received.pop_front();
    return true;
}

void WebSocketHelper::invokeTCPConnected()
{
    announceTextMessages();
    qCDebug(lcTransport) << "Tcp established";
    emit tcpConnected();
}

void WebSocketHelper::invokeConnected()
{
    announceTextMessages();
    emit connected();
}

void WebSocketHelper::invokeDisconnected()
{
    announceTextMessages();
    emit disconnected();
}

void WebSocketHelper::invokePong()
{
    announceTextMessages();
    qCInfo(lcTransport) << "Pong";
    emit pong();
}

void WebSocketHelper::invokeMessageTooLarge(const std::string &head, const std::string &tail, std::size_t size)
{
    announceTextMessages();
    qCWarning(lcTransport) << "Dropped a message of" << qulonglong(size) << "bytes: over the size limit";
    emit messageTooLarge(QByteArray(head.data(), int(head.size())), QByteArray(tail.data(), int(tail.size())),
                         qint64(size));
}

std::string WebSocketHelper::base64Encode(const std::string &data)
{
    // The input is wrapped without a copy, so data must live through this statement; "ab" becomes
    // "YWI=".
    const QByteArray encoded = QByteArray::fromRawData(data.data(), int(data.size())).toBase64();
    return encoded.toStdString();
}
