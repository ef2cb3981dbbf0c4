#include "core/Argon2i.h"

#include <QtTest>

#include <sodium.h>

#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

const unsigned char salt[Argon2i::saltBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

QByteArray reference(const QByteArray &password, unsigned long long ops, size_t mem)
{
    QByteArray out(32, '\0');
    if (crypto_pwhash(reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()), password.constData(),
                      size_t(password.size()), salt, ops, mem, crypto_pwhash_ALG_ARGON2I13)
        != 0)
        return QByteArray();
    return out;
}

QByteArray derived(const QByteArray &password, unsigned long long ops, size_t mem)
{
    QByteArray out(32, '\0');
    if (!Argon2i::derive(reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()), password.constData(),
                         size_t(password.size()), salt, ops, mem))
        return QByteArray();
    return out;
}

// The highest resident memory of this process so far, in kilobytes.
qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class TestArgon2i : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void sameResultEverywhere_data();
    void sameResultEverywhere();
    void helperKeepsTheMemoryOutOfThisProcess();
    void outOfRangeIsRefused();
    void helperRefusesWhatIsNotARequest();
};

void TestArgon2i::initTestCase()
{
    QVERIFY(sodium_init() >= 0);
    QVERIFY2(QFileInfo(QStringLiteral(ZELVO_ARGON2I_HELPER)).isExecutable(), ZELVO_ARGON2I_HELPER);
}

void TestArgon2i::cleanup()
{
    Argon2i::setHelperProgram(QString());
}

void TestArgon2i::sameResultEverywhere_data()
{
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("in this process") << QString() << QByteArray("correct horse");
    QTest::newRow("helper") << QStringLiteral(ZELVO_ARGON2I_HELPER) << QByteArray("correct horse");
    QTest::newRow("helper, empty password") << QStringLiteral(ZELVO_ARGON2I_HELPER) << QByteArray();
    QTest::newRow("helper, long password") << QStringLiteral(ZELVO_ARGON2I_HELPER) << QByteArray(4096, '\xfe');
    // A helper that is not there or fails: the derivation runs here instead.
    QTest::newRow("no such helper") << QStringLiteral("/nonexistent/zelvo-argon2i") << QByteArray("pw");
    QTest::newRow("failing helper") << QStringLiteral("/bin/false") << QByteArray("pw");
    QTest::newRow("helper that answers nothing") << QStringLiteral("/bin/true") << QByteArray("pw");
}

void TestArgon2i::sameResultEverywhere()
{
    QFETCH(QString, helper);
    QFETCH(QByteArray, password);
    Argon2i::setHelperProgram(helper);
    const QByteArray expected = reference(password, 3, 1 << 20);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(derived(password, 3, 1 << 20), expected);
}

void TestArgon2i::helperKeepsTheMemoryOutOfThisProcess()
{
    // libsodium maps and fills the whole working memory at once; in the helper that
    // happens in another address space.
    const size_t mem = size_t(96) << 20;
    Argon2i::setHelperProgram(QStringLiteral(ZELVO_ARGON2I_HELPER));
    const qint64 before = peakResidentKb();
    QVERIFY(before > 0);
    const QByteArray viaHelper = derived("pw", 3, mem);
    QVERIFY(!viaHelper.isEmpty());
    QVERIFY2(peakResidentKb() - before < 32 * 1024, qPrintable(QString::number(peakResidentKb() - before)));

    Argon2i::setHelperProgram(QString());
    QCOMPARE(derived("pw", 3, mem), viaHelper);
    QVERIFY(peakResidentKb() - before >= 64 * 1024);
}

void TestArgon2i::outOfRangeIsRefused()
{
    Argon2i::setHelperProgram(QStringLiteral(ZELVO_ARGON2I_HELPER));
    unsigned char out[32];
    std::memset(out, 0xab, sizeof out);
    const QByteArray password(Argon2i::maxPasswordBytes + 1, 'p');
    QVERIFY(!Argon2i::derive(out, sizeof out, password.constData(), size_t(password.size()), salt, 3, 1 << 20));
    QVERIFY(!Argon2i::derive(out, sizeof out, "pw", 2, salt, 0, 1 << 20));
    QVERIFY(!Argon2i::derive(out, sizeof out, "pw", 2, salt, 3, 1024));
    QVERIFY(!Argon2i::derive(out, Argon2i::maxOutputBytes + 1, "pw", 2, salt, 3, 1 << 20));
    for (unsigned char byte : out)
        QCOMPARE(byte, static_cast<unsigned char>(0xab));
}

void TestArgon2i::helperRefusesWhatIsNotARequest()
{
    const QList<QByteArray> inputs = {QByteArray(), QByteArray("not a request at all, but long enough to be read"),
                                      QByteArray("ZA2I") + QByteArray(24, '\xff')};
    for (const QByteArray &input : inputs) {
        int fds[2];
        QVERIFY(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        QCOMPARE(write(fds[0], input.constData(), size_t(input.size())), ssize_t(input.size()));
        shutdown(fds[0], SHUT_WR);
        QCOMPARE(Argon2i::serveRequest(fds[1], fds[1]), 2);
        close(fds[1]);
        // No answer: the end of the stream, or a reset for the unread rest.
        char answer;
        QVERIFY(read(fds[0], &answer, 1) <= 0);
        close(fds[0]);
    }
}

QTEST_GUILESS_MAIN(TestArgon2i)
#include "tst_argon2i.moc"
