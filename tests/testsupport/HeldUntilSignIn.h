#pragma once

#include <QStringList>

#include <memory>

class TestServer;

// Requests of one client overlapping its sign-in as a server that handles them at once may
// answer them: once armed, the next request of each of the actions waits for the next
// "sign_in" on its connection, and is answered next to it:
// - AfterSignIn: the sign-in first, the held ones after it under the state it left (a held
//   "authorize" finds its session key made unknown by the sign-in's new one);
// - BeforeSignIn: the held ones first, then the sign-in; the client reads their answers with
//   its sign-in on its way.
// A held request whose connection sends no sign-in is never answered. Wraps the handlers
// registered when it is made.
class HeldUntilSignIn
{
public:
    enum class Answer { AfterSignIn, BeforeSignIn };
    HeldUntilSignIn(TestServer &server, const QStringList &actions, Answer answer);
    // Any thread.
    void arm();
    // Requests held now.
    int held() const;
    // True once the held requests have been answered next to their sign-in.
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
