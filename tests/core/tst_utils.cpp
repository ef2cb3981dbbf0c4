/*
 * Checks the helpers in Utils and the start values of a Device against fixed expectations, without
 * a server or a second process. Durations, language names and match replacement are table driven:
 * the slot ending in _data fills the rows, and the test of the same name fetches one row per run.
 * The other slots stand alone, and those that need files make them in a temporary folder of their
 * own.
 */
#include "core/Device.h"
#include "core/Utils.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class TestUtils : public QObject
{
    Q_OBJECT
private slots:
    void durations_data();
    void durations();
    void randomString();
    void languageFromCode_data();
    void languageFromCode();
    void fontConversions();
    void scaledIcon();
    void fileExists();
    void replaceMatches_data();
    void replaceMatches();
    void deviceDefaults();
};

void TestUtils::durations_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("longForm");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0 << true << QString();
    QTest::newRow("59") << 59 << true << "59 seconds";
    QTest::newRow("61") << 61 << true << "1 minute 1 second";
    QTest::newRow("hour") << 3600 << true << "1 hour";
    // 90061 = 86400 + 3600 + 60 + 1, so each unit occurs once and in the singular.
    QTest::newRow("day+") << 90061 << true << "1 day 1 hour 1 minute 1 second";
    QTest::newRow("week") << 604800 << true << "1 week";
    QTest::newRow("2 weeks") << 1209600 << true << "2 weeks";
    // A month counts as 30 days (30 * 86400 = 2592000), and the 31-day row below leaves 1 day
    // over.
    QTest::newRow("month") << 2592000 << true << "1 month";
    QTest::newRow("31 days") << 2678400 << true << "1 month 1 day";
    // 365 days are twelve 30-day months (360 days) and 5 days.
    QTest::newRow("year") << 31536000 << true << "12 month 5 days";
    // One second past 365 days is already shown as endless, so the row above is the longest
    // duration spelled out.
    QTest::newRow("infinite") << 31536001 << true << QStringLiteral("∞");
    QTest::newRow("short day+") << 90061 << false << "1d 1h 1m 1s";
    QTest::newRow("short year") << 31536000 << false << "12M 5d";
    // 17 days: two weeks take 14, and 3 are left.
    QTest::newRow("short 2 weeks 3 days") << 1209600 + 3 * 86400 << false << "2w 3d";
}

void TestUtils::durations()
{
    QFETCH(int, seconds);
    QFETCH(bool, longForm);
    QFETCH(QString, text);
    QCOMPARE(Utils::seconds_to_DHMS(seconds, longForm), text);
}

void TestUtils::randomString()
{
    QVERIFY(Utils::randomString(0).isEmpty());
    // Anchored at both ends, so a wrong length fails as well as a character outside the set.
    const QRegularExpression alphabet(QStringLiteral("^[a-z0-9]{32}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString s = Utils::randomString(32);
        QVERIFY2(alphabet.match(s).hasMatch(), qPrintable(s));
        seen.insert(s);
    }
    // The set drops duplicates, so 50 entries mean that no two of the draws were equal.
    QCOMPARE(seen.size(), 50);
}

void TestUtils::languageFromCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("ru") << "ru" << QStringLiteral("Русский");
    QTest::newRow("en") << "en" << "English";
    // The lookup is case-sensitive, and a code without a name comes back unchanged.
    QTest::newRow("RU kept") << "RU" << "RU";
    QTest::newRow("EN kept") << "EN" << "EN";
    QTest::newRow("de kept") << "de" << "de";
}

void TestUtils::languageFromCode()
{
    QFETCH(QString, code);
    QFETCH(QString, name);
    QCOMPARE(Utils::languageFromCode(code), name);
}

void TestUtils::fontConversions()
{
    // A point is 1/72 inch: 12 * 96 / 72 = 16 pixels, and the next line goes the other way.
    QCOMPARE(Utils::pointToPixelSize(12, 96), 16.0);
    QCOMPARE(Utils::pixelToPointSize(16, 96), 12.0);
}

void TestUtils::scaledIcon()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("square.png"));
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(path));

    const QIcon icon = Utils::getScaledIcon(path, QSize(16, 16), 2.0);
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    QCOMPARE(sizes.size(), 1);
    // The size asked for is multiplied by the ratio: 16 * 2.0 = 32 pixels a side, from a source of
    // 64.
    QCOMPARE(sizes.first(), QSize(32, 32));

    QVERIFY(Utils::getScaledIcon(dir.filePath(QStringLiteral("missing.png")), QSize(16, 16), 2.0).isNull());
    QVERIFY(Utils::getScaledIcon(dir.filePath(QStringLiteral("missing.png")), QSize(16, 16)).isNull());
}

void TestUtils::fileExists()
{
    QTemporaryDir dir;
    // A folder counts as existing too, not just a regular file.
    QVERIFY(Utils::fileExists(dir.path()));
    QVERIFY(!Utils::fileExists(dir.filePath(QStringLiteral("nothing"))));
    QFile file(dir.filePath(QStringLiteral("a")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(Utils::fileExists(file.fileName()));
}

void TestUtils::replaceMatches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no match") << "plain words" << "plain words";
    QTest::newRow("whole text") << "<7>" << "[7]";
    // The text between two matches and around them must survive, although <22> and <333> differ in
    // length from <1>.
    QTest::newRow("at both ends and between") << "<1> and <22>, <333>" << "[1] and [22], [333]";
    QTest::newRow("side by side") << "<1><2>" << "[1][2]";
    QTest::newRow("empty") << "" << "";
}

void TestUtils::replaceMatches()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    static const QRegularExpression number(QStringLiteral("<(\\d+)>"));
    QCOMPARE(Utils::replaceMatches(text, number,
                                   [](const QRegularExpressionMatch &match) {
                                       // Group 1 holds the digits without their angle brackets, so
                                       // <7> becomes [7].
                                       return QLatin1Char('[') + match.captured(1) + QLatin1Char(']');
                                   }),
             expected);
}

void TestUtils::deviceDefaults()
{
    Device device;
    QCOMPARE(device.getId(), 0u);
    QVERIFY(device.getName().isEmpty());
    QVERIFY(device.getIp().isEmpty());
    QCOMPARE(device.getCreationTime(), 0u);
    QCOMPARE(device.getLastAuthorizeTime(), 0u);
    QVERIFY(!device.getOnline() && !device.getLoggedIn() && !device.getLocked());
}

QTEST_MAIN(TestUtils)
#include "tst_utils.moc"
