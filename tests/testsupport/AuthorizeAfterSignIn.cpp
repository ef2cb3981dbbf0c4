/*
 * Wraps two handlers of a TestServer so that their answers can change order. The wrappers share
 * one State: the first parks an authorize request under its connection id, and the second takes it
 * out once the sign-in on that connection is answered. arm() sets this up for one request, and
 * answered() reports the late reply.
 */
#include "tests/testsupport/AuthorizeAfterSignIn.h"

#include "tools/testserver/TestServer.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>

#include <atomic>

struct AuthorizeAfterSignIn::State
{
    std::atomic<bool> armed{false};
    std::atomic<bool> answered{false};
    // Server thread: the held "authorize" by connection.
    QHash<quint64, QJsonObject> held;
};

AuthorizeAfterSignIn::AuthorizeAfterSignIn(TestServer &server)
    : m_state(std::make_shared<State>())
{
    // Fetched before the wrappers are registered, or each wrapper would end up calling itself.
    const TestServer::ActionHandler authorize = server.actionHandler(QStringLiteral("authorize"));
    const TestServer::ActionHandler signIn = server.actionHandler(QStringLiteral("sign_in"));
    // The handlers hold the State itself and not this object, so they may outlive it.
    const std::shared_ptr<State> state = m_state;
    server.registerAction(QStringLiteral("authorize"), server.actionAccess(QStringLiteral("authorize")),
                          [state, authorize](RequestContext &context, const QJsonObject &request) {
                              // Reads and clears the flag in one step, so one arm() holds back one
                              // request.
                              if (!state->armed.exchange(false))
                                  return authorize(context, request);
                              state->held.insert(context.connectionId(), request);
                              return QJsonObject();
                          });
    server.registerAction(QStringLiteral("sign_in"), server.actionAccess(QStringLiteral("sign_in")),
                          [state, authorize, signIn](RequestContext &context, const QJsonObject &request) {
                              const QJsonObject reply = signIn(context, request);
                              if (!state->held.contains(context.connectionId()))
                                  return reply;
                              // Sent here and not returned, so that it goes out before the
                              // authorize reply.
                              context.reply(reply);
                              const QJsonObject late = state->held.take(context.connectionId());
                              QJsonObject lateReply = authorize(context, late);
                              // The late reply goes out as a push, so it is given the id of the
                              // held request.
                              lateReply.insert(QStringLiteral("request_id"), late.value(QStringLiteral("request_id")));
                              context.server().push(context.connectionId(), lateReply);
                              state->answered = true;
                              return QJsonObject();
                          });
}

void AuthorizeAfterSignIn::arm()
{
    // Cleared before arming: the other way round, a reply finished in between on the server thread
    // would be forgotten.
    m_state->answered = false;
    m_state->armed = true;
}

bool AuthorizeAfterSignIn::answered() const
{
    return m_state->answered;
}
