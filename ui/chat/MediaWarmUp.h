#pragma once

// Initialises GStreamer on a thread of its own. The chat window's web view and its voice
// player initialise it on the GUI thread when the first one is made; on a first start, with
// no plugin registry cached yet, that scans every plugin and held the first chat window up
// for a few hundred milliseconds. Started early, it is done by the time a chat opens.
//
// GStreamer reports itself initialised before its registry is loaded, and the web engine
// decides once, from that registry, whether it can play media at all: the chat window's web
// view (made before anything else of a chat window that plays sound) calls finish() first.
//
// GUI thread.
class MediaWarmUp
{
public:
    // Starts the thread; does nothing after the first call.
    static void start();
    // Waits until the thread is done; at once when it is, or was never started.
    static void finish();
    // Started and not yet waited for.
    static bool isPending();
};
