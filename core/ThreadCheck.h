#pragma once

class QObject;

// The thread check of code that must run on one object's thread. It stays on in release
// builds: a call on another thread is logged at critical level with the function's plain
// name (no signature), and the caller carries on or refuses, as it sees fit. Any thread.
namespace ThreadCheck {
// True on object's thread; otherwise logs "<function>: called on the wrong thread".
bool onThreadOf(const QObject *object, const char *function);
} // namespace ThreadCheck

#define ZELVO_CHECK_THREAD(object) ThreadCheck::onThreadOf((object), Q_FUNC_INFO)
