#pragma once

#include <QString>

// Gets what the first chat window needs ready ahead of it, the first two on a thread of its own:
// - GStreamer. The chat window's web view and its voice player initialise it on the GUI
//   thread when the first one is made; on a first start, with no plugin registry cached
//   yet, that scans every plugin and held the first chat window up for a few hundred
//   milliseconds.
// - The web engine's code, read into the page cache. The first page runs code of the engine
//   that nothing touched before; read from disk page by page as the GUI thread faulted it
//   in, it held the first chat window up for another 100 ms and more.
// - The web engine's own set-up, done with its first page: once the thread is done, a page
//   is made and dropped on the GUI thread, at an idle moment rather than in the first chat
//   window.
// Started early, all are done by the time a chat opens.
//
// GStreamer reports itself initialised before its registry is loaded, and the web engine
// decides once, from that registry, whether it can play media at all: the chat window's web
// view (made before anything else of a chat window that plays sound) calls finish() first.
//
// GUI thread.
class ChatWarmUp
{
public:
    // Starts the thread; does nothing after the first call.
    static void start();
    // Waits until the thread is done; at once when it is, or was never started.
    static void finish();
    // Started and not yet waited for.
    static bool isPending();

    // Any thread. The web engine's library file as this process loaded it.
    static QString webEngineLibrary();
    // Any thread. Asks the kernel to read the whole file into the page cache and returns
    // without waiting for the reads; false when the file cannot be opened.
    static bool readAhead(const QString &path);
};
