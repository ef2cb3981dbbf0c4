/*
 * Blocks the target's thread inside a queued call that waits on one semaphore, while another tells
 * the constructor that the wait has begun.
 */
#include "tests/testsupport/ThreadHold.h"

#include <QMetaObject>
#include <QObject>

ThreadHold::ThreadHold(QObject *target, int boundMs)
    : state(std::make_shared<State>())
{
    // The queued call shares ownership of the state, because it may still be using the semaphores
    // after this object is gone.
    const std::shared_ptr<State> held = state;
    QMetaObject::invokeMethod(
        target,
        [held, boundMs] {
            held->started.release();
            if (!held->freed.tryAcquire(1, boundMs))
                held->timedOut = true;
        },
        Qt::QueuedConnection);
    state->started.acquire();
}

ThreadHold::~ThreadHold()
{
    release();
}

void ThreadHold::release()
{
    if (released)
        return;
    released = true;
    state->freed.release();
}

bool ThreadHold::heldToTheEnd() const
{
    return state->timedOut.load();
}
