#pragma once

#include <QCoreApplication>
#include <QMutex>

// Holder of a service singleton: created on first use under a mutex, deleted
// by the application's exit clean-up, and null from then on.
template <typename T>
class Singleton
{
public:
    // Any thread. create() runs at most once, under the mutex.
    template <typename Create>
    static T *instance(Create create)
    {
        QMutexLocker locker(&mutex);
        if (!object && !deleted) {
            object = create();
            if (!routineAdded)
                qAddPostRoutine(destroy);
            routineAdded = true;
        }
        return object;
    }

    // Tests only: deletes the object so that the next instance() makes a new one.
    static void resetForTests()
    {
        T *doomed = nullptr;
        {
            QMutexLocker locker(&mutex);
            doomed = object;
            object = nullptr;
        }
        delete doomed;
    }

private:
    static void destroy()
    {
        QMutexLocker locker(&mutex);
        delete object;
        object = nullptr;
        deleted = true;
    }

    static inline QBasicMutex mutex;
    static inline T *object = nullptr;
    static inline bool deleted = false;
    static inline bool routineAdded = false;
};
