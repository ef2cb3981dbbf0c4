#include "tests/testsupport/WidgetTestMain.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWarmUp.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QWebFrame>
#include <QWebPage>
#include <QtTest>

#include <gst/gst.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

namespace {

// How many of the file's pages are in the page cache.
qint64 residentPages(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const qint64 size = file.size();
    void *mapped = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, file.handle(), 0);
    if (mapped == MAP_FAILED)
        return -1;
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> pages(size_t((size + page - 1) / page));
    qint64 resident = -1;
    if (mincore(mapped, size_t(size), pages.data()) == 0) {
        resident = 0;
        for (unsigned char state : pages)
            resident += state & 1;
    }
    munmap(mapped, size_t(size));
    return resident;
}

} // namespace

// GStreamer initialised on a thread of its own while the chat's web view is made: the page
// still finds every plugin, and the thread is joined. The web engine's library is read ahead
// whole, beyond what the kernel reads for one request.
class TestChatWarmUp : public QObject
{
    Q_OBJECT
private slots:
    void webViewMadeWhileItRuns();
    void readsWholeFilesAhead();
};

void TestChatWarmUp::webViewMadeWhileItRuns()
{
    // A registry of its own, empty: the warm-up scans every plugin, as on a first start, and
    // is still at it when the view is made.
    QTemporaryDir registry;
    QVERIFY(registry.isValid());
    qputenv("GST_REGISTRY_1_0", registry.filePath(QStringLiteral("registry.bin")).toLocal8Bit());
    QVERIFY(!gst_is_initialized());
    QVERIFY(!ChatWarmUp::isPending());
    ChatWarmUp::start();
    ChatWarmUp::start();
    QVERIFY(ChatWarmUp::isPending());

    ChatWebWidget view;
    QSignalSpy loaded(&view, &QWebView::loadFinished);
    view.setHtml(QStringLiteral("<html><body><audio id='a' preload='none'></audio></body></html>"));
    QVERIFY(loaded.count() == 1 || loaded.wait(20000));
    QWebFrame *frame = view.page()->mainFrame();
    // Decided once, from the registry, for the whole process: with no media engine the
    // element is an unknown one and the page can play nothing.
    QCOMPARE(frame->evaluateJavaScript(QStringLiteral("String(document.getElementById('a'))")).toString(),
             QStringLiteral("[object HTMLAudioElement]"));
    QCOMPARE(frame->evaluateJavaScript(QStringLiteral("document.getElementById('a').canPlayType('audio/ogg')"))
                 .toString(),
             QStringLiteral("maybe"));
    QVERIFY(!ChatWarmUp::isPending());

    // Started again after it was waited for: nothing starts.
    ChatWarmUp::start();
    QVERIFY(!ChatWarmUp::isPending());
    ChatWarmUp::finish();
}

void TestChatWarmUp::readsWholeFilesAhead()
{
    const QString library = ChatWarmUp::webEngineLibrary();
    QVERIFY2(QFileInfo(library).isFile(), qPrintable(library));
    QVERIFY2(QFileInfo(library).fileName().contains(QLatin1String("WebKit")), qPrintable(library));
    QVERIFY(!ChatWarmUp::readAhead(QStringLiteral("/nonexistent/libnothing.so")));

    // Several times what one read-ahead request of the kernel covers (a few MB at most).
    QTemporaryFile file;
    QVERIFY(file.open());
    const QByteArray block(1024 * 1024, 'z');
    const int blocks = 48;
    for (int i = 0; i < blocks; ++i)
        QCOMPARE(file.write(block), qint64(block.size()));
    QVERIFY(file.flush());
    QCOMPARE(fdatasync(file.handle()), 0);
    QCOMPARE(posix_fadvise(file.handle(), 0, 0, POSIX_FADV_DONTNEED), 0);
    const qint64 pages = (qint64(blocks) * block.size()) / sysconf(_SC_PAGESIZE);
    if (residentPages(file.fileName()) > pages / 2)
        QSKIP("this file system keeps the file in memory");

    // Read-ahead is advice: a busy disk drops some of its reads, so not every page is asked
    // for. One request would have brought a sixth of the file at most.
    QVERIFY(ChatWarmUp::readAhead(file.fileName()));
    QTRY_VERIFY_WITH_TIMEOUT(residentPages(file.fileName()) >= pages * 3 / 4, 10000);
}

ZELVO_WIDGET_TEST_MAIN(TestChatWarmUp)
#include "tst_chatwarmup.moc"
