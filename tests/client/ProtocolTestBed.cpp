#include "tests/client/ProtocolTestBed.h"

#include "tests/testsupport/BuiltInCaTesting.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TlsKit.h"
#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/ProtocolActions.h"
#include "tools/testserver/WireNumber.h"

#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <cstring>
#include <memory>

ProtocolTestBed::ProtocolTestBed()
{
    LogCapture::start();

    // Nothing connects before the manager is made, so the actions may come after the start.
    m_server = StandInServer::start();
    registerProtocolActions(*m_server);
    // The empty object is how this action gives no answer, which leaves the request pending in the
    // client.
    m_server->registerAction(QStringLiteral("hold"),
                             [](RequestContext &, const QJsonObject &) { return QJsonObject(); });
    m_server->registerAction(QStringLiteral("bind"), [](RequestContext &context, const QJsonObject &request) {
        context.state().part<ConnectionRegistry>().bind(context, WireNumber::orZero32(request.value(QStringLiteral("user_id"))),
                                                        WireNumber::orZero32(request.value(QStringLiteral("device_id"))));
        // bindManager() looks for this event name in the reply.
        return QJsonObject{{QStringLiteral("event"), QStringLiteral("bound")}};
    });

    // The manager makes its socket with the CA it finds now.
    BuiltInCa::setPemForTesting(TlsKit::certPem(TlsKit::Item::Ca));
    restartManager();
}

void ProtocolTestBed::restartManager()
{
    NetworkManager::resetForTesting();
    m_manager = NetworkManager::instance();
    // The connection ends with the manager it was made on, so each new manager needs its own. The
    // count is carried over a restart, which is why waitConnected() does not compare with zero.
    QObject::connect(m_manager, &NetworkManager::connected, [this] { ++m_connectedSeen; });
}

ProtocolTestBed::~ProtocolTestBed()
{
    // The manager goes first: its connected handler uses this bed, and it may still be talking to
    // the server.
    NetworkManager::resetForTesting();
    m_server.reset();
    LogCapture::stop();
}

bool ProtocolTestBed::connectManager()
{
    m_manager->open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(m_server->port())));
    return waitConnected();
}

bool ProtocolTestBed::waitConnected(int timeoutMs)
{
    // A signal from before this call does not count: with 2 seen so far, the wait is for the
    // third.
    const int before = m_connectedSeen;
    QElapsedTimer timer;
    timer.start();
    while (m_connectedSeen == before && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    return m_connectedSeen > before;
}

bool ProtocolTestBed::signUp(const QString &login, const QByteArray &password)
{
    if (!m_manager->isConnected() && !connectManager())
        return false;
    // The spy is in place before the request, so no result can be missed.
    QSignalSpy completed(m_manager, &NetworkManager::loginComplete);
    // The copy has no closing zero byte, so its length has to go along.
    m_manager->signUp(login, heapCopy(password), size_t(password.size()));
    QElapsedTimer timer;
    timer.start();
    // The keys' derivation: about 10 s of CPU, minutes beside a loaded machine's others.
    while (timer.elapsed() < 300000) {
        for (const QList<QVariant> &result : qAsConst(completed)) {
            // A failed result does not end the loop, so a refused sign-up returns false only when
            // the time is up.
            if (result.first().toBool())
                return true;
        }
        QTest::qWait(10);
    }
    return false;
}

bool ProtocolTestBed::bindManager(quint32 userId, quint32 deviceId)
{
    if (!m_manager->isConnected() && !connectManager())
        return false;
    // Shared with the callback, which may still run after the wait below has given up and this
    // function has returned.
    const auto bound = std::make_shared<bool>(false);
    sendAndWait(QJsonObject{{QStringLiteral("action"), QStringLiteral("bind")},
                            {QStringLiteral("user_id"), qint64(userId)},
                            {QStringLiteral("device_id"), qint64(deviceId)}},
                [bound](const QJsonObject &reply) { *bound = reply.value(QStringLiteral("event")) == QLatin1String("bound"); });
    return QTest::qWaitFor([bound] { return *bound; }, 10000);
}

quint32 ProtocolTestBed::createServerChat(const QList<quint32> &participants, bool group)
{
    quint32 chatId = 0;
    // chatId is read right after this call, so the lambda must have finished by the time it
    // returns.
    m_server->runInServerThread([&] {
        ServerState &state = m_server->state();
        ContactRegistry::Chat &chat = state.part<ContactRegistry>().create(state, group);
        chat.participants = participants;
        // value(0) gives 0 for an empty list, where first() would not be allowed.
        chat.requester = participants.value(0);
        chat.accepted = !group;
        chatId = chat.id;
    });
    return chatId;
}

quint64 ProtocolTestBed::lastConnectionId() const
{
    return StandInServer::newestConnection(*m_server);
}

QJsonObject ProtocolTestBed::sendAndWait(QJsonObject request, NetworkManager::ReplyCallback callback)
{
    const QString action = request.value(QStringLiteral("action")).toString();
    m_manager->sendRequest(request, std::move(callback));
    // The id is read back from request, where sendRequest() has put it. Matching on it as well as
    // on the action keeps an earlier request of the same action from being taken for this one.
    const qint64 id = request.value(QStringLiteral("request_id")).toVariant().toLongLong();
    const QJsonObject entry = m_server->log().waitFor(
        [&](const QJsonObject &entry) {
            return FrameLog::isRequest(entry, action)
                && entry.value(QStringLiteral("frame")).toObject().value(QStringLiteral("request_id")).toVariant()
                           .toLongLong() == id;
        },
        10000);
    // The request as the server received it; the reply goes to callback instead.
    return entry.value(QStringLiteral("frame")).toObject();
}

void ProtocolTestBed::recordLoginResults(QStringList &seen)
{
    // seen is captured by reference and must outlive these connections, which end when the manager
    // is deleted.
    QObject::connect(m_manager, &NetworkManager::serverAnswer, m_manager,
                     [&seen](const QString &text, bool success, bool) {
                         seen << QStringLiteral("answer %1 %2").arg(success ? "ok" : "fail", text);
                     });
    QObject::connect(m_manager, &NetworkManager::loginComplete, m_manager,
                     [&seen](bool success) { seen << QStringLiteral("loginComplete %1").arg(success); });
    QObject::connect(m_manager, &NetworkManager::needPinCode, m_manager,
                     [&seen] { seen << QStringLiteral("needPinCode"); });
}

char *ProtocolTestBed::heapCopy(const QByteArray &text, bool zeroEnded)
{
    // For "1234" this is 4 bytes, or 5 with the closing zero.
    char *buffer = new char[size_t(text.size()) + (zeroEnded ? 1 : 0)];
    std::memcpy(buffer, text.constData(), size_t(text.size()));
    if (zeroEnded)
        buffer[text.size()] = '\0';
    return buffer;
}
