#include "ChatPageHarness.h"
#include "tests/testsupport/TestSupport.h"

#include <QElapsedTimer>
#include <QTextBoundaryFinder>
#include <QtTest>

#include <memory>
#include <numeric>

namespace {

// Summary of the body: "date:<text>", "name:<text>" or the message id, joined by "|".
const char *const bodySummary = R"(
    (function () {
        var out = [];
        var lines = document.querySelectorAll('body > *, body > .history_block > *');
        for (var i = 0; i < lines.length; ++i) {
            var c = lines[i];
            if (c.classList.contains('date')) out.push('date:' + c.textContent);
            else if (c.classList.contains('name_in_chat')) out.push('name:' + c.textContent);
            else if (c.classList.contains('message')) out.push(c.id);
        }
        return out.join('|');
    })()
)";

// What the text of message 7 shows: "sticker:<source>:<display>" or "text:<html>".
const char *const stickerOrText = R"(
    (function () {
        var text = document.getElementById('7').lastChild, image = text.querySelector('.sticker_image');
        if (image)
            return 'sticker:' + image.getAttribute('src') + ':' + getComputedStyle(image).display;
        return 'text:' + text.innerHTML;
    })()
)";

// A mouse event of the given type at the centre (or at fraction x) of an element.
QString mouse(const QString &type, const QString &element, double x = 0.5)
{
    return QStringLiteral(R"(
        (function () {
            var el = %2, r = el.getBoundingClientRect();
            var e = document.createEvent('MouseEvents');
            e.initMouseEvent('%1', true, true, window, 1, 0, 0, r.left + r.width * %3, r.top + r.height / 2,
                             false, false, false, false, 0, null);
            el.dispatchEvent(e);
        })()
    )").arg(type, element).arg(x);
}

QString textMessage(int id, const QString &text, bool own = false)
{
    return QStringLiteral("appendTextMessage('%1', '10:00', 3, %2, %3, false, false, false);")
            .arg(text, own ? "true" : "false").arg(id);
}

QString manyMessages(int first, int count)
{
    QString script;
    for (int id = first; id < first + count; ++id)
        script += textMessage(id, QStringLiteral("line %1").arg(id), id % 2);
    return script;
}

} // namespace

class TestChatPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<ChatPageHarness> page;

    QVariant js(const QString &script) { return page->js(script); }

    // Puts the text in as message id and gives the script time of each turn that put in part of
    // it, in order.
    // The CPU time of the page's thread each turn took, in ms: a loaded machine's wall clock
    // would count the time others had the processor.
    QList<double> turnTimes(const QString &text, int id)
    {
        js("turnTimes = []; var fill = fillPendingTexts; fillPendingTexts = function () {"
           " var start = ChatWindow.threadCpuMs(); fill(); turnTimes.push(ChatWindow.threadCpuMs() - start); };");
        js(textMessage(id, text) + "appendMessages();");
        [&] { QTRY_COMPARE_WITH_TIMEOUT(js("pendingTexts.length").toInt(), 0, 120000); }();
        js("fillPendingTexts = fill;");
        QList<double> times;
        for (const QVariant &time : js("turnTimes").toList())
            times << time.toDouble();
        return times;
    }

    // Sets the scroll top and waits until the page has reported the scroll.
    bool scrollTo(qlonglong top)
    {
        js(QStringLiteral("setScrollTop(%1)").arg(top));
        QElapsedTimer waited;
        waited.start();
        const auto &reports = page->bridge.scrollReports;
        while (!(!reports.isEmpty() && reports.last().first() == top) && waited.elapsed() < 10000)
            QTest::qWait(10);
        return !reports.isEmpty() && reports.last().first() == top;
    }

