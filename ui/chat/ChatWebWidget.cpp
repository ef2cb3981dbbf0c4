#include "ui/chat/ChatWebWidget.h"

#include "core/Logging.h"

#include <QPainter>
#include <QStyleOption>
#include <QWebFrame>
#include <QWebHistory>
#include <QWebSettings>

ChatWebWidget::ChatWebWidget(QWidget *parent)
    : QWebView(parent)
{
    QWebSettings::globalSettings()->setAttribute(QWebSettings::JavascriptEnabled, true);
    QWebSettings::globalSettings()->setAttribute(QWebSettings::DeveloperExtrasEnabled, false);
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
