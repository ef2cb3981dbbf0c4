#include "ui/chat/ChatWarmUp.h"

#include "core/LogSafe.h"
#include "core/Logging.h"
#include "core/RunOnThread.h"
#include "ui/chat/ChatWebWidget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QWebFrame>
#include <qwebkitglobal.h>

#include <gst/gst.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace {

// The kernel caps one read-ahead request at a few megabytes; a larger one reads only its start.
constexpr off_t readAheadChunk = 2 * 1024 * 1024;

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

// The web engine sets itself up with its first page, about 20 ms on the GUI thread here: made
// and dropped once the thread is done, it spares the first chat window that. What it keeps is
// about 1 MB of its own; the rest of what it leaves resident is the engine's code, clean pages
// mapped from the page cache.
void makeFirstPage()
{
    QElapsedTimer took;
    took.start();
    ChatWebWidget view;
    view.page()->mainFrame();
    qCDebug(lcUi) << "First web page made in" << took.elapsed() << "ms";
}

} // namespace

void ChatWarmUp::start()
{
    WarmUpThread &state = warmUp();
    if (state.started)
        return;
    state.started = true;
    try {
        state.thread = std::thread([] {
            QElapsedTimer took;
            took.start();
            GError *error = nullptr;
            if (!gst_init_check(nullptr, nullptr, &error)) {
                // The error's domain and code: its text may name a file of the user's (the
                // plugin registry in the home folder).
                qCWarning(lcUi) << "GStreamer did not initialise:"
                                << (error ? g_quark_to_string(error->domain) : "no reason given")
                                << (error ? error->code : 0);
                g_clear_error(&error);
            } else {
                qCDebug(lcUi) << "GStreamer initialised in" << took.elapsed() << "ms";
            }
            // After GStreamer, which a chat window waits for: its reads go first.
            const QString library = webEngineLibrary();
            if (library.isEmpty() || !readAhead(library))
                qCWarning(lcUi) << "Could not read the web engine ahead:" << LogSafe::file(library);
            if (QCoreApplication *application = QCoreApplication::instance())
                queueOnThreadOf(application, &makeFirstPage);
        });
    } catch (const std::system_error &e) {
        // The first chat window then does both on the GUI thread, as without this.
        qCWarning(lcUi) << "Could not start the chat warm-up thread:" << e.what();
    }
}

void ChatWarmUp::finish()
{
    WarmUpThread &state = warmUp();
    if (state.thread.joinable())
        state.thread.join();
}

bool ChatWarmUp::isPending()
{
    return warmUp().thread.joinable();
}

QString ChatWarmUp::webEngineLibrary()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&qWebKitVersion), &info) == 0 || !info.dli_fname)
        return QString();
    return QFile::decodeName(info.dli_fname);
}

bool ChatWarmUp::readAhead(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    const bool ok = fstat(fd, &status) == 0;
    for (off_t offset = 0; ok && offset < status.st_size; offset += readAheadChunk)
        posix_fadvise(fd, offset, readAheadChunk, POSIX_FADV_WILLNEED);
    ::close(fd);
    return ok;
}