private slots:
    void init()
    {
        page.reset(new ChatPageHarness);
        QVERIFY(page->load());
    }

    void cleanup()
    {
        const QStringList errors = page->consoleErrors;
        page.reset();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    }

    void elementForms_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("expected");

        const QString own = textMessage(7, "hi there", true) + "appendMessages();";
        const QString file = "appendFileMessage('report.pdf', '10:00', 3, true, 9, %1, 'Click to download', %2, '', "
                             "'QUJD', ':/html/img/sent.png', '/tmp/my report.pdf', '', false, 0, '', '%3');"
                             "appendMessages();";
        const QString fileLink = R"(<a class="file_link%1" id="f9" href="file:////tmp/my%20report.pdf?filetext=QUJD">)"
                                 R"(<img class="file_icon" src="qrc:/html/img/sent.png"><div class="file">)"
                                 R"(<span>report.pdf</span><span class="f_progress"><br>%2</span></div></a>)";

        QTest::newRow("own text message") << own << "document.getElementById('7').outerHTML"
            << R"(<div class="message to" id="7"><div class="time" data-content="10:00"></div>)"
               R"(<img class="status nondraggable" id="s7" src="qrc:/html/img/sent.png">)"
               R"(<div class="text">hi there</div></div>)";
        QTest::newRow("received message hides its mark")
            << "appendTextMessage('yo', '23:59', 4, false, 8, false, false, false); appendMessages();"
            << "document.getElementById('8').outerHTML"
            << R"(<div class="message from" id="8"><div class="time" data-content="23:59"></div>)"
               R"(<img class="status nondraggable" id="s8" src="qrc:/html/img/delivered.png" style="display: none;">)"
               R"(<div class="text">yo</div></div>)";
        QTest::newRow("system message")
            << "appendTextMessage('Bob joined', '10:00', 0, true, 8, true, false, false); appendMessages();"
            << "document.getElementById('8').className + '/' + document.getElementById('8').lastChild.outerHTML"
               " + '/' + document.getElementById('s8').style.display"
            << R"(message sys/<div class="text system">Bob joined</div>/none)";
        QTest::newRow("editing and edited")
            << "appendTextMessage('hi', '10:00', 5, true, 7, false, true, true); appendMessages();"
            << "document.getElementById('7').className + '/' + document.getElementById('7').lastChild.innerHTML"
            << R"(message to editing/hi<img class="edited nondraggable" src="qrc:/html/img/edited.png">)";
        QTest::newRow("status marks") << own + "var r = []; [2, 3, 4, 5, 1, 9, -1, 0].forEach(function (s) {"
                                               " setMessageStatus(7, s); r.push(document.getElementById('s7').getAttribute('src').substr(14)); });"
            << "r.join(' ')" << "sending.png sent.png delivered.png read.png sending.png sending.png notsent.png sending.png";
        QTest::newRow("not sent: a tooltip, gone when sent")
            << "setNotSentTitle('Not \\'sent\\''); appendTextMessage('hi', '10:00', -1, true, 7, false, false, false);"
               "appendMessages(); var r = [document.getElementById('s7').outerHTML];"
               "setMessageStatus(7, 3); r.push(document.getElementById('s7').outerHTML);"
            << "r.join('/')"
            << R"(<img class="status nondraggable" id="s7" src="qrc:/html/img/notsent.png" title="Not 'sent'">/)"
               R"(<img class="status nondraggable" id="s7" src="qrc:/html/img/sent.png">)";
        QTest::newRow("not-sent mark loads") << own + "setMessageStatus(7, -1);"
            << "var m = document.getElementById('s7');"
               " [m.getAttribute('src').substr(14), m.complete, m.naturalWidth + 'x' + m.naturalHeight].join(' ')"
            << "notsent.png true 34x18";
        QTest::newRow("editing on and off") << own + "setMessageEditing(7,true); var on = document.getElementById('7').className;"
                                                     "setMessageEditing(7,false);"
            << "on + '/' + document.getElementById('7').className" << "message to editing/message to";
        QTest::newRow("edited twice, one mark") << own + "setMessageEdited(7, 'new'); setMessageEdited(7, 'newer');"
            << "document.getElementById('7').lastChild.outerHTML"
            << R"(<div class="text">newer<img class="edited nondraggable" src="qrc:/html/img/edited.png"></div>)";
        QTest::newRow("date line") << "appendDateLine('14-12-2026'); appendMessages();"
            << "document.querySelector('.date').outerHTML" << R"(<div class="date"><span>14-12-2026</span></div>)";
        QTest::newRow("sender line") << "appendUserName('Alice', 42); appendMessages();"
            << "document.querySelector('.name_in_chat').outerHTML" << R"(<a href="user/42" class="name_in_chat">Alice:</a>)";
        QTest::newRow("link") << textMessage(7, "see https://a.example/x?q=1 now") + "appendMessages();"
            << "document.getElementById('7').lastChild.innerHTML"
            << R"(see <a href="https://a.example/x?q=1" class="link" id="a7_0">https://a.example/x?q=1</a> now)";
        QTest::newRow("link spinner") << textMessage(7, "https://a.example/x") + "appendMessages(); setLoaderForLink('7','0');"
            << "document.getElementById('a7_0').outerHTML"
            << R"(<a href="https://a.example/x" class="file_link" id="a7_0"><div class="lds-spinner">)"
               + QString("<div></div>").repeated(12) + "</div></a>";

        QTest::newRow("file transferring") << file.arg("true").arg(42).arg("") << "document.getElementById('f9').outerHTML"
            << QString(fileLink).arg("", "[42%]");
        QTest::newRow("file waiting: the action text") << file.arg("false").arg(0).arg("")
            << "document.getElementById('f9').outerHTML" << QString(fileLink).arg("", "[Click to download]");
        QTest::newRow("file done") << file.arg("false").arg(100).arg("") << "document.getElementById('f9').outerHTML"
            << QString(fileLink).arg("", "[100%]");
        QTest::newRow("file with an error line") << file.arg("false").arg(0).arg("Timed out\\n[Click to try again]")
            << "document.getElementById('f9').outerHTML"
            << QString(fileLink).arg(" red", "Timed out<br>[Click to try again]");
        QTest::newRow("file progress clears the error") << file.arg("false").arg(0).arg("Timed out") + "updateFileProgress(9,57);"
            << "document.getElementById('f9').outerHTML" << QString(fileLink).arg("", "[57%]");
        QTest::newRow("file error") << file.arg("true").arg(10).arg("") + "onFileError(9, 'Disk full');"
            << "document.getElementById('f9').outerHTML" << QString(fileLink).arg(" red", "Disk full");
        QTest::newRow("file renumbered")
            << file.arg("true").arg(10).arg("") + "renumberMessage(9,19); renumberMessage(5,6); updateFileMessageData(19,'/tmp/b c.txt','WFla',80);"
            << "[document.getElementById('19').id, document.getElementById('s19').id, document.getElementById('f19').getAttribute('href'),"
               " document.querySelector('#f19 .f_progress').innerHTML, document.getElementById('9')].join(' ')"
            << "19 s19 file:////tmp/b%20c.txt?filetext=WFla <br>[80%] ";
        QTest::newRow("file preview") << file.arg("false").arg(100).arg("") + "setImageForFile('9','qrc:/html/img/play.png');"
            << "document.getElementById('f9').innerHTML"
            << R"(<img class="photo_preview" src="qrc:/html/img/play.png" style="display: block;">)";
        QTest::newRow("file preview, empty source") << file.arg("false").arg(100).arg("") + "setImageForFile('9','');"
            << "document.querySelectorAll('#f9 .file_icon').length" << "1";
        QTest::newRow("loader") << "showLoader(); hideLoader(); showLoader();"
            << "document.getElementById('loader').outerHTML + document.querySelectorAll('.loader').length"
            << R"(<div class="loader" id="loader" style="visibility: visible;"></div>1)";
        QTest::newRow("missing ids do nothing")
            << "setMessageStatus(1,5); setMessageEditing(1,true); setMessageEdited(1,'x'); removeMessageFromDocument(1);"
               "updateFileMessageData(1,2,'/a','b',3); setVoiceMessage(1,1000,'',''); setImageForFile('1','x');"
               "setLoaderForLink('1','0'); setImageForLink('1','0','x'); selectMessage(1); audioProgressChangeHandler(1,2);"
            << "document.body.children.length" << "0";
    }

    void elementForms()
    {
        QFETCH(QString, script);
        QFETCH(QString, element);
        QFETCH(QString, expected);
        js(script);
        QTRY_COMPARE(js(element).toString(), expected);
    }

    void darkStyleFollowsTheFlag()
    {
        const QString background = QStringLiteral("getComputedStyle(document.body).backgroundColor");
        QCOMPARE(js(background).toString(), QStringLiteral("rgba(0, 0, 0, 0)"));
        js("setDarkModeEnabled(true);");
        QTRY_COMPARE(js(background).toString(), QStringLiteral("rgb(50, 50, 50)"));
        js("setDarkModeEnabled(false)");
        QTRY_COMPARE(js(background).toString(), QStringLiteral("rgba(0, 0, 0, 0)"));
    }

    void dateAndSenderLinesGoWithTheirMessages()
    {
        js("appendDateLine('13-12-2026'); appendUserName('Alice', 1);"
           + textMessage(1, "a") + textMessage(2, "b")
           + "appendDateLine('14-12-2026'); appendUserName('Alice', 1);" + textMessage(3, "c")
           + "appendUserName('Bob', 2);" + textMessage(4, "d") + textMessage(5, "mine", true)
           + "appendMessages();");
        QCOMPARE(js(bodySummary).toString(),
                 QStringLiteral("date:13-12-2026|name:Alice:|1|2|date:14-12-2026|name:Alice:|3|name:Bob:|4|5"));

        const struct { int id; const char *left; } steps[] = {
            {4, "date:13-12-2026|name:Alice:|1|2|date:14-12-2026|name:Alice:|3|5"},  // sender before an own message
            {1, "date:13-12-2026|name:Alice:|2|date:14-12-2026|name:Alice:|3|5"},    // another of hers follows
            {2, "date:14-12-2026|name:Alice:|3|5"},                                  // sender, then a date before a date
            {5, "date:14-12-2026|name:Alice:|3"},
            {3, ""},                                                                 // sender and date at the end
        };
        for (const auto &step : steps) {
            js(QStringLiteral("removeMessageFromDocument(%1)").arg(step.id));
            QCOMPARE(js(bodySummary).toString(), QString::fromLatin1(step.left));
        }
    }

    void stickers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("whole text") << "**12-34**" << "qrc:/html/img/play.png"
            << "sticker:qrc:/html/img/play.png:inline" << QStringList{"getStickerPath(12,34)"};
        QTest::newRow("leading blank") << " **12-34**" << "qrc:/html/img/play.png" << "text: **12-34**" << QStringList();
        QTest::newRow("trailing text") << "**12-34** hi" << "qrc:/html/img/play.png" << "text:**12-34** hi" << QStringList();
        QTest::newRow("image fails: the code as text") << "**12-34**" << "qrc:/html/img/none.png" << "text:**12-34**"
            << QStringList{"getStickerPath(12,34)"};
    }

    void stickers()
    {
        QFETCH(QString, text);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QFETCH(QStringList, calls);
        page->bridge.stickerPath = path;
        js(textMessage(7, text) + "appendMessages();");
        QTRY_COMPARE(js(stickerOrText).toString(), expected);
        QCOMPARE(page->bridge.calls, calls);
    }

    void linksAndPreviews()
    {
        const QString text = "a https://x.example/1 b FTP://y.example/2, c";
        js(textMessage(7, text) + "appendMessages();");
        const QString twoLinks = "a <a href=\"https://x.example/1\" class=\"link\" id=\"a7_0\">https://x.example/1</a> b "
                                 "<a href=\"FTP://y.example/2,\" class=\"link\" id=\"a7_1\">FTP://y.example/2,</a> c";
        QCOMPARE(js("document.getElementById('7').lastChild.innerHTML").toString(), twoLinks);
        QCOMPARE(js("document.getElementById('7').lastChild.textContent").toString(), text);
        QCOMPARE(page->bridge.calls, QStringList({"displayLinkImage(7)"}));

        // With previews allowed: the first loads, the second fails and turns back into its link text;
        // a preview set later with an empty source fails the same way.
        page->bridge.calls.clear();
        page->bridge.linkImagesAllowed = true;
        page->bridge.linkPreviews = {{"https://x.example/1", "qrc:/html/img/play.png"},
                                     {"https://x.example/2", "qrc:/html/img/none.png"}};
        js(textMessage(8, "https://x.example/1 https://x.example/2 https://x.example/3") + "appendMessages();");
        QCOMPARE(page->bridge.calls, QStringList({"displayLinkImage(8)", "checkImage(https://x.example/1,8,0)",
                                                  "checkImage(https://x.example/2,8,1)",
                                                  "checkImage(https://x.example/3,8,2)"}));
        js("setLoaderForLink('8','2'); setImageForLink('8','2','');");
        const QString preview = "<a href=\"https://x.example/1\" class=\"file_link\" id=\"a8_0\">"
                                "<img class=\"photo_preview\" src=\"qrc:/html/img/play.png\" style=\"display: block;\"></a>";
        const QString revertedLink = "<a href=\"https://x.example/%1\" class=\"link\" id=\"a8_%2\">https://x.example/%1</a>";
        QTRY_COMPARE(js("document.getElementById('a8_0').outerHTML").toString(), preview);
        QTRY_COMPARE(js("document.getElementById('a8_1').outerHTML").toString(), revertedLink.arg(2).arg(1));
        QTRY_COMPARE(js("document.getElementById('a8_2').outerHTML").toString(), revertedLink.arg(3).arg(2));
    }

    // A text of many links asks the window once whether its links may show previews, and about
    // the first 15 links only (it previews no more); every link is still made, in order, and
    // the window is not held while they go in: one slice per turn, also where slices cut links.
    void manyLinksCostTheBridgeAFewCalls()
    {
        page->bridge.linkImagesAllowed = true;
        const int links = 20000;
        QString text;
        for (int n = 0; n < links; ++n)
            text += QStringLiteral("https://x.example/%1 ").arg(n);
        // A turn that finds nothing left to put in was queued twice.
        js("var idleFills = 0, fillOnce = fillPendingTexts;"
           "fillPendingTexts = function () { if (pendingTexts.length === 0) ++idleFills; fillOnce(); };");
        const qint64 held = TestSupport::longestEventLoopHold([&] { js(textMessage(7, text) + "appendMessages();"); },
                                                              [&] { return js("pendingTexts.length").toInt() == 0; });
        QVERIFY2(held >= 0, "the links never went in");
        QTest::qWait(50);
        QCOMPARE(js("idleFills").toInt(), 0);
        QStringList expected{"displayLinkImage(7)"};
        for (int n = 0; n <= 14; ++n)
            expected << QStringLiteral("checkImage(https://x.example/%1,7,%1)").arg(n);
        QCOMPARE(page->bridge.calls, expected);
        QCOMPARE(js("document.getElementById('7').querySelectorAll('a.link').length").toInt(), links);
        // The first links are numbered; the rest carry no id, which the page would index.
        const int numbered = js("numberedLinks").toInt();
        QVERIFY(numbered > 14 && numbered < links);
        QCOMPARE(js(QStringLiteral("document.getElementById('a7_%1').getAttribute('href')").arg(numbered - 1)).toString(),
                 QStringLiteral("https://x.example/%1").arg(numbered - 1));
        QCOMPARE(js("document.getElementById('7').querySelectorAll('a.link[id]').length").toInt(), numbered);
        QCOMPARE(js("document.getElementById('7').lastChild.textContent").toString(), text);
#if !defined(__SANITIZE_ADDRESS__)
        QVERIFY2(held < 1000, qPrintable(QStringLiteral("the window was held for %1 ms").arg(held)));
#endif
    }

    void prependKeepsTheVisibleContentInPlace()
    {
        js("appendDateLine('14-12-2026');" + manyMessages(1, 60) + "appendMessages();");
        QVERIFY(scrollTo(800));
        QCOMPARE(js("wasScrollAtEnd").toBool(), false);
        const QString topOf30 = QStringLiteral("document.getElementById('30').getBoundingClientRect().top");
        const double before = js(topOf30).toDouble();

        // An older page with its own date line; the window queues the old top's date line again.
        js("appendDateLine('13-12-2026');" + manyMessages(1000, 20) + "appendDateLine('14-12-2026'); prependMessages();");
        QTRY_VERIFY(js("!!document.getElementById('1000')").toBool());
        QCOMPARE(js(topOf30).toDouble(), before);
        QVERIFY(js(bodySummary).toString().startsWith("date:13-12-2026|1000|"));
        QVERIFY(js(bodySummary).toString().contains("|1019|date:14-12-2026|1|2|"));
        QCOMPARE(js("document.querySelectorAll('.date').length").toInt(), 2);
    }

    // An older page is a block of its own, so a message's date and sender lines can lie in the
    // block above it: removing it still takes them along, and an emptied block goes too.
    void linesAcrossAPageJoint()
    {
        js("appendDateLine('14-12-2026'); appendUserName('Alice', 1);" + textMessage(1, "a") + textMessage(2, "b")
           + "appendMessages();");
        js("appendDateLine('13-12-2026'); appendUserName('Bob', 2);" + textMessage(100, "old")
           + "appendDateLine('14-12-2026'); appendUserName('Alice', 1); prependMessages();");
        QTRY_COMPARE(js(bodySummary).toString(),
                     QStringLiteral("date:13-12-2026|name:Bob:|100|date:14-12-2026|name:Alice:|1|2"));
        const QString blocks = QStringLiteral("document.querySelectorAll('.history_block').length");
        QCOMPARE(js(blocks).toInt(), 2);

        const struct { int id; const char *left; int blocks; } steps[] = {
            {1, "date:13-12-2026|name:Bob:|100|date:14-12-2026|name:Alice:|2", 2},
            {2, "date:13-12-2026|name:Bob:|100", 1},
            {100, "", 0},
        };
        for (const auto &step : steps) {
            js(QStringLiteral("removeMessageFromDocument(%1)").arg(step.id));
            QCOMPARE(js(bodySummary).toString(), QString::fromLatin1(step.left));
            QCOMPARE(js(blocks).toInt(), step.blocks);
        }

        // New messages go on at the end, and a page goes on top, in blocks of their own.
        js(textMessage(3, "c") + "appendMessages();");
        js(textMessage(99, "older") + "prependMessages();");
        QTRY_COMPARE(js(bodySummary).toString(), QStringLiteral("99|3"));
        QCOMPARE(js(blocks).toInt(), 2);
    }

    void prependRacingAnAppendKeepsTheOrder()
    {
        js(manyMessages(1, 3) + "appendMessages();");
        // The older page is taken at once; a live message queued before the deferred step goes below.
        js(manyMessages(100, 2) + "prependMessages(); setMessageStatus(100, 5);"
           + textMessage(4, "live", true) + "appendMessages(true);");
        QTRY_COMPARE(js(bodySummary).toString(), QStringLiteral("100|101|1|2|3|4"));
        // The mark of an element that arrives in the same turn is still set.
        QTRY_COMPARE(js("document.getElementById('s100').getAttribute('src')").toString(),
                     QStringLiteral("qrc:/html/img/read.png"));
    }

    void appendSticksToTheBottom_data()
    {
        QTest::addColumn<int>("fromEnd");
        QTest::addColumn<bool>("scrollDown");
        QTest::addColumn<bool>("follows");
        QTest::newRow("at the end") << 0 << false << true;
        QTest::newRow("30 px up") << 30 << false << true;
        QTest::newRow("31 px up") << 31 << false << false;
        QTest::newRow("far up") << 500 << false << false;
        QTest::newRow("far up, own new message") << 500 << true << true;
    }

    void appendSticksToTheBottom()
    {
        QFETCH(int, fromEnd);
        QFETCH(bool, scrollDown);
        QFETCH(bool, follows);
        js(manyMessages(1, 60) + "appendMessages();");
        const qlonglong max = js("getScrollHeight() - getClientHeight()").toLongLong();
        QVERIFY(max > 600);
        QVERIFY(scrollTo(max - 1));  // a move first, so that the next position is reported for sure
        QVERIFY(scrollTo(max - fromEnd));
        js(textMessage(100, "new") + QStringLiteral("appendMessages(%1);").arg(scrollDown ? "true" : "false"));
        const qlonglong newMax = js("getScrollHeight() - getClientHeight()").toLongLong();
        QVERIFY(newMax > max);
        QCOMPARE(js("getScrollTop()").toLongLong(), follows ? newMax : max - fromEnd);
    }

    void growingContentKeepsTheView_data()
    {
        QTest::addColumn<bool>("atEnd");
        QTest::newRow("scrolled up: what is in view stays") << false;
        QTest::newRow("at the end: stays at the end") << true;
    }

    void growingContentKeepsTheView()
    {
        QFETCH(bool, atEnd);
        js("appendFileMessage('a.png', '10:00', 3, false, 2, false, '', 100, '', 'QUJD', ':/html/img/sent.png', "
           "'/tmp/a.png', '', false, 0, '', '');" + manyMessages(3, 60) + "appendMessages();");
        const qlonglong max = js("getScrollHeight() - getClientHeight()").toLongLong();
        QVERIFY(scrollTo(max - 1));
        QVERIFY(scrollTo(atEnd ? max : 800));
        const QString topOf30 = QStringLiteral("document.getElementById('30').getBoundingClientRect().top");
        const double before = js(topOf30).toDouble();
        const qlonglong height = js("getScrollHeight()").toLongLong();

        // The preview of message 2, far above the view, replaces its file entry and then loads.
        js("setImageForFile('2', 'qrc:/html/img/play.png');");
        QTRY_COMPARE(js("document.querySelector('#f2 .photo_preview').style.display").toString(), QStringLiteral("block"));
        QVERIFY(js("getScrollHeight()").toLongLong() != height);
        if (atEnd)
            QCOMPARE(js("getScrollTop()").toLongLong(), js("getScrollHeight() - getClientHeight()").toLongLong());
        else
            QCOMPARE(js(topOf30).toDouble(), before);
    }

    void resizeKeepsTheView_data()
    {
        QTest::addColumn<int>("top");       // -1: at the end
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("check"); // true after the resize
        QTest::newRow("lower: the bottom stays") << 800 << QSize(600, 300) << "getScrollTop() == 900";
        QTest::newRow("narrower at the end: stays at the end") << -1 << QSize(300, 400)
            << "getScrollTop() == getScrollHeight() - getClientHeight()";
        QTest::newRow("narrower: the top message stays on top") << 800 << QSize(300, 400)
            << "topBefore.getBoundingClientRect().top == 0 && getScrollTop() > 800";
    }

    void resizeKeepsTheView()
    {
        QFETCH(int, top);
        QFETCH(QSize, size);
        QFETCH(QString, check);
        QString messages;
        for (int id = 1; id <= 40; ++id)
            messages += textMessage(id, QStringLiteral("%1 ").arg(id).repeated(20));
        js(messages + "appendMessages();");
        const qlonglong max = js("getScrollHeight() - getClientHeight()").toLongLong();
        QVERIFY(scrollTo(max - 1));
        QVERIFY(scrollTo(top < 0 ? max : top));
        js("var topBefore = document.elementFromPoint(0, 1);");
        page->view.resize(size);
        QTRY_VERIFY2(js(check).toBool(), qPrintable(js("getScrollTop()").toString()));
    }

    void scrollIsReportedToTheWindow()
    {
        js(manyMessages(1, 60) + "appendMessages();");
        const qlonglong max = js("getScrollHeight() - getClientHeight()").toLongLong();
        QVERIFY(scrollTo(100));
        QVERIFY(scrollTo(40));
        QCOMPARE(page->bridge.scrollReports.last(), QList<qlonglong>({40, 100, max}));
    }

    void voiceMessage()
    {
        js("appendFileMessage('v.ogg', '10:00', 3, false, 9, false, '', 100, '', 'QUJD', ':/html/img/sent.png', "
           "'/tmp/v.ogg', '', false, 0, '', ''); appendMessages();"
           "setVoiceMessage(9, 75000, \"<svg xmlns='http://www.w3.org/2000/svg'></svg>\", '/tmp/v.ogg');");
        const QString player = QStringLiteral("document.querySelector('#f9 .voice_message')");
        QCOMPARE(js(player + ".getAttribute('data-source') + ' ' + " + player + ".getAttribute('data-duration')").toString(),
                 QStringLiteral("/tmp/v.ogg 75000"));
        QCOMPARE(js(player + ".lastChild.textContent").toString(), QStringLiteral("01:15"));
        QVERIFY(js(player + ".querySelector('.progress').style.webkitMaskImage").toString().contains("%3Csvg%20xmlns%3D%27http"));

        const QString button = player + ".querySelector('.play_button')";
        js(mouse("mousedown", button));
        js(mouse("mouseup", button));
        QCOMPARE(page->bridge.calls, QStringList({"playAudio(/tmp/v.ogg,9,0)"}));
        QCOMPARE(js(button + ".getAttribute('src')").toString(), QStringLiteral("qrc:/html/img/pause.png"));

        js("audioProgressChangeHandler(15000, 75000)");
        QCOMPARE(js(player + ".lastChild.textContent").toString(), QStringLiteral("01:00"));
        QCOMPARE(js(player + ".querySelector('.progress_child').style.width").toString(), QStringLiteral("20%"));

        // A drag on the bar while playing stops once and plays on from where it was released.
        const QString bar = player + ".querySelector('.progress')";
        js(mouse("mousedown", bar, 0.2));
        QCOMPARE(js("preventDrag").toBool(), true);
        js(mouse("mousemove", bar, 0.4));
        js(mouse("mousemove", bar, 0.5));
        js(mouse("mouseup", bar, 0.5));
        QCOMPARE(js("preventDrag").toBool(), false);
        QCOMPARE(page->bridge.calls, QStringList({"playAudio(/tmp/v.ogg,9,0)", "stopAudio()", "playAudio(/tmp/v.ogg,9,0.5)"}));
        QCOMPARE(js(player + ".lastChild.textContent").toString(), QStringLiteral("00:37"));

        // The button of the playing message pauses; the end of the file shows the full length again.
        js(mouse("mousedown", button));
        js(mouse("mouseup", button));
        QCOMPARE(page->bridge.calls.last(), QStringLiteral("pauseAudio()"));
        QCOMPARE(js(button + ".getAttribute('src')").toString(), QStringLiteral("qrc:/html/img/play.png"));
        js("audioProgressChangeHandler(75000, 75000)");
        QCOMPARE(js(player + ".lastChild.textContent").toString(), QStringLiteral("01:15"));
    }

    void selectMessageSelectsItsText()
    {
        js(textMessage(7, "pick me") + textMessage(8, "not me") + "appendMessages(); selectMessage(7);");
        QCOMPARE(js("window.getSelection().toString()").toString(), QStringLiteral("pick me"));
    }

    // A long text goes in slice by slice: the window is never held for long (in one piece the
    // engine took seconds to minutes for such texts), and in the end it shows the text
    // character for character, with no cluster cut apart where the slices meet.
    void longTextShowsWholeWithoutHoldingTheWindow_data()
    {
        QTest::addColumn<QString>("text");
        const int size = 256 * 1024;
        QTest::newRow("no break opportunity") << TestSupport::repeatedTo(QStringLiteral("abcdefghij"), size);
        QTest::newRow("combining marks")
            << TestSupport::repeatedTo(QString::fromUtf8("e\u0301a\u0308o\u0302u\u0303i\u0300\u0323"), size);
        QTest::newRow("emoji sequences")
            << TestSupport::repeatedTo(QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E9\U0001F1EA"
                                            "\U0001F44D\U0001F3FD\u2764\uFE0F"), size);
        QTest::newRow("a long link between words")
            << QStringLiteral("see ") + TestSupport::repeatedTo(QStringLiteral("https://example.com/a1b2c3"), size / 2)
                   + QStringLiteral(" and ") + TestSupport::repeatedTo(QStringLiteral("x y\n"), size / 2);
    }

    void longTextShowsWholeWithoutHoldingTheWindow()
    {
        QFETCH(QString, text);
        const QString literal = QString(text).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        const qint64 held = TestSupport::longestEventLoopHold([&] { js(textMessage(7, literal) + "appendMessages();"); },
                                        [&] { return js("pendingTexts.length").toInt() == 0; });
        QVERIFY2(held >= 0, "the text never went in whole");
#if !defined(__SANITIZE_ADDRESS__)
        // Under the sanitizer the engine's own allocations go through its allocator: the first
        // slice of combining marks takes seconds there (90 ms without). The slicing still shows.
        QVERIFY2(held < 3000, qPrintable(QStringLiteral("the window was held for %1 ms").arg(held)));
#endif
        QCOMPARE(js(TestSupport::shownTextScript("document.getElementById('7').lastChild")).toString(), text);

        // Where one text node or emoji image ends and the next begins is a cluster boundary.
        const QVariantList lengths = js(R"((function () {
            var out = [], walker = document.createTreeWalker(document.getElementById('7').lastChild,
                                                             NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
            while (walker.nextNode()) {
                var node = walker.currentNode;
                if (node.nodeType === 3) out.push(node.length);
                else if (node.classList.contains('emoji')) out.push(node.getAttribute('alt').length);
            }
            return out;
        })())").toList();
        QVERIFY(lengths.size() > 1);
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
        int offset = 0;
        for (const QVariant &length : lengths) {
            clusters.setPosition(offset);
            QVERIFY2(clusters.isAtBoundary(), qPrintable(QStringLiteral("a cluster cut at %1").arg(offset)));
            offset += length.toInt();
        }
        const QStringList links = js("Array.prototype.map.call(document.getElementById('7').querySelectorAll('a'), function (a) {"
                                     " return a.textContent === a.getAttribute('href') ? 'same' : 'differs'; })")
                                      .toStringList();
        QVERIFY(!links.contains(QStringLiteral("differs")));
    }

    // A turn of combining marks holds the window about as long as a turn of other text. Weighed
    // like a joiner, a slice of marks held it three to four times as long as a slice of letters
    // or CJK, and a chat window on a desktop 384-718 ms where other 1 MB texts held it 92 ms at
    // most. The turns' median CPU times, in the same run, against the dearer of the two.
    void combiningMarksTurnLikeOtherText()
    {
        const auto medianTurn = [&](const QString &shape, int id) {
            QList<double> times = turnTimes(TestSupport::textOfShape(shape, 256 * 1024), id);
            std::sort(times.begin(), times.end());
            return times.isEmpty() ? -1.0 : times.at(times.size() / 2);
        };
        const double letters = medianTurn(QStringLiteral("no_spaces"), 7);
        const double cjk = medianTurn(QStringLiteral("cjk"), 8);
        const double marks = medianTurn(QStringLiteral("combining_marks"), 9);
        QVERIFY(letters >= 0 && cjk >= 0 && marks >= 0);
        QVERIFY2(marks <= 2 * qMax(qMax(letters, cjk), 2.0),
                 qPrintable(QStringLiteral("a turn of marks took %1 ms, of letters %2 ms, of CJK %3 ms")
                                .arg(marks).arg(letters).arg(cjk)));
    }

    // A turn of a long spaced text costs as much at the text's end as at its start. As text nodes
    // side by side, the whole text was laid out again at every turn: a turn of a 1 MB text took
    // 10 ms at first and 130 ms at the end. The mean CPU time of the last tenth of the turns
    // against the first tenth's, in the same run.
    void lateTurnsCostLikeEarlyOnes()
    {
        const QList<double> times = turnTimes(TestSupport::textOfShape(QStringLiteral("spaces"), 1024 * 1024), 7);
        QVERIFY(times.size() >= 10);
        const int tenth = times.size() / 10;
        const auto mean = [&](int from) {
            return std::accumulate(times.begin() + from, times.begin() + from + tenth, 0.0) / tenth;
        };
        const double first = mean(0);
        const double last = mean(times.size() - tenth);
        QVERIFY2(last <= 2 * qMax(first, 2.0),
                 qPrintable(QStringLiteral("the first turns took %1 ms, the last %2 ms").arg(first).arg(last)));
    }

    // The page's find (the in-chat search) finds words where one turn's piece of a long text
    // meets the next, and selects them whole.
    void findSeesAcrossSlices()
    {
        QString text;
        for (int n = 0; text.size() < 64 * 1024; ++n)
            text += QStringLiteral("w%1 ").arg(n);
        js(textMessage(7, text) + "appendMessages();");
        QTRY_COMPARE(js("pendingTexts.length").toInt(), 0);
        const QVariantList pieces = js("Array.prototype.map.call(document.getElementById('7').lastChild.children,"
                                       " function (piece) { return piece.textContent.length; })")
                                        .toList();
        QVERIFY(pieces.size() >= 3);
        int seam = 0;
        for (int n = 0; n + 1 < pieces.size(); ++n) {
            seam += pieces.at(n).toInt();
            // The words on either side of where the pieces meet.
            const int from = text.lastIndexOf(QLatin1Char(' '), seam - 2) + 1;
            const QString words = text.mid(from, text.indexOf(QLatin1Char(' '), seam + 1) - from);
            QVERIFY2(page->view.findText(words, QWebPage::FindWrapsAroundDocument), qPrintable(words));
            QCOMPARE(page->view.selectedText(), words);
        }
    }

    // An emoji the page has not drawn before costs as much on a long page as on an almost empty
    // one. Each new emoji's style rule made the engine work out the styles of the whole page and
    // lay it out again: four new ones after a 1 MB text of links held the window 2.5 s. The
    // median of the longest holds (in the page thread's CPU time) of rounds of four new emoji, on
    // a page that shows 30,000 links against one that shows a few emoji, in the same run.
    void newEmojiCostNoMoreOnALongPage()
    {
        js(textMessage(1, QString::fromUtf8("\U0001F600")) + "appendMessages();");
        if (!js("drawsEmoji()").toBool())
            QSKIP("no colour emoji font here");
        QTRY_COMPARE(js("pendingTexts.length").toInt(), 0);
        char32_t kind = 0x1F400;  // rat, mouse, ox...: kinds the process has not drawn either
        int id = 2;
        const auto medianHold = [&] {
            QList<qint64> holds;
            for (int round = 0; round < 5; ++round) {
                QString kinds;
                for (int n = 0; n < 4; ++n, ++kind)
                    kinds += QString::fromUcs4(&kind, 1) + QLatin1Char(' ');
                const QString script = textMessage(id++, kinds) + "appendMessages();";
                holds << TestSupport::longestEventLoopHold([&] { js(script); },
                                                           [&] { return js("pendingTexts.length").toInt() == 0; });
            }
            std::sort(holds.begin(), holds.end());
            return holds.at(holds.size() / 2);
        };
        const qint64 empty = medianHold();
        js(textMessage(100, "") + "appendMessages(); var links = [];"
           "for (var n = 0; n < 30000; ++n) links.push('<a href=\"http://a.io/b\" class=\"link\">http://a.io/b</a>');"
           "document.getElementById('100').lastChild.innerHTML = links.join(' ');");
        const qint64 full = medianHold();
        QVERIFY(empty >= 0 && full >= 0);
        QVERIFY2(full <= 3 * qMax<qint64>(empty, 5),
                 qPrintable(QStringLiteral("new emoji held the window %1 ms on the long page, %2 ms on the other")
                                .arg(full).arg(empty)));
        QCOMPARE(js("document.querySelectorAll('img.emoji').length").toInt(), 41);
    }

    // A history page whose messages hold emoji sequences (joined, flags, skin tones). With a
    // colour emoji font the engine decoded an emoji's bitmap at each measure and paint of such a
    // sequence: the page held the window for seconds. Each emoji is now drawn once, as an image
    // that copies back as the emoji.
    void emojiSequencesDoNotHoldTheWindow()
    {
        const QString text = QString::fromUtf8("see \U0001F468\u200D\U0001F469\u200D\U0001F467 and \U0001F1E9\U0001F1EA, "
                                               "\U0001F44D\U0001F3FD \U0001F469\U0001F3FE\u200D\U0001F4BB then \U0001F1EF\U0001F1F5");
        QString script;
        for (int id = 1; id <= 50; ++id)
            script += textMessage(id, text);
        const qint64 held = TestSupport::longestEventLoopHold([&] { js(script + "appendMessages();"); },
                                                              [&] { return js("pendingTexts.length").toInt() == 0; });
        QVERIFY2(held >= 0, "the page never went in whole");
        for (int id : {1, 50})
            QCOMPARE(js(TestSupport::shownTextScript(QStringLiteral("document.getElementById('%1').lastChild").arg(id)))
                         .toString(), text);
        if (js("drawsEmoji()").toBool()) {
            QCOMPARE(js("document.querySelectorAll('img.emoji').length").toInt(), 250);
            QCOMPARE(js("document.getElementById('1').querySelectorAll('img.emoji').length").toInt(), 5);
        }
#if !defined(__SANITIZE_ADDRESS__)
        QVERIFY2(held < 500, qPrintable(QStringLiteral("the window was held for %1 ms").arg(held)));
#endif
    }

    // A page's first emoji loads the emoji font, the dearest draw of all: that turn draws no
    // emoji image besides, and the next turns draw the text's.
    void fontProbeTakesItsTurn()
    {
        js(textMessage(7, QString::fromUtf8("a \U0001F1E9\U0001F1EA b \U0001F44D\U0001F3FD")) + "appendMessages();");
        if (!js("drawsEmoji()").toBool())
            QSKIP("no colour emoji font here");
        QCOMPARE(js("Object.keys(emojiImages).length").toInt(), 0);
        QTRY_COMPARE(js("document.querySelectorAll('img.emoji').length").toInt(), 2);
    }

    // Each emoji image shows the emoji in its colours, where the page's markup has the emoji's
    // class and alt text only and its style rule carries the image.
    void emojiImagesShowTheEmoji()
    {
        js(textMessage(7, QString::fromUtf8("a \U0001F1E9\U0001F1EA b \U0001F44D\U0001F3FD c")) + "appendMessages();");
        if (!js("drawsEmoji()").toBool())
            QSKIP("no colour emoji font here");
        QTRY_COMPARE(js("document.querySelectorAll('img.emoji').length").toInt(), 2);
        const QVariantList rects = js("Array.prototype.map.call(document.querySelectorAll('img.emoji'), function (i) {"
                                      " var r = i.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })")
                                       .toList();
        // Images load a turn or more after they went in.
        const auto shown = [&] {
            const QImage view = page->view.grab().toImage();
            for (const QVariant &rect : rects) {
                const QVariantList r = rect.toList();
                const QRect area =
                    QRectF(r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble()).toAlignedRect();
                int coloured = 0;
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x)
                        coloured += QColor(view.pixel(x, y)).hsvSaturation() > 100 ? 1 : 0;
                if (area.width() < 4 || coloured < area.width() * area.height() / 8)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY2(shown(), "an emoji image does not show the emoji");
    }

    // A joined emoji shows as one emoji, as the message box draws it: drawn by the page's own
    // engine, a family came out as its four faces side by side, the rainbow flag as a flag and
    // a rainbow.
    void joinedEmojiShowAsOne_data()
    {
        QTest::addColumn<QString>("emoji");
        TestSupport::addJoinedEmojiRows();
    }

    void joinedEmojiShowAsOne()
    {
        QFETCH(QString, emoji);
        // Beside it a single emoji, the width of one.
        js(textMessage(7, QString::fromUtf8("\U0001F600 ") + emoji + " text") + "appendMessages();");
        if (!js("drawsEmoji()").toBool())
            QSKIP("no colour emoji font here");
        QTRY_COMPARE(js("document.querySelectorAll('img.emoji').length").toInt(), 2);
        const QVariantList sizes = js("Array.prototype.map.call(document.querySelectorAll('img.emoji'), function (i) {"
                                      " return [i.offsetWidth, i.getAttribute('alt')]; })")
                                       .toList();
        const double single = sizes.at(0).toList().at(0).toDouble();
        const double joined = sizes.at(1).toList().at(0).toDouble();
        QCOMPARE(sizes.at(1).toList().at(1).toString(), emoji);
        QVERIFY2(single > 0 && joined <= single * 1.3,
                 qPrintable(QStringLiteral("%1 pixels wide beside a single emoji of %2").arg(joined).arg(single)));
        QCOMPARE(js(TestSupport::shownTextScript("document.getElementById('7').lastChild")).toString(),
                 QString::fromUtf8("\U0001F600 ") + emoji + " text");
    }

    // Text still waiting to go in belongs to the text it came with: an edit replaces it, and a
    // message after it shows at once. A long text starts in the next turn, not in the one that
    // handed it over (that turn and its first slice together held the window 90 ms for 1 MB).
    void pendingTextGoesWithItsMessage()
    {
        const QString longText = TestSupport::repeatedTo(QStringLiteral("abcdefghij"), 200000);
        js(textMessage(7, longText) + textMessage(8, "right after") + "appendMessages();");
        QCOMPARE(js("document.getElementById('8').lastChild.textContent").toString(), QStringLiteral("right after"));
        QCOMPARE(js("document.getElementById('7').lastChild.textContent").toString(), QString());
        QVERIFY(js("pendingTexts.length").toInt() > 0);
        js("setMessageEdited(7, 'edited text');");
        QTRY_COMPARE(js("pendingTexts.length").toInt(), 0);
        QTest::qWait(100);
        QCOMPARE(js("document.getElementById('7').lastChild.textContent").toString(), QStringLiteral("edited text"));
        QCOMPARE(js("document.getElementById('7').querySelectorAll('.edited').length").toInt(), 1);
        QCOMPARE(js("document.getElementById('7').lastChild.lastChild.className").toString(),
                 QStringLiteral("edited nondraggable"));
    }

    void outsideTextStaysText()
    {
        const QString markup = "<img src=x onerror=ChatWindow.pauseAudio()><script>ChatWindow.stopAudio()</script>";
        js(QStringLiteral("appendDateLine('%1'); appendUserName('<b onmouseover=\"ChatWindow.stopAudio()\">Eve</b>', 3);"
                          "appendTextMessage('%1', '10:00', 3, false, 7, false, false, false);"
                          "appendFileMessage('%1', '10:00', 3, true, 9, false, '%1', 0, '', 'QUJD', ':/html/img/sent.png',"
                          " '/tmp/%1', '', false, 0, '', '');"
                          "appendMessages(); setMessageEdited(7, '%1 again'); onFileError(9, '%1');")
                   .arg(markup));
        QTest::qWait(200);
        QCOMPARE(js("document.body.querySelectorAll('b, script, img:not(.status):not(.edited):not(.file_icon)').length").toInt(), 0);
        QCOMPARE(js("document.querySelector('.date').textContent").toString(), markup);
        QCOMPARE(js("document.querySelector('.name_in_chat').textContent").toString(),
                 QStringLiteral("<b onmouseover=\"ChatWindow.stopAudio()\">Eve</b>:"));
        QCOMPARE(js("document.getElementById('7').lastChild.textContent").toString(), markup + " again");
        QCOMPARE(js("document.querySelector('#f9 .file span').textContent").toString(), markup);
        QCOMPARE(js("document.querySelector('#f9 .f_progress').textContent").toString(), markup);
        QVERIFY2(page->bridge.calls.isEmpty(), qPrintable(page->bridge.calls.join(", ")));

        // Text and links go into the page as markup: what looks like markup or a character
        // reference stays as it was written, in the text and in a link's address.
        const QString link = R"(https://x.example/?q=&lt;a&gt;&b='c')";
        const QString text = R"("&amp;" )" + link + R"( &#13;<i>x</i>)";
        js(textMessage(8, QString(text).replace("'", "\\'")) + "appendMessages();");
        QCOMPARE(js("document.getElementById('8').lastChild.textContent").toString(), text);
        QCOMPARE(js("document.getElementById('a8_0').getAttribute('href')").toString(), link);
        QCOMPARE(js("document.getElementById('8').querySelectorAll('i').length").toInt(), 0);
    }
};

QTEST_MAIN(TestChatPage)
#include "tst_chatpage.moc"
