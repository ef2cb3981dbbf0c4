#pragma once

#include <atomic>

// Raises value to candidate unless it already holds as much; safe against other threads
// raising it at the same time.
template <class T>
void raiseAtomicTo(std::atomic<T> &value, T candidate)
{
    T current = value.load();
    // A failed exchange reloads current; the loop ends once value holds candidate or more.
    while (candidate > current) {
        if (value.compare_exchange_weak(current, candidate))
            break;
    }
}
