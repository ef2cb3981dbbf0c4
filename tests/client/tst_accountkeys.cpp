// The deprecated PKCS#1 writer is the reference the PEM form must match byte for byte.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "client/AccountKeys.h"
#include "client/NetworkContext.h"
#include "client/NetworkManager.h"
#include "core/User.h"
#include "tests/testsupport/AddressSpaceLimit.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/testsupport/TestSupport.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sodium.h>

#include <cstring>
#include <memory>

// The derivations run once, in initTestCase(), which stores the results under their login in
// derived; knownAnswers() and loginIsCaseSensitive() compare against those. The other tests work
// on the live NetworkManager and the static User fields, so both must be clear again when a test
// ends.
class TestAccountKeys : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void knownAnswers_data();
    void knownAnswers();
    void loginIsCaseSensitive();
    void publicKeyFromRsa();
    void publicKeyFromRsaRefusesOtherKeys_data();
    void publicKeyFromRsaRefusesOtherKeys();
    void generateRsaKeyPublishesSignedPem();
    void signMyPublicKey_data();
    void signMyPublicKey();
    void noHeldPasswordLeavesNoKey();
    void argon2OutOfMemory();

private:
    // What one login's derivation left behind, copied out before cleanup() releases the keys and
    // blanks the User fields.
    struct Derived
    {
        QByteArray passkey;
        QString signingKey;
        QString signature;
        QByteArray seed;  // first half of the secret key
    };

    NetworkManager *manager() const { return NetworkManager::instance(); }
    void holdPassword(const QByteArray &password);
    void setRandomEddsaKey(QByteArray *publicKey);

    QJsonArray vectors;
    // The public key text the vectors' signatures were made over. It has to be the User's public
    // key before a signing key is derived, or the signatures cannot match.
    QString signedPem;
    QHash<QString, Derived> derived;  // by login, made once: Argon2i costs seconds
};

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Returns an empty array when the key is not RSA or the writer fails. EVP_PKEY_get1_RSA hands over
// a reference of its own, so RSA_free is needed here and leaves the caller's key alive.
QByteArray legacyPkcs1Pem(EVP_PKEY *key)
{
    RSA *rsa = EVP_PKEY_get1_RSA(key);
    BIO *bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (rsa && bio && PEM_write_bio_RSAPublicKey(bio, rsa) == 1) {
        char *data = nullptr;
        // data points into the BIO's own buffer. The QByteArray constructor copies the bytes,
        // which must happen before BIO_free.
        const long length = BIO_get_mem_data(bio, &data);
        pem = QByteArray(data, static_cast<int>(length));
    }
    BIO_free(bio);
    RSA_free(rsa);
    return pem;
}

// The memory BIO reads straight from pem without copying, so pem has to live until the key is
// parsed. The pointer is null if parsing fails, which the caller checks.
PkeyPtr testRsaKey()
{
    const QByteArray pem = TestSupport::rsaKeyPair().privatePem;
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    PkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr), EVP_PKEY_free);
    BIO_free(bio);
    return key;
}

// The PKCS#1 block: markers, base64 lines of 64, every line ended by a line feed.
void checkPkcs1Form(const QByteArray &pem)
{
    // The size for a 4096-bit modulus and the exponent 65537: the DER form is 4 + 517 + 5 = 526
    // bytes, which makes 704 base64 characters, or 11 lines of 64. With 11 line feeds that is 715,
    // plus 31 for the first marker line and 29 for the last: 775.
    QCOMPARE(pem.size(), 775);
    QVERIFY(pem.endsWith('\n'));
    // The final line feed is cut off first; otherwise split() would add an empty item and
    // lines.last() would not be the end marker.
    const QList<QByteArray> lines = pem.left(pem.size() - 1).split('\n');
    QCOMPARE(lines.first(), QByteArray("-----BEGIN RSA PUBLIC KEY-----"));
    QCOMPARE(lines.last(), QByteArray("-----END RSA PUBLIC KEY-----"));
    for (int i = 1; i < lines.size() - 1; ++i) {
        QVERIFY(lines[i].size() == 64 || (i == lines.size() - 2 && lines[i].size() < 64));
        // fromBase64() skips characters outside the alphabet, so a stray one would go unnoticed in
        // decoding. Encoding again and comparing exposes it.
        QCOMPARE(QByteArray::fromBase64(lines[i]).toBase64(), lines[i]);
    }
}

} // namespace

// Puts the password where generateEddsaKey() looks for it; without one, that call leaves no key.
void TestAccountKeys::holdPassword(const QByteArray &password)
{
    NetworkManager *nm = manager();
    nm->context().heldPassword = SecretBytes(password.constData(), static_cast<size_t>(password.size()));
}

// Gives the context a signing key without the cost of Argon2. crypto_sign_keypair() writes to both
// buffers without checking their sizes, so each gets its full length first. The public half goes
// to the caller for verifying signatures.
void TestAccountKeys::setRandomEddsaKey(QByteArray *publicKey)
{
    NetworkManager *nm = manager();
    nm->context().eddsaSecretKey = SecretBytes(crypto_sign_SECRETKEYBYTES);
    publicKey->resize(crypto_sign_PUBLICKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey->data()), nm->context().eddsaSecretKey.udata());
}

