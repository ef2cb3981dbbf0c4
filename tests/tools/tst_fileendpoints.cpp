/*
 * Sends HEAD, POST and GET requests over TLS to a server running in the test process and compares
 * status, headers, body and the bytes held afterwards. A table supplies the requests, each on a
 * file of its own, and a separate case cuts an upload halfway. The held files belong to the
 * server's thread, so the test reads and changes them only through runInServerThread().
 */
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TlsKit.h"
#include "tools/testserver/FileEndpoints.h"
#include "tools/testserver/FileStore.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>

#include <memory>

// The stand-in server's file endpoints, with the headers and statuses the client reads.
class TestFileEndpoints : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void requests_data();
    void requests();
    void cutBodyKeepsWhatArrived();

private:
    // A status of 0 means that no reply finished in time. Headers the reply does not have stay
    // empty.
    struct Answer
    {
        int status = 0;
        QByteArray body;
        QByteArray range;
        QByteArray tail;
        QByteArray contentRange;
    };
    Answer send(const QByteArray &method, const QString &id, const QList<QPair<QByteArray, QByteArray>> &headers,
                const QByteArray &body = QByteArray());
    void store(const QString &id, const QByteArray &data);

    std::unique_ptr<TestServer> server;
    QNetworkAccessManager manager;
};

void TestFileEndpoints::initTestCase()
{
    server = StandInServer::start();
    registerFileEndpoints(*server);
    QVERIFY(server->port() != 0);
}

// Waits up to ten seconds for the reply, running the event loop meanwhile, so a request must be
// able to finish by itself. The row's method is sent as it stands, which lets one function serve
// all three methods.
TestFileEndpoints::Answer TestFileEndpoints::send(const QByteArray &method, const QString &id,
                                                  const QList<QPair<QByteArray, QByteArray>> &headers,
                                                  const QByteArray &body)
{
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/file/%2").arg(server->port()).arg(id)));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default list of authorities, so only the test kit's CA can vouch for the
    // server.
    tls.setCaCertificates(QSslCertificate::fromData(TlsKit::certPem(TlsKit::Item::Ca)));
    request.setSslConfiguration(tls);
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    Answer answer;
    if (!finished.wait(10000))
        return answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.range = reply->rawHeader("Range");
    answer.tail = reply->rawHeader("Tail");
    answer.contentRange = reply->rawHeader("Content-Range");
    reply->deleteLater();
    return answer;
}

void TestFileEndpoints::store(const QString &id, const QByteArray &data)
{
    server->runInServerThread([&] { server->state().part<FileStore>().setData(id, data); });
}

void TestFileEndpoints::requests_data()
{
    QTest::addColumn<QByteArray>("held");        // before the request; "-" for a removed file
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("header");      // "Name: value" or empty
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");      // body, or "Range|Tail|Content-Range" headers
    QTest::addColumn<QByteArray>("after");       // what the server holds afterwards

    // Forty bytes: ten digits, 26 small letters and four capitals. The last 31 therefore start at
    // index 9, with the character '9', and the offset to go on from is 40.
    const QByteArray forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    const QByteArray tail31 = forty.right(31).toBase64();
    QTest::newRow("HEAD unknown") << QByteArray() << QByteArray("HEAD") << QByteArray() << QByteArray() << 404
                                  << QByteArray("||") << QByteArray();
    QTest::newRow("HEAD gives Range and the last 31 bytes") << forty << QByteArray("HEAD") << QByteArray()
                                                             << QByteArray() << 200 << ("bytes=40-|" + tail31 + "|")
                                                             << forty;
    // Three bytes are fewer than 31, so the tail is the whole file and the offset is 3.
    QTest::newRow("HEAD of a short file gives all of it") << QByteArray("abc") << QByteArray("HEAD") << QByteArray()
                                                           << QByteArray() << 200
                                                           << ("bytes=3-|" + QByteArray("abc").toBase64() + "|")
                                                           << QByteArray("abc");
    QTest::newRow("POST new") << QByteArray() << QByteArray("POST") << QByteArray("Content-Range: bytes 0-3/4")
                              << QByteArray("wxyz") << 200 << QByteArray() << QByteArray("wxyz");
    // Offset 4 lies inside the six bytes held: "abcd" stays, "ef" gives way to the new bytes, and
    // the file ends at eight.
    QTest::newRow("POST appends at the offset") << QByteArray("abcdef") << QByteArray("POST")
                                                << QByteArray("Content-Range: bytes 4-7/8") << QByteArray("WXYZ")
                                                << 200 << QByteArray() << QByteArray("abcdWXYZ");
    // Only two bytes are held, so writing from 4 would leave a gap at 2 and 3. The request is
    // refused and the file stays as it was.
    QTest::newRow("POST past the end") << QByteArray("ab") << QByteArray("POST")
                                       << QByteArray("Content-Range: bytes 4-7/8") << QByteArray("WXYZ") << 416
                                       << QByteArray() << QByteArray("ab");
    QTest::newRow("GET whole") << forty << QByteArray("GET") << QByteArray() << QByteArray() << 200 << forty << forty;
    // Index 32 is the letter 'w' (ten digits, then 22 letters before it), which leaves eight bytes
    // up to index 39.
    QTest::newRow("GET from 32") << forty << QByteArray("GET") << QByteArray("Range: bytes=32-") << QByteArray() << 206
                                 << QByteArray("wxyzABCD") << forty;
    // The file ends before offset 40, so 41 is outside it.
    QTest::newRow("GET past the end") << forty << QByteArray("GET") << QByteArray("Range: bytes=41-") << QByteArray()
                                      << 416 << QByteArray() << forty;
    // A removed file answers 410 where an unknown one answers 404; the three rows from here on
    // check this for each method.
    QTest::newRow("GET removed") << QByteArray("-") << QByteArray("GET") << QByteArray() << QByteArray() << 410
                                 << QByteArray() << QByteArray();
    QTest::newRow("HEAD removed") << QByteArray("-") << QByteArray("HEAD") << QByteArray() << QByteArray() << 410
                                  << QByteArray("||") << QByteArray();
    QTest::newRow("POST removed") << QByteArray("-") << QByteArray("POST") << QByteArray("Content-Range: bytes 0-3/4")
                                  << QByteArray("wxyz") << 410 << QByteArray() << QByteArray();
}

