#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <memory>
#include <utility>

// The one way to run code on another object's thread (and to defer code on one's own). Any thread.
//
// runOnThreadOf(context, f): f runs at once when the caller is on context's thread, else it is
// queued to that thread's event loop and dropped when context is destroyed first. Nothing waits.
template <typename Function>
void runOnThreadOf(QObject *context, Function &&function)
{
    if (context->thread() == QThread::currentThread())
        function();
    else
        QMetaObject::invokeMethod(context, std::forward<Function>(function), Qt::QueuedConnection);
}

// queueOnThreadOf(context, f): f always goes through context's thread's event loop, also from
// that thread itself, so it runs after what is already queued there (and after the caller has
// returned); dropped when context is destroyed first. Nothing waits.
template <typename Function>
void queueOnThreadOf(QObject *context, Function &&function)
{
    QMetaObject::invokeMethod(context, std::forward<Function>(function), Qt::QueuedConnection);
}

// askOnThreadOf(context, work, receiver, reply): work() runs on context's thread as above, and
// its result is handed to reply on receiver's thread (directly when that is the same thread),
// unless receiver is gone by then. The asking thread never waits for the answer.
template <typename Work, typename Reply>
void askOnThreadOf(QObject *context, Work work, QObject *receiver, Reply reply)
{
    QThread *const replyThread = receiver->thread();
    const QPointer<QObject> alive(receiver);
    runOnThreadOf(context, [work, reply, alive, replyThread]() {
        auto answer = work();
        if (replyThread == QThread::currentThread()) {
            if (alive)
                reply(std::move(answer));
            return;
        }
        // The receiver may go at any moment on its own thread, so the answer travels to an
        // object of this call's own that lives there. The call owns it and lets it go once
        // delivered (or dropped): deleted any earlier, it would take the answer with it.
        std::shared_ptr<QObject> carrier(new QObject, [](QObject *object) { object->deleteLater(); });
        carrier->moveToThread(replyThread);
        QObject *const deliverer = carrier.get();
        QMetaObject::invokeMethod(
            deliverer,
            [reply, alive, answer, carrier = std::move(carrier)]() {
                if (alive)
                    reply(answer);
            },
            Qt::QueuedConnection);
    });
}

// Ends thread's event loop and waits for the thread; one that does not end within waitMs is
// terminated. False when it had to be. Not from the thread itself.
inline bool stopThread(QThread *thread, unsigned long waitMs = 1000)
{
    if (!thread->isRunning())
        return true;
    thread->exit(0);
    if (thread->wait(waitMs))
        return true;
    thread->terminate();
    thread->wait();
    return false;
}
