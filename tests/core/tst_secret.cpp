#include "core/Secret.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstring>

namespace {

// The GUI side: hands a secret on with a signal.
class Sender : public QObject
{
    Q_OBJECT
signals:
    void secret(char *data, size_t length);
};

// The worker side: takes the secret over and releases it.
class Receiver : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> calls{0};
    QByteArray received;
    Qt::HANDLE thread = nullptr;

public slots:
    void take(char *data, size_t length)
    {
        received = QByteArray(data, int(length));
        thread = QThread::currentThreadId();
        releaseSecret(data, length);
        ++calls;
    }
};

} // namespace

class TestSecret : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerSecretMetaTypes(); }
    void queuedToAnotherThread();
    void releaseNull();
};

// Without the registered types the queued call is dropped and the buffer never freed
// (the leak check of the sanitizer build sees it); with them it arrives once.
void TestSecret::queuedToAnotherThread()
{
    QThread worker;
    Receiver receiver;
    receiver.moveToThread(&worker);
    worker.start();
    Sender sender;
    QObject::connect(&sender, &Sender::secret, &receiver, &Receiver::take, Qt::QueuedConnection);

    char *buffer = new char[6];
    std::memcpy(buffer, "s3cr\xC3\xA9", 6);
    emit sender.secret(buffer, 6);

    QTRY_COMPARE_WITH_TIMEOUT(receiver.calls.load(), 1, 10000);
    worker.quit();
    QVERIFY(worker.wait(10000));
    QCOMPARE(receiver.received, QByteArray("s3cr\xC3\xA9", 6));
    QVERIFY(receiver.thread != QThread::currentThreadId());
    QCOMPARE(receiver.calls.load(), 1);
}

void TestSecret::releaseNull()
{
    releaseSecret(nullptr, 0); // "no secret" is released like any other
    QVERIFY(QMetaType::type("char*") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("size_t") != QMetaType::UnknownType);
}

QTEST_GUILESS_MAIN(TestSecret)
#include "tst_secret.moc"