void TestAccountKeys::initTestCase()
{
    // sodium_init() returns 1 when the library is already initialised, so only a negative value is
    // a failure.
    QVERIFY(sodium_init() >= 0);
    const QJsonObject root = TestSupport::keyVectors();
    vectors = root.value("vectors").toArray();
    signedPem = root.value("signed_pem").toString();
    QCOMPARE(vectors.size(), 3);
    QVERIFY(!signedPem.isEmpty());

    for (const QJsonValue &value : qAsConst(vectors)) {
        const QString login = value.toObject().value("login").toString();
        const QByteArray password = value.toObject().value("password").toString().toUtf8();
        Derived result;
        result.passkey = NetworkManager::generatePasshash(login, password.constData(),
                                                          static_cast<size_t>(password.size()));
        // Login, public key and password all have to be in place before generateEddsaKey(): the
        // key comes from login and password, and the same call signs the public key held in User.
        User::setMylogin(login);
        User::setMyPublicKey(signedPem);
        holdPassword(password);
        manager()->generateEddsaKey();
        QVERIFY(!manager()->context().eddsaSecretKey.isNull());
        // libsodium's Ed25519 secret key is the 32-byte seed followed by the public key, so its
        // first 32 bytes are the seed. They are copied because cleanup() releases the key.
        result.seed = QByteArray(manager()->context().eddsaSecretKey.constData(), crypto_sign_SEEDBYTES);
        result.signingKey = User::getMyPublicEddsaKey();
        result.signature = User::getMyPublicKeySign();
        derived.insert(login, result);
        // Qt calls cleanup() between tests, not between the turns of this loop, so it is called by
        // hand to keep one login's keys out of the next.
        cleanup();
    }
}

// Qt runs this after each test function and each data row. The manager is a singleton and the User
// fields are static, so whatever stays here would be seen by the next test.
void TestAccountKeys::cleanup()
{
    manager()->context().keys->releaseAccountKeys();
    User::clearMyUser();
    User::setMyPublicKey(QString());
    User::setMyPublicKeySign(QString());
    User::setMyPublicEddsaKey(QString());
}

void TestAccountKeys::knownAnswers_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("passkey");
    QTest::addColumn<QString>("signingKey");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("seed");
    for (const QJsonValue &value : qAsConst(vectors)) {
        const QJsonObject vector = value.toObject();
        const QString login = vector.value("login").toString();
        QTest::newRow(qPrintable(login + " / \"" + vector.value("password").toString() + '"'))
            << login << vector.value("passkey").toString() << vector.value("signing_key").toString()
            << vector.value("public_key_signature").toString() << vector.value("seed").toString();
    }
}

void TestAccountKeys::knownAnswers()
{
    QFETCH(QString, login);
    QFETCH(QString, passkey);
    QFETCH(QString, signingKey);
    QFETCH(QString, signature);
    QFETCH(QString, seed);
    // A login missing from derived gives an empty Derived, which then fails the comparisons below.
    const Derived result = derived.value(login);

    QCOMPARE(QString::fromLatin1(result.passkey.toHex()), passkey);
    QCOMPARE(result.signingKey, signingKey);
    // The seed other tests take instead of deriving it.
    QCOMPARE(QString::fromLatin1(result.seed.toHex()), seed);
    QCOMPARE(result.signature, signature);
    // 64 signature bytes in base64: 22 groups of 4 characters, padding included.
    QCOMPARE(result.signature.size(), 88);
    QVERIFY(TestSupport::verifiesEd25519(result.signature, result.signingKey, signedPem.toUtf8()));
    // Same inputs, different costs and salt use: the seed is not the passkey.
    QVERIFY(result.seed != result.passkey);
}

void TestAccountKeys::loginIsCaseSensitive()
{
    const QByteArray password("correct horse");
    const QByteArray passkey =
        NetworkManager::generatePasshash("Alice", password.constData(), static_cast<size_t>(password.size()));
    // The length is checked first because a failed derivation returns an empty array, which would
    // also differ from alice's passkey.
    QCOMPARE(passkey.size(), 32);
    QVERIFY(passkey != derived.value("alice").passkey);
}

void TestAccountKeys::publicKeyFromRsa()
{
    const PkeyPtr key = testRsaKey();
    QVERIFY(key);
    const QByteArray pem = NetworkManager::publicKeyFromRsa(key.get()).toUtf8();
    checkPkcs1Form(pem);
    QCOMPARE(pem, legacyPkcs1Pem(key.get()));
    QCOMPARE(pem, TestSupport::rsaKeyPair().publicPem);
}

void TestAccountKeys::publicKeyFromRsaRefusesOtherKeys_data()
{
    QTest::addColumn<bool>("ed25519");
    QTest::newRow("null") << false;
    QTest::newRow("Ed25519 key") << true;
}

