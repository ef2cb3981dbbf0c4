#pragma once

#include <QCoreApplication>
#include <QMutex>

#include <atomic>

// Holder of a service singleton: created on first use under a mutex, deleted
// by the application's exit clean-up, and null from then on. The pointer is
// published atomically so existing() can be read without the mutex (the log
// handler does, and the object's own destructor may log).
//
// Any thread.
template <typename T>
class Singleton
{
public:
    // create() runs at most once per object, under the mutex.
    template <typename Create>
    static T *instance(Create create)
    {
        if (T *current = existing())
            return current;
        QMutexLocker locker(&mutex);
        if (!object.load(std::memory_order_relaxed) && !deleted) {
            object.store(create(), std::memory_order_release);
            if (!routineAdded)
                qAddPostRoutine(destroy);
            routineAdded = true;
        }
        return object.load(std::memory_order_relaxed);
    }

    // The object if it exists; never creates it and never locks.
    static T *existing() { return object.load(std::memory_order_acquire); }

    // Tests only: deletes the object so that the next instance() makes a new one.
    static void resetForTesting() { take(false); }

    // Tests only: puts a new object, made on the calling thread, in place of the current one,
    // which is deleted after. No other thread's instance() can make one in between.
    template <typename Create>
    static T *renewForTesting(Create create)
    {
        T *fresh = create();
        T *doomed = nullptr;
        {
            QMutexLocker locker(&mutex);
            doomed = object.exchange(fresh, std::memory_order_acq_rel);
            if (!routineAdded)
                qAddPostRoutine(destroy);
            routineAdded = true;
        }
        delete doomed;
        return fresh;
    }

private:
    static void destroy() { take(true); }

    // Unpublishes the object under the mutex and deletes it outside, so a
    // destructor that logs cannot wait on this mutex through the log handler.
    static void take(bool final)
    {
        T *doomed = nullptr;
        {
            QMutexLocker locker(&mutex);
            doomed = object.exchange(nullptr, std::memory_order_acq_rel);
            if (final)
                deleted = true;
        }
        delete doomed;
    }

    static inline QBasicMutex mutex;
    static inline std::atomic<T *> object{nullptr};
    static inline bool deleted = false;
    static inline bool routineAdded = false;
};
