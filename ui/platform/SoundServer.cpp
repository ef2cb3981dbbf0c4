/*
 * Keeps the last answer of a probe in one process-wide state. available() returns that answer
 * while it may still be used; otherwise it runs the probe and stores the result with its time.
 * Replacing the probe or clock clears the answer, so the next call probes again.
 */
#include "ui/platform/SoundServer.h"

#include "core/Logging.h"

#include <QByteArray>
#include <QElapsedTimer>

#ifdef ZELVO_HAVE_PULSEAUDIO
#include <pulse/context.h>
#include <pulse/mainloop.h>
#endif

namespace {

// Connects as Qt's sound effects do (the same server string and autospawn switch) and
// leaves at once: a refusal here is a refusal there.
bool pulseAudioAnswers()
{
#ifdef ZELVO_HAVE_PULSEAUDIO
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop)
        return false;
    bool answers = false;
    if (pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Zelvo sound check")) {
        const QByteArray server = qgetenv("QT_PULSE_SERVER_STRING");
        const pa_context_flags_t flags =
            qEnvironmentVariableIsSet("QT_PULSE_NOAUTOSPAWN") ? PA_CONTEXT_NOAUTOSPAWN : PA_CONTEXT_NOFLAGS;
        // A null server string leaves the choice of server to the library's own defaults.
        answers = pa_context_connect(context, server.isNull() ? nullptr : server.constData(), flags, nullptr) >= 0;
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    // The context works through this loop's API, so it is released before the loop is freed.
    pa_mainloop_free(loop);
    return answers;
#else
    // A build without PulseAudio has nothing to ask, so sounds are not held back.
    return true;
#endif
}

qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

struct State {
    std::function<bool()> probe;
    std::function<qint64()> clock;
    bool asked = false;
    bool present = false;
    qint64 askedAt = 0;
};

State &state()
{
    static State s;
    return s;
}

} // namespace

bool SoundServer::available()
{
    State &s = state();
    const qint64 now = s.clock ? s.clock() : monotonicMs();
    // A yes is returned for good, a no only while it is younger than retryMs: a no stored at 1000
    // is reused up to 60999, and at 61000 the probe runs again.
    if (s.asked && (s.present || now - s.askedAt < retryMs))
        return s.present;
    // Read before the flag is set below, so the log can tell a first probe from a repeated one.
    const bool wasAsked = s.asked;
    const bool present = s.probe ? s.probe() : pulseAudioAnswers();
    s.asked = true;
    s.askedAt = now;
    // Asked again only while there was none: one line when it is missed, one when it comes.
    if (!present && !wasAsked)
        qCInfo(lcApp) << "No sound server: sounds stay off until one is there";
    else if (present && wasAsked)
        qCInfo(lcApp) << "A sound server is there: sounds are on again";
    s.present = present;
    return present;
}

void SoundServer::setForTests(std::function<bool()> probe, std::function<qint64()> clock)
{
    State &s = state();
    s.probe = std::move(probe);
    s.clock = std::move(clock);
    s.asked = false;
    s.present = false;
}
