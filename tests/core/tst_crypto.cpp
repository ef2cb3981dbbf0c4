/*
 * Runs the encryption, key wrapping, digest and certificate functions through small helpers that
 * size the output buffers and turn returned lengths into byte arrays. Known answers pin the AES
 * and SHA output, while wrapped keys are opened again with the test key pair. initTestCase sets
 * the library up before the first case, and cleanup drops the CA override after each one, so a
 * case that swaps the CA can't affect the next. Qt Test runs cases in the order they are declared,
 * and threadSetupCleanup must stay last because it leaves the thread state torn down.
 */
#include "core/BuiltInCa.h"
#include "core/Crypto.h"
#include "core/ThreadPool.h"
#include "tests/testsupport/BuiltInCaTesting.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TlsKit.h"

#include <QRegularExpression>
#include <QtTest>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <future>
#include <vector>

namespace {

// The AES known answer in unpaddedRoundTrip holds for this key and IV only, so changing either one
// breaks it.
const QByteArray aesKey = QByteArray::fromHex("603e01f07fb708a8cd9928c3910cfcdb4f14896a908d0f7920f142acd9071d5f");
const QByteArray aesIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

// The pointer is valid only while the array lives and isn't resized.
const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// data() detaches from any shared copy first, so writing through the pointer changes this array
// alone.
unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

// Padding adds 1 to 16 bytes, hence the 16 spare ones: 17 bytes get a 33-byte buffer, of which 32
// are kept. A failed encrypt returns 0, which gives an empty array.
QByteArray encrypted(const QByteArray &plain, const QByteArray &key, bool padding)
{
    QByteArray out(plain.size() + 16, '\0');
    out.resize(encrypt(bytes(plain), plain.size(), bytes(key), bytes(aesIv), bytes(out), padding));
    return out;
}

// The length decrypt returns, and the plaintext when it succeeds.
QPair<int, QByteArray> decrypted(const QByteArray &cipher, const QByteArray &key, bool padding)
{
    QByteArray out(cipher.size() + 16, '\0');
    const int length = decrypt(bytes(cipher), cipher.size(), bytes(key), bytes(aesIv), bytes(out), padding);
    // A failure is -1, which can't be a size, so it is raised to 0. Callers tell failure from an
    // empty plaintext by the length in the pair, not by the array.
    out.resize(qMax(length, 0));
    return qMakePair(length, out);
}

// 512 bytes hold one RSA block of a 4096-bit key. encryptKey reports the size through length, and
// 0 for a rejected key makes the result empty.
QByteArray wrap(const QByteArray &key32, const QByteArray &pem)
{
    QByteArray out(512, '\0');
    int length = -1;
    encryptKey(bytes(key32), pem.constData(), pem.size(), bytes(out), length);
    out.resize(length);
    return out;
}

// size must be the digest's full output, 32 for SHA-256 or 64 for SHA-512, because the digest gets
// no buffer size to check. A failure gives an empty array, which matches none of the expected
// values.
QByteArray digestHex(int (*digest)(const unsigned char *, unsigned char *, int), int size,
                     const QByteArray &input)
{
    QByteArray out(size, '\0');
    if (digest(bytes(input), bytes(out), input.size()) != 1)
        return QByteArray();
    return out.toHex();
}

} // namespace

// A slot ending in _data fills a table, and the slot it is named after then runs once for each
// row.
class TestCrypto : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void paddedLengths_data();
    void paddedLengths();
    void unpaddedRoundTrip();
    void unpaddedNeedsWholeBlocks();
    void emptyInputAsNullPointer();
    void wrongKey();

    void encryptKeyRoundTrip();
    void encryptKeyRejects_data();
    void encryptKeyRejects();
    void encryptKeyConcurrently();

    void generatedKey();
    void digests();

    void verifyCert_data();
    void verifyCert();
    void builtInCa();

    void threadSetupCleanup();
};

void TestCrypto::initTestCase()
{
    // The state set up here is what the first thread_cleanup in threadSetupCleanup tears down.
    thread_setup();
    init_crypto();
    // encrypt and decrypt take the key as a bare pointer, so a shorter key would be read past its
    // end.
    QCOMPARE(aesKey.size(), 32);
}