void TestFileEndpoints::requests()
{
    QFETCH(QByteArray, held);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, after);
    // The row's name becomes the file's id, with dashes for spaces because it goes into the URL:
    // "GET from 32" is "GET-from-32". Names must be unique, or rows would see each other's files.
    const QString id = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    if (held == "-")
        server->runInServerThread([&] { server->state().part<FileStore>().remove(id); });
    else if (!held.isEmpty())
        store(id, held);
    QList<QPair<QByteArray, QByteArray>> headers;
    // Cuts at the first colon and skips the space after it: "Range: bytes=32-" becomes "Range" and
    // "bytes=32-".
    if (!header.isEmpty())
        headers.append({header.left(header.indexOf(':')), header.mid(header.indexOf(':') + 2)});

    const Answer got = send(method, id, headers, body);
    QCOMPARE(got.status, status);
    // A HEAD reply has no body, so its three headers are compared as one string; "||" means that
    // none was sent.
    if (method == "HEAD")
        QCOMPARE(got.range + '|' + got.tail + '|' + got.contentRange, answer);
    else
        QCOMPARE(got.body, answer);
    // The values belong to the one row with status 206; another partial GET would need its own
    // expectation.
    if (method == "GET" && status == 206)
        QCOMPARE(got.contentRange, QByteArray("bytes 32-39/40"));
    QByteArray holds;
    server->runInServerThread([&] { holds = server->state().part<FileStore>().data(id); });
    QCOMPARE(holds, after);
}

// The server keeps the part of a body that arrived before its connection ended.
void TestFileEndpoints::cutBodyKeepsWhatArrived()
{
    const QString id = QStringLiteral("cut");
    // Holds the upload once this many bytes are in, which leaves time to cut the connection before
    // the whole mebibyte has arrived.
    server->runInServerThread([&] { server->state().part<FileStore>().pauseUploadsAt = 100000; });
    const QByteArray body(1024 * 1024, 'x');
    // Not made through send(), which waits for the reply to finish: this upload hangs until the
    // server stops.
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/file/%2").arg(server->port()).arg(id)));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromData(TlsKit::certPem(TlsKit::Item::Ca)));
    request.setSslConfiguration(tls);
    QNetworkReply *reply = manager.post(request, body);
    QByteArray holds;
    // Each try fetches the held bytes on the server's thread and then tests their size. The inner
    // parentheses keep the comma from splitting the macro's arguments.
    QTRY_VERIFY_WITH_TIMEOUT((server->runInServerThread([&] { holds = server->state().part<FileStore>().data(id); }),
                              holds.size() >= 100000),
                             10000);
    // Stopped, not only dropped: a resent request finds nobody to take it.
    server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QVERIFY(reply->error() != QNetworkReply::NoError);
    QVERIFY(server->start());
    // Read once more, as further bytes may have arrived between the last try and the stop.
    server->runInServerThread([&] {
        holds = server->state().part<FileStore>().data(id);
        server->state().part<FileStore>().pauseUploadsAt = -1;
    });
    // Fewer bytes than the body prove that the upload really was cut; with all of them held the
    // case would show nothing.
    QVERIFY(holds.size() >= 100000 && holds.size() < body.size());
    QVERIFY(body.startsWith(holds));
    reply->deleteLater();
}

QTEST_GUILESS_MAIN(TestFileEndpoints)
#include "tst_fileendpoints.moc"
