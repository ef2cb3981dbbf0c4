#include "tests/testsupport/WidgetTestMain.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/MediaWarmUp.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QWebPage>
#include <QtTest>

#include <gst/gst.h>

// GStreamer initialised on a thread of its own while the chat's web view is made: the page
// still finds every plugin, and the thread is joined.
class TestMediaWarmUp : public QObject
{
    Q_OBJECT
private slots:
    void webViewMadeWhileItRuns();
};

void TestMediaWarmUp::webViewMadeWhileItRuns()
{
    // A registry of its own, empty: the warm-up scans every plugin, as on a first start, and
    // is still at it when the view is made.
    QTemporaryDir registry;
    QVERIFY(registry.isValid());
    qputenv("GST_REGISTRY_1_0", registry.filePath(QStringLiteral("registry.bin")).toLocal8Bit());
    QVERIFY(!gst_is_initialized());
    QVERIFY(!MediaWarmUp::isPending());
    MediaWarmUp::start();
    MediaWarmUp::start();
    QVERIFY(MediaWarmUp::isPending());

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
    QVERIFY(!MediaWarmUp::isPending());

    // Started again after it was waited for: nothing starts.
    MediaWarmUp::start();
    QVERIFY(!MediaWarmUp::isPending());
    MediaWarmUp::finish();
}

ZELVO_WIDGET_TEST_MAIN(TestMediaWarmUp)
#include "tst_mediawarmup.moc"
