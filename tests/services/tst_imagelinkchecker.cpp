#include "services/ImageLinkChecker.h"

#include "tests/testsupport/StandInServer.h"
#include "transport/NetworkAccessManager.h"

#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace {

constexpr int waitMs = 15000;
// Not a decodable image; the tests need only recognisable bytes, since the verdict rests on the
// Content-Type.
const QByteArray imageBody = "\x89PNG pretend";

struct Checked {
    bool isImage;
    qint64 id;
    qint64 n;
    QString url;
};

struct Downloaded {
    qint64 id;
    int n;
    QString url;
    QByteArray data;
};

} // namespace

class TestImageLinkChecker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void contentType_data();
    void contentType();
    void checksInFlightKeepTheirNumbers();
    void downloads();
    void otherSchemesAreNeverFetched_data();
    void otherSchemesAreNeverFetched();

private:
    // A link the server answers with this Content-Type (and, to a GET, imageBody).
    QString link(const QString &contentType, const QString &path = QStringLiteral("/link/a.png")) const;
    // Counts HTTP requests of every method and path, so 0 means that nothing reached the server.
    int linkRequests() const;

    // Members are destroyed in reverse order, so the checker goes before the manager it uses, and
    // the manager before the server.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<NetworkAccessManager> m_access;
    std::unique_ptr<ImageLinkChecker> m_checker;
    QList<Checked> m_checked;
    QList<Downloaded> m_downloaded;
};

void TestImageLinkChecker::initTestCase()
{
    m_server = StandInServer::startTrusted();
    m_server->registerHttpRoute(QStringLiteral("/link/"), [](ServerState &, const HttpRequest &request) {
        // Full decoding turns %2B back into a plus sign, which "image/svg+xml" needs to arrive
        // intact.
        const QByteArray type = QUrlQuery(request.query).queryItemValue("type", QUrl::FullyDecoded).toUtf8();
        // One byte above the cap, the smallest body that must be refused.
        if (request.path == QLatin1String("/link/huge"))
            return HttpResponse{200, type, QByteArray(int(ImageLinkChecker::maxImageBytes) + 1, 'x')};
        return HttpResponse{200, type, request.method == QLatin1String("HEAD") ? QByteArray() : imageBody};
    });
    m_access = std::make_unique<NetworkAccessManager>();
    // Only a raw pointer is handed over; m_access keeps ownership and must outlive the checkers.
    ImageLinkChecker::setAccessManager(m_access.get());
}

void TestImageLinkChecker::cleanupTestCase()
{
    // The checker goes first, while its network manager still exists.
    m_checker.reset();
    m_access.reset();
    StandInServer::stopTrusted(m_server);
}

void TestImageLinkChecker::init()
{
    m_server->log().clear();
    m_checked.clear();
    m_downloaded.clear();
    // Replacing the checker destroys the previous one together with its connections, so a late
    // answer from an earlier row cannot land in the cleared lists.
    m_checker = std::make_unique<ImageLinkChecker>();
    connect(m_checker.get(), &ImageLinkChecker::checked, this,
            [this](bool isImage, qint64 id, qint64 n, const QString &url) { m_checked << Checked{isImage, id, n, url}; });
    connect(m_checker.get(), &ImageLinkChecker::imgDownloadFinished, this,
            [this](qint64 id, int n, const QString &url, const QByteArray &data) {
                m_downloaded << Downloaded{id, n, url, data};
            });
}

QString TestImageLinkChecker::link(const QString &contentType, const QString &path) const
{
    QUrl url(QStringLiteral("https://127.0.0.1:%1%2").arg(m_server->port()).arg(path));
    // Encoding keeps characters such as the semicolon, equals sign and plus from being read as
    // query syntax: "image/svg+xml" becomes "image%2Fsvg%2Bxml".
    url.setQuery(QStringLiteral("type=") + QString::fromLatin1(QUrl::toPercentEncoding(contentType)));
    return url.toString();
}

int TestImageLinkChecker::linkRequests() const
{
    return m_server->log().count([](const QJsonObject &entry) {
        return entry.value("kind").toString() == QLatin1String("http");
    });
}

