#pragma once

#include <QSemaphore>

#include <atomic>
#include <memory>

class QObject;

// Keeps an object's thread busy, as a worker deep in key work is, until release() or the
// bound passes. A caller that waits on that thread shows up as heldToTheEnd(): the thread
// was only freed by the bound. Test thread.
class ThreadHold
{
public:
    // Queues the hold on target's thread (not this one) and returns once it has begun.
    explicit ThreadHold(QObject *target, int boundMs = 5000);
    // Releases the thread if still held.
    ~ThreadHold();
    ThreadHold(const ThreadHold &) = delete;
    ThreadHold &operator=(const ThreadHold &) = delete;

    void release();
    // True once the hold ran out on its own, without release().
    bool heldToTheEnd() const;

private:
    struct State {
        QSemaphore started;
        QSemaphore freed;
        std::atomic<bool> timedOut{false};
    };
    std::shared_ptr<State> state;
    bool released = false;
};
