/*
 * Drives the message codec and the JSON number readers through Qt Test, comparing them with
 * results from independent helpers and fixed byte strings. Text goes from plain bytes through
 * encryption to Base64 and back, while chat keys travel separately as RSA wraps and signatures
 * cover the decoded ciphertext. The tests share one fixed chat key and one RSA private key, which
 * is loaded before the first test and freed after the last. Data functions supply rows of input
 * and expected outcome to the test of the same name. The refusal tests also check what is left in
 * the output buffer, since a caller could otherwise go on using stale or partial data.
 */
#include "client/MessageCodec.h"
#include "client/ProtocolFields.h"
#include "core/Crypto.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"

#include <QtEndian>
#include <QtTest>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sodium.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The 64 hex digits decode to 32 bytes, the length AES-256 needs. Tests that want a wrong key flip
// one bit in a copy; implicit sharing detaches that copy on the write, so this one stays as it is.
const QByteArray chatKey = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

// The pointer borrows the array's storage and carries no length. It is good only while the array
// lives unmodified, and callees that read a fixed 32 bytes rely on the array being that long.
const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// Returns a key the caller must release with EVP_PKEY_free, or null when the PEM does not parse.
// The public branch reads the SubjectPublicKeyInfo form, so rsaBlock hands it spkiPem.
EVP_PKEY *readKey(const QByteArray &pem, bool isPrivate)
{
    // The memory BIO reads straight from the array without copying it, so the PEM has to outlive
    // the parsing below.
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    EVP_PKEY *key = isPrivate ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                              : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// A well-formed PKCS#1 v1.5 block under the test device key holding any payload.
QByteArray rsaBlock(const QByteArray &payload)
{
    EVP_PKEY *key = readKey(TestSupport::rsaKeyPair().spkiPem, false);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // Room for one 512-byte RSA block. EVP_PKEY_encrypt takes the buffer size in length and
    // replaces it with the number of bytes written. PKCS#1 v1.5 costs at least 11 bytes, so
    // payloads up to 501 bytes fit, the 400-byte one included.
    QByteArray out(512, '\0');
    size_t length = size_t(out.size());
    const bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &length, bytes(payload),
                            size_t(payload.size())) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    // Any failed step gives an empty array, which unwrapRefuses checks for before it trusts a
    // refusal.
    return ok ? out.left(int(length)) : QByteArray();
}

// The raw wrap, as unwrapKey expects it; wrapKey itself returns Base64 text.
QByteArray wrapped(const QByteArray &key)
{
    return QByteArray::fromBase64(MessageCodec::wrapKey(bytes(key), TestSupport::rsaKeyPair().publicPem).toLatin1());
}

} // namespace

// Qt Test runs the private slots in the order declared, with initTestCase first and
// cleanupTestCase last. A slot ending in _data is not a test of its own but fills the table for
// its partner.
class TestMessageCodec : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void textRoundTrip_data();
    void textRoundTrip();
    void decryptRefuses_data();
    void decryptRefuses();
    void wrongKeyWithValidPadding();
    void utf8_data();
    void utf8();
    void wrapRoundTrip();
    void unwrapRefuses_data();
    void unwrapRefuses();
    void signatures();
    void peerReadsWhatTheCodecWrites();
    void integersFromReplies_data();
    void integersFromReplies();
    void numbersOrTexts_data();
    void numbersOrTexts();

private:
    // Owned by the test object: set once in initTestCase, passed to unwrapKey by the wrap tests
    // and freed in cleanupTestCase.
    EVP_PKEY *device = nullptr;
};

void TestMessageCodec::initTestCase()
{
    // sodium_init returns 0 on first use and 1 when the library is already initialised, so just a
    // negative result is a failure.
    QVERIFY(sodium_init() >= 0);
    init_crypto();
    device = readKey(TestSupport::rsaKeyPair().privatePem, true);
    QVERIFY(device);
}

void TestMessageCodec::cleanupTestCase()
{
    EVP_PKEY_free(device);
}

