/*
 * Lets tests break the server on purpose. dropAt replaces an action's handler with a wrapper that
 * counts requests down, then puts the original back and ends every connection. The two actions at
 * the end let a client arm that wrapper or slow down state saves over its own connection.
 */
#include "tools/testserver/FaultControl.h"

#include "tools/testserver/TestServer.h"
#include "tools/testserver/WireNumber.h"

#include <QJsonValue>

#include <atomic>
#include <memory>

bool FaultControl::dropAt(TestServer &server, const QString &action, Phase phase, int skip)
{
    // Handler and access are read before registerAction puts the wrapper in their place; the
    // wrapper needs both to restore the action.
    const TestServer::ActionHandler original = server.actionHandler(action);
    if (!original)
        return false;
    const TestServer::Access access = server.actionAccess(action);
    // Shared, because copies of the handler must count down together.
    auto remaining = std::make_shared<std::atomic<int>>(skip);
    server.registerAction(action, access, [&server, action, original, access, phase, remaining](RequestContext &context,
                                                                                                const QJsonObject &request) {
        // fetch_sub returns the value before the subtraction. With skip 2 the requests see 2, 1
        // and 0: two pass through and the third fires.
        if (remaining->fetch_sub(1) > 0)
            return original(context, request);
        server.registerAction(action, access, original);
        // The original's changes stand, but its reply is discarded.
        if (phase == Phase::After)
            original(context, request);
        server.dropAll();
        return QJsonObject();
    });
    return true;
}

namespace {

QJsonObject testFault(RequestContext &context, const QJsonObject &request)
{
    const QString phase = request.value(QStringLiteral("phase")).toString();
    // An unknown phase ends the condition below before dropAt is called, so nothing gets armed.
    const bool known = phase == QLatin1String("before") || phase == QLatin1String("after");
    if (!known
        || !FaultControl::dropAt(context.server(), request.value(QStringLiteral("fault_action")).toString(),
                                 phase == QLatin1String("before") ? FaultControl::Phase::Before
                                                                  : FaultControl::Phase::After,
                                 int(WireNumber::orZero32(request.value(QStringLiteral("skip"))))))
        return TestServer::errorReply(QStringLiteral("invalid_request.test_fault"));
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("test_fault_armed")}};
}

QJsonObject testSlowSaves(RequestContext &context, const QJsonObject &request)
{
    quint32 ms = 0;
    // 600000 is still accepted, 600001 is refused and leaves the current delay as it was.
    if (!WireNumber::read(request.value(QStringLiteral("ms")), &ms) || ms > 600000)
        return TestServer::errorReply(QStringLiteral("invalid_request.test_slow_saves"));
    context.server().setStateSaveDelay(int(ms));
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("test_slow_saves_set")}};
}

} // namespace

void registerFaultControl(TestServer &server)
{
    server.registerAction(QStringLiteral("test_fault"), testFault);
    server.registerAction(QStringLiteral("test_slow_saves"), testSlowSaves);
}
