#pragma once

#include <memory>

class TestServer;

// Two log-in requests of one client overlapping as a server that handles them at once may
// answer them: once armed, the next "authorize" waits for the next "sign_in" on its
// connection; the sign-in is answered first and the authorize after it, under the state the
// sign-in left (its new session key makes the stored one unknown). An authorize whose
// connection sends no sign-in is never answered. Wraps the handlers registered when it is made.
class AuthorizeAfterSignIn
{
public:
    explicit AuthorizeAfterSignIn(TestServer &server);
    // Any thread.
    void arm();
    // True once an armed authorize has been answered after its sign-in.
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
