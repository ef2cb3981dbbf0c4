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
    // loaded to run it in time. heldAtEnd: the thread had not fired again since before the
    // stretch's end when it was read; its silence up to the reading is among the samples.
    struct Stalls {
        double p99 = -1;
        double longest = -1;
        double longestBusy = -1;
        int samples = 0;
        bool heldAtEnd = false;
    };

    // The machine's monotonic clock in microseconds: the probe in the client reads the same one.
    static qint64 nowUs();
    // Lets the client's next start run the probe into a file of its home; the file.
    static QString attachTo(ClientProcess &client);
    // Every hold of the thread that overlaps the stretch counts whole: one that began before it
    // or lasts past its end too. The probe writes in batches, so the reading waits (up to waitMs)
    // for a firing after the end; a thread that stays silent counts as held up to the reading.
    static Stalls between(const QString &probeFile, qint64 fromUs, qint64 toUs, int waitMs = 30000);
};
