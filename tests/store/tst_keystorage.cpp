#include "store/SQLiteManager.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QtTest>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {
QString sha1Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

EVP_PKEY *parsePrivate(const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// One shared megabyte: hashing it for a few hundred users takes a while.
const QByteArray &bulkData()
{
    static const QByteArray data(1024 * 1024, 'b');
    return data;
}
} // namespace

class TestKeyStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void accountRow();
    void rsaKeyRoundTrip();
    void rsaKeyBadValues();
    void ed25519Keys();
    void userDeviceKeys();
    void signingKeys();
    void hashWriteKeepsSigningKey();
    void restartDuringCalculation();
    void destroyDuringCalculation();
    void closedDatabase();

private:
    // Waits until every queued hash result reached the database.
    bool waitForHashes(const QHash<quint32, QString> &expected);

    StoreFixture fixture;
    SQLiteManager *store = nullptr;
};

void TestKeyStorage::init()
{
    QVERIFY(fixture.open());
    store = fixture.store();
}

void TestKeyStorage::cleanup()
{
    fixture.reset();
    store = nullptr;
}

bool TestKeyStorage::waitForHashes(const QHash<quint32, QString> &expected)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (store->getContactsKeyHashes() == expected)
            return true;
    }
    return false;
}

void TestKeyStorage::accountRow()
{
    QCOMPARE(store->getMyId(), 0u);
    QCOMPARE(store->getMyDeviceId(), 0u);
    QCOMPARE(store->getMyLogin(), QString());

    store->saveAccount(QStringLiteral("alice"), 42, 4000000000u);
    store->saveStickerConfig("{\"packs\":[]}");
    store->saveAccount(QStringLiteral("alice2"), 43, 7);
    QCOMPARE(store->getMyLogin(), QStringLiteral("alice2"));
    QCOMPARE(store->getMyId(), 43u);
    QCOMPARE(store->getMyDeviceId(), 7u);
    QCOMPARE(store->getStrickerConfig(), QByteArray("{\"packs\":[]}"));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM my_account")).toInt(), 1);
}

void TestKeyStorage::rsaKeyRoundTrip()
{
    const TestSupport::RsaKeyPair &pair = TestSupport::rsaKeyPair();
    EVP_PKEY *original = parsePrivate(pair.privatePem);
    QVERIFY(original);

    store->saveKeys(original);
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT rsa_private_key FROM keys WHERE id = 0")).toByteArray(),
             pair.privatePem);
    EVP_PKEY *loaded = store->getKeys();
    QVERIFY(loaded);
    QCOMPARE(EVP_PKEY_get_bits(loaded), 4096);
    QCOMPARE(EVP_PKEY_eq(loaded, original), 1);
    EVP_PKEY_free(loaded);

    store->saveKeys(nullptr); // nothing happens
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT rsa_private_key FROM keys WHERE id = 0")).toByteArray(),
             pair.privatePem);
    EVP_PKEY_free(original);
}

void TestKeyStorage::rsaKeyBadValues()
{
    QVERIFY(!store->getKeys()); // nothing stored yet

    QSqlQuery query(StoreFixture::db());
    query.prepare(QStringLiteral("UPDATE keys SET rsa_private_key = :key WHERE id = 0"));
    query.bindValue(QStringLiteral(":key"), QByteArray("-----BEGIN RSA PRIVATE KEY-----\nbroken\n"
                                                       "-----END RSA PRIVATE KEY-----\n"));
    QVERIFY(query.exec());
    QVERIFY(!store->getKeys());
    QCOMPARE(ERR_peek_error(), 0ul);

    // A key that parses but is not RSA.
    EVP_PKEY *ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    QVERIFY(ed);
    BIO *bio = BIO_new(BIO_s_mem());
    QVERIFY(PEM_write_bio_PrivateKey(bio, ed, nullptr, nullptr, 0, nullptr, nullptr) == 1);
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    query.bindValue(QStringLiteral(":key"), QByteArray(data, int(length)));
    QVERIFY(query.exec());
    BIO_free(bio);
    EVP_PKEY_free(ed);
    QVERIFY(!store->getKeys());
}

void TestKeyStorage::ed25519Keys()
{
    QVERIFY(store->getEd25519Private().isNull());
    QCOMPARE(store->getEd25519Public(), QString());

    QByteArray secret(64, '\0');
    for (int i = 0; i < secret.size(); ++i)
        secret[i] = char(i * 3);
    store->saveEd25519Private(secret);
    const SecretBytes loaded = store->getEd25519Private();
    QVERIFY(!loaded.isNull());
    QCOMPARE(QByteArray(loaded.constData(), 64), secret);

    store->saveEd25519Private(secret.left(32));
    QVERIFY(store->getEd25519Private().isNull());
    store->saveEd25519Private(secret);
    store->saveEd25519Private(QByteArray());
    QVERIFY(store->getEd25519Private().isNull());
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT length(Ed25519_private_key) FROM keys")).toInt(), 0);

    store->saveEd25519Public(QStringLiteral("ab12"));
    store->saveEd25519Public(QString());
    QCOMPARE(store->getEd25519Public(), QStringLiteral("ab12"));
}