void TestCrypto::cleanup()
{
    // An empty array brings back the built-in certificate, as builtInCa checks.
    BuiltInCa::setPemForTesting(QByteArray());
}

void TestCrypto::paddedLengths_data()
{
    QTest::addColumn<int>("inputLength");
    QTest::addColumn<int>("outputLength");

    // The output is (n / 16 + 1) * 16 bytes, so a full last block still gains a whole block of
    // padding: 15 gives 16, 16 gives 32, and 1000 gives 63 * 16 = 1008.
    QTest::newRow("empty") << 0 << 16;
    QTest::newRow("1") << 1 << 16;
    QTest::newRow("15") << 15 << 16;
    QTest::newRow("one block") << 16 << 32;
    QTest::newRow("17") << 17 << 32;
    QTest::newRow("1000") << 1000 << 1008;
}

void TestCrypto::paddedLengths()
{
    QFETCH(int, inputLength);
    QFETCH(int, outputLength);
    QByteArray plain(inputLength, 'x');
    // The pattern repeats only after 256 bytes, so neighbouring blocks differ and a swapped or
    // repeated one would show.
    for (int i = 0; i < plain.size(); ++i)
        plain[i] = char(i * 7);

    const QByteArray cipher = encrypted(plain, aesKey, true);
    QCOMPARE(cipher.size(), outputLength);
    const auto back = decrypted(cipher, aesKey, true);
    QCOMPARE(back.first, inputLength);
    QCOMPARE(back.second, plain);
}

void TestCrypto::unpaddedRoundTrip()
{
    // Two whole blocks need no padding, so the ciphertext must be exactly as long as the secret.
    const QByteArray secret = QByteArray::fromHex("00112233445566778899aabbccddeeff"
                                                  "ffeeddccbbaa99887766554433221100");
    const QByteArray cipher = encrypted(secret, aesKey, false);
    QCOMPARE(cipher.size(), 32);
    QVERIFY(cipher != secret);
    QCOMPARE(decrypted(cipher, aesKey, false).second, secret);

    // NIST SP 800-38A F.2.5, first block: the bytes other clients produce.
    const QByteArray nistPlain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a");
    QCOMPARE(encrypted(nistPlain, aesKey, false).toHex(), QByteArray("f553c79a34da3cb5493954418e8de90d"));
}

void TestCrypto::unpaddedNeedsWholeBlocks()
{
    // 20 bytes are not a multiple of 16. ignoreMessage also makes the case fail if no such line is
    // logged.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Crypto error: \".+\"$"));
    QByteArray out(64, '\0');
    const QByteArray plain(20, 'a');
    // encrypt signals failure with 0, but decrypt needs -1, since 0 is a valid length for an empty
    // plaintext.
    QCOMPARE(encrypt(bytes(plain), plain.size(), bytes(aesKey), bytes(aesIv), bytes(out), false), 0);
    QCOMPARE(decrypt(bytes(plain), plain.size(), bytes(aesKey), bytes(aesIv), bytes(out), false), -1);
}

// An empty text may come as a null pointer: the same single padding block, and no
// OpenSSL error logged where OpenSSL did not fail.
void TestCrypto::emptyInputAsNullPointer()
{
    // Static, because a lambda that becomes a plain function pointer can't capture a local. It
    // outlives the call, hence the clear().
    static QStringList lines;
    lines.clear();
    // QtTest's own handler goes back afterwards: later cases expect messages through it.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { lines << text; });
    QByteArray fromNull(32, '\0');
    QCOMPARE(encrypt(nullptr, 0, bytes(aesKey), bytes(aesIv), bytes(fromNull), true), 16);
    fromNull.resize(16);
    QCOMPARE(fromNull, encrypted(QByteArray(""), aesKey, true));
    QCOMPARE(decrypted(fromNull, aesKey, true).first, 0);
    // A null pointer with a length above zero is refused with 0, and this too must log no "Crypto
    // error" line.
    QCOMPARE(encrypt(nullptr, 16, bytes(aesKey), bytes(aesIv), bytes(fromNull), true), 0);
    qInstallMessageHandler(previous);
    QCOMPARE(lines.filter(QRegularExpression("^Crypto error")), QStringList());
}