void TestImageLinkChecker::contentType_data()
{
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<bool>("isImage");
    QTest::newRow("jpeg") << "image/jpeg" << true;
    QTest::newRow("svg") << "image/svg+xml" << true;
    QTest::newRow("html with charset") << "text/html; charset=utf-8" << false;
    QTest::newRow("none") << "" << false;
    // Pins that the comparison is case-sensitive.
    QTest::newRow("other letter case") << "Image/PNG" << false;
}

// The answer is judged by its Content-Type alone, and a HEAD request is all it takes.
void TestImageLinkChecker::contentType()
{
    QFETCH(QString, contentType);
    QFETCH(bool, isImage);
    const QString url = link(contentType);
    // 42 and 3 are arbitrary; they differ so that swapped numbers would show.
    m_checker->checkLinkImage(url, 42, 3);
    QTRY_COMPARE_WITH_TIMEOUT(m_checked.size(), 1, waitMs);
    QCOMPARE(m_checked.first().isImage, isImage);
    QCOMPARE(m_checked.first().id, qint64(42));
    QCOMPARE(m_checked.first().n, qint64(3));
    QCOMPARE(m_checked.first().url, url);
    QCOMPARE(linkRequests(), 1);
    // One request in total and one HEAD together prove that no GET followed.
    QCOMPARE(m_server->log().count([](const QJsonObject &entry) { return entry.value("method") == "HEAD"; }), 1);
}

void TestImageLinkChecker::checksInFlightKeepTheirNumbers()
{
    // Both checks carry the same id and run at once, so only the link number tells their answers
    // apart.
    m_checker->checkLinkImage(link("image/png", "/link/one"), 7, 0);
    m_checker->checkLinkImage(link("text/plain", "/link/two"), 7, 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_checked.size(), 2, waitMs);
    // The answers may come in either order, so each is judged by its own number: 0 belongs to the
    // PNG link, 1 to the plain text.
    for (const Checked &checked : qAsConst(m_checked)) {
        QCOMPARE(checked.id, qint64(7));
        QCOMPARE(checked.isImage, checked.n == 0);
        QVERIFY(checked.url.contains(checked.n == 0 ? "/link/one" : "/link/two"));
    }
}

// The bytes of the image come with the message id and the link number; an image larger than the
// cap arrives as no bytes at all.
void TestImageLinkChecker::downloads()
{
    m_checker->downloadImage(link("image/png"), 9, 2);
    m_checker->downloadImage(link("image/png", "/link/huge"), 9, 3);
    QTRY_COMPARE_WITH_TIMEOUT(m_downloaded.size(), 2, waitMs);
    for (const Downloaded &download : qAsConst(m_downloaded)) {
        QCOMPARE(download.id, qint64(9));
        // Number 2 is the small image and must arrive whole; number 3 is the oversized one.
        QCOMPARE(download.data, download.n == 2 ? imageBody : QByteArray());
    }
}

void TestImageLinkChecker::otherSchemesAreNeverFetched_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("qrc") << "qrc:/html/styles.html";
    QTest::newRow("data") << "data:image/png;base64,iVBORw0KGgo=";
    // The scheme is acceptable here, so this row tests the missing host by itself.
    QTest::newRow("no host") << "https:///link/a.png";
    QTest::newRow("ftp") << "ftp://127.0.0.1/a.png";
}

// Links to anything but a web host are "not an image" at once and download nothing.
void TestImageLinkChecker::otherSchemesAreNeverFetched()
{
    QFETCH(QString, url);
    m_checker->checkLinkImage(url, 1, 0);
    m_checker->downloadImage(url, 1, 0);
    // Both calls must still report a result, so that a caller is not left waiting for a refused
    // link.
    QTRY_COMPARE_WITH_TIMEOUT(m_checked.size(), 1, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_downloaded.size(), 1, waitMs);
    QVERIFY(!m_checked.first().isImage);
    QVERIFY(m_downloaded.first().data.isEmpty());
    // Checked after both results are in, when a request made on the way to them would already be
    // logged.
    QCOMPARE(linkRequests(), 0);
}

QTEST_MAIN(TestImageLinkChecker)
#include "tst_imagelinkchecker.moc"
