#include "core/BuiltInCa.h"
#include "tests/testsupport/TestSupport.h"
#include "services/PageAccessManager.h"
#include "ui/chat/ClientChatWindowServices.h"
#include "ui/chat/PageScript.h"
#include "ui/chat/Waveform.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QtTest>

// Stands in for the desktop's opener: notes the thread QDesktopServices hands a link over on.
class LinkOpener : public QObject
{
    Q_OBJECT
public:
    QList<QThread *> threads;
public slots:
    void open(const QUrl &) { threads << QThread::currentThread(); }
};

// The pure pieces between the chat window and its page: escaping, call composition, the
// waveform picture, what the page may load and how a link leaves it.
class TestChatPageScript : public QObject
{
    Q_OBJECT
private slots:
    void escape_data();
    void escape();
    void composeIsOnePass();
    void waveformFixtures_data();
    void waveformFixtures();
    void waveformBars();
    void pageLoads_data();
    void pageLoads();
    void linkOpensOnTheGuiThread();
};

void TestChatPageScript::escape_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << "hello, мир \"quoted\"" << "hello, мир \"quoted\"";
    QTest::newRow("apostrophe") << "it's" << "it\\'s";
    QTest::newRow("backslash before apostrophe") << "\\'" << "\\\\\\'";
    QTest::newRow("cr lf") << "a\r\nb" << "a\\r\\nb";
    QTest::newRow("separators") << QString::fromUtf8("a\u2028b\u2029c") << "a\\u2028b\\u2029c";
    QTest::newRow("controls") << QString("t\tz") + QChar(0) + QChar(0x1f) << "t\\u0009z\\u0000\\u001f";
    QTest::newRow("percent stays") << "%1 %%" << "%1 %%";
}

void TestChatPageScript::escape()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(escapeJavascriptString(text), escaped);
}

void TestChatPageScript::composeIsOnePass()
{
    // An argument holding a placeholder is not filled again, also as the first argument.
    QCOMPARE(composePageCall("f('%0', '%1');", {"%1", "x"}), QString("f('%1', 'x');"));
    // Seventeen arguments in one text: %10 and up are whole placeholders.
    QStringList args;
    for (int i = 0; i < 17; ++i)
        args << QString::number(i * 10);
    QCOMPARE(composePageCall("%0,%1,%9,%10,%16", args), QString("0,10,90,100,160"));
    // Every argument is escaped; a placeholder with no argument stays.
    QCOMPARE(composePageCall("g('%0',%1,%2)", {"a'\nb", "5"}), QString("g('a\\'\\nb',5,%2)"));
}

// The fixtures were written by a separate implementation of the resampling and bar rules:
// [200]; 100 peaks (k * 37) mod 256; [0, 128, 255].
void TestChatPageScript::waveformFixtures_data()
{
    QTest::addColumn<QJsonArray>("peaks");
    QTest::addColumn<QString>("fixture");
    QTest::newRow("one peak") << QJsonArray{200} << "single_200.svg";
    QJsonArray hundred;
    for (int k = 0; k < 100; ++k)
        hundred.append((k * 37) % 256);
    QTest::newRow("100 peaks") << hundred << "hundred.svg";
    QTest::newRow("0 128 255") << QJsonArray{0, 128, 255} << "extremes.svg";
}

void TestChatPageScript::waveformFixtures()
{
    QFETCH(QJsonArray, peaks);
    QFETCH(QString, fixture);
    const QByteArray expected = TestSupport::readFile(TestSupport::dataDir() + "/waveform/" + fixture);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(generateWaveformSvg(peaks), expected);
}

void TestChatPageScript::waveformBars()
{
    QVERIFY(generateWaveformSvg(QJsonArray()).isEmpty());

    const QList<QByteArray> lines = generateWaveformSvg(QJsonArray{0, 128, 255}).split('\n');
    QCOMPARE(lines.size(), 104);
    QCOMPARE(lines.at(0), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"));
    QCOMPARE(lines.at(3), QByteArray("<rect x=\"1\" y=\"24\" width=\"2\" height=\"2\" rx=\"2\" ry=\"2\"/>"));
    QCOMPARE(lines.last(), QByteArray("</svg>"));

    // 100 peaks: bar k is peak k, but bar 99 shows peak 98 (the index is clamped).
    QJsonArray hundred;
    for (int k = 0; k < 100; ++k)
        hundred.append(k == 98 ? 255 : k == 99 ? 128 : 0);
    const QList<QByteArray> bars = generateWaveformSvg(hundred).split('\n');
    QCOMPARE(bars.at(2 + 99), QByteArray("<rect x=\"295\" y=\"11.5\" width=\"2\" height=\"27\" rx=\"2\" ry=\"2\"/>"));
    QCOMPARE(bars.at(2 + 100), QByteArray("<rect x=\"298\" y=\"11.5\" width=\"2\" height=\"27\" rx=\"2\" ry=\"2\"/>"));

    // Values that are not whole numbers read as 0.
    QCOMPARE(generateWaveformSvg(QJsonArray{"255", 2.5, 0}), generateWaveformSvg(QJsonArray{0, 0, 0}));
}

void TestChatPageScript::pageLoads_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("page resource") << "qrc:/html/img/read.png" << true;
    QTest::newRow("data") << "data:image/png;base64,AAAA" << true;
    QTest::newRow("sticker file") << "file:///tmp/sticker.png?stickertext=1-2" << true;
    const QString host = BuiltInCa::serverHost();
    QTest::newRow("server https") << QString("https://%1/stickers/1.png").arg(host) << true;
    QTest::newRow("other https") << "https://example.com/x.png" << false;
    QTest::newRow("server over http") << QString("http://%1/stickers/1.png").arg(host) << false;
    QTest::newRow("ftp") << QString("ftp://%1/x").arg(host) << false;
}

void TestChatPageScript::pageLoads()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(PageAccessManager::isAllowed(QUrl(url)), allowed);
    if (allowed)
        return;
    // A refused load fails at once, without a connection.
    PageAccessManager manager;
    QScopedPointer<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    QTRY_VERIFY(reply->isFinished());
    QVERIFY(reply->error() != QNetworkReply::NoError);
}

void TestChatPageScript::linkOpensOnTheGuiThread()
{
    // Qt does not promise QDesktopServices off the GUI thread.
    LinkOpener opener;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &opener, "open");
    ClientChatWindowServices().openUrl(QUrl(QStringLiteral("https://example.com/a")));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(opener.threads, QList<QThread *>{QThread::currentThread()});
}

QTEST_GUILESS_MAIN(TestChatPageScript)
#include "tst_chatpagescript.moc"