void TestCrypto::wrongKey()
{
    const QByteArray plain("a message of some length, over two blocks");
    const QByteArray cipher = encrypted(plain, aesKey, true);
    QByteArray otherKey = aesKey;
    // One flipped bit is enough to make a different key.
    otherKey[0] = char(otherKey[0] ^ 0x01);

    // The wrong key garbles the last block, so its padding doesn't check out. Random bytes pass
    // that check about once in 256 times; key, IV and text are fixed, so the result is the same in
    // each run, but new values could hit such a case.
    QCOMPARE(decrypted(cipher, otherKey, true).first, -1);
    // Without padding there is nothing to check: the length comes back, the bytes are wrong.
    const auto unpadded = decrypted(cipher, otherKey, false);
    QCOMPARE(unpadded.first, cipher.size());
    QVERIFY(!unpadded.second.startsWith(plain.left(16)));
}

void TestCrypto::encryptKeyRoundTrip()
{
    const QByteArray chatKey = QByteArray::fromHex("0123456789abcdef0123456789abcdef"
                                                   "fedcba9876543210fedcba9876543210");
    const QByteArray &publicPem = TestSupport::rsaKeyPair().publicPem;
    QVERIFY(publicPem.startsWith("-----BEGIN RSA PUBLIC KEY-----\n"));

    const QByteArray first = wrap(chatKey, publicPem);
    const QByteArray second = wrap(chatKey, publicPem);
    QCOMPARE(first.size(), 512);
    QCOMPARE(second.size(), 512);
    QVERIFY(first != second);  // random padding
    // Two different ciphertexts must still open to the same chat key.
    QCOMPARE(TestSupport::rsaUnwrap(first), chatKey);
    QCOMPARE(TestSupport::rsaUnwrap(second), chatKey);
}

void TestCrypto::encryptKeyRejects_data()
{
    QTest::addColumn<QByteArray>("pem");

    const QByteArray &publicPem = TestSupport::rsaKeyPair().publicPem;
    // This is the same key in the other PEM form. PEM_read_bio_RSAPublicKey takes only the "RSA
    // PUBLIC KEY" form.
    QTest::newRow("SubjectPublicKeyInfo") << TestSupport::rsaKeyPair().spkiPem;
    QTest::newRow("garbage") << QByteArray("not a key at all");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << publicPem.left(publicPem.size() / 2);
    QByteArray corrupt = publicPem;
    // The header line takes 31 characters with its newline, so offset 40 falls inside the base64
    // body, where "!" is not a valid character.
    corrupt.replace(40, 20, "!!!!!!!!!!!!!!!!!!!!");
    QTest::newRow("corrupt body") << corrupt;
    QTest::newRow("certificate") << TlsKit::certPem(TlsKit::Item::Server);
}

void TestCrypto::encryptKeyRejects()
{
    QFETCH(QByteArray, pem);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^PEM_read_bio_RSAPublicKey \".+\"$"));
    QByteArray out(512, 'z');
    // Starting at -1 shows that the 0 below was written by encryptKey.
    int length = -1;
    encryptKey(bytes(QByteArray(32, 'k')), pem.constData(), pem.size(), bytes(out), length);
    QCOMPARE(length, 0);
}

void TestCrypto::encryptKeyConcurrently()
{
    // Tasks hold a reference to this array, so it is declared before the pool and destroyed after
    // it.
    const QByteArray publicPem = TestSupport::rsaKeyPair().publicPem;
    ThreadPool pool(4);
    std::vector<std::future<QByteArray>> results;
    // Sixteen jobs share four threads, each with a key made of its own number, so a mix-up between
    // threads shows as a wrong key.
    for (int i = 0; i < 16; ++i)
        results.push_back(pool.enqueue([&publicPem, i] { return wrap(QByteArray(32, char(i)), publicPem); }));
    for (int i = 0; i < 16; ++i)
        QCOMPARE(TestSupport::rsaUnwrap(results[i].get()), QByteArray(32, char(i)));
}

