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
    void withoutAddresses_data();
    void withoutAddresses();
    void handlerWritesAddressesAsTags();
};

void TestLogSafe::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2.133"));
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

void TestLogSafe::withoutAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("tags");
    const QStringList none;
    QTest::newRow("streamed file QUrl") << R"(link clicked QUrl("file:///?filetext=c2VjcmV0") now)"
                                        << QStringList{"filetext", "c2VjcmV0"} << QStringList{"file link #"};
    QTest::newRow("two file addresses, any case") << "from FILE:///a/b.wav to file:/c%20d.png"
                                                  << QStringList{"/a/b.wav", "c%20d"}
                                                  << QStringList{"file link #", "file link #"};
    QTest::newRow("quoted file path") << "Error decoding source 'file:///home/u/ring.wav'" << QStringList{"home"}
                                      << QStringList{"file link #"};
    QTest::newRow("Qt's browser warning")
        << "Unable to detect a web browser to launch 'https://private.example.net/alpha?token=XYZ123'"
        << QStringList{"private", "example", "alpha", "token", "XYZ123"} << QStringList{"https link #"};
    QTest::newRow("QUrl with a blank") << R"(opening QUrl("https://example.org/a b?q=two words") done)"
                                       << QStringList{"example", "two", "words"} << QStringList{"https link #"};
    QTest::newRow("other schemes") << "wss://chat.example.net:443/ws, qrc:/html/styles.html and mailto:anna@example.org"
                                   << QStringList{"chat.", ":443", "styles", "anna", "example"}
                                   << QStringList{"wss link #", "qrc link #", "mailto link #"};
    QTest::newRow("mail address") << "contact anna.b@mail.example.org." << QStringList{"anna", "mail.example"}
                                  << QStringList{"address #"};
    QTest::newRow("host and port") << "proxy proxy.example.net:3128 and localhost:8080 refused"
                                   << QStringList{"proxy.example", "3128", "localhost", "8080"}
                                   << QStringList{"address #", "address #"};
    QTest::newRow("IPv4") << "peer 192.168.10.42 via 10.0.0.1:443." << QStringList{"192.168", "10.0.0.1"}
                          << QStringList{"address #", "address #"};
    QTest::newRow("IPv6") << "from [2001:db8::7]:443 and fe80::1c:2d, ::1 too"
                          << QStringList{"2001", "db8", "fe80", "1c:2d", "::1"}
                          << QStringList{"address #", "address #", "address #"};
    QTest::newRow("no address: words") << "profile: 3, file size 7" << none << none;
    QTest::newRow("no address: times and versions")
        << "QDateTime(2026-12-17 09:05:07.042 UTC Qt::UTC) Qt 5.15.2, took 1.5 s" << none << none;
    QTest::newRow("no address: the program's version") << "version 1.0.2.133 user 3" << none << none;
    QTest::newRow("a dotted quad not the version") << "version 1.0.2.134" << QStringList{"1.0.2.134"} << QStringList{"address #"};
    QTest::newRow("no address: code") << "QObject::connect: No such signal Chat::add(int) at 10:30" << none << none;
    QTest::newRow("no address: masked JSON")
        << "Sent: {\n    \"action\": \"sign_in\",\n    \"login\": \"<hidden>\",\n    \"request_id\": 2\n}" << none << none;
}

void TestLogSafe::withoutAddresses()
{
    QFETCH(QString, text);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, tags);
    const QString safe = LogSafe::withoutAddresses(text);
    for (const QString &part : gone)
        QVERIFY2(!safe.contains(part), qPrintable(safe));
    // The tags stand where the addresses were, in their order.
    const QRegularExpression tagged(QStringLiteral("(\\w+ link|address) #[0-9a-f]{8}"));
    QStringList found;
    for (auto it = tagged.globalMatch(safe); it.hasNext();)
        found << it.next().captured().chopped(8);
    QCOMPARE(found, tags);
    if (tags.isEmpty())
        QCOMPARE(safe, text);
}

// The handler is the last guard: an address that some line carries, ours or Qt's, becomes a tag.
void TestLogSafe::handlerWritesAddressesAsTags()
{
    GlobalSettings::instance()->setWriteDebugLogs(true);
    setDebugLogSink(sinkLine);
    const QtMessageHandler previous = qInstallMessageHandler(myMessageHandler);
    qDebug() << "link clicked" << QUrl(QStringLiteral("file:///?filetext=c2VjcmV0a2V5"));
    qWarning("QSoundEffect(pulseaudio): Error decoding source file:///home/anna/ring.wav");
    qWarning("Unable to detect a web browser to launch '%s'", "https://private.example.net/alpha?token=XYZ123");
    qDebug() << "opening" << QUrl(QStringLiteral("https://private.example.net/beta?token=XYZ123"));
    qInfo() << "Sent: {\"action\": \"get_contacts\"}";
    qInstallMessageHandler(previous);
    setDebugLogSink(nullptr);
    GlobalSettings::instance()->setWriteDebugLogs(false);

    std::lock_guard<std::mutex> lock(sunkMutex);
    QCOMPARE(sunk.size(), 5);
    const QList<QByteArray> tags{"file link #", "file link #", "https link #", "https link #"};
    for (int i = 0; i < tags.size(); ++i) {
        const QByteArray &line = sunk.at(i);
        QVERIFY2(line.contains(tags.at(i)), line.constData());
        for (const char *part : {"c2VjcmV0a2V5", "anna", "private", "example", "alpha", "beta", "token", "XYZ123"})
            QVERIFY2(!line.contains(part), line.constData());
    }
    QVERIFY2(sunk.last().endsWith(" - Info: Sent: {\"action\": \"get_contacts\"}"), sunk.last().constData());
}

QTEST_MAIN(TestLogSafe)
#include "tst_logsafe.moc"
