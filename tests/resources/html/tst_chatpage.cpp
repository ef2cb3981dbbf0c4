#include "ChatPageHarness.h"

#include <QtTest>

class TestChatPage : public QObject
{
    Q_OBJECT
private slots:
    void explore()
    {
        ChatPageHarness page;
        QVERIFY(page.load());
        qDebug() << page.js("document.scrollingElement ? document.scrollingElement.tagName : 'none'");
        qDebug() << page.js("document.documentElement.clientHeight + ' ' + document.body.clientHeight + ' ' + window.innerHeight");
        qDebug() << page.js("document.styleSheets.length + ' ' + document.getElementById('dark-style').disabled + ' ' + (document.styleSheets[0] && document.styleSheets[0].cssRules ? document.styleSheets[0].cssRules.length : -1)");
        qDebug() << page.js("getComputedStyle(document.body).backgroundColor");
        page.js("setDarkModeEnabled(true)");
        QTest::qWait(100);
        qDebug() << page.js("document.styleSheets.length + ' ' + document.getElementById('dark-style').disabled");
        qDebug() << page.js("getComputedStyle(document.body).backgroundColor");
        page.js("for (var i = 0; i < 50; ++i) appendTextMessage('hello ' + i, '12:00', 3, i % 2 == 0, i, false, false, false); appendMessages();");
        qDebug() << page.js("getScrollTop() + ' ' + getScrollHeight() + ' ' + document.body.scrollTop + ' ' + document.documentElement.scrollTop");
        qDebug() << page.js("getComputedStyle(document.getElementById('1')).borderTopWidth + ' ' + getComputedStyle(document.getElementById('1')).backgroundColor+ ' ' + getComputedStyle(document.getElementById('2')).backgroundColor");
        qDebug() << page.js("var r=[]; for (var i=0;i<document.styleSheets.length;++i) r.push(document.styleSheets[i].href + ' ' + document.styleSheets[i].disabled); r.join(';')");
        page.js("appendTextMessage('**12-34**', '12:00', 3, true, 100, false, false, false); appendMessages();");
        QTest::qWait(200);
        qDebug() << page.js("document.getElementById('100').outerHTML");
        page.js("setDarkModeEnabled(false)");
        QTest::qWait(100);
        qDebug() << page.js("getComputedStyle(document.body).backgroundColor");
        page.js("setDarkModeEnabled(true)");
        qDebug() << page.js("getComputedStyle(document.body).backgroundColor");
        qDebug() << page.consoleMessages << page.consoleErrors << page.bridge.calls << page.bridge.scrollReports.size();
    }
};

QTEST_MAIN(TestChatPage)
#include "tst_chatpage.moc"