// PKCS#7 padding adds 1 to 16 bytes, a full block when the text already ends on a boundary. So 16
// bytes become 32 and, with the 16-byte IV, 48 on the wire; 1000 bytes pad to 1008 and give 1024.
// The empty text still takes one block, hence 32.
void TestMessageCodec::textRoundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("wireLength");  // decoded "text": IV plus whole padded blocks
    QTest::newRow("empty") << QByteArray() << 32;
    QTest::newRow("15") << QByteArray(15, 'a') << 32;
    QTest::newRow("one block") << QByteArray(16, 'b') << 48;
    QTest::newRow("1000") << QByteArray(1000, 'c') << 1024;
    QTest::newRow("Cyrillic") << QString::fromUtf8("Привет, мир").toUtf8() << 48;
    QTest::newRow("emoji") << QByteArray("\xf0\x9f\x98\x80 ok \xf4\x8f\xbf\xbf") << 32;
    QTest::newRow("sticker code") << QByteArray("**12-34**") << 32;
    // The file-message marker starts with two zero bytes, which are UTF-8 like any other.
    QTest::newRow("file message") << QByteArray("\0\0file\0\0", 8) + R"({"id":"x","name":"a.txt"})" << 64;
}

void TestMessageCodec::textRoundTrip()
{
    QFETCH(QByteArray, plain);
    QFETCH(int, wireLength);

    const QString text = MessageCodec::encryptText(plain, bytes(chatKey));
    const QByteArray decoded = QByteArray::fromBase64(text.toLatin1());
    QCOMPARE(decoded.size(), wireLength);
    // fromBase64 skips characters outside the alphabet by default, so encoding again and comparing
    // shows the text held no line breaks or other strays.
    QCOMPARE(QString::fromLatin1(decoded.toBase64()), text);
    // Filled beforehand so that the comparison below also proves decryptText replaces the old
    // content instead of appending to it.
    QByteArray back("left over");
    QVERIFY(MessageCodec::decryptText(decoded, bytes(chatKey), &back));
    QCOMPARE(back, plain);
    // A fresh IV each time.
    QVERIFY(MessageCodec::encryptText(plain, bytes(chatKey)).left(22) != text.left(22));
}

void TestMessageCodec::decryptRefuses_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("key");
    // A fixed IV: with a random one, whether a wrong key passes the padding check is luck.
    const QByteArray iv(16, '\x11');
    // 16 bytes of IV and one padded block, 32 in all. The length rows are cut from it: 20 bytes
    // leave a partial block, 16 leave no ciphertext, and four extra bytes make 36, not a multiple
    // of 16.
    const QByteArray good = iv + TestSupport::aes256Cbc("hello", chatKey, iv, true);
    QByteArray otherKey = chatKey;
    otherKey[0] = char(otherKey.at(0) ^ 1);
    QTest::newRow("20 bytes") << good.left(20) << chatKey;
    QTest::newRow("IV only") << good.left(16) << chatKey;
    QTest::newRow("not whole blocks") << good + "abcd" << chatKey;
    QTest::newRow("empty") << QByteArray() << chatKey;
    QTest::newRow("wrong key") << good << otherKey;
    // A lone Latin-1 byte at the end: key and padding are right here, so the refusal has to come
    // from the UTF-8 check.
    QTest::newRow("not UTF-8") << iv + TestSupport::aes256Cbc("caf\xe9", chatKey, iv, true) << chatKey;
}

void TestMessageCodec::decryptRefuses()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, key);
    // Starts non-empty, so the check below shows that a refused text clears the output.
    QByteArray plain("left over");
    QVERIFY(!MessageCodec::decryptText(text, bytes(key), &plain));
    QVERIFY(plain.isEmpty());
}

// A wrong key whose output happens to end in valid padding: about one in 256. The IVs are
// tried in a fixed order until one gives such an output, so the case is the same each run.
void TestMessageCodec::wrongKeyWithValidPadding()
{
    QByteArray otherKey = chatKey;
    otherKey[31] = char(otherKey.at(31) ^ 0x80);
    const QByteArray plain = QString::fromUtf8("Встреча в 10:00 \xf0\x9f\x98\x80").toUtf8();
    QByteArray text;
    // At about one hit in 256 tries, the limit leaves room for some 390 hits; it just keeps a
    // broken helper from looping forever.
    for (quint32 n = 0; n < 100000 && text.isEmpty(); ++n) {
        QByteArray iv(16, '\0');
        // The counter fills the first four bytes of the IV and the other twelve stay zero: n = 258
        // gives 00 00 01 02. A new IV changes the ciphertext blocks and with them what the wrong
        // key makes of the padding.
        qToBigEndian(n, iv.data());
        const QByteArray candidate = iv + TestSupport::aes256Cbc(plain, chatKey, iv, true);
        const QByteArray wrong = TestSupport::aes256Cbc(candidate.mid(16), otherKey, iv, false);
        // An output that happens to be UTF-8 is passed over too, because decryptText could not
        // tell it from a real message.
        if (!wrong.isEmpty() && !MessageCodec::isUtf8(wrong))
            text = candidate;
    }
    QVERIFY(!text.isEmpty());

    QByteArray out;
    // The right key goes first, to show the chosen text is sound. It also leaves the plain text in
    // out, so the second call must clear it.
    QVERIFY(MessageCodec::decryptText(text, bytes(chatKey), &out));
    QCOMPARE(out, plain);
    QVERIFY(!MessageCodec::decryptText(text, bytes(otherKey), &out));
    QVERIFY(out.isEmpty());
}

