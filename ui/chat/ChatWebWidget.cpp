#include "ui/chat/ChatWebWidget.h"

#include "core/Logging.h"
#include "ui/chat/ChatWarmUp.h"

#include <QPainter>
#include <QStyleOption>
#include <QWebFrame>
#include <QWebHistory>
#include <QWebSettings>

namespace {
// Decoded images (stickers, pictures) kept beyond the ones on screen.
constexpr int objectCacheBytes = 8 * 1024 * 1024;
} // namespace

ChatWebWidget::ChatWebWidget(QWidget *parent)
    : QWebView(parent)
{
    // The page asks GStreamer what it can play as it loads.
    ChatWarmUp::finish();
    QWebSettings::globalSettings()->setAttribute(QWebSettings::JavascriptEnabled, true);
    QWebSettings::globalSettings()->setAttribute(QWebSettings::DeveloperExtrasEnabled, false);
    static const bool cachesSet = [] {
        // A chat page never navigates back or forward and loads its files from the
        // resources: the engine's browser-sized caches would only hold memory.
        QWebSettings::setMaximumPagesInCache(0);
        QWebSettings::setObjectCacheCapacities(0, objectCacheBytes / 4, objectCacheBytes);
        QWebSettings *global = QWebSettings::globalSettings();
        global->setAttribute(QWebSettings::LocalStorageEnabled, false);
        global->setAttribute(QWebSettings::OfflineStorageDatabaseEnabled, false);
        global->setAttribute(QWebSettings::OfflineWebApplicationCacheEnabled, false);
        return true;
    }();
    Q_UNUSED(cachesSet)
    setAcceptDrops(true);
}

ChatWebWidget::~ChatWebWidget()
{
    setHtml(QString(), QUrl());
    history()->clear();
    qCDebug(lcUi) << "Web destructor";
}

void ChatWebWidget::showLoading(bool show)
{
    page()->mainFrame()->evaluateJavaScript(show ? QStringLiteral("showLoader()")
                                                 : QStringLiteral("hideLoader()"));
}

void ChatWebWidget::paintEvent(QPaintEvent *event)
{
    QWebView::paintEvent(event);
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
