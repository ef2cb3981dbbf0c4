#pragma once

#include <QString>

class ClientProcess;

// What a client's stall probe wrote (ZELVO_STALL_PROBE): how late its GUI-thread timer fired,
// read for a stretch of time. The end-to-end test holds the client to a longest hold, the
// client benchmark prints it.
//
// GUI thread of the test program.
class StallRecord
{
public:
    // How late the timer fired within a stretch: its 99th percentile and its longest, in
    // milliseconds; -1 and no samples when the probe wrote none. longestBusy is the most CPU
    // time the thread used between two firings: its own longest hold, also on a machine too
    // loaded to run it in time.
    struct Stalls {
        double p99 = -1;
        double longest = -1;
        double longestBusy = -1;
        int samples = 0;
    };

    // The machine's monotonic clock in microseconds: the probe in the client reads the same one.
    static qint64 nowUs();
    // Lets the client's next start run the probe into a file of its home; the file.
    static QString attachTo(ClientProcess &client);
    static Stalls between(const QString &probeFile, qint64 fromUs, qint64 toUs);
};