// Valid rows sit on the edges of the ranges: C2 80 is U+0080 and DF BF is U+07FF. Invalid ones lie
// just past them: E0 9F BF would spell U+07FF in three bytes, ED A0 80 is the surrogate U+D800,
// and F4 90 80 80 would be U+110000.
void TestMessageCodec::utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QByteArray() << true;
    // The explicit length keeps the zero bytes, at which the plain constructor would stop.
    QTest::newRow("zero bytes") << QByteArray("\0a\0", 3) << true;
    QTest::newRow("two-byte") << QByteArray("\xc2\x80\xdf\xbf") << true;
    QTest::newRow("U+FFFF") << QByteArray("\xef\xbf\xbf") << true;
    QTest::newRow("U+10FFFF") << QByteArray("\xf4\x8f\xbf\xbf") << true;
    QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
    QTest::newRow("overlong zero") << QByteArray("\xc0\x80") << false;
    QTest::newRow("overlong C1") << QByteArray("\xc1\xbf") << false;
    QTest::newRow("overlong three-byte") << QByteArray("\xe0\x9f\xbf") << false;
    QTest::newRow("overlong four-byte") << QByteArray("\xf0\x8f\xbf\xbf") << false;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("F5 lead") << QByteArray("\xf5\x80\x80\x80") << false;
    QTest::newRow("FF") << QByteArray("\xff") << false;
    QTest::newRow("cut off") << QByteArray("ok \xf0\x9f\x98") << false;
    // The literal is split because a hex escape takes in every hex digit after it, and "\x82a"
    // would be read as one escape.
    QTest::newRow("ASCII inside a sequence") << QByteArray("\xe2\x82" "a") << false;
}

void TestMessageCodec::utf8()
{
    // QFETCH names the variable after the column, so this local hides the helper function bytes()
    // inside the test.
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(MessageCodec::isUtf8(bytes), valid);
}

void TestMessageCodec::wrapRoundTrip()
{
    const QByteArray wrap = wrapped(chatKey);
    QCOMPARE(wrap.size(), MessageCodec::wrapLength);
    QCOMPARE(TestSupport::rsaUnwrap(wrap), chatKey);
    unsigned char key[MessageCodec::keyLength];
    // The counter is shared by the whole process and other tests raise it too, so the difference
    // is compared and not the total.
    const quint64 before = MessageCodec::unwrapCount();
    QVERIFY(MessageCodec::unwrapKey(device, wrap, key));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(key), sizeof key), chatKey);
    QCOMPARE(MessageCodec::unwrapCount(), before + 1);
    QVERIFY(MessageCodec::wrapKey(bytes(chatKey), "not a key").isEmpty());
}

void TestMessageCodec::unwrapRefuses_data()
{
    QTest::addColumn<QByteArray>("wrap");
    QByteArray damaged = wrapped(chatKey);
    // The wrap keeps its 512 bytes, so a check of the length alone would let it through.
    damaged[1] = char(damaged.at(1) ^ 0x5a);
    QTest::newRow("600 bytes") << QByteArray(600, '\x5a');
    // 512 + 88 = 600 bytes. Reading just the first 512 would give a good key, so this row shows
    // that the whole length counts.
    QTest::newRow("600 bytes, a wrap first") << wrapped(chatKey) + QByteArray(88, '\0');
    QTest::newRow("511 bytes") << wrapped(chatKey).left(511);
    QTest::newRow("damaged") << damaged;
    QTest::newRow("33-byte payload") << rsaBlock(QByteArray(33, 'k'));
    QTest::newRow("31-byte payload") << rsaBlock(QByteArray(31, 'k'));
    QTest::newRow("400-byte payload") << rsaBlock(QByteArray(400, 'k'));
}

