/*
 * Reads the process's virtual size from /proc, sets the soft RLIMIT_AS to that size plus a
 * headroom, and restores the saved limits on destruction. Callers ask isActive() whether the limit
 * took effect.
 */
#pragma once

#include <QFile>

#include <sys/resource.h>

// Lowers the address-space limit for one scope so that large allocations fail
// (Argon2i's memory, for its out-of-memory path).
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(rlim_t headroom)
    {
        getrlimit(RLIMIT_AS, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = currentSize() + headroom;
        // With an unknown size the sum equals the headroom, so no limit is set.
        active = lowered.rlim_cur > headroom && setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved); }
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;
    bool isActive() const { return active; }

private:
    static rlim_t currentSize()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            // The value is in kB: "VmSize: 2000 kB" gives 2000 * 1024 = 2048000 bytes.
            if (line.startsWith("VmSize:"))
                return line.mid(7).trimmed().split(' ').first().toULongLong() * 1024;
        }
        return 0;
    }

    rlimit saved{};
    bool active = false;
};
