/*
 * Checks which server certificates NetworkAccessManager accepts once the test CA takes the place
 * of the built-in one. Each data row starts an HttpsServer with one certificate, fetches a URL
 * from it and compares the result with the row's verdict. Client and server share the test's
 * thread, so the handshake advances while QTRY_COMPARE_WITH_TIMEOUT runs the event loop; a
 * blocking wait on either side would stall both.
 */
#include "transport/NetworkAccessManager.h"

#include "tests/testsupport/BuiltInCaTesting.h"
#include "tests/testsupport/TlsKit.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// An HTTPS server on 127.0.0.1 that answers every request with "ok".
class HttpsServer : public QTcpServer
{
public:
    HttpsServer(TlsKit::Item item, bool sendCa)
        : m_key(TlsKit::keyPem(item), QSsl::Rsa)
    {
        // The server's own certificate has to come first in the chain, its issuer after it.
        m_chain << QSslCertificate(TlsKit::certPem(item));
        if (sendCa)
            m_chain << QSslCertificate(TlsKit::certPem(item == TlsKit::Item::OtherServer ? TlsKit::Item::OtherCa
                                                                                          : TlsKit::Item::Ca));
        listen(QHostAddress::LocalHost);
    }

protected:
    // Takes the raw descriptor before QTcpServer wraps it in a plain QTcpSocket, so the connection
    // can speak TLS from its first byte.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificateChain(m_chain);
        socket->setPrivateKey(m_key);
        // The request may arrive in several reads. The buffer is shared because the lambda
        // outlives this call, and it is freed with the connection when the socket goes.
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [socket, request] {
            *request += socket->readAll();
            if (!request->contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            // Closes after the pending bytes are written, so the reply is not cut off.
            socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
};

} // namespace

class TestNetworkAccessManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void get_data();
    void get();
};

void TestNetworkAccessManager::initTestCase()
{
    BuiltInCa::setPemForTesting(TlsKit::certPem(TlsKit::Item::Ca));
}

void TestNetworkAccessManager::cleanupTestCase()
{
    BuiltInCa::setPemForTesting(QByteArray());
}

void TestNetworkAccessManager::get_data()
{
    QTest::addColumn<int>("cert");
    QTest::addColumn<bool>("sendCa");
    QTest::addColumn<bool>("succeeds");

    // Without the CA in the chain OpenSSL cannot find the issuer; with it the chain ends
    // in an unknown self-signed root. Both are what an untrusted CA looks like here.
    QTest::newRow("built-in CA") << int(TlsKit::Item::Server) << false << true;
    QTest::newRow("built-in CA, chain sent") << int(TlsKit::Item::Server) << true << true;
    QTest::newRow("foreign CA") << int(TlsKit::Item::OtherServer) << false << false;
    QTest::newRow("foreign CA, chain sent") << int(TlsKit::Item::OtherServer) << true << false;
    QTest::newRow("built-in CA, wrong host") << int(TlsKit::Item::WrongHost) << false << false;
    QTest::newRow("built-in CA, expired") << int(TlsKit::Item::Expired) << false << false;
    QTest::newRow("self-signed") << int(TlsKit::Item::SelfSigned) << false << false;
}

void TestNetworkAccessManager::get()
{
    QFETCH(int, cert);
    QFETCH(bool, sendCa);
    QFETCH(bool, succeeds);

    HttpsServer server(TlsKit::Item(cert), sendCa);
    QVERIFY(server.isListening());
    NetworkAccessManager manager;
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/file").arg(server.serverPort()));
    // Declared after the manager, so the reply is destroyed first; the manager is its parent and
    // would otherwise delete it a second time.
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    // Both spies are attached before the event loop runs again, so they see the signals from the
    // start.
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QSignalSpy sslErrors(reply.get(), &QNetworkReply::sslErrors);

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    if (succeeds) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("ok"));
        // The certificate was not trusted by the system: the manager accepted it.
        QCOMPARE(sslErrors.count(), 1);
    } else {
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    }
}

QTEST_GUILESS_MAIN(TestNetworkAccessManager)
#include "tst_networkaccessmanager.moc"