void TestKeyStorage::userDeviceKeys()
{
    const QHash<quint32, QString> first{{1, "pem1"}, {2, "pem2"}};
    store->setUserKeys(7, first, "x");
    store->setUserKeys(8, {{3, "pem3"}}, "y");
    QCOMPARE(store->getUserKeys(7), first);

    store->setUserKeys(7, {{4000000000u, "pem4"}}, "x");
    QCOMPARE(store->getUserKeys(7), (QHash<quint32, QString>{{4000000000u, "pem4"}}));
    store->setUserKeys(7, {}, "x");
    QVERIFY(store->getUserKeys(7).isEmpty());
    QCOMPARE(store->getUserKeys(8), (QHash<quint32, QString>{{3, "pem3"}}));

    // A device id is one device: listed for another user, it moves there.
    store->setUserKeys(9, {{3, "pem3b"}, {5, "pem5"}}, "z");
    QVERIFY(store->getUserKeys(8).isEmpty());
    QCOMPARE(store->getUserKeys(9), (QHash<quint32, QString>{{3, "pem3b"}, {5, "pem5"}}));
}

void TestKeyStorage::signingKeys()
{
    // A user trusted before its key hash was stored: the row is made, to be signed again with
    // a new account key.
    using Pair = QPair<QByteArray, QByteArray>;
    store->saveSigningKey(5, "key5", "sig5");
    QCOMPARE(store->getSigningKeys(), (QHash<quint32, Pair>{{5, Pair("key5", "sig5")}}));

    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO users (user_id, device_key_hashes) VALUES (6, 'h6')")));
    store->saveSigningKey(6, "key6", "sig6");
    store->saveSigningKey(6, QByteArray(), QByteArray());
    QCOMPARE(store->getContactsKeyHashes(), (QHash<quint32, QString>{{6, "h6"}}));
    QCOMPARE(store->getSigningKeys(),
             (QHash<quint32, Pair>{{5, Pair("key5", "sig5")}, {6, Pair()}}));

    store->removeFromConstatsKeyHashes({5, 99});
    QCOMPARE(store->getSigningKeys(), (QHash<quint32, Pair>{{6, Pair()}}));
}

void TestKeyStorage::hashWriteKeepsSigningKey()
{
    QVERIFY(StoreFixture::run(QStringLiteral("INSERT INTO users (user_id, device_key_hashes, signing_key, "
                               "trust_signature, login) VALUES (5, 'old', x'0102', x'0304', 'bob')")));
    store->reserveKeyHashes(2);
    store->setUserKeys(5, {{1, "pem"}}, "data5");
    store->setUserKeys(6, {{2, "pem"}}, "data6");
    store->startHashCalculation();

    QVERIFY(waitForHashes({{5, sha1Hex("data5")}, {6, sha1Hex("data6")}}));
    using Pair = QPair<QByteArray, QByteArray>;
    QCOMPARE(store->getSigningKeys(), (QHash<quint32, Pair>{{5, Pair(QByteArray::fromHex("0102"),
                                                                      QByteArray::fromHex("0304"))},
                                                            {6, Pair()}}));
    QCOMPARE(StoreFixture::scalar(QStringLiteral("SELECT login FROM users WHERE user_id = 5")).toString(),
             QStringLiteral("bob"));

    // Removed users lose their hash with the row.
    store->removeFromConstatsKeyHashes({6});
    QCOMPARE(store->getContactsKeyHashes(), (QHash<quint32, QString>{{5, sha1Hex("data5")}}));
}

void TestKeyStorage::restartDuringCalculation()
{
    QHash<quint32, QString> expected;
    store->beginTransaction();
    for (uint id = 1; id <= 300; ++id) {
        store->setUserKeys(id, {}, bulkData());
        expected.insert(id, sha1Hex(bulkData()));
    }
    store->startHashCalculation();
    store->endTransaction();
    QTest::qWait(50); // usually lands inside the first calculation; the result must not depend on it

    // The next exchange restarts the calculation.
    store->setUserKeys(500, {}, "late");
    store->setUserKeys(1, {}, "newer");
    store->startHashCalculation();
    expected.insert(500, sha1Hex("late"));
    expected.insert(1, sha1Hex("newer"));
    QVERIFY(waitForHashes(expected));
}

void TestKeyStorage::destroyDuringCalculation()
{
    for (uint id = 1; id <= 300; ++id)
        store->setUserKeys(id, {}, bulkData());
    store->startHashCalculation();
    QTest::qWait(50);
    QElapsedTimer timer;
    timer.start();
    fixture.reset();
    store = nullptr;
    // Stops before its next entry; the wait is bounded in any case.
    QVERIFY(timer.elapsed() < 5000);
}

void TestKeyStorage::closedDatabase()
{
    store->saveAccount(QStringLiteral("alice"), 42, 7);
    store->setUserKeys(9, {{1, "pem"}}, "data9"); // queued, never started
    store->closeSession();
    QVERIFY(!StoreFixture::db().isOpen());
    QCOMPARE(store->getMyId(), 0u);
    QVERIFY(store->getUserKeys(9).isEmpty());
    QVERIFY(store->getEd25519Private().isNull());

    // The next session hashes only its own data.
    QVERIFY(fixture.openDatabase());
    QCOMPARE(store->getMyId(), 42u);
    store->setUserKeys(10, {}, "data10");
    store->startHashCalculation();
    QVERIFY(waitForHashes({{10, sha1Hex("data10")}}));
}

QTEST_GUILESS_MAIN(TestKeyStorage)

#include "tst_keystorage.moc"
