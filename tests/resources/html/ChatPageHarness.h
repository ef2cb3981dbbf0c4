#pragma once

#include "FakeChatBridge.h"

#include <QStringList>
#include <QVariant>
#include <QWebPage>
#include <QWebView>

// The chat page in an offscreen web view, with FakeChatBridge published as "ChatWindow" the way
// the chat window publishes itself. Console messages are collected; errors are what a test fails on.
class ChatPageHarness : public QObject
{
    Q_OBJECT
public:
    explicit ChatPageHarness(QSize viewSize = QSize(600, 400));

    // Loads the page (again) and waits until it has finished; false when it did not load.
    bool load();
    QVariant js(const QString &script);

    QWebView view;
    FakeChatBridge bridge;
    QStringList consoleErrors;
    QStringList consoleMessages;

private slots:
    void publishBridge();
    void onConsoleMessage(QWebPage::MessageSource source, QWebPage::MessageLevel level,
                          const QString &message, int lineNumber, const QString &sourceID);
};