// Only a 512-byte wrap of exactly 32 bytes is a key; the output buffer never holds more.
void TestMessageCodec::unwrapRefuses()
{
    QFETCH(QByteArray, wrap);
    // An empty wrap would be refused as well and hide a failure in the helper that built the row.
    QVERIFY(!wrap.isEmpty());
    unsigned char key[MessageCodec::keyLength];
    // The 0xff fill makes the zeros expected below the work of unwrapKey: after a refusal the
    // buffer holds neither old bytes nor part of a payload.
    std::memset(key, 0xff, sizeof key);
    QVERIFY(!MessageCodec::unwrapKey(device, wrap, key));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(key), sizeof key), QByteArray(32, '\0'));
    // The wrap is good here, so the missing private key is the one reason to refuse.
    QVERIFY(!MessageCodec::unwrapKey(nullptr, wrapped(chatKey), key));
}

void TestMessageCodec::signatures()
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    const QString keyHex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(publicKey), 32).toHex());
    // What gets signed is the decoded IV and ciphertext, not the Base64 text and not the plain
    // text.
    const QByteArray text = QByteArray::fromBase64(MessageCodec::encryptText("hi", bytes(chatKey)).toLatin1());
    const QByteArray signature = QByteArray::fromBase64(MessageCodec::sign(text, secretKey).toLatin1());
    QCOMPARE(signature.size(), 64);

    QVERIFY(MessageCodec::verify(text, signature, keyHex));
    QVERIFY(MessageCodec::verify(text, signature, keyHex.toUpper()));
    QVERIFY(!MessageCodec::verify(text + "x", signature, keyHex));
    QVERIFY(!MessageCodec::verify(text, signature.left(63), keyHex));
    // 65 bytes whose first 64 are the valid signature: surplus bytes must be refused, not ignored.
    QVERIFY(!MessageCodec::verify(text, signature + "x", keyHex));
    // 62 hex digits make a key of 31 bytes, one short of an Ed25519 public key.
    QVERIFY(!MessageCodec::verify(text, signature, keyHex.left(62)));
    QVERIFY(!MessageCodec::verify(text, signature, QString()));
}

// The sender's side: what the codec writes, a reader built from the primitives alone reads.
void TestMessageCodec::peerReadsWhatTheCodecWrites()
{
    // The second argument, 9, is also the name of the entry in "keys" that holds this peer's wrap.
    ScriptedPeer peer(5, 9);
    const QByteArray plain = QByteArray("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, one block and more");
    const QJsonObject sent{{"text", MessageCodec::encryptText(plain, bytes(chatKey))},
                           {"keys", QJsonObject{{"9", MessageCodec::wrapKey(bytes(chatKey), peer.devicePublicPem())}}}};
    QCOMPARE(peer.read(sent), plain);
    // Without "keys" the reader has to be given the chat key, as for a message that follows one
    // carrying the wrap.
    QCOMPARE(peer.read(QJsonObject{{"text", sent.value("text")}}, chatKey), plain);
    QVERIFY(peer.read(QJsonObject{{"text", sent.value("text")}, {"keys", QJsonObject{{"8", "AAAA"}}}}).isEmpty());
}

// A row with signedOk false has 0 as signedValue merely to fill the column; the test does not
// compare it. 1e19 lies between 2^63 and 2^64, so it fits the unsigned type alone.
void TestMessageCodec::integersFromReplies_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("signedOk");
    QTest::addColumn<qint64>("signedValue");
    QTest::addColumn<bool>("unsignedOk");

    const double two63 = std::ldexp(1.0, 63);
    QTest::newRow("ordinary") << QJsonValue(1700000000000.0) << true << qint64(1700000000000) << true;
    QTest::newRow("negative") << QJsonValue(-5000) << true << qint64(-5000) << false;
    QTest::newRow("fraction") << QJsonValue(2.75) << true << qint64(2) << true;
    QTest::newRow("1e19") << QJsonValue(1e19) << false << qint64(0) << true;
    QTest::newRow("1e300") << QJsonValue(1e300) << false << qint64(0) << false;
    QTest::newRow("-1e30") << QJsonValue(-1e30) << false << qint64(0) << false;
    // The largest qint64, 2^63 - 1, has no exact double and rounds up to 2^63. A range check that
    // compares with the rounded limit and allows equality would let this value in; -2^63 in the
    // next row is exact and belongs to the range.
    QTest::newRow("2^63") << QJsonValue(two63) << false << qint64(0) << true;
    QTest::newRow("-2^63") << QJsonValue(-two63) << true << std::numeric_limits<qint64>::min() << false;
    QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << false << qint64(0)
                              << false;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << true << qint64(0) << true;
}

