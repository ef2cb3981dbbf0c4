#include "core/DebugLog.h"
#include "core/GlobalSettings.h"
#include "core/LogSafe.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

#include <mutex>

namespace {
std::mutex sunkMutex;
QList<QByteArray> sunk;
void sinkLine(const QByteArray &line)
{
    std::lock_guard<std::mutex> lock(sunkMutex);
    sunk << line;
}
} // namespace

// What a log line may say of files and links: tags in place of paths, addresses and ids.
class TestLogSafe : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void tags();
    void withoutFileLinks_data();
    void withoutFileLinks();
    void handlerWritesFileLinksAsTags();
};

void TestLogSafe::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

// One value, one tag within the run; another value, another tag; the value never shows.
void TestLogSafe::tags()
{
    const QString path = QStringLiteral("/home/anna/Documents/contract.pdf");
    const QRegularExpression form(QStringLiteral("^#[0-9a-f]{8}$"));
    QVERIFY(form.match(LogSafe::tag(path)).hasMatch());
    QCOMPARE(LogSafe::tag(path), LogSafe::tag(path));
    QVERIFY(LogSafe::tag(path) != LogSafe::tag(path + QLatin1Char('x')));
    QCOMPARE(LogSafe::file(path), QStringLiteral("file ") + LogSafe::tag(path));
    QCOMPARE(LogSafe::file(QString()), QStringLiteral("no file"));
    QVERIFY(!LogSafe::file(path).contains(QStringLiteral("contract")));

    const QUrl https(QStringLiteral("https://example.org/private/page?token=abc"));
    QVERIFY(LogSafe::link(https).startsWith(QStringLiteral("https link #")));
    QVERIFY(!LogSafe::link(https).contains(QStringLiteral("example")));
    const QUrl file(QStringLiteral("file:///?filetext=AAAAZmlsZQAAeyJrZXkiOiJzZWNyZXQifQ=="));
    QVERIFY(LogSafe::link(file).startsWith(QStringLiteral("file link #")));
    QVERIFY(!LogSafe::link(file).contains(QStringLiteral("filetext")));
    QCOMPARE(LogSafe::link(QUrl(QStringLiteral("user/7"))), QStringLiteral("link ") + LogSafe::tag(QStringLiteral("user/7")));
}

void TestLogSafe::withoutFileLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<int>("tags");
    QTest::newRow("streamed QUrl") << R"(link clicked QUrl("file:///?filetext=c2VjcmV0") now)"
                                   << QStringList{"filetext", "c2VjcmV0"} << 1;
    QTest::newRow("two addresses, any case") << "from FILE:///a/b.wav to file:/c%20d.png"
                                             << QStringList{"/a/b.wav", "c%20d"} << 2;
    QTest::newRow("no address") << "profile: 3, file size 7" << QStringList() << 0;
    QTest::newRow("quoted path") << "Error decoding source 'file:///home/u/ring.wav'"
                                 << QStringList{"home"} << 1;
}

void TestLogSafe::withoutFileLinks()
{
    QFETCH(QString, text);
    QFETCH(QStringList, gone);
    QFETCH(int, tags);
    const QString safe = LogSafe::withoutFileLinks(text);
    for (const QString &part : gone)
        QVERIFY2(!safe.contains(part), qPrintable(safe));
    QCOMPARE(safe.count(QStringLiteral("file link #")), tags);
    if (tags == 0)
        QCOMPARE(safe, text);
}

// The handler is the last guard: a file link that some line carries becomes a tag.
void TestLogSafe::handlerWritesFileLinksAsTags()
{
    GlobalSettings::instance()->setWriteDebugLogs(true);
    setDebugLogSink(sinkLine);
    const QtMessageHandler previous = qInstallMessageHandler(myMessageHandler);
    qDebug() << "link clicked" << QUrl(QStringLiteral("file:///?filetext=c2VjcmV0a2V5"));
    qWarning("QSoundEffect(pulseaudio): Error decoding source file:///home/anna/ring.wav");
    qInstallMessageHandler(previous);
    setDebugLogSink(nullptr);
    GlobalSettings::instance()->setWriteDebugLogs(false);

    std::lock_guard<std::mutex> lock(sunkMutex);
    QCOMPARE(sunk.size(), 2);
    for (const QByteArray &line : qAsConst(sunk)) {
        QVERIFY2(line.contains("file link #"), line.constData());
        QVERIFY2(!line.contains("c2VjcmV0a2V5") && !line.contains("anna"), line.constData());
    }
}

QTEST_MAIN(TestLogSafe)
#include "tst_logsafe.moc"
