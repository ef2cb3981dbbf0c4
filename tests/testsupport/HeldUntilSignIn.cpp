/*
 * Puts wrappers in place of the server's handlers for the given actions and for "sign_in", each
 * calling the handler it found at construction. An armed action's wrapper parks the request under
 * its connection's id instead of answering; the sign-in wrapper takes that connection's list and
 * runs it through the original handlers before or after the real sign-in. The wrappers and this
 * object share one State, whose mutex guards the armed set and the held lists.
 */
#include "tests/testsupport/HeldUntilSignIn.h"

#include "tools/testserver/TestServer.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QHash>
#include <QList>
#include <QSet>

#include <atomic>
#include <mutex>

// Owned jointly with the wrappers, which capture the pointer, so it stays alive for handlers still
// registered after the HeldUntilSignIn is gone.
struct HeldUntilSignIn::State
{
    Answer answer = Answer::AfterSignIn;
    QHash<QString, TestServer::ActionHandler> handlers;
    std::atomic<bool> answered{false};
    mutable std::mutex mutex;
    // The actions whose next request is held.
    QSet<QString> armed;
    // The held requests by connection, in the order they came.
    QHash<quint64, QList<QJsonObject>> held;
};

HeldUntilSignIn::HeldUntilSignIn(TestServer &server, const QStringList &actions, Answer answer)
    : m_state(std::make_shared<State>())
{
    const std::shared_ptr<State> state = m_state;
    state->answer = answer;
    for (const QString &action : actions) {
        const TestServer::ActionHandler handler = server.actionHandler(action);
        state->handlers.insert(action, handler);
        server.registerAction(action, server.actionAccess(action),
                              [state, action, handler](RequestContext &context, const QJsonObject &request) {
                                  {
                                      std::lock_guard<std::mutex> lock(state->mutex);
                                      // remove() is true once per arm(): of two "authorize"
                                      // requests the first is held and the second goes straight to
                                      // its handler, which runs without the lock.
                                      if (state->armed.remove(action)) {
                                          state->held[context.connectionId()].append(request);
                                          return QJsonObject();
                                      }
                                  }
                                  return handler(context, request);
                              });
    }
    const TestServer::ActionHandler signIn = server.actionHandler(QStringLiteral("sign_in"));
    server.registerAction(
        QStringLiteral("sign_in"), server.actionAccess(QStringLiteral("sign_in")),
        [state, signIn](RequestContext &context, const QJsonObject &request) {
            QList<QJsonObject> late;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                // Taking the list drops these requests from held() before they are answered, so a
                // test waiting for the end needs answered().
                late = state->held.take(context.connectionId());
            }
            if (late.isEmpty())
                return signIn(context, request);
            const auto answerHeld = [&] {
                for (const QJsonObject &held : qAsConst(late)) {
                    const QString action = held.value(QStringLiteral("action")).toString();
                    QJsonObject reply = state->handlers.value(action)(context, held);
                    // The held request runs in the sign-in's context, so its reply is pushed under
                    // its own id.
                    reply.insert(QStringLiteral("request_id"), held.value(QStringLiteral("request_id")));
                    context.server().push(context.connectionId(), reply);
                }
            };
            if (state->answer == Answer::BeforeSignIn)
                answerHeld();
            const QJsonObject reply = signIn(context, request);
            if (state->answer == Answer::AfterSignIn) {
                // Sent here because the returned reply would come after the held ones; the empty
                // object returned below avoids sending it twice.
                context.reply(reply);
                answerHeld();
            }
            state->answered = true;
            return state->answer == Answer::AfterSignIn ? QJsonObject() : reply;
        });
}

void HeldUntilSignIn::arm()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->answered = false;
    m_state->armed = QSet<QString>(m_state->handlers.keyBegin(), m_state->handlers.keyEnd());
}

int HeldUntilSignIn::held() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    int count = 0;
    for (const QList<QJsonObject> &requests : qAsConst(m_state->held))
        count += requests.size();
    return count;
}

bool HeldUntilSignIn::answered() const
{
    return m_state->answered;
}