// Out-of-range numbers never reach a cast; a missing one still reads as 0.
void TestMessageCodec::integersFromReplies()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, signedOk);
    QFETCH(qint64, signedValue);
    QFETCH(bool, unsignedOk);
    // 99 appears in no row, so a call that reports success without writing the result is caught.
    qint64 asSigned = 99;
    QCOMPARE(ProtocolFields::integerOf(value, &asSigned, "n"), signedOk);
    if (signedOk)
        QCOMPARE(asSigned, signedValue);
    quint64 asUnsigned = 99;
    QCOMPARE(ProtocolFields::integerOf(value, &asUnsigned, "n"), unsignedOk);
    quint32 small = 99;
    const bool smallOk = ProtocolFields::integerOf(value, &small, "n");
    // The 32-bit expectation is derived, not listed: 1700000000000 fits 64 bits but not 32, while
    // 2.75 fits both. A missing value converts to 0.0 and so counts as fitting.
    QCOMPARE(smallOk, unsignedOk && std::fabs(value.toDouble()) < 4294967296.0);
}

// No success flag here, so 0 stands for both a real zero and a value that cannot be read. The
// negative rows show the difference from a plain cast, which would turn -5 into 4294967291 as
// quint32. "12a" gives 0 and not 12, since the whole text has to be a number.
void TestMessageCodec::numbersOrTexts_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<qint64>("asSigned");
    QTest::addColumn<quint32>("asUnsigned32");

    QTest::newRow("number") << QJsonValue(1700000000.0) << qint64(1700000000) << quint32(1700000000);
    QTest::newRow("decimal text") << QJsonValue(QStringLiteral("1700000000")) << qint64(1700000000) << quint32(1700000000);
    QTest::newRow("fraction") << QJsonValue(2.75) << qint64(2) << quint32(2);
    QTest::newRow("negative") << QJsonValue(-5) << qint64(-5) << quint32(0);
    QTest::newRow("negative text") << QJsonValue(QStringLiteral("-5")) << qint64(-5) << quint32(0);
    QTest::newRow("past 32 bits") << QJsonValue(4294967296.0) << qint64(4294967296) << quint32(0);
    QTest::newRow("text past 32 bits") << QJsonValue(QStringLiteral("4294967296")) << qint64(4294967296) << quint32(0);
    QTest::newRow("1e300") << QJsonValue(1e300) << qint64(0) << quint32(0);
    QTest::newRow("text past 64 bits") << QJsonValue(QStringLiteral("99999999999999999999")) << qint64(0) << quint32(0);
    QTest::newRow("not a number") << QJsonValue(QStringLiteral("12a")) << qint64(0) << quint32(0);
    QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << qint64(0) << quint32(0);
    QTest::newRow("bool") << QJsonValue(true) << qint64(0) << quint32(0);
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << qint64(0) << quint32(0);
}

// Sizes and configuration numbers come as numbers or as decimal text; whatever does not fit
// the type reads as 0, never as a wrapped or undefined value.
void TestMessageCodec::numbersOrTexts()
{
    QFETCH(QJsonValue, value);
    QFETCH(qint64, asSigned);
    QFETCH(quint32, asUnsigned32);
    // The target type is spelled out because it appears just in the return type, and it sets the
    // range: 4294967296 passes as qint64 and reads as 0 for quint32.
    QCOMPARE(ProtocolFields::numberOrTextOf<qint64>(value), asSigned);
    QCOMPARE(ProtocolFields::numberOrTextOf<quint32>(value), asUnsigned32);
}

// Supplies a main with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestMessageCodec)
#include "tst_messagecodec.moc"
