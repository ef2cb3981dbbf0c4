#include "tests/client/ProtocolTestBed.h"

#include "tests/testsupport/BuiltInCaTesting.h"
#include "tests/testsupport/TlsKit.h"
#include "tools/testserver/ProtocolActions.h"

#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <mutex>

namespace {

std::mutex logMutex;
QStringList capturedLines;

// The io thread logs too.
void recordLog(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    std::lock_guard<std::mutex> lock(logMutex);
    capturedLines << message;
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

ProtocolTestBed::ProtocolTestBed()
{
    {
        std::lock_guard<std::mutex> lock(logMutex);
        capturedLines.clear();
    }
    qInstallMessageHandler(recordLog);

    ServerOptions options;
    options.certPath = TlsKit::certPath(TlsKit::Item::Server);
    options.keyPath = TlsKit::keyPath(TlsKit::Item::Server);
    m_server = std::make_unique<TestServer>(options);
    registerProtocolActions(*m_server);
    m_server->registerAction(QStringLiteral("hold"),
                             [](RequestContext &, const QJsonObject &) { return QJsonObject(); });
    QString error;
    if (!m_server->start(&error))
        qWarning("server did not start: %s", qPrintable(error));

    // The manager makes its socket with the CA it finds now.
    BuiltInCa::setPemForTesting(TlsKit::certPem(TlsKit::Item::Ca));
    restartManager();
}

void ProtocolTestBed::restartManager()
{
    NetworkManager::resetInstanceForTests();
    m_manager = NetworkManager::instance();
    QObject::connect(m_manager, &NetworkManager::connected, [this] { ++m_connectedSeen; });
}

ProtocolTestBed::~ProtocolTestBed()
{
    NetworkManager::resetInstanceForTests();
    m_server.reset();
    qInstallMessageHandler(nullptr);
}

bool ProtocolTestBed::connectManager()
{
    m_manager->open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(m_server->port())));
    return waitConnected();
}

bool ProtocolTestBed::waitConnected(int timeoutMs)
{
    const int before = m_connectedSeen;
    QElapsedTimer timer;
    timer.start();
    while (m_connectedSeen == before && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    if (m_connectedSeen == before)
        return false;
    // The manager can see the handshake done a moment before the server counts the
    // connection open (and lists it or pushes on it): one "open" entry per connect.
    const auto isOpen = [](const QJsonObject &entry) {
        return entry.value(QStringLiteral("kind")).toString() == QLatin1String("open");
    };
    while (m_server->log().count(isOpen) < m_connectedSeen && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    return m_server->log().count(isOpen) >= m_connectedSeen;
}

quint64 ProtocolTestBed::lastConnectionId() const
{
    const QList<quint64> ids = m_server->connectionIds();
    return ids.isEmpty() ? 0 : ids.last();
}

QJsonObject ProtocolTestBed::sendAndWait(QJsonObject request, NetworkManager::ReplyCallback callback)
{
    const QString action = request.value(QStringLiteral("action")).toString();
    m_manager->sendRequest(request, std::move(callback));
    const qint64 id = request.value(QStringLiteral("request_id")).toVariant().toLongLong();
    const QJsonObject entry = m_server->log().waitFor(
        [&](const QJsonObject &entry) {
            return FrameLog::isRequest(entry, action)
                && entry.value(QStringLiteral("frame")).toObject().value(QStringLiteral("request_id")).toVariant()
                           .toLongLong() == id;
        },
        10000);
    return entry.value(QStringLiteral("frame")).toObject();
}

QStringList ProtocolTestBed::logLines()
{
    std::lock_guard<std::mutex> lock(logMutex);
    return capturedLines;
}

QStringList ProtocolTestBed::logLines(const QString &prefix)
{
    QStringList matching;
    for (const QString &line : logLines()) {
        if (line.startsWith(prefix))
            matching << line;
    }
    return matching;
}