void TestCrypto::generatedKey()
{
    EVP_PKEY *key = generateRSAKeys();
    QVERIFY(key);
    QCOMPARE(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
    QCOMPARE(EVP_PKEY_get_bits(key), 4096);
    // With a null pointer OpenSSL allocates the number itself, and the caller must free it.
    BIGNUM *e = nullptr;
    QVERIFY(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1);
    // The answer is kept in a bool so that both objects are freed before QVERIFY can return early.
    const bool is65537 = BN_is_word(e, 65537);
    BN_free(e);
    EVP_PKEY_free(key);
    QVERIFY(is65537);
}

void TestCrypto::digests()
{
    QCOMPARE(digestHex(sha256, 32, "abc"),
             QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Hashing no bytes must succeed and give its own digest, not an error.
    QCOMPARE(digestHex(sha256, 32, QByteArray()),
             QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    QCOMPARE(digestHex(sha512, 64, "abc"),
             QByteArray("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                        "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"));
}

void TestCrypto::verifyCert_data()
{
    QTest::addColumn<QByteArray>("pem");
    QTest::addColumn<bool>("verified");

    using TlsKit::Item;
    QTest::newRow("signed by the CA") << TlsKit::certPem(Item::Server) << true;
    // Host names are the TLS layer's business, not this check's.
    QTest::newRow("wrong host, same CA") << TlsKit::certPem(Item::WrongHost) << true;
    QTest::newRow("self-signed") << TlsKit::certPem(Item::SelfSigned) << false;
    QTest::newRow("other CA") << TlsKit::certPem(Item::OtherServer) << false;
    QTest::newRow("other CA itself") << TlsKit::certPem(Item::OtherCa) << false;
    QTest::newRow("expired") << TlsKit::certPem(Item::Expired) << false;
    QTest::newRow("empty") << QByteArray() << false;
    // The PEM frame is right but the body is no certificate, so parsing has to fail.
    QTest::newRow("garbage") << QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n") << false;
}

void TestCrypto::verifyCert()
{
    QFETCH(QByteArray, pem);
    QFETCH(bool, verified);
    BuiltInCa::setPemForTesting(TlsKit::certPem(TlsKit::Item::Ca));
    // The :: is needed because the test method of the same name hides the global function.
    QCOMPARE(::verifyCert(pem.constData(), pem.size()), verified);
}

void TestCrypto::builtInCa()
{
    const QByteArray builtIn = BuiltInCa::pem();
    QVERIFY(builtIn.startsWith("-----BEGIN CERTIFICATE-----"));
    QVERIFY(!BuiltInCa::serverHost().isEmpty());
    // The built-in certificate is its own trust anchor, so it verifies against itself, while the
    // test server's certificate, signed by another CA, fails until the override below.
    QVERIFY(::verifyCert(builtIn.constData(), builtIn.size()));
    const QByteArray server = TlsKit::certPem(TlsKit::Item::Server);
    QVERIFY(!::verifyCert(server.constData(), server.size()));

    BuiltInCa::setPemForTesting(TlsKit::certPem(TlsKit::Item::Ca));
    QCOMPARE(BuiltInCa::pem(), TlsKit::certPem(TlsKit::Item::Ca));
    QVERIFY(::verifyCert(server.constData(), server.size()));

    BuiltInCa::setPemForTesting(QByteArray());
    QCOMPARE(BuiltInCa::pem(), builtIn);
}

void TestCrypto::threadSetupCleanup()
{
    QCOMPARE(thread_cleanup(), 1);
    // Nothing is set up any more, so a second cleanup returns 0 and must do no harm.
    QCOMPARE(thread_cleanup(), 0);
    QCOMPARE(thread_setup(), 1);
    QCOMPARE(thread_cleanup(), 1);
}

QTEST_GUILESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