void TestAccountKeys::publicKeyFromRsaRefusesOtherKeys()
{
    QFETCH(bool, ed25519);
    // The null row goes through the same call: unique_ptr does not run its deleter on a null
    // pointer.
    PkeyPtr key(ed25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519") : nullptr, EVP_PKEY_free);
    QCOMPARE(NetworkManager::publicKeyFromRsa(key.get()), QString(""));
}

void TestAccountKeys::generateRsaKeyPublishesSignedPem()
{
    QByteArray eddsaPublic;
    // The signing key must exist before generateRsaKey(), which signs the new public key with it.
    setRandomEddsaKey(&eddsaPublic);
    QSignalSpy answers(manager(), &NetworkManager::serverAnswer);

    manager()->generateRsaKey();

    // No event loop runs between the call and these checks, so the signal, the key and the
    // signature must all be there when generateRsaKey() returns.
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.first().at(0).toString(),
             QString("Authorization completed. Generating RSA keys, please wait"));
    QCOMPARE(answers.first().at(1).toBool(), true);
    QCOMPARE(answers.first().at(2).toBool(), true);
    QVERIFY(manager()->context().rsaKey);
    QCOMPARE(EVP_PKEY_get_bits(manager()->context().rsaKey), 4096);

    const QString pem = User::getMyPublicKey();
    checkPkcs1Form(pem.toUtf8());
    QCOMPARE(pem.toUtf8(), legacyPkcs1Pem(manager()->context().rsaKey));
    QVERIFY(TestSupport::verifiesEd25519(User::getMyPublicKeySign(), eddsaPublic.toHex(), pem.toUtf8()));
    // The signature covers the text with its last line feed. Dropping that one character must make
    // it invalid.
    QVERIFY(!TestSupport::verifiesEd25519(User::getMyPublicKeySign(), eddsaPublic.toHex(), pem.chopped(1).toUtf8()));
}

void TestAccountKeys::signMyPublicKey_data()
{
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("pem");
    QTest::addColumn<bool>("signs");
    // The text is not a parseable key and need not be: signMyPublicKey() signs the string as it
    // stands, and an empty one is what stops it.
    QTest::newRow("key and PEM") << true << "-----BEGIN RSA PUBLIC KEY-----\nAAAA\n" << true;
    QTest::newRow("no public key") << true << "" << false;
    QTest::newRow("no Ed25519 key") << false << "-----BEGIN RSA PUBLIC KEY-----\nAAAA\n" << false;
}

void TestAccountKeys::signMyPublicKey()
{
    QFETCH(bool, withKey);
    QFETCH(QString, pem);
    QFETCH(bool, signs);
    QByteArray eddsaPublic;
    if (withKey)
        setRandomEddsaKey(&eddsaPublic);
    // A marker that is no signature. If it is still there afterwards, signMyPublicKey() returned
    // without touching the field.
    const QString earlier = QStringLiteral("earlier signature");
    User::setMyPublicKey(pem);
    User::setMyPublicKeySign(earlier);

    manager()->signMyPublicKey();

    if (signs)
        QVERIFY(TestSupport::verifiesEd25519(User::getMyPublicKeySign(), eddsaPublic.toHex(), pem.toUtf8()));
    else
        QCOMPARE(User::getMyPublicKeySign(), earlier);
}

void TestAccountKeys::noHeldPasswordLeavesNoKey()
{
    QByteArray eddsaPublic;
    // A key is set beforehand so that the null check proves generateEddsaKey() dropped it, rather
    // than that there never was one.
    setRandomEddsaKey(&eddsaPublic);
    User::setMylogin("alice");
    manager()->generateEddsaKey();
    QVERIFY(manager()->context().eddsaSecretKey.isNull());
}

void TestAccountKeys::argon2OutOfMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("The sanitizer reserves more address space than any limit would leave");
#endif
    QByteArray eddsaPublic;
    setRandomEddsaKey(&eddsaPublic);
    User::setMylogin("alice");
    User::setMyPublicEddsaKey(eddsaPublic.toHex());
    holdPassword("correct horse");
    QByteArray passkey;
    {
        // Far less than the 128 MiB of a passkey.
        AddressSpaceLimit limit(32 * 1024 * 1024);
        // Where the limit cannot be lowered the derivations would succeed, so the test has nothing
        // to show.
        if (!limit.isActive())
            QSKIP("Cannot lower the address-space limit here");
        passkey = NetworkManager::generatePasshash("alice", "correct horse", 13);
        manager()->generateEddsaKey();
    }
    // The checks stand outside the block so that limit is gone before they run. A failed
    // derivation gives an empty passkey and drops the earlier signing key.
    QVERIFY(passkey.isEmpty());
    QVERIFY(manager()->context().eddsaSecretKey.isNull());
    // The password stays held after the failure, unlike the key.
    QVERIFY(!manager()->context().heldPassword.isNull());
}

QTEST_GUILESS_MAIN(TestAccountKeys)
#include "tst_accountkeys.moc"
