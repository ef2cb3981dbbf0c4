#pragma once

#include <QtGlobal>

#include <functional>

// Whether a sound server takes sounds now. Qt's PulseAudio backend tries to connect for
// every sound effect it makes and logs each failure, and an effect made while no server
// runs stays silent for good: sounds are made only while this says yes. Without a server
// the answer is kept for retryMs and then asked again, as a server may have started since;
// a server once found is not asked for again.
//
// GUI thread.
class SoundServer
{
public:
    static constexpr qint64 retryMs = 60000;

    static bool available();

    // Tests: the probe asked in place of the sound server and the clock (milliseconds,
    // monotonic) in place of the real ones; empty functions put the real ones back.
    // Either way the last answer is forgotten.
    static void setForTests(std::function<bool()> probe, std::function<qint64()> clock = {});
};
