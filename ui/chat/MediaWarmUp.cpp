/*
 * Runs gst_init_check() once on a background thread kept in a function-local static. start()
 * launches it, finish() joins it, and isPending() tells whether that join is still due.
 */
#include "ui/chat/MediaWarmUp.h"

#include "core/Logging.h"

#include <QDebug>
#include <QElapsedTimer>

#include <gst/gst.h>

#include <system_error>
#include <thread>

namespace {

struct WarmUpThread
{
    std::thread thread;
    bool started = false;
    // Joined at the latest when the program ends.
    ~WarmUpThread()
    {
        if (thread.joinable())
            thread.join();
    }
};

WarmUpThread &warmUp()
{
    static WarmUpThread made;
    return made;
}

} // namespace

void MediaWarmUp::start()
{
    WarmUpThread &state = warmUp();
    if (state.started)
        return;
    // Set before the launch, so a thread that could not be started is not tried again.
    state.started = true;
    try {
        state.thread = std::thread([] {
            QElapsedTimer took;
            took.start();
            GError *error = nullptr;
            if (!gst_init_check(nullptr, nullptr, &error)) {
                qCWarning(lcUi) << "GStreamer did not initialise:" << (error ? error->message : "no reason given");
                // Does nothing when GStreamer gave no error object.
                g_clear_error(&error);
                return;
            }
            qCDebug(lcUi) << "GStreamer initialised in" << took.elapsed() << "ms";
        });
    } catch (const std::system_error &e) {
        // The first chat window then initialises it, as without this.
        qCWarning(lcUi) << "Could not start the media warm-up thread:" << e.what();
    }
}

void MediaWarmUp::finish()
{
    WarmUpThread &state = warmUp();
    if (state.thread.joinable())
        state.thread.join();
}

bool MediaWarmUp::isPending()
{
    // Stays true after the thread's work is done, until finish() joins it.
    return warmUp().thread.joinable();
}
