#pragma once

#include <QString>

class TestServer;

// A test control, not part of the service's protocol: ends every connection at a chosen
// point of a request, so tests can show that clients recover from a connection lost in the
// middle of an operation. Fires once, then the action behaves as before.
// - Before: the request of the action is lost unhandled.
// - After: the server handles it (its change stands, its pushes may have gone out), then
//   every connection ends before the reply.
// Requests of the action before the chosen one (skip of them) are handled normally.
// - "test_fault" {"fault_action": "send_message", "phase": "before"|"after", "skip": n} arms
//   it from a connection; replies {"event":"test_fault_armed"}, or
//   "invalid_request.test_fault" for an action the server does not know or another phase.
// - "test_slow_saves" {"ms": n}: with a kept state, each later save first waits n ms, as on
//   a slow disk (TestServer::setStateSaveDelay); replies {"event":"test_slow_saves_set"}.
//   A process can then be killed while a change is answered but would not be saved yet.
// Mid-body faults of the HTTPS file endpoints need no control of their own: hold the body
// with FileStore::pauseUploadsAt or FileStore::holdCutDownloads, then TestServer::dropAll.
class FaultControl
{
public:
    enum class Phase { Before, After };
    // Any thread. False when the action has no handler.
    static bool dropAt(TestServer &server, const QString &action, Phase phase, int skip = 0);
};

void registerFaultControl(TestServer &server);
