/*
 * Builds a web view for the chat page, loads the page from compiled-in resources and runs scripts
 * in it. The constructor makes the signal connections before load() sets any HTML, so the bridge
 * and the console lists already work while the page's own scripts run.
 */
#include "ChatPageHarness.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QWebFrame>
#include <QWebSettings>

static void initChatPageResources()
{
    // Registers the resource data by hand, which Qt needs when it is linked from a static library;
    // the macro must be used outside any namespace.
    Q_INIT_RESOURCE(html);
}

ChatPageHarness::ChatPageHarness(QSize viewSize)
{
    initChatPageResources();
    QWebSettings::globalSettings()->setAttribute(QWebSettings::JavascriptEnabled, true);
    QWebSettings::globalSettings()->setAttribute(QWebSettings::DeveloperExtrasEnabled, false);
    QWebSettings *settings = view.page()->settings();
    settings->setAttribute(QWebSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebSettings::DeveloperExtrasEnabled, false);
    view.page()->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    view.page()->mainFrame()->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
    // The signal comes whenever the frame's script world is reset, so each load() gets the bridge
    // again.
    connect(view.page()->mainFrame(), &QWebFrame::javaScriptWindowObjectCleared,
            this, &ChatPageHarness::publishBridge);
    connect(view.page(), &QWebPage::consoleMessageReceived, this, &ChatPageHarness::onConsoleMessage);
    view.resize(viewSize);
    view.show();
}

bool ChatPageHarness::load()
{
    QFile source(QStringLiteral(":/html/styles.html"));
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // The spy must exist before setHtml(), which may finish the load at once; wait() sees new
    // signals only, hence the isEmpty() check first.
    QSignalSpy finished(&view, &QWebView::loadFinished);
    view.setHtml(QString::fromUtf8(source.readAll()), QUrl());
    if (finished.isEmpty() && !finished.wait(10000))
        return false;
    return finished.first().first().toBool() && QTest::qWaitForWindowExposed(&view);
}

QVariant ChatPageHarness::js(const QString &script)
{
    return view.page()->mainFrame()->evaluateJavaScript(script);
}

void ChatPageHarness::publishBridge()
{
    view.page()->mainFrame()->addToJavaScriptWindowObject(QStringLiteral("ChatWindow"), &bridge);
}

void ChatPageHarness::onConsoleMessage(QWebPage::MessageSource, QWebPage::MessageLevel level,
                                       const QString &message, int lineNumber, const QString &sourceID)
{
    const QString line = QStringLiteral("%1:%2: %3").arg(sourceID).arg(lineNumber).arg(message);
    consoleMessages << line;
    // An error lands in both lists, other levels in consoleMessages only.
    if (level == QWebPage::ErrorMessageLevel)
        consoleErrors << line;
}
